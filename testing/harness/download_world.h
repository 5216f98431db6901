// An engine ready to download from its fake server, for the tests of downloads, placements and
// their recovery: the fixture's engine (on MemFs, or on StdFs over a scratch root whose trash
// lives in a scratch XDG_DATA_HOME), the account already asked so the client knows its root, the
// staging folder made, and a pass context whose remote rows follow the server. Files are read
// and written on the root itself, past the fault decorator, as another program would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/intent_table.h"
#include "engine/engine.h"
#include "protocol/entry.h"
#include "testing/harness/engine_fixture.h"
#include "testing/fs/sqlite_fault.h"

namespace test_support {

// Points XDG_DATA_HOME at a scratch folder while it lives: a folder of its own, or `home` (made
// when missing) inside a scratch folder the caller holds.
class ScratchDataHome {
 public:
  ScratchDataHome();
  explicit ScratchDataHome(const std::filesystem::path& home);
  ~ScratchDataHome();
  ScratchDataHome(const ScratchDataHome&) = delete;
  ScratchDataHome& operator=(const ScratchDataHome&) = delete;

 private:
  std::optional<ScratchDir> dir_;
  std::optional<std::string> saved_;
};

class DownloadWorld {
 public:
  explicit DownloadWorld(bool real_fs, EngineFixture::Options options = {});

  // A file at the top of the server's space; the pass context learns of it.
  protocol::Entry put(std::string name, std::string_view content);
  // A new revision of a server file; the pass context learns of it.
  protocol::Entry replace(const protocol::NodeId& node, std::string_view content);
  // Takes in the server's changes and reloads the pass context's remote rows.
  void refresh();
  // The inline Download action, as the pass runs it, at the top of the root.
  engine::ItemOutcome download(const protocol::Entry& entry, std::string_view path,
                               std::optional<std::string> replace = std::nullopt,
                               bool readonly = false);

  // The whole content of the file at `path` (joined with "/"); none when nothing is there.
  std::optional<std::string> read(std::string_view path);
  // The metadata at `path`; none when nothing is there or it cannot be read.
  std::optional<platform::FsMeta> meta(std::string_view path);
  // Puts `content` at `path`, replacing a file there.
  void write(std::string_view path, std::string_view content);
  // Names in the staging folder and at the top of the root, sorted.
  std::vector<std::string> staging();
  std::vector<std::string> root();

  std::vector<engine::db::IntentRow> intents();
  std::map<std::uint64_t, protocol::NodeId> placements();
  // The events since the last call, without the quota and listing notes.
  std::vector<std::string> events();

  std::optional<ScratchDataHome> data_home;
  EngineFixture f;
  engine::PassContext pass;
};

}  // namespace test_support
