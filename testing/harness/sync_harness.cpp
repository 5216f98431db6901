#include "testing/harness/sync_harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/actions/action_helpers.h"
#include "engine/db/held_table.h"
#include "engine/db/intent_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/placement_table.h"
#include "engine/db/queue_table.h"
#include "engine/local_scan.h"
#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "platform/check.h"
#include "platform/fs/name_policy.h"
#include "platform/text/unicode.h"
#include "protocol/credentials.h"
#include "protocol/error_code.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/harness/engine_fixture.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_sync_api.h"
#include "testing/fs/fault_fs.h"
#include "testing/http_client_env.h"
#include "testing/harness/outside_world.h"
#include "testing/random_runs.h"
#include "testing/model/sign_in_model.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/test_ca.h"
#include "testing/watched_sync_api.h"

namespace test_support {
namespace {

namespace stdfs = std::filesystem;
using platform::FsErrorKind;
using platform::RelPath;

const http::Space kPersonal = http::Space::personal();

constexpr std::string_view kOutsideFolder = "fuori";
constexpr std::string_view kDataHome = "dati";
// Passes the calm end may take before a pass plans nothing.
constexpr int kSettleBound = 12;
// The account the real client signs in with, in a forked run.
constexpr const char* kEmail = "anna@example.test";
constexpr const char* kDevice = "dev-anna";
// Real time a forked round's process may take before it counts as hung.
constexpr int kChildTimeoutMs = 300'000;

using testing_support::Dice;

std::string numbered_name(std::string_view prefix, std::uint64_t n, std::string_view suffix = {}) {
  std::string out(prefix);
  out += std::to_string(n);
  out += suffix;
  return out;
}

std::string digest_of(const std::string& bytes) { return Content::text(bytes).sha256(); }

using Seen = SeenEntry;

// Everything below `top`, by path relative to it, without following links; `skip` says which
// entries (and what is below them) to leave out.
template <class Skip>
SeenTree walk(const stdfs::path& top, Skip skip) {
  return walk_tree(top, WalkSkip(std::move(skip)));
}

// Points XDG_DATA_HOME (the recycle bin's home) into the scratch folder while it lives.
class DataHome {
 public:
  explicit DataHome(const stdfs::path& path) {
    if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
    stdfs::create_directories(path);
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    saved_ ? ::setenv("XDG_DATA_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The server refusals a fault may answer with: every code the engine meets per item or as a
// passing condition. Codes that end the member (a revoked device, a wipe, a client too old) are
// left out: no pass follows them, so they have nothing to show here.
const std::vector<protocol::ErrorCode::Value>& fault_codes() {
  using C = protocol::ErrorCode;
  static const std::vector<C::Value> kCodes = {
      C::NotFound,        C::ParentNotFound, C::Conflict,         C::NameConflict,
      C::FolderNotEmpty,  C::StateConflict,  C::InvalidName,      C::QuotaExceeded,
      C::StorageFull,     C::FolderTooDeep,  C::FileNotAvailable, C::FileTemporarilyUnavailable,
      C::PayloadTooLarge, C::UploadNotFound, C::OffsetMismatch,   C::UploadIncomplete,
      C::HashMismatch,    C::CursorExpired,  C::RateLimited,      C::Maintenance,
      C::InvalidRequest,  C::Internal,       C::Unknown,
  };
  return kCodes;
}

// The calls that change the server, counted as durable steps.
bool writes_server(ApiOp op) {
  switch (op) {
    case ApiOp::CreateFolder:
    case ApiOp::OpenUpload:
    case ApiOp::UploadChunk:
    case ApiOp::CommitUpload:
    case ApiOp::MoveNode:
    case ApiOp::TrashNode:
    case ApiOp::DirectUpload:
    case ApiOp::RestoreFromTrash:
      return true;
    default:
      return false;
  }
}

// The calls that change the disk, counted as durable steps.
bool writes_disk(FsOp op) {
  switch (op) {
    case FsOp::CreateNewFile:
    case FsOp::AppendFile:
    case FsOp::SyncFile:
    case FsOp::CreateDir:
    case FsOp::Rename:
    case FsOp::RemoveFile:
    case FsOp::RemoveDir:
    case FsOp::DeleteToTrash:
    case FsOp::SetReadonly:
    case FsOp::SetAside:
      return true;
    default:
      return false;
  }
}

const std::vector<FsOp> kFaultOps = {
    FsOp::ReadDir,    FsOp::ReadDirDetailed, FsOp::Metadata,    FsOp::ReadAt,   FsOp::CreateNewFile,
    FsOp::AppendFile, FsOp::SyncFile,        FsOp::CreateDir,   FsOp::Rename,   FsOp::RemoveFile,
    FsOp::RemoveDir,  FsOp::DeleteToTrash,   FsOp::SetReadonly, FsOp::SetAside,
};

const std::vector<ApiOp> kFaultApiOps = {
    ApiOp::Account,      ApiOp::TreePage,   ApiOp::ChangesPage,  ApiOp::LatestCursor,
    ApiOp::CreateFolder, ApiOp::OpenUpload, ApiOp::UploadOffset, ApiOp::UploadChunk,
    ApiOp::CommitUpload, ApiOp::MoveNode,   ApiOp::TrashNode,    ApiOp::DownloadContent,
    ApiOp::DirectUpload,
};

// The disk calls that move an entry away from where it was: the engine writes its intent for
// each before it makes it.
bool moves_entry(FsOp op) {
  return op == FsOp::Rename || op == FsOp::SetAside || op == FsOp::DeleteToTrash;
}

// Where a crash strikes: the n-th durable step of one kind, before or after it is carried out.
// A crash on the moves alone strikes between an intent's write and the move it announces. A
// crash at a transfer's end strikes once the n-th download is in place or the n-th upload's
// commit is answered, at the next step the engine takes: before the store commits the group
// that holds the transfer's result.
struct CrashPlan {
  enum class Kind : std::uint8_t { Disk, StoreSync, Server, TransferEnd } kind = Kind::Disk;
  std::uint64_t step = 1;
  bool carried_out = false;
  bool moves_only = false;  // Disk: count only the calls that move an entry
};

// The refusals a move or a trash may meet once the engine has decided it.
const std::vector<protocol::ErrorCode::Value>& move_refusals() {
  using C = protocol::ErrorCode;
  static const std::vector<C::Value> kCodes = {C::Conflict, C::StateConflict, C::NameConflict,
                                               C::ParentNotFound, C::Internal};
  return kCodes;
}

// The route of the archive server that answers the call.
std::string route_of(ApiOp op) {
  switch (op) {
    case ApiOp::Account:
      return "GET account";
    case ApiOp::TreePage:
      return "GET tree";
    case ApiOp::ChangesPage:
      return "GET changes";
    case ApiOp::LatestCursor:
      return "GET changes/latest";
    case ApiOp::CreateFolder:
      return "POST folders";
    case ApiOp::OpenUpload:
      return "POST uploads";
    case ApiOp::UploadOffset:
      return "HEAD uploads/{id}";
    case ApiOp::UploadChunk:
      return "PATCH uploads/{id}";
    case ApiOp::CommitUpload:
      return "POST uploads/{id}/commit";
    case ApiOp::MoveNode:
      return "PATCH nodes/{id}";
    case ApiOp::TrashNode:
      return "DELETE nodes/{id}";
    case ApiOp::DownloadContent:
      return "GET nodes/{id}/content";
    case ApiOp::DirectUpload:
      return "POST uploads/direct";
    default:
      return "";
  }
}

// One seed's world and its run. Owned by the test's thread; the hooks it installs run there
// too while transfers are inline, and on the transfer workers as well when there are several.
class Run {
 public:
  Run(std::uint64_t seed, const HarnessOptions& options)
      : options_(options),
        dice_{std::mt19937_64(seed)},
        transfer_end_dice_{std::mt19937_64(~seed)},
        fixture_(fixture_options()) {
    record_.seed = seed;
    root_ = fixture_.scratch() / EngineFixture::kRootFolder;
    data_home_.emplace(fixture_.scratch() / kDataHome);
    fixture_.clock().set_auto_advance(true);
    if (options_.transfer_latency_ms > 0) {
      for (const ApiOp op : {ApiOp::UploadChunk, ApiOp::DirectUpload, ApiOp::DownloadContent}) {
        fixture_.api().hooks().set_latency(op, options_.transfer_latency_ms);
      }
    }
    plant_outside();
    outside_before_ = outside_snapshot();
    install_hooks();
    if (options_.forked) serve_on_loopback();
  }

  // The engine's client goes before the server it is connected to.
  ~Run() {
    if (fixture_.is_open()) fixture_.drop();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  HarnessRun go() {
    if (auto opened = open_engine(); !opened) {
      fail("the engine did not open: " + opened.error().to_text());
      return std::move(record_);
    }
    note("config protection=" + std::string(fixture_.config().protection ? "on" : "off") +
         " guard=" + (fixture_.config().upload_guard ? "on" : "off"));
    seed_both_sides();
    run_passes_calmly("first sync", 3);
    for (std::size_t round = 1; round <= options_.rounds && record_.failures.empty(); ++round) {
      note("round " + std::to_string(round));
      edit_round();
      fleet_decisions();
      weather_round();
    }
    if (record_.failures.empty()) settle();
    record_.local_tree = render_tree(local_tree());
    record_.server_tree = render_tree(server_tree());
    take_events();
    if (!record_.failures.empty()) {
      if (fixture_.is_open()) fixture_.drop();
      record_.store_dump = dump_database(fixture_.db_path());
    }
    return std::move(record_);
  }

 private:
  EngineFixture::Options fixture_options() {
    EngineFixture::Options o;
    o.real_fs = true;
    o.areas = true;
    o.config.max_parallel_transfers = options_.parallel_transfers;
    if (dice_.chance(50)) {
      o.config.protection = engine::MassChangeRule{
          .threshold = 2 + dice_.pick(5), .window_ms = 600'000, .confirm = true};
    }
    o.config.upload_guard = dice_.chance(30);
    o.config.group_trash = dice_.chance(50);
    o.config.delete_unchanged_permanently = dice_.chance(20);
    o.config.direct_upload_max = dice_.chance(50) ? std::optional<std::uint64_t>(64) : std::nullopt;
    o.config.max_chunk_size = dice_.chance(50) ? 32 : 4'194'304;
    if (options_.forked) {
      o.wrap_api = [this](const std::shared_ptr<FakeSyncApi>&) { return real_client(); };
    }
    return o;
  }

  // In a forked round's process the record goes to the parent as it is written, so what came
  // before the process died is kept.
  void note(std::string text) {
    if (child_fd_ >= 0) return send_up('N', text);
    record_.operations.push_back(std::move(text));
  }
  void fail(std::string text) {
    if (child_fd_ >= 0) return send_up('F', text);
    record_.failures.push_back(std::move(text));
  }

  // --- the real client and the forked rounds -----------------------------------------------

  // The fixture's archive served over HTTPS on loopback from this process; the account signs
  // in anew for each process that runs the engine.
  void serve_on_loopback() {
    sign_in_.emplace(fixture_.clock());
    sign_in_->add_account(kEmail, "giusta");
    server_ = std::make_unique<ArchiveServer>(fixture_.model(), *sign_in_, shared_test_ca());
    client_env_.environment.trusted_ca_pem = shared_test_ca().ca_pem();
    // The client's waits between retries pass at once.
    client_env_.clock->set_auto_advance(true);
  }

  void new_session() {
    const protocol::TokenPair tokens = sign_in_->issue_tokens(kEmail, kDevice);
    session_ = std::make_shared<FakeCredentialStore>(
        protocol::StoredCredentials::from_token_pair(server_->typed_url(), kEmail, tokens));
  }

  [[nodiscard]] engine::db::DbResult<void> open_engine() {
    if (options_.forked) new_session();
    return fixture_.open();
  }

  http::SyncApiHandle real_client() {
    auto made = http::ApiClient::new_(server_->typed_url(), http::core_test::test_config(),
                                      session_, client_env_.environment);
    CHECK(made.has_value(), "the loopback server's address is refused");
    return std::make_shared<WatchedSyncApi>(std::move(*made), [this](ApiOp op, bool answered) {
      const std::lock_guard lock(weather_mutex_);
      on_real_call(op, answered);
    });
  }

  // A frame to the parent: its kind, the length in eight hex digits, the text.
  void send_up(char kind, std::string_view text) const {
    char length[9];
    std::snprintf(length, sizeof length, "%08zx", text.size());
    std::string frame(1, kind);
    frame += length;
    frame += text;
    for (std::size_t at = 0; at < frame.size();) {
      const ssize_t n = ::write(child_fd_, frame.data() + at, frame.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(3);
      at += static_cast<std::size_t>(n);
    }
  }

  // Takes the whole frames at the front of `buffer`.
  void take_frames(std::string& buffer) {
    std::size_t at = 0;
    while (buffer.size() - at >= 9) {
      const std::size_t length = std::stoull(buffer.substr(at + 1, 8), nullptr, 16);
      if (buffer.size() - at - 9 < length) break;
      const char kind = buffer[at];
      std::string text = buffer.substr(at + 9, length);
      at += 9 + length;
      switch (kind) {
        case 'N':
          record_.operations.push_back(std::move(text));
          break;
        case 'E':
          record_.events.push_back(std::move(text));
          break;
        case 'F':
          record_.failures.push_back(std::move(text));
          break;
        case 'T': {
          const std::size_t blank = text.find(' ');
          authored_.insert(text.substr(0, blank));
          live_.emplace(text.substr(0, blank), text.substr(blank + 1));
          break;
        }
        case 'S':
          live_.erase(text);
          break;
        case 'I':
          next_edit_ = std::max<std::uint64_t>(next_edit_, std::stoull(text));
          break;
        default:
          record_.failures.emplace_back("a frame of unknown kind from the engine's process");
          break;
      }
    }
    buffer.erase(0, at);
  }

  // The round's passes in a process of their own, which ends itself at the armed crash; true
  // when it died there (or otherwise before its end).
  bool passes_in_child(std::uint64_t passes) {
    new_session();
    int fds[2];
    if (::pipe(fds) != 0) {
      fail("no pipe for the engine's process");
      return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      fail("the engine's process was not started");
      return false;
    }
    if (pid == 0) {
      ::close(fds[0]);
      child_fd_ = fds[1];
      child_round(passes);
    }
    ::close(fds[1]);
    const bool ended = read_child(fds[0], pid);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
      fail("the engine's process hung and was killed");
      return true;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kInjectedCrashExit) return true;
    fail(WIFSIGNALED(status)
             ? "the engine's process died of signal " + std::to_string(WTERMSIG(status))
             : "the engine's process ended with status " + std::to_string(WEXITSTATUS(status)));
    return true;
  }

  // The forked process: the engine opened anew on the same files, the passes, a clean close.
  // It never returns: nothing of the parent's (the server's threads) may be torn down here.
  [[noreturn]] void child_round(std::uint64_t passes) {
    if (auto opened = fixture_.open(); !opened) {
      fail("the engine did not open in its process: " + opened.error().to_text());
      ::_exit(1);
    }
    for (const auto& arm : armed_once_open_) {
      const std::lock_guard lock(weather_mutex_);
      arm();
    }
    for (std::uint64_t i = 0; i < passes; ++i) {
      note_pass(fixture_.engine().sync_pass());
      take_events();
    }
    fixture_.drop();
    {
      const std::lock_guard lock(weather_mutex_);
      poll_store_crash();
    }
    take_events();
    ::_exit(0);
  }

  // Reads the process's frames until it ends; false when it outlived its time and was killed.
  bool read_child(int fd, pid_t pid) {
    std::string buffer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        ::kill(pid, SIGKILL);
        return false;
      }
      pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(left));
      if (ready <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      take_frames(buffer);
    }
    take_frames(buffer);
    return true;
  }

  // A call of the real client in a forked round: the armed server crash strikes before the
  // request leaves, or once the server's answer came (the server carried the call out and the
  // answer dies with the process).
  void on_real_call(ApiOp op, bool answered) {
    poll_store_crash();
    if (!crashed_ && crash_on_next_step_) crash_now("the step after " + transfer_end_);
    if (answered) note_transfer_end(op);
    if (crashed_ || !crash_ || crash_->kind != CrashPlan::Kind::Server || !writes_server(op)) {
      return;
    }
    if (!answered && ++server_steps_ == crash_->step) {
      if (!crash_->carried_out) crash_now("server " + std::string(op_name(op)));
      answer_dies_ = crash_->carried_out;
      return;
    }
    if (answered && answer_dies_) {
      answer_dies_ = false;
      crash_now("server " + std::string(op_name(op)));
    }
  }

  // The scratch folder's name is fresh in every run: the record names it "<scratch>" for the
  // record of a replay to be the same.
  void take_events() {
    const std::string scratch = fixture_.scratch().path().string();
    for (std::string& text : fixture_.take_event_texts()) {
      for (auto at = text.find(scratch); at != std::string::npos; at = text.find(scratch, at)) {
        text.replace(at, scratch.size(), "<scratch>");
      }
      if (child_fd_ >= 0) {
        send_up('E', text);
        continue;
      }
      record_.events.push_back(std::move(text));
    }
  }

  // --- contents --------------------------------------------------------------------------

  // Fresh bytes: the edit's id is in them, so each content is told apart.
  std::string fresh_bytes(std::string_view side) {
    const std::uint64_t id = next_edit_++;
    if (child_fd_ >= 0) send_up('I', std::to_string(next_edit_));
    std::string bytes = "edit " + std::to_string(id) + " " + std::string(side) + " seed " +
                        std::to_string(record_.seed) + "\n";
    bytes.append(dice_.pick(120), static_cast<char>('a' + id % 26));
    authored_.insert(digest_of(bytes));
    return bytes;
  }

  // A content that must survive from now on.
  void track(const std::string& bytes, std::string origin) {
    if (child_fd_ >= 0) send_up('T', digest_of(bytes) + " " + origin);
    authored_.insert(digest_of(bytes));
    live_.emplace(digest_of(bytes), std::move(origin));
  }

  std::string new_content(std::string_view side) {
    std::string bytes = fresh_bytes(side);
    track(bytes, "edit " + std::to_string(next_edit_ - 1) + " " + std::string(side));
    return bytes;
  }

  // A user edit replaced or deleted this content on its side: it may go.
  void supersede(const std::string& bytes) {
    if (child_fd_ >= 0) send_up('S', digest_of(bytes));
    live_.erase(digest_of(bytes));
  }

  // --- the world outside the root -----------------------------------------------------------

  void plant_outside() { test_support::plant_outside(fixture_.scratch() / kOutsideFolder); }

  // The scratch folder but the root, the store files and the engine's areas.
  std::map<std::string, Seen> outside_snapshot() {
    const std::string store(EngineFixture::kStoreFile);
    return walk(fixture_.scratch().path(), [&](const stdfs::path& rel) {
      const std::string first = rel.begin()->string();
      return first == EngineFixture::kRootFolder || first == EngineFixture::kLocalCopiesArea ||
             first == EngineFixture::kTrashFallbackArea || first == kDataHome ||
             first.starts_with(store);
    });
  }

  // --- the trees ---------------------------------------------------------------------------

  std::map<std::string, Seen> local_tree() {
    return walk(root_, [](const stdfs::path& rel) {
      return rel.generic_string() == engine::kStagingFolderName;
    });
  }

  // The server's tree by path of names (names may hold "/", so paths are built from parents).
  std::map<std::string, Seen> server_tree() {
    std::map<std::string, Seen> out;
    for (const auto& [id, path] : server_paths()) {
      const auto entry = fixture_.model().entry(kPersonal, protocol::NodeId(id));
      if (!entry) continue;
      Seen seen;
      seen.kind = entry->kind == protocol::NodeKind::Folder ? 'd' : 'f';
      seen.size = entry->size;
      seen.digest = entry->sha256.value_or("");
      out.emplace(join(path), seen);
    }
    return out;
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
      if (!out.empty()) out += '/';
      out += part;
    }
    return out;
  }

  // Every node but the root, with the names from the root down to it.
  std::map<std::string, std::vector<std::string>> server_paths() {
    const std::vector<protocol::Entry> entries = fixture_.model().entries(kPersonal);
    std::map<std::string, const protocol::Entry*> by_id;
    for (const auto& e : entries) by_id.emplace(e.id.text(), &e);
    const std::string root = fixture_.model().personal_root_id();
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& e : entries) {
      if (e.id.text() == root) continue;
      std::vector<std::string> names;
      const protocol::Entry* at = &e;
      while (at != nullptr && at->id.text() != root) {
        names.push_back(at->name);
        if (!at->parent_id) break;
        auto it = by_id.find(at->parent_id->text());
        at = it == by_id.end() ? nullptr : it->second;
      }
      std::reverse(names.begin(), names.end());
      out.emplace(e.id.text(), std::move(names));
    }
    return out;
  }

  // --- random edits --------------------------------------------------------------------------

  std::vector<stdfs::path> local_items(char kind) {
    std::vector<stdfs::path> out;
    for (const auto& [path, seen] : local_tree()) {
      if (seen.kind == kind) out.push_back(path);
    }
    return out;
  }

  stdfs::path local_folder() {
    std::vector<stdfs::path> folders = local_items('d');
    folders.emplace_back();
    return dice_.one_of(folders);
  }

  std::string local_name(bool folder) {
    if (!folder && dice_.chance(25)) return numbered_name("c", dice_.pick(4), ".txt");
    return folder ? numbered_name("L", next_name_++) : numbered_name("l", next_name_++, ".txt");
  }

  void supersede_below(const stdfs::path& abs) {
    std::error_code ec;
    if (stdfs::is_regular_file(stdfs::symlink_status(abs, ec))) {
      supersede(read_whole_file(abs));
      return;
    }
    for (const auto& [path, seen] : walk(abs, [](const stdfs::path&) { return false; })) {
      if (seen.kind == 'f') supersede(read_whole_file(abs / path));
    }
  }

  void local_edit() {
    std::error_code ec;
    const std::vector<stdfs::path> files = local_items('f');
    const std::vector<stdfs::path> folders = local_items('d');
    switch (dice_.pick(11)) {
      case 0:
      case 1: {
        const stdfs::path path = local_folder() / local_name(false);
        if (stdfs::exists(stdfs::symlink_status(root_ / path, ec))) return;
        write_whole_file(root_ / path, new_content("local"));
        note("local create " + path.generic_string());
        return;
      }
      case 2: {
        if (files.empty()) return;
        const stdfs::path path = dice_.one_of(files);
        supersede(read_whole_file(root_ / path));
        write_whole_file(root_ / path, new_content("local"));
        note("local overwrite " + path.generic_string());
        return;
      }
      case 3: {
        if (files.empty()) return;
        const stdfs::path path = dice_.one_of(files);
        const std::string old = read_whole_file(root_ / path);
        supersede(old);
        const std::string bytes = old + fresh_bytes("local");
        track(bytes, "append " + std::to_string(next_edit_ - 1));
        write_whole_file(root_ / path, bytes);
        note("local append " + path.generic_string());
        return;
      }
      case 4: {
        // A rename or a move, of a file or a folder, into any folder not below itself.
        const bool folder = dice_.chance(30) && !folders.empty();
        if (!folder && files.empty()) return;
        const stdfs::path from = folder ? dice_.one_of(folders) : dice_.one_of(files);
        const stdfs::path into = dice_.chance(50) ? from.parent_path() : local_folder();
        const std::string into_text = into.generic_string() + "/";
        if (folder && (into == from || into_text.starts_with(from.generic_string() + "/"))) return;
        const stdfs::path to = into / local_name(folder);
        if (stdfs::exists(stdfs::symlink_status(root_ / to, ec))) return;
        stdfs::rename(root_ / from, root_ / to, ec);
        note("local move " + from.generic_string() + " -> " + to.generic_string() +
             (ec ? " (refused)" : ""));
        return;
      }
      case 5: {
        if (files.empty()) return;
        const stdfs::path path = dice_.one_of(files);
        supersede(read_whole_file(root_ / path));
        stdfs::remove(root_ / path, ec);
        note("local delete " + path.generic_string());
        return;
      }
      case 6: {
        if (folders.empty()) return;
        const stdfs::path path = dice_.one_of(folders);
        supersede_below(root_ / path);
        stdfs::remove_all(root_ / path, ec);
        note("local delete folder " + path.generic_string());
        return;
      }
      case 7:
      case 8: {
        const stdfs::path path = local_folder() / local_name(true);
        stdfs::create_directory(root_ / path, ec);
        note("local mkdir " + path.generic_string());
        return;
      }
      case 9: {
        static const std::vector<std::string> kJunk = {".DS_Store", "~$bozza.docx", "note.tmp",
                                                       "Thumbs.db"};
        const stdfs::path path = local_folder() / dice_.one_of(kJunk);
        if (stdfs::exists(stdfs::symlink_status(root_ / path, ec))) return;
        const std::string junk = "junk " + std::to_string(next_edit_++);
        authored_.insert(digest_of(junk));
        write_whole_file(root_ / path, junk);
        note("local junk " + path.generic_string());
        return;
      }
      default: {
        const stdfs::path out = fixture_.scratch() / kOutsideFolder;
        const stdfs::path target = dice_.chance(50) ? planted_file(out) : planted_folder(out);
        const stdfs::path path = local_folder() / numbered_name("link", next_name_++);
        stdfs::create_symlink(target, root_ / path, ec);
        note("local link " + path.generic_string() + " -> " + target.filename().string());
        return;
      }
    }
  }

  std::vector<protocol::Entry> server_items(protocol::NodeKind kind) {
    std::vector<protocol::Entry> out;
    const std::string root = fixture_.model().personal_root_id();
    for (auto& e : fixture_.model().entries(kPersonal)) {
      if (e.kind == kind && e.id.text() != root) out.push_back(std::move(e));
    }
    return out;
  }

  protocol::NodeId server_folder() {
    std::vector<protocol::Entry> folders = server_items(protocol::NodeKind::Folder);
    if (folders.empty() || dice_.chance(40)) {
      return protocol::NodeId(fixture_.model().personal_root_id());
    }
    return dice_.one_of(folders).id;
  }

  std::string hostile_name() {
    const std::uint64_t n = next_name_++;
    switch (dice_.pick(6)) {
      case 0:
        return "..";
      case 1:
        return numbered_name("a/b", n);
      case 2:
        return numbered_name("ctl\x01", n);
      case 3:
        return std::string(300, 'x') + std::to_string(n);
      case 4:
        return dice_.chance(50) ? std::string("CON") : numbered_name("aux", n, ".txt");
      default:
        // "é" decomposed.
        return numbered_name("e\xCC\x81-", n, ".txt");
    }
  }

  template <class T>
  void note_remote(const std::string& what, const ModelResult<T>& result) {
    note("remote " + what + (result ? "" : " (refused: " + result.error().message + ")"));
  }

  // A new file of another device; its content is kept track of once the server took it.
  void remote_file(const protocol::NodeId& parent, const std::string& name, std::string_view what) {
    const std::string bytes = fresh_bytes("remote");
    const auto made = fixture_.model().put_file(kPersonal, parent, name, Content::text(bytes));
    note_remote(std::string(what) + " " + parent.text() + "/" + name, made);
    if (made) track(bytes, "edit " + std::to_string(next_edit_ - 1) + " remote");
  }

  void remote_edit() {
    ArchiveModel& model = fixture_.model();
    const std::vector<protocol::Entry> files = server_items(protocol::NodeKind::File);
    const auto all = [&] {
      std::vector<protocol::Entry> out = files;
      for (auto& f : server_items(protocol::NodeKind::Folder)) out.push_back(std::move(f));
      return out;
    };
    switch (dice_.pick(10)) {
      case 0:
      case 1: {
        const std::string name = dice_.chance(25) ? numbered_name("c", dice_.pick(4), ".txt")
                                                  : numbered_name("r", next_name_++, ".txt");
        remote_file(server_folder(), name, "create");
        return;
      }
      case 2: {
        const protocol::NodeId parent = server_folder();
        const std::string name = numbered_name("R", next_name_++);
        note_remote("mkdir " + parent.text() + "/" + name,
                    model.put_folder(kPersonal, parent, name));
        return;
      }
      case 3: {
        if (files.empty()) return;
        const protocol::Entry& e = dice_.one_of(files);
        const auto old = model.content(kPersonal, e.id);
        const std::string bytes = fresh_bytes("remote");
        const auto made = model.replace_content(kPersonal, e.id, Content::text(bytes));
        note_remote("overwrite " + e.id.text(), made);
        if (made) {
          if (old) {
            const auto before = old->all();
            supersede(std::string(before.begin(), before.end()));
          }
          track(bytes, "edit " + std::to_string(next_edit_ - 1) + " remote");
        }
        return;
      }
      case 4: {
        const std::vector<protocol::Entry> items = all();
        if (items.empty()) return;
        const protocol::Entry& e = dice_.one_of(items);
        const protocol::NodeId into =
            dice_.chance(50) && e.parent_id ? *e.parent_id : server_folder();
        const std::string name = dice_.chance(50) ? e.name : numbered_name("m", next_name_++);
        note_remote("move " + e.id.text() + " -> " + into.text() + "/" + name,
                    model.move_as_other(kPersonal, e.id, into, name));
        return;
      }
      case 5: {
        const std::vector<protocol::Entry> items = all();
        if (items.empty()) return;
        const protocol::Entry& e = dice_.one_of(items);
        note_remote("trash " + e.id.text(), model.trash_as_other(kPersonal, e.id));
        return;
      }
      case 6: {
        const std::vector<TrashRecord> trash = model.trash(kPersonal);
        if (trash.empty()) return;
        const std::string id = dice_.one_of(trash).item.id;
        const std::vector<std::string> ids = {id};
        note_remote("restore " + id, model.restore_from_trash(
                                         kPersonal, ids, numbered_name("restore-", next_name_++)));
        return;
      }
      case 7: {
        const protocol::NodeId parent = server_folder();
        const std::string name = hostile_name();
        if (dice_.chance(30)) {
          note_remote("hostile mkdir " + parent.text() + "/" + name,
                      model.put_folder(kPersonal, parent, name));
        } else {
          remote_file(parent, name, "hostile create");
        }
        return;
      }
      default:
        remote_file(server_folder(), numbered_name("r", next_name_++, ".txt"), "create");
        return;
    }
  }

  void seed_both_sides() {
    for (std::size_t i = 0, n = 2 + dice_.pick(6); i < n; ++i) local_edit();
    for (std::size_t i = 0, n = 2 + dice_.pick(6); i < n; ++i) remote_edit();
  }

  void edit_round() {
    for (std::size_t i = 0, n = dice_.pick(5); i < n; ++i) local_edit();
    for (std::size_t i = 0, n = dice_.pick(5); i < n; ++i) remote_edit();
  }

  // --- the fleet -----------------------------------------------------------------------------

  void decide_mass_changes(bool approve_all) {
    auto pending = fixture_.engine().pending_mass_changes();
    if (!pending) return;
    for (const auto& change : *pending) {
      const bool accept = approve_all || dice_.chance(80);
      note(std::string(accept ? "fleet approve " : "fleet reject ") + change.id);
      if (auto decided = fixture_.engine().resolve_mass_change(change.id, accept); !decided) {
        note("  decision failed: " + decided.error().to_text());
      }
    }
  }

  void resume_guard() {
    if (auto resumed = fixture_.engine().resolve_upload_guard(true); !resumed) {
      note("fleet resume failed: " + resumed.error().to_text());
    }
  }

  // The user makes some server folders online only, or every folder local again.
  void change_selection(bool none) {
    std::set<std::string> folders;
    if (!none) {
      for (const auto& folder : server_items(protocol::NodeKind::Folder)) {
        if (dice_.chance(30)) folders.insert(folder.id.text());
      }
    }
    std::string listed;
    for (const auto& id : folders) listed += " " + id;
    note("fleet selection online only:" + listed);
    if (auto set = fixture_.engine().set_selection(folders); !set) {
      note("  selection not stored: " + set.error().to_text());
    }
  }

  void fleet_decisions() {
    if (dice_.chance(20)) change_selection(dice_.chance(30));
    if (dice_.chance(50)) decide_mass_changes(false);
    if (dice_.chance(50)) {
      note("fleet resume guard");
      resume_guard();
    }
  }

  // --- weather: faults and crashes -----------------------------------------------------------

  // On more than one worker the hooks run on the transfer threads too: one lock makes each
  // hook's look at the weather and its step counts whole.
  void install_hooks() {
    fixture_.fault_fs().set_before_hook([this](const FsCall& call) {
      const std::lock_guard lock(weather_mutex_);
      on_fs_call(call, false);
    });
    fixture_.fault_fs().set_after_hook([this](const FsCall& call, bool) {
      const std::lock_guard lock(weather_mutex_);
      on_fs_call(call, true);
    });
    fixture_.api().hooks().set_call_hook([this](const ApiCall& call) -> std::optional<Fault> {
      const std::lock_guard lock(weather_mutex_);
      poll_store_crash();
      if (!crashed_ && crash_on_next_step_) crash_now("the step after " + transfer_end_);
      // The fake's answer comes back unless a fault is returned: the call counts as answered.
      if (!crashed_) note_transfer_end(call.op);
      if (!crashed_ && crash_ && crash_->kind == CrashPlan::Kind::Server &&
          writes_server(call.op) && ++server_steps_ == crash_->step) {
        crash_now("server " + std::string(op_name(call.op)));
        if (crash_->carried_out) {
          // The server carries it out; the answer dies with the process.
          return Fault{.op = call.op,
                       .error = protocol::ClientError::network("crashed"),
                       .point = FaultPoint::After};
        }
      }
      if (crashed_) {
        return Fault{.op = call.op, .error = protocol::ClientError::network("crashed")};
      }
      return std::nullopt;
    });
  }

  void on_fs_call(const FsCall& call, bool after) {
    poll_store_crash();
    if (!crashed_ && crash_on_next_step_) {
      crash_now("the step after " + transfer_end_);
      // The call is under way: it must not reach the disk either.
      if (!after) {
        fixture_.fault_fs().inject_fault(call.op, call.path, 0,
                                         platform::FsError{"crashed", FsErrorKind::Other});
      }
      return;
    }
    if (after && !crashed_ && crash_ && crash_->kind == CrashPlan::Kind::TransferEnd &&
        call.op == FsOp::Rename && call.to != nullptr && is_placement(call.path, *call.to) &&
        ++transfer_ends_ == crash_->step) {
      // In place, its base row not yet committed.
      crash_now("placed " + call.to->text());
      return;
    }
    if (!after && !crashed_ && call.op == FsOp::Rename) edit_under_way(call);
    if (after && !crashed_) {
      // A file read and then looked at again has just been hashed.
      if (call.op == FsOp::ReadAt) {
        just_read_ = call.path.text();
      } else {
        const bool hashed = call.op == FsOp::Metadata && just_read_ == call.path.text();
        just_read_.reset();
        if (hashed) edit_after_hash(call);
      }
    }
    if (crashed_ || !crash_ || crash_->kind != CrashPlan::Kind::Disk || !writes_disk(call.op) ||
        (crash_->moves_only && !moves_entry(call.op))) {
      return;
    }
    if (after != crash_->carried_out || ++disk_steps_ != crash_->step) return;
    crash_now("disk " + std::string(fs_op_name(call.op)) + " " + replayable(call.path));
    if (!after) {
      // The call is under way: it must not reach the disk either.
      fixture_.fault_fs().inject_fault(call.op, call.path, 0,
                                       platform::FsError{"crashed", FsErrorKind::Other});
    }
  }

  // The user saves a file the engine is about to move, once in a round that arms it, most
  // likely when the move takes it into the staging folder (a download replacing it); at times
  // the process dies a few steps later. The replacement must keep such an edit.
  void edit_under_way(const FsCall& call) {
    const auto& parts = call.path.components();
    if (!edit_under_way_ || parts.empty() || parts.front() == engine::kStagingFolderName) return;
    const bool aside = call.to != nullptr && !call.to->components().empty() &&
                       call.to->components().front() == engine::kStagingFolderName;
    if (!aside && !dice_.chance(20)) return;
    save_during_pass(call.path, "during the pass");
  }

  // The user saves a file the engine has just hashed, before the engine's next step with it
  // (the removal of an unchanged copy, most tellingly): whatever the engine does next must see
  // the edit.
  void edit_after_hash(const FsCall& call) {
    const auto& parts = call.path.components();
    if (!edit_under_way_ || parts.empty() || parts.front() == engine::kStagingFolderName) return;
    if (dice_.chance(50)) save_during_pass(call.path, "after a hash");
  }

  // File times are coarse: an edit within the same tick as the engine's look keeps the time,
  // so the saved content differs in size, as the engine needs to see it by its metadata. At
  // times the process dies a few disk steps later.
  void save_during_pass(const RelPath& path, std::string_view when) {
    const stdfs::path abs = root_ / stdfs::path(path.text());
    std::error_code ec;
    if (!stdfs::is_regular_file(stdfs::symlink_status(abs, ec))) return;
    edit_under_way_ = false;
    const std::string old = read_whole_file(abs);
    supersede(old);
    std::string bytes = fresh_bytes("local");
    if (bytes.size() == old.size()) bytes += '+';
    track(bytes, "edit " + std::to_string(next_edit_ - 1) + " local");
    write_whole_file(abs, bytes);
    note("  local overwrite " + std::string(when) + " " + path.text());
    if (!crash_ && dice_.chance(50)) {
      disk_steps_ = 0;
      crash_ = CrashPlan{.kind = CrashPlan::Kind::Disk,
                         .step = 1 + dice_.pick(4),
                         .carried_out = dice_.chance(50)};
      note("  crash armed: disk step " + std::to_string(crash_->step) +
           (crash_->carried_out ? " after" : " before"));
    }
  }

  static std::string_view fs_op_name(FsOp op) {
    static constexpr std::string_view kNames[] = {
        "read_dir",    "read_dir_detailed", "metadata",     "read_at",  "create_new_file",
        "append_file", "sync_file",         "create_dir",   "rename",   "remove_file",
        "remove_dir",  "delete_to_trash",   "set_readonly", "set_aside"};
    return kNames[static_cast<std::size_t>(op)];
  }

  // A path as the record shows it: an aside's name is a fresh UUID in every run, so it is left
  // out for the record of a replay to be the same.
  static std::string replayable(const RelPath& path) {
    const auto& parts = path.components();
    if (parts.size() == 2 && parts[0] == engine::kStagingFolderName &&
        parts[1].starts_with("old-")) {
      return std::string(parts[0]) + "/old-*";
    }
    return path.text();
  }

  // A store sync armed to fail for good has come: the process is dead from here on.
  void poll_store_crash() {
    if (crashed_ || !crash_) return;
    if (crash_on_next_step_ &&
        vfs_.count(SqliteFaultVfs::Op::Write, SqliteFaultVfs::Files::Wal) >= crash_write_) {
      crash_now("the store commit after " + transfer_end_);
      return;
    }
    if (crash_->kind != CrashPlan::Kind::StoreSync) return;
    if (vfs_.count(SqliteFaultVfs::Op::Sync) >= crash_->step) crash_now("store sync");
  }

  // A staged download renamed into its place (not an aside put back).
  static bool is_placement(const RelPath& from, const RelPath& to) {
    const auto& parts = from.components();
    return parts.size() == 2 && parts[0] == engine::kStagingFolderName &&
           !parts[1].starts_with("old-") && to.components().front() != engine::kStagingFolderName;
  }

  // The n-th answered upload commit arms the crash at the engine's next step; the store's next
  // commit is one, and none of it may reach the log (frames written before a failed sync would
  // be found there by the next open, as if committed).
  void note_transfer_end(ApiOp op) {
    if (crashed_ || crash_on_next_step_ || !crash_ || crash_->kind != CrashPlan::Kind::TransferEnd ||
        (op != ApiOp::CommitUpload && op != ApiOp::DirectUpload) ||
        ++transfer_ends_ != crash_->step) {
      return;
    }
    crash_on_next_step_ = true;
    transfer_end_ = "the answer of " + std::string(op_name(op));
    crash_write_ = vfs_.count(SqliteFaultVfs::Op::Write, SqliteFaultVfs::Files::Wal) + 1;
    // The store's own thread dies there, outside every hook.
    vfs_.die_at(SqliteFaultVfs::Op::Write, 1, SqliteFaultVfs::Files::Wal, [this] {
      const std::lock_guard lock(weather_mutex_);
      if (!crashed_) crash_now("the store commit after " + transfer_end_);
    });
  }

  void crash_now(const std::string& where) {
    crashed_ = true;
    note("  crash at " + where + (crash_->carried_out ? " (carried out)" : ""));
    if (child_fd_ >= 0) {
      take_events();
      ::_exit(kInjectedCrashExit);
    }
    fixture_.fault_fs().crash();
    vfs_.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_IOERR_WRITE, SqliteFaultVfs::Files::Any,
                 true);
  }

