/*
 * Keeps a test world alive around an engine that can be closed and opened again. The constructor
 * creates the root, clock, server model and event log once, and open() builds only the engine from
 * them. The engine's file calls pass through a new SharedRoot, then the one FaultFs, then MemFs or
 * StdFs, while fs() reaches the last of these directly. open() must precede engine() and db(), and
 * drop() must precede another open(); checks enforce both.
 */
#include "testing/harness/engine_fixture.h"

#include <gtest/gtest.h>

#include "platform/check.h"
#include "platform/fs/std_fs.h"

namespace test_support {
namespace {

using platform::FsResult;
using platform::RelPath;

// The engine owns its file system; the fixture keeps the root across reopenings, so each
// engine gets a view that forwards to the one root.
class SharedRoot final : public platform::FileSystem {
 public:
  // Shared ownership lets this view die with its engine while the root behind it stays.
  explicit SharedRoot(std::shared_ptr<platform::FileSystem> inner) : inner_(std::move(inner)) {}

  // This and the other overrides pass arguments and results through unchanged, so an error from
  // the inner file system reaches the engine as it was.
  FsResult<std::vector<platform::DirEntry>> read_dir(const RelPath& p) override {
    return inner_->read_dir(p);
  }
  FsResult<platform::DirListing> read_dir_detailed(const RelPath& p) override {
    return inner_->read_dir_detailed(p);
  }
  FsResult<std::optional<platform::FsMeta>> metadata(const RelPath& p) override {
    return inner_->metadata(p);
  }
  FsResult<std::vector<std::uint8_t>> read_at(const RelPath& p, std::uint64_t offset,
                                              std::uint64_t length) override {
    return inner_->read_at(p, offset, length);
  }
  FsResult<void> create_new_file(const RelPath& p) override { return inner_->create_new_file(p); }
  FsResult<void> append_file(const RelPath& p, std::span<const std::uint8_t> bytes) override {
    return inner_->append_file(p, bytes);
  }
  FsResult<void> sync_file(const RelPath& p) override { return inner_->sync_file(p); }
  FsResult<void> create_dir(const RelPath& p) override { return inner_->create_dir(p); }
  FsResult<void> rename(const RelPath& from, const RelPath& to) override {
    return inner_->rename(from, to);
  }
  FsResult<void> place_staged(const RelPath& from, const RelPath& to) override {
    return inner_->place_staged(from, to);
  }
  FsResult<void> remove_file(const RelPath& p) override { return inner_->remove_file(p); }
  FsResult<void> remove_dir(const RelPath& p) override { return inner_->remove_dir(p); }
  FsResult<void> delete_to_trash(const RelPath& p) override { return inner_->delete_to_trash(p); }
  FsResult<void> set_readonly(const RelPath& p, bool readonly) override {
    return inner_->set_readonly(p, readonly);
  }
  FsResult<std::string> set_aside(const RelPath& p) override { return inner_->set_aside(p); }
  std::size_t root_len() const override { return inner_->root_len(); }
  std::string root_text() const override { return inner_->root_text(); }

 private:
  std::shared_ptr<platform::FileSystem> inner_;
};

std::shared_ptr<platform::FileSystem> make_root(const EngineFixture::Options& options,
                                                const ScratchDir& scratch) {
  // The areas option has no effect in memory, as this returns before it is looked at.
  if (!options.real_fs) return std::make_shared<MemFs>();
  const std::filesystem::path root = scratch / EngineFixture::kRootFolder;
  std::filesystem::create_directories(root);
  auto fs = platform::StdFs::new_(root.string());
  CHECK(fs.has_value(), "scratch root for StdFs");
  // The areas are made beside the root folder, not inside it, so they are not part of the synced
  // tree.
  if (options.areas) {
    for (const std::string_view area :
         {EngineFixture::kLocalCopiesArea, EngineFixture::kTrashFallbackArea}) {
      std::filesystem::create_directories(scratch / area);
    }
    fs->set_local_copies_dir((scratch / EngineFixture::kLocalCopiesArea).string());
    fs->set_trash_fallback_dir((scratch / EngineFixture::kTrashFallbackArea).string());
  }
  // The areas must be set before this point, because the caller receives only the general
  // FileSystem type.
  return std::make_shared<platform::StdFs>(std::move(*fs));
}

}  // namespace

EngineFixture::EngineFixture() : EngineFixture(Options{}) {}

// Members are initialised in the order the header declares them, and many use earlier ones: the
// store path and root need scratch_, the model needs clock_, the client needs both. Moving a field
// in the header can break this.
EngineFixture::EngineFixture(Options options)
    : options_(std::move(options)),
      db_path_(scratch_ / kStoreFile),
      clock_(std::make_shared<ManualClock>(1'000)),
      model_(std::make_unique<ArchiveModel>(*clock_, options_.model)),
      api_(FakeSyncApi::create(*model_, *clock_)),
      fs_(make_root(options_, scratch_)),
      fault_fs_(std::make_shared<FaultFs>(fs_)),
      names_(std::make_shared<platform::NamePolicyRules>(platform::NamePolicy(options_.names))),
      events_(std::make_shared<EventLog>()) {}

// engine_ is declared last and so destroyed first, while the scratch folder, clock and model still
// exist.
EngineFixture::~EngineFixture() = default;

engine::db::DbResult<void> EngineFixture::open() {
  CHECK(!engine_, "the fixture's engine is already open");
  // The wrapper is built anew at each opening, but around the same api_, so faults and the call
  // log set there outlive the engine.
  http::SyncApiHandle api = options_.wrap_api ? options_.wrap_api(api_) : api_;
  // The configuration is read at each opening, so a change made through config() while the engine
  // is closed reaches the next one.
  auto opened = engine::Engine::open(db_path_, std::make_unique<SharedRoot>(fault_fs_), names_,
                                     std::move(api), clock_,
                                     std::make_unique<RecordingSink>(events_), options_.config);
  // engine_ stays empty on an error, so open() may be called again.
  if (!opened) return std::unexpected(std::move(opened.error()));
  engine_.emplace(std::move(*opened));
  return {};
}

engine::Engine& EngineFixture::open_or_fail() {
  if (auto opened = open(); !opened) {
    // The store's error is recorded before the check below, which is needed because there is no
    // engine to return a reference to.
    ADD_FAILURE() << "engine not opened: " << opened.error().to_text();
    CHECK(false, "the test needs an open engine");
  }
  return *engine_;
}

void EngineFixture::drop() { engine_.reset(); }

engine::Engine& EngineFixture::reopen() {
  // Dropping comes first because open() refuses to run over an open engine; with none open it does
  // nothing. References taken earlier from engine() or db() belong to the old engine.
  drop();
  return open_or_fail();
}

engine::Engine& EngineFixture::engine() {
  CHECK(engine_.has_value(), "the fixture's engine is not open");
  return *engine_;
}

MemFs& EngineFixture::mem_fs() {
  CHECK(!options_.real_fs, "the fixture runs on a real root");
  // The cast holds because make_root() creates a MemFs whenever real_fs is false, which the check
  // above makes sure of.
  return static_cast<MemFs&>(*fs_);
}

}  // namespace test_support
