// Setting a damaged state store aside before its engine opens it. When SQLite says the file is
// damaged or is no database at all, the file and its write-ahead companions are renamed in
// their folder, so that opening starts a fresh, empty store at the original path and the engine
// lists the whole remote tree again. Nothing is ever deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace engine::db {

// Probes the store at `path` read-only (its schema only). On SQLite's corruption or
// not-a-database verdict renames it to "<name>.corrotto-<suffix>", then "<name>-wal" and
// "<name>-shm", when present, to "<name>.corrotto-<suffix>-wal" and "...-shm", and gives the
// main file's new path. Gives nothing in every other case (missing, healthy, busy, unreadable,
// or a rename refused) and never fails. A rename never replaces an existing file.
// The caller passes the wall-clock milliseconds as `suffix`.
std::optional<std::filesystem::path> quarantine_if_corrupt(const std::filesystem::path& path,
                                                           std::uint64_t suffix);

}  // namespace engine::db