  void arm_crash() {
    CrashPlan plan;
    const std::uint64_t kind = dice_.pick(4);
    if (kind == 3) {
      // Among forty disk steps a move is a rare target: this aims at the moments around one,
      // once its intent is written, just before the entry moves or just after.
      plan.moves_only = true;
      plan.carried_out = dice_.chance(50);
      plan.step = 1 + dice_.pick(3);
      note("  crash armed: move " + std::to_string(plan.step) +
           (plan.carried_out ? " after" : " before"));
    } else {
      plan.kind = static_cast<CrashPlan::Kind>(kind);
      plan.carried_out = dice_.chance(50);
      plan.step = 1 + dice_.pick(plan.kind == CrashPlan::Kind::Disk ? 40 : 12);
      static constexpr std::string_view kKinds[] = {"disk step", "store sync", "server write"};
      note("  crash armed: " + std::string(kKinds[static_cast<std::size_t>(plan.kind)]) + " " +
           std::to_string(plan.step) + (plan.carried_out ? " after" : " before"));
    }
    // Drawn apart, so that the other choices of a seed stay what they were before this kind.
    if (transfer_end_dice_.chance(25)) {
      plan = CrashPlan{.kind = CrashPlan::Kind::TransferEnd,
                       .step = 1 + transfer_end_dice_.pick(4),
                       .carried_out = true};
      note("  crash armed instead: transfer end " + std::to_string(plan.step));
    }
    once_open([this, plan] {
      disk_steps_ = 0;
      server_steps_ = 0;
      transfer_ends_ = 0;
      vfs_.reset_counts();
      if (plan.kind == CrashPlan::Kind::StoreSync && !plan.carried_out) {
        if (options_.forked) {
          // The process ends at the chosen sync, before it reaches the file.
          vfs_.die_at(SqliteFaultVfs::Op::Sync, plan.step, SqliteFaultVfs::Files::Any,
                      [this] { crash_now("store sync"); });
        } else {
          // The chosen sync fails; one carried out is seen by the next call that polls the
          // count, and every store write fails from the crash on.
          vfs_.fail_at(SqliteFaultVfs::Op::Sync, plan.step, SQLITE_IOERR_FSYNC,
                       SqliteFaultVfs::Files::Any, true);
        }
      }
      crash_ = plan;
    });
  }

