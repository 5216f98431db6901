#include "engine/db/quarantine.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "engine/db/sqlite.h"

namespace engine::db {

namespace {

// True when SQLite calls the file damaged or not a database.
bool probe_finds_corruption(const std::filesystem::path& path) {
  auto connection = Connection::open(path, SQLITE_OPEN_READONLY);
  DbResult<void> probe;
  if (connection) {
    auto statement = connection->prepare_cached("SELECT count(*) FROM sqlite_master");
    if (!statement) {
      probe = std::unexpected(std::move(statement.error()));
    } else if (auto row = (*statement)->step(); !row) {
      probe = std::unexpected(std::move(row.error()));
    } else if (!*row) {
      probe = std::unexpected(DbError::no_row());
    } else if (auto count = (*statement)->int64(0); !count) {
      probe = std::unexpected(std::move(count.error()));
    }
  } else {
    probe = std::unexpected(std::move(connection.error()));
  }
  // The probe's statement and connection are gone here, before anything is renamed.
  if (probe) return false;
  const DbError& error = probe.error();
  return error.kind == DbErrorKind::Sqlite &&
         (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB);
}

// Renames without ever replacing an existing entry: an earlier quarantined copy with the same
// name is kept. Where the file system refuses the flag, a hard link and an unlink do the same.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> quarantine_if_corrupt(const std::filesystem::path& path,
                                                           std::uint64_t suffix) {
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::status(path, ignored))) return std::nullopt;
  if (!probe_finds_corruption(path)) return std::nullopt;

  const std::string name = path.filename().string();
  if (name.empty()) return std::nullopt;
  const std::filesystem::path folder = path.parent_path();
  const std::string aside = name + ".corrotto-" + std::to_string(suffix);
  const std::filesystem::path moved = folder / aside;
  if (!rename_no_replace(path, moved)) return std::nullopt;

  for (const char* companion : {"-wal", "-shm"}) {
    const std::filesystem::path from = folder / (name + companion);
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ignored))) continue;
    // The main file is already aside; a companion that cannot follow stays where it is.
    (void)rename_no_replace(from, folder / (aside + companion));
  }
  return moved;
}

}  // namespace engine::db
