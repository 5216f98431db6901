/*
 * Runs one download at a time through the fixture's engine and shows what it left on disk, in the
 * database and among the events. The constructor opens the engine, makes the staging folder and
 * calls refresh(), so the pass context is filled before a test acts. put() and replace() change
 * the server model first and then refresh, which keeps the pass's remote rows in step with it. The
 * file helpers go through f.fs(), so faults set for the engine's own view do not touch them.
 */
#include "testing/harness/download_world.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/db/placement_table.h"
#include "engine/db/remote_table.h"
#include "engine/local_scan.h"
#include "engine/rel_path_ops.h"
#include "platform/check.h"

namespace test_support {
namespace {

// The flag given to the constructor wins over whatever real_fs the options carried; the other
// settings pass through unchanged.
EngineFixture::Options with_root(bool real_fs, EngineFixture::Options options) {
  options.real_fs = real_fs;
  return options;
}

// A folder that cannot be listed gives the same empty vector as an empty folder. Sorting removes
// any dependence on listing order, so tests can compare whole vectors.
std::vector<std::string> names_in(platform::FileSystem& fs, const platform::RelPath& folder) {
  std::vector<std::string> out;
  auto entries = fs.read_dir(folder);
  if (!entries) return out;
  for (const auto& entry : *entries) out.push_back(entry.name);
  std::sort(out.begin(), out.end());
  return out;
}

const http::Space kPersonalSpace = http::Space::personal();

}  // namespace

ScratchDataHome::ScratchDataHome() : dir_(std::in_place) {
  // Copied into a string before setenv runs, because the pointer from getenv may not survive a
  // change to the environment. saved_ stays empty when the variable was not set.
  if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
  ::setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
}

// dir_ stays empty here, so the lifetime of the folder is the caller's concern.
ScratchDataHome::ScratchDataHome(const std::filesystem::path& home) {
  if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
}

ScratchDataHome::~ScratchDataHome() {
  // A variable that was unset is unset again rather than left empty. dir_ is destroyed after this
  // body, so the variable stops naming the folder first.
  saved_ ? ::setenv("XDG_DATA_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

// data_home is declared before f, so XDG_DATA_HOME is redirected before the fixture builds its
// root and restored after the fixture is gone. With MemFs the environment is left alone.
DownloadWorld::DownloadWorld(bool real_fs, EngineFixture::Options options)
    : data_home(real_fs ? std::make_optional<ScratchDataHome>() : std::nullopt),
      f(with_root(real_fs, std::move(options))) {
  f.open_or_fail();
  // The client resolves the root before its first listing, as the pass's account check does.
  (void)f.api().account();
  CHECK(f.fs().create_dir(platform::RelPath{std::string(engine::kStagingFolderName)}).has_value(),
        "the staging folder of a fresh root");
  refresh();
}

protocol::Entry DownloadWorld::put(std::string name, std::string_view content) {
  auto made = f.model().put_file(kPersonalSpace, protocol::NodeId(f.model().personal_root_id()),
                                 std::move(name), Content::text(content));
  // A refused change stops here, because the entry returned below would not exist.
  CHECK(made.has_value(), "a new file on the server");
  refresh();
  return *made;
}

protocol::Entry DownloadWorld::replace(const protocol::NodeId& node, std::string_view content) {
  auto made = f.model().replace_content(kPersonalSpace, node, Content::text(content));
  CHECK(made.has_value(), "a new revision on the server");
  refresh();
  return *made;
}

void DownloadWorld::refresh() {
  // A failed pull marks the test as failed but does not return: the rows are still reloaded, so
  // the pass matches whatever the database holds.
  if (auto pulled = f.engine().pull_remote_changes(); !pulled) {
    ADD_FAILURE() << "the remote intake failed";
  }
  pass.remote_rows = value_or_fail(engine::db::load_remote(f.db()));
}

engine::ItemOutcome DownloadWorld::download(const protocol::Entry& entry, std::string_view path,
                                            std::optional<std::string> replace, bool readonly) {
  // Only the node id is taken from the entry, so an older entry of the same node asks for the same
  // download.
  const engine::plan::PlanAction action = engine::plan::PlanAction::Download{
      entry.id, engine::split_path(path), std::move(replace), readonly};
  return engine::EngineTestPeer::execute_action(
      f.engine(), action, protocol::NodeId(f.model().personal_root_id()), pass);
}

std::optional<std::string> DownloadWorld::read(std::string_view path) {
  const platform::RelPath at = engine::split_path(path);
  auto meta = f.fs().metadata(at);
  // An error, an absent path and a folder all end as nullopt.
  if (!meta || !meta->has_value() || (*meta)->kind != platform::FsEntryKind::File) {
    return std::nullopt;
  }
  // The length comes from the metadata just read, so an empty file asks for zero bytes and, read
  // without error, gives an empty string rather than nullopt.
  auto bytes = f.fs().read_at(at, 0, (*meta)->size);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<platform::FsMeta> DownloadWorld::meta(std::string_view path) {
  auto meta = f.fs().metadata(engine::split_path(path));
  return meta ? *meta : std::nullopt;
}

void DownloadWorld::write(std::string_view path, std::string_view content) {
  const platform::RelPath at = engine::split_path(path);
  platform::FileSystem& fs = f.fs();
  // The old file is removed and a new one created, not overwritten. The read-only flag is cleared
  // first because it can block removal; that result is ignored, since the check on the removal
  // decides. Parent folders are not created.
  if (auto meta = fs.metadata(at); meta && meta->has_value()) {
    (void)fs.set_readonly(at, false);
    CHECK(fs.remove_file(at).has_value(), "the test's file replaced");
  }
  CHECK(fs.create_new_file(at).has_value(), "the test's file created");
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  CHECK(fs.append_file(at, bytes).has_value(), "the test's file written");
}

std::vector<std::string> DownloadWorld::staging() {
  return names_in(f.fs(), platform::RelPath{std::string(engine::kStagingFolderName)});
}

std::vector<std::string> DownloadWorld::root() { return names_in(f.fs(), platform::RelPath{}); }

std::vector<engine::db::IntentRow> DownloadWorld::intents() {
  return value_or_fail(engine::db::load_intents(f.db()));
}

std::map<std::uint64_t, protocol::NodeId> DownloadWorld::placements() {
  return value_or_fail(engine::db::load_placements(f.db()));
}

std::vector<std::string> DownloadWorld::events() {
  std::vector<std::string> out;
  for (const engine::EngineEvent& event : f.take_events()) {
    // These events have already been taken from the log, so a later call does not return them
    // either.
    if (event.is<engine::EngineEvent::QuotaUpdated>() ||
        event.is<engine::EngineEvent::FullResync>()) {
      continue;
    }
    out.push_back(engine::to_json_text(event));
  }
  return out;
}

}  // namespace test_support