  // Weather on the engine's own calls strikes the passes: in a forked run the round's process
  // arms it once its engine is open.
  void once_open(std::function<void()> arm) {
    if (options_.forked) {
      armed_once_open_.push_back(std::move(arm));
    } else {
      arm();
    }
  }

  void arm_fault() {
    switch (dice_.pick(4)) {
      case 0:
        return;
      case 1: {
        const FsOp op = dice_.one_of(kFaultOps);
        const auto kind = static_cast<FsErrorKind>(dice_.pick(platform::kFsErrorKindCount - 1));
        const std::uint64_t nth = 1 + dice_.pick(6);
        once_open([this, op, nth, kind] {
          fixture_.fault_fs().inject_fault(op, std::nullopt, nth,
                                           platform::FsError{"injected", kind});
        });
        note("  fault disk " + std::string(fs_op_name(op)) + " #" + std::to_string(nth) + " " +
             std::string(platform::wire_name(kind)));
        return;
      }
      case 2: {
        const bool sync = dice_.chance(40);
        const std::uint64_t nth = 1 + dice_.pick(sync ? 6 : 25);
        const int code = dice_.chance(50) ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        once_open([this, sync, nth, code] {
          vfs_.fail_at(sync ? SqliteFaultVfs::Op::Sync : SqliteFaultVfs::Op::Write, nth, code);
        });
        note("  fault store " + std::string(sync ? "sync" : "write") + " #" + std::to_string(nth));
        return;
      }
      default: {
        const ApiOp op = dice_.one_of(kFaultApiOps);
        if (options_.forked) return script_refusal(op);
        Fault fault;
        fault.op = op;
        fault.nth = fixture_.api().hooks().count_of(op) + 1 + dice_.pick(3);
        fault.count = 1 + dice_.pick(2);
        fault.point = dice_.chance(30) ? FaultPoint::After : FaultPoint::Before;
        std::string what = "network";
        if (fault.point == FaultPoint::Before && dice_.chance(60)) {
          const protocol::ErrorCode code = dice_.one_of(fault_codes());
          protocol::ApiError error = api_error(code, "injected");
          error.set_origin_http_status(http_status_for(code));
          fault.error = protocol::ClientError::api(std::move(error));
          what = std::to_string(code.index());
        } else {
          fault.error = protocol::ClientError::network("injected");
        }
        fixture_.api().hooks().add_fault(fault);
        note("  fault server " + std::string(op_name(op)) + " #" + std::to_string(fault.nth) +
             " x" + std::to_string(fault.count) +
             (fault.point == FaultPoint::After ? " after " : " before ") + what);
        return;
      }
    }
  }

  // The archive server refuses the n-th request of the call's route (and at times the next
  // one too) with a code of the refusal tables, on the wire.
  void script_refusal(ApiOp op) {
    const std::string route = route_of(op);
    const std::uint64_t nth = server_->count(route) + 1 + dice_.pick(3);
    const std::uint64_t count = 1 + dice_.pick(2);
    const protocol::ErrorCode code = dice_.one_of(fault_codes());
    ScriptedAnswer answer;
    answer.status = http_status_for(code);
    answer.body = std::string(R"({"error":{"code":")") + std::string(code.wire_name()) +
                  R"(","message":"injected"}})";
    for (std::uint64_t i = 0; i < count; ++i) server_->script(route, nth + i, answer);
    note("  fault server " + route + " #" + std::to_string(nth) + " x" + std::to_string(count) +
         " " + std::string(code.wire_name()));
  }

  // The server answers downloads with bytes its digest does not name, or with a short body:
  // whatever is placed must be what the server holds.
  void arm_download_damage() {
    if (!dice_.chance(25)) return;
    const bool wrong = dice_.chance(50);
    const std::size_t count = 1 + dice_.pick(3);
    // The model answers in this process, in a forked round too.
    fixture_.model().damage_downloads(
        wrong ? ArchiveModel::DownloadDamage::WrongBytes : ArchiveModel::DownloadDamage::ShortBody,
        count);
    note(std::string("  damaged downloads: ") + (wrong ? "wrong bytes" : "short body") + " x" +
         std::to_string(count));
  }

  // The server refuses the next moves or trashes the engine asks for: the base must not have
  // moved ahead of the answer.
  void arm_move_refusals() {
    if (!dice_.chance(25)) return;
    const ApiOp op = dice_.chance(50) ? ApiOp::MoveNode : ApiOp::TrashNode;
    if (options_.forked) return script_refusal(op);
    const protocol::ErrorCode code = dice_.one_of(move_refusals());
    Fault fault;
    fault.op = op;
    fault.nth = fixture_.api().hooks().count_of(op) + 1;
    fault.count = 1 + dice_.pick(2);
    protocol::ApiError error = api_error(code, "injected");
    error.set_origin_http_status(http_status_for(code));
    fault.error = protocol::ClientError::api(std::move(error));
    fixture_.api().hooks().add_fault(fault);
    note("  refused server " + std::string(op_name(op)) + " x" + std::to_string(fault.count) + " " +
         std::to_string(code.index()));
  }

  void calm() {
    fixture_.model().damage_downloads(ArchiveModel::DownloadDamage::WrongBytes, 0);
    fixture_.fault_fs().clear_faults();
    fixture_.api().hooks().clear_faults();
    if (server_) server_->clear_scripts();
    vfs_.disarm();
    crash_.reset();
    answer_dies_ = false;
    crash_on_next_step_ = false;
    armed_once_open_.clear();
  }

  void note_pass(const engine::db::DbResult<engine::PassReport>& report) {
    if (!report) {
      note("  pass failed: store error");
      return;
    }
    note("  pass planned=" + std::to_string(report->planned) +
         " done=" + std::to_string(report->done) + " failed=" + std::to_string(report->failed) +
         " held=" + std::to_string(report->held) + (report->halted ? " halted" : "") +
         (report->stop ? " stopped" : ""));
  }

  void weather_round() {
    // The engine's process closes its store before the weather is armed in it.
    if (options_.forked) fixture_.drop();
    edit_under_way_ = dice_.chance(30);
    const bool crash = dice_.chance(options_.crash_percent);
    if (crash) {
      arm_crash();
    } else {
      arm_fault();
    }
    arm_download_damage();
    arm_move_refusals();
    const std::uint64_t passes = 1 + dice_.pick(3);
    bool died = false;
    if (options_.forked) {
      died = passes_in_child(passes);
    } else {
      for (std::uint64_t i = 0; i < passes && !crashed_; ++i)
        note_pass(fixture_.engine().sync_pass());
      died = crashed_;
    }
    edit_under_way_ = false;
    calm();
    if (died) {
      restart();
    } else if (options_.forked) {
      reopen();
    }
    check_nothing_lost("after round");
    check_authored("after round");
    check_outside("after round");
    take_events();
    fixture_.clock().advance(dice_.pick(4) * 600'000);
  }

  // The process died: a new engine on the same files, model and clock.
  void restart() {
    fixture_.drop();
    fixture_.fault_fs().recover();
    crashed_ = false;
    note("  restart");
    if (auto opened = open_engine(); !opened) {
      fail("the engine did not open after a crash: " + opened.error().to_text());
      return;
    }
    // The first checks look at what the crash left, before any pass settled it.
    check_nothing_lost("after a crash, before a pass");
  }

  // The forked round's process ended normally: this process opens the engine again.
  void reopen() {
    if (auto opened = open_engine(); !opened) {
      fail("the engine did not open after its process ended: " + opened.error().to_text());
    }
  }

  void run_passes_calmly(const std::string& what, int passes) {
    note(what);
    for (int i = 0; i < passes; ++i) note_pass(fixture_.engine().sync_pass());
    take_events();
  }

  // --- the end ------------------------------------------------------------------------------

  void settle() {
    note("settle");
    // A folder deleted on the server stays while a link of the user's is in it, and its removal
    // is planned again in every pass; the user takes the links away so the passes can go quiet.
    for (const stdfs::path& link : local_items('l')) {
      std::error_code ec;
      stdfs::remove(root_ / link, ec);
      note("local unlink " + link.generic_string());
    }
    engine::Engine& engine = fixture_.engine();
    bool quiet = false;
    bool was_idle = false;
    for (int i = 0; i < kSettleBound && !quiet; ++i) {
      fixture_.clock().advance(5 * 3'600'000);
      decide_mass_changes(true);
      resume_guard();
      engine.clear_failed_items();
      engine.retry_paused_uploads();
      engine.set_perimeter_rights(engine::PerimeterRights{});
      if (i == 0) change_selection(true);
      const auto report = engine.sync_pass();
      note_pass(report);
      // A queued operation the pass resumed is not planned, and when it fails its item is
      // planned by the next pass: two passes in a row plan and do nothing.
      const bool idle =
          report && report->planned == 0 && report->done == 0 && !report->halted && !report->stop;
      quiet = idle && was_idle;
      was_idle = idle;
    }
    take_events();
    if (!quiet) fail("no pass planned nothing within " + std::to_string(kSettleBound) + " passes");
    check_nothing_lost("at the end");
    check_authored("at the end");
    check_outside("at the end");
    check_converged();
    check_leftovers();
  }

  void check_nothing_lost(const std::string& when) {
    if (live_.empty()) return;
    std::set<std::string> present;
    const auto add_files = [&](const stdfs::path& top) {
      for (const auto& [path, seen] : walk(top, [](const stdfs::path&) { return false; })) {
        if (seen.kind == 'f') present.insert(seen.digest);
      }
    };
    add_files(root_);
    add_files(fixture_.scratch() / EngineFixture::kLocalCopiesArea);
    add_files(fixture_.scratch() / EngineFixture::kTrashFallbackArea);
    add_files(fixture_.scratch() / kDataHome);
    for (const auto& [id, seen] : server_tree()) present.insert(seen.digest);
    for (std::string& digest : fixture_.model().trashed_digests(kPersonal)) {
      present.insert(std::move(digest));
    }
    for (const auto& [digest, origin] : live_) {
      if (!present.contains(digest)) {
        fail(when + ": content " + digest.substr(0, 12) + " of " + origin + " is nowhere");
      }
    }
  }

  // No file holds bytes that were never written: every file in the root (but the staging folder,
  // where a download grows), in the engine's areas and in the recycle bin holds a content some
  // edit made, on either side.
  void check_authored(const std::string& when) {
    const auto check = [&](const stdfs::path& top, bool root) {
      const auto skip = [root](const stdfs::path& rel) {
        return root && rel == stdfs::path(engine::kStagingFolderName);
      };
      for (const auto& [path, seen] : walk(top, skip)) {
        if (seen.kind == 'f' && !authored_.contains(seen.digest)) {
          fail(when + ": " + (top / path).lexically_relative(fixture_.scratch().path()).string() +
               " holds bytes no edit wrote (" + seen.digest.substr(0, 12) + ")");
        }
      }
    };
    check(root_, true);
    check(fixture_.scratch() / EngineFixture::kLocalCopiesArea, false);
    check(fixture_.scratch() / EngineFixture::kTrashFallbackArea, false);
    check(fixture_.scratch() / kDataHome / "Trash" / "files", false);
  }

  void check_outside(const std::string& when) {
    for (const std::string& change : outside_changes(outside_before_, outside_snapshot())) {
      fail(when + ": " + change);
    }
  }

  // Names the engine cannot hold on this platform stay on the server alone.
  bool holdable(const std::vector<std::string>& names) const {
    platform::NamePolicy policy(platform::NamePlatform::Linux);
    for (const auto& name : names) {
      if (policy.validate_name(name)) return false;
    }
    return true;
  }

  void check_converged() {
    std::set<std::string> held_paths;
    if (auto rows = engine::db::load_held(fixture_.db())) {
      for (const auto& [path, row] : *rows) held_paths.insert(platform::unicode::to_nfc(path));
    }
    const auto is_held = [&](const std::string& path) {
      for (const auto& h : held_paths) {
        if (path == h || path.starts_with(h + "/")) return true;
      }
      return false;
    };
    platform::NamePolicy policy(platform::NamePlatform::Linux);
    std::map<std::string, Seen> local;
    std::set<std::string> refused;  // new local names the server refuses from a client
    for (const auto& [path, seen] : local_tree()) {
      if (seen.kind == 'l') continue;
      std::vector<std::string> parts;
      for (const auto& part : stdfs::path(path)) parts.push_back(part.string());
      if (std::any_of(parts.begin(), parts.end(),
                      [&](const std::string& part) { return policy.is_os_junk(part); })) {
        continue;
      }
      const std::string key = platform::unicode::to_nfc(path);
      if (is_held(key)) continue;
      // Such a name stays in the root alone; one the server holds is compared like any other.
      if (std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
            return !fixture_.model().accepts_name(part);
          })) {
        refused.insert(key);
      }
      local.emplace(key, seen);
    }
    std::map<std::string, Seen> server;
    for (const auto& [id, names] : server_paths()) {
      if (!holdable(names)) continue;
      const std::string key = platform::unicode::to_nfc(join(names));
      if (is_held(key)) continue;
      const auto entry = fixture_.model().entry(kPersonal, protocol::NodeId(id));
      Seen seen;
      seen.kind = entry->kind == protocol::NodeKind::Folder ? 'd' : 'f';
      seen.digest = entry->sha256.value_or("");
      server.emplace(key, seen);
    }
    // Links and junk inside a local folder are not synchronised, the folder is.
    for (const auto& [path, seen] : local) {
      auto it = server.find(path);
      if (it == server.end()) {
        if (!refused.contains(path)) fail("converged trees differ: " + path + " only in the root");
      } else if (it->second.kind != seen.kind ||
                 (seen.kind == 'f' && it->second.digest != seen.digest)) {
        fail("converged trees differ: " + path + " is not the same on both sides");
      }
    }
    // An item the user moved into a folder the server refuses keeps its place on the server,
    // which has nowhere to move it to: the same content, or a folder of the same name, lies
    // below a refused name in the root.
    std::set<std::string> refused_digests;
    std::set<std::string> refused_folder_names;
    for (const auto& path : refused) {
      const Seen& seen = local.at(path);
      if (seen.kind == 'f') refused_digests.insert(seen.digest);
      if (seen.kind == 'd') refused_folder_names.insert(stdfs::path(path).filename().string());
    }
    const auto moved_into_refused = [&](const std::string& path, const Seen& seen) {
      return seen.kind == 'f'
                 ? refused_digests.contains(seen.digest)
                 : refused_folder_names.contains(stdfs::path(path).filename().string());
    };
    for (const auto& [path, seen] : server) {
      if (local.contains(path) || moved_into_refused(path, seen)) continue;
      fail("converged trees differ: " + path + " only on the server");
    }
  }

  void check_leftovers() {
    engine::db::StateDb& db = fixture_.db();
    if (auto ops = engine::db::load_ops(db); !ops || !ops->empty()) {
      fail("queued operations left at the end");
    }
    if (auto intents = engine::db::load_intents(db); !intents || !intents->empty()) {
      fail("intents left at the end");
    }
    if (auto placements = engine::db::load_placements(db); !placements || !placements->empty()) {
      fail("placements left at the end");
    }
    if (auto marker = db.get_meta(engine::db::meta_key::kEvicting); !marker || *marker) {
      fail("an evicting marker left at the end");
    }
    // A download staged before its file went where this platform cannot hold it is kept while
    // its revision is current, for the day the file can be placed.
    std::set<std::string> kept_back;
    for (const auto& [id, names] : server_paths()) {
      const auto entry = fixture_.model().entry(kPersonal, protocol::NodeId(id));
      if (entry && entry->kind == protocol::NodeKind::File && !holdable(names)) {
        kept_back.insert(engine::staging_name(entry->id, entry->revision));
      }
    }
    const stdfs::path staging = root_ / engine::kStagingFolderName;
    for (const auto& [path, seen] : walk(staging, [](const stdfs::path&) { return false; })) {
      if (!kept_back.contains(path)) fail("staged item left at the end: " + path);
    }
  }

  const HarnessOptions options_;
  // Held by the hooks while they read and change the weather below.
  std::mutex weather_mutex_;
  Dice dice_;
  // Chooses the crashes at a transfer's end.
  Dice transfer_end_dice_;
  // Declared before the fixture: the store's connections go through it, and it outlives them.
  SqliteFaultVfs vfs_;
  EngineFixture fixture_;
  std::optional<DataHome> data_home_;
  stdfs::path root_;
  std::map<std::string, Seen> outside_before_;
  HarnessRun record_;
  // The contents that must survive, by digest, with the edit that wrote each.
  std::map<std::string, std::string> live_;
  // The digest of every content an edit wrote, whether or not it must survive.
  std::set<std::string> authored_;
  std::uint64_t next_edit_ = 1;
  std::uint64_t next_name_ = 1;
  std::optional<CrashPlan> crash_;
  bool crashed_ = false;
  bool edit_under_way_ = false;
  // The file the last call read, while no other call came after it.
  std::optional<std::string> just_read_;
  std::uint64_t disk_steps_ = 0;
  std::uint64_t server_steps_ = 0;
  std::uint64_t transfer_ends_ = 0;
  // A crash at a transfer's end is armed: it strikes at the next call, or at the write to the
  // store's log numbered `crash_write_`.
  bool crash_on_next_step_ = false;
  std::uint64_t crash_write_ = 0;
  std::string transfer_end_;
  // A forked run: the real client's environment, the sign-in side and the server of the
  // fixture's archive (declared after the fixture, so they go before the archive does).
  http::core_test::TestEnvironment client_env_;
  std::optional<SignInModel> sign_in_;
  std::unique_ptr<ArchiveServer> server_;
  std::shared_ptr<FakeCredentialStore> session_;
  // In a forked round's process, where its frames go; -1 elsewhere.
  int child_fd_ = -1;
  // The armed server crash comes once the current call's answer is in.
  bool answer_dies_ = false;
  std::vector<std::function<void()>> armed_once_open_;
};

}  // namespace

HarnessRun run_harness_seed(std::uint64_t seed, const HarnessOptions& options) {
  Run run(seed, options);
  return run.go();
}

std::string describe_run(const HarnessRun& run) {
  std::ostringstream out;
  out << "seed " << run.seed << "\n--- broken rules\n";
  for (const auto& f : run.failures) out << f << "\n";
  out << "--- operations\n";
  for (const auto& op : run.operations) out << op << "\n";
  out << "--- events\n";
  for (const auto& e : run.events) out << e << "\n";
  out << "--- local tree\n" << run.local_tree << "--- server tree\n" << run.server_tree;
  out << "--- store\n" << run.store_dump << "\n";
  return out.str();
}

namespace {

std::string this_program() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "velucarta_e2e_tests";
}

// Runs one seed; a broken rule fails the test with the replay command and the whole run.
bool run_one(std::uint64_t seed, const HarnessOptions& options, const char* test) {
  const HarnessRun run = [&] {
    const testing_support::CaseUnderWay under_way(seed);
    return run_harness_seed(seed, options);
  }();
  if (run.failures.empty()) return true;
  const char* caveat = options.forked ? "(the wire and the forked process may run otherwise on "
                                        "a replay)\n"
                       : options.parallel_transfers > 1
                           ? "(the workers' schedule may differ on a replay)\n"
                           : "";
  ADD_FAILURE() << "seed " << seed << " broke " << run.failures.size()
                << " rule(s); replay it alone with:\n  VELUCARTA_E2E_SEED=" << seed << " "
                << this_program() << " --gtest_filter=" << test << "\n"
                << caveat << describe_run(run);
  return false;
}

}  // namespace

void run_seeds_in_budget(const HarnessOptions& options, const char* budget_variable,
                         std::uint64_t default_seconds, const char* test) {
  using testing_support::number_from_env;
  testing_support::print_seed_on_abort();
  if (const auto seed = number_from_env("VELUCARTA_E2E_SEED")) {
    // A replay shows its run even when it passes, to be compared with the failure's.
    if (run_one(*seed, options, test)) {
      std::printf("%s", describe_run(run_harness_seed(*seed, options)).c_str());
    }
    return;
  }
  const auto budget =
      std::chrono::seconds(number_from_env(budget_variable).value_or(default_seconds));
  const std::uint64_t start_seed =
      std::random_device{}() * 4'294'967'296ULL ^ std::random_device{}();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    if (!run_one(start_seed + runs++, options, test)) break;
  }
  std::printf("%llu runs from seed %llu\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(start_seed));
}

}  // namespace test_support
