// The fake and the real client agree: each scenario runs one operation through `FakeSyncApi` on
// one model and through `SpaceClient` against the loopback server on a second model set up the
// same way, and compares what they give: records whole; errors by kind, code, message, the
// members they carry and the HTTP status. A difference is a fault of one of the two.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/space_client.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/harness/signed_in_account.h"

namespace http {
namespace {
namespace client_space_client_agreement_test {

using protocol::ClientError;
using test_support::ArchiveModel;
using test_support::FakeSyncApi;
using test_support::rooted_at;
using test_support::SignedInAccount;
using test_support::sparse_server;
using test_support::without_root_listed;

// Kinds come first, and with ASSERT, because `api_error()` below is read only when both errors are
// of kind Api. An ASSERT in a helper ends that helper alone: the scenario goes on after a
// mismatch, so one run can report several differences.
void expect_same_error(const ClientError& fake, const ClientError& real) {
  ASSERT_EQ(fake.kind(), real.kind()) << fake.text() << " / " << real.text();
  // Errors of the other kinds are compared by their detail text alone, so that wording is part of
  // what the two clients must share.
  if (fake.kind() != ClientError::Kind::Api) {
    EXPECT_EQ(fake.detail(), real.detail());
    return;
  }
  const protocol::ApiError& f = fake.api_error();
  const protocol::ApiError& r = real.api_error();
  EXPECT_EQ(f.code, r.code) << f.text() << " / " << r.text();
  EXPECT_EQ(f.message, r.message);
  EXPECT_EQ(f.retry_after_s, r.retry_after_s);
  EXPECT_EQ(f.current, r.current);
  EXPECT_EQ(f.current_offset, r.current_offset);
  EXPECT_EQ(f.min_version, r.min_version);
  EXPECT_EQ(f.moved, r.moved);
  // An error without an origin counts as having no status. Two errors that both lack one agree,
  // while a status on one side only is a difference.
  const auto status = [](const protocol::ApiError& e) {
    return e.origin ? e.origin->http_status : std::nullopt;
  };
  EXPECT_EQ(status(f), status(r));
}

// Outcome first, then either the two errors or the two values. `T` may be void, for operations
// such as `logout` that give nothing back on success.
template <typename T>
void expect_agree(const ApiResult<T>& fake, const ApiResult<T>& real) {
  // Must be fatal, since the lines below read `error()` or the value on both sides after testing
  // only `fake`. The streamed message is built only on failure, when exactly one side holds an
  // error: if the fake succeeded, it is the real one's error that is printed.
  ASSERT_EQ(fake.has_value(), real.has_value())
      << (fake ? "the real client failed: " + real.error().text()
               : "the fake failed: " + fake.error().text());
  if (!fake) return expect_same_error(fake.error(), real.error());
  // The comparison has to be discarded at compile time for a void result, as there are no values
  // to compare and it would not compile.
  if constexpr (!std::is_void_v<T>) {
    // Needs only `operator==` of the record, so no printer has to exist for each `T`. The price is
    // that a difference is reported without the two values; the scenario's trace tells where to
    // look.
    EXPECT_TRUE(*fake == *real);
  }
}

// Both handles null, or both doing `then` alike.
void expect_agree_bound(const SyncApiHandle& fake, const SyncApiHandle& real,
                        const std::function<void(SyncApi&, SyncApi&)>& then) {
  // Stops when only one side gave a handle, so testing `fake` afterwards is enough to dereference
  // both. Two null handles pass without `then` being run, as for a share id both sides refuse to
  // bind.
  ASSERT_EQ(fake == nullptr, real == nullptr);
  if (fake) then(*fake, *real);
}

// The account both models start from.
void seed(ArchiveModel& model) {
  // Runs once on each model, before any scenario's own preparation, which may then remove or add
  // to what is set here. The scenarios refer to these ids and names literally ("w1", "w2", "0042",
  // "77", "a.txt"), so changing one here means changing them there.
  model.add_workspace({.id = "w1", .name = "Progetti", .root_id = "w1-root"});
  model.add_workspace({.id = "w2",
                       .name = "Archivio",
                       .root_id = "w2-root",
                       .role = protocol::WorkspaceRole::Contributor});
  // Share ids are text: the leading zeros of "0042" belong to the id and would be lost if it were
  // ever handled as a number. The last argument tells the writable share from "77", which the
  // read-only scenarios use.
  model.add_share("0042", "Contratti", true);
  model.add_share("77", "Foto", false);
  protocol::RansomwareList list;
  list.version = "2025.03";
  list.families = 2;
  list.extensions = {".locky", ".wncry"};
  list.ransom_notes = {"README_DECRYPT.txt"};
  model.set_ransomware_list(list);
  (void)model.put_file(Space::personal(), protocol::NodeId("0"), "a.txt",
                       test_support::Content::text("uno"));
}

// One row of the table. The rows use designated initialisers, so they must name the members in the
// order declared here: name, prepare, prepare_real, compare. The two preparations default to doing
// nothing.
struct Scenario {
  const char* name;
  // Applied to both models after the seed.
  std::function<void(ArchiveModel&)> prepare = [](ArchiveModel&) {};
  // Applied to the real side only: what the fake does not model (devices, sessions).
  std::function<void(SignedInAccount&)> prepare_real = [](SignedInAccount&) {};
  // Has no default: a row that leaves it out compiles, but calling the empty function throws
  // `std::bad_function_call`.
  std::function<void(SyncApi& fake, SyncApi& real)> compare;
};

// Fixed values, built anew on each call, so the report given to the fake equals the one given to
// the real client and the reports the two models recorded can be compared whole.
protocol::MassChangeReport mass_change() {
  protocol::MassChangeReport report;
  report.report_id = "mc-1";
  report.count = 120;
  report.window_s = 300;
  report.sample_paths = {"Docs/a.txt", "Docs/b.txt"};
  return report;
}

// `paused_at` is a constant and not read from a clock, which keeps the two separately built
// reports equal.
protocol::SecurityPauseReport security_pause() {
  protocol::SecurityPauseReport report;
  report.reason = "mass_changes";
  report.changes = 80;
  report.window_seconds = 600;
  report.paused_at = "2025-03-07T09:05:00Z";
  return report;
}

// Gives "f0" for 0 and "f229" for 229. The same numbers give the same names on both models, which
// the comparison of whole trees depends on.
std::string file_name(int i) {
  std::string name = "f";
  name += std::to_string(i);
  return name;
}

// The whole tree, page after page.
ApiResult<std::vector<protocol::TreePage>> tree_of(SyncApi& api) {
  // The first request goes out without a token, and the loop tests the token only afterwards, so
  // even a tree of one page gives one element. A failure on a later page discards the pages
  // already read and returns that error alone.
  std::vector<protocol::TreePage> pages;
  std::optional<std::string> token;
  do {
    auto page = api.tree_page(token);
    if (!page) return std::unexpected(std::move(page.error()));
    // Copied before the page is moved into the list. The stored page keeps its token, so tokens
    // are compared along with entries.
    token = page->next_page_token;
    pages.push_back(std::move(*page));
  } while (token);
  return pages;
}

// The node of the first tree page named `name`; fails the test when there is none.
protocol::Entry named(SyncApi& api, std::string_view name) {
  // Later pages are not searched, so this suits only nodes sure to be on the first one, such as
  // the seeded "a.txt" in the small trees.
  const auto page = api.tree_page(std::nullopt);
  // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. After a
  // failure the caller receives a default entry and carries on.
  EXPECT_TRUE(page.has_value());
  if (page) {
    for (const auto& entry : page->entries) {
      if (entry.name == name) return entry;
    }
  }
  ADD_FAILURE() << "no node named " << name;
  return {};
}

// The ids of what the space's trash holds.
std::vector<std::string> trashed_ids(SyncApi& api) {
  // One request for up to 100 items, with no following of a further cursor; its caller trashes a
  // single file. A failed request marks the test as failed and gives an empty list.
  std::vector<std::string> ids;
  const auto page = api.trash_page(100, std::nullopt);
  EXPECT_TRUE(page.has_value());
  if (page) {
    for (const auto& item : page->items) ids.push_back(item.id);
  }
  return ids;
}

// Works on one model and on the one `space` passed in: it puts "via.txt" under `parent` and
// trashes it there. A scenario's `prepare` is run on both models, and that is what gives each side
// its trashed file. It changes the model directly, without a request through either client.
void trash_in_both_spaces(ArchiveModel& m, const Space& space, const protocol::NodeId& parent) {
  auto file = m.put_file(space, parent, "via.txt", test_support::Content::text("via"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(m.trash_as_other(space, file->id).has_value());
}

// Digest and size are both taken from `content`, so a caller that uploads those same bytes matches
// what it announced. Two calls with the same text give equal requests.
protocol::UploadOpenRequest opening(std::string_view content) {
  protocol::UploadOpenRequest request;
  // The file name stands in the target and again in `name`; keep the two alike.
  request.target = protocol::CommitTarget::NewFile{protocol::NodeId("0"), "nuovo.txt"};
  request.name = "nuovo.txt";
  request.sha256 = test_support::Content::text(content).sha256();
  request.size = content.size();
  return request;
}

// Returns an owning vector, while the upload calls take a span that only borrows. Passing
// `bytes_of("x")` straight into a call works because the temporary lives until the whole statement
// ends.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The real side's server answers every download as `bend` says.
std::function<void(SignedInAccount&)> downloads_bent(test_support::ScriptedAnswer bend) {
  // `bend` is captured by value: the returned function runs only later, from the scenario loop,
  // when this parameter is gone.
  return [bend](SignedInAccount& a) { a.server->script("GET nodes/{id}/content", 0, bend); };
}

// With this answer the server takes no notice of the range asked for, and the real client still
// has to give what the fake gives.
test_support::ScriptedAnswer ignoring_range() {
  test_support::ScriptedAnswer bend;
  bend.ignore_range = true;
  return bend;
}

// With this answer the server does not hold the download to the revision asked for, so a stale
// revision has to be noticed from the answer itself.
test_support::ScriptedAnswer ignoring_if_match() {
  test_support::ScriptedAnswer bend;
  bend.ignore_if_match = true;
  return bend;
}

// Downloads of the seeded file: whole, a range, from its end, and with a stale revision.
void compare_downloads(SyncApi& f, SyncApi& r) {
  // Looked up through the fake only, and its id and revision are then sent to both sides. That
  // works because the two models were set up by the same steps and so give the node the same id
  // and revision.
  const protocol::Entry file = named(f, "a.txt");
  // The seeded file holds "uno", three bytes: offset 0 starts at the beginning, offset 1 inside
  // the text, and offset 3 exactly at its end, where no byte is left. The last request repeats the
  // first with a revision the file does not have.
  for (const DownloadRequest& request :
       {DownloadRequest{file.id, file.revision, 0, 3},
        DownloadRequest{file.id, file.revision, 1, 2},
        DownloadRequest{file.id, file.revision, 3, 3},
        DownloadRequest{file.id, protocol::Revision("r-vecchia"), 0, 3}}) {
    // Names the failing request in the output. The two numbers are offset and size, so "1-2" means
    // offset 1 with size 2, not a range from byte 1 to byte 2.
    SCOPED_TRACE(testing::Message()
                 << request.offset << "-" << request.size << " " << request.revision.text());
    expect_agree(f.download_content(request), r.download_content(request));
  }
}

// The table of cases. A row gets a fresh account and fresh models when it runs, so rows do not see
// each other's changes and their order is free; within one `compare`, though, the calls build on
// each other and their order counts.
std::vector<Scenario> scenarios() {
  // Makes a `compare` for a client bound to another space: it binds on both sides, checks that
  // both or neither gave a handle, and then asks each for its latest cursor. `bind` is captured by
  // value because the returned closure outlives this call.
  auto latest_in = [](std::function<SyncApiHandle(SyncApi&)> bind) {
    return [bind](SyncApi& f, SyncApi& r) {
      expect_agree_bound(bind(f), bind(r), [](SyncApi& bf, SyncApi& br) {
        expect_agree(bf.latest_cursor(), br.latest_cursor());
      });
    };
  };
  return {
      {.name = "account",
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.account(), r.account()); }},
      {.name = "account with sync off",
       .prepare = [](ArchiveModel& m) { m.set_sync_enabled(false); },
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.account(), r.account()); }},
      {.name = "account with a quota",
       .prepare = [](ArchiveModel& m) { m.set_quota_total(1'000'000); },
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.account(), r.account()); }},
      {.name = "latest cursor",
       .compare = [](SyncApi& f,
                     SyncApi& r) { expect_agree(f.latest_cursor(), r.latest_cursor()); }},
      {.name = "latest cursor with sync off",
       .prepare = [](ArchiveModel& m) { m.set_sync_enabled(false); },
       .compare = [](SyncApi& f,
                     SyncApi& r) { expect_agree(f.latest_cursor(), r.latest_cursor()); }},
      {.name = "workspaces",
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.workspaces(), r.workspaces()); }},
      {.name = "a listed workspace's cursor",
       .compare = latest_in([](SyncApi& api) { return api.for_workspace("w1"); })},
      {.name = "a removed workspace's cursor",
       .prepare = [](ArchiveModel& m) { m.remove_workspace("w2"); },
       .compare = latest_in([](SyncApi& api) { return api.for_workspace("w2"); })},
      {.name = "shared folders",
       .compare = [](SyncApi& f,
                     SyncApi& r) { expect_agree(f.shared_folders(), r.shared_folders()); }},
      {.name = "a share's cursor",
       .compare = latest_in([](SyncApi& api) { return api.for_shared("0042"); })},
      {.name = "a revoked share's cursor",
       .prepare = [](ArchiveModel& m) { m.remove_share("77"); },
       .compare = latest_in([](SyncApi& api) { return api.for_shared("77"); })},
      {.name = "a share id that is not all digits",
       .compare = latest_in([](SyncApi& api) { return api.for_shared("12a"); })},
      {.name = "no Plesk backup",
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.plesk_backup(), r.plesk_backup()); }},
      {.name = "the Plesk backup",
       .prepare = [](ArchiveModel& m) { m.add_plesk_backup(); },
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.plesk_backup(), r.plesk_backup()); }},
      {.name = "the Plesk backup's cursor",
       .prepare = [](ArchiveModel& m) { m.add_plesk_backup(); },
       .compare = latest_in([](SyncApi& api) { return api.for_plesk_backup(); })},
      {.name = "a removed Plesk backup's cursor",
       .prepare =
           [](ArchiveModel& m) {
             // Added and then removed, which makes this a folder that existed and went away,
             // unlike the row where there was none from the start.
             m.add_plesk_backup();
             m.remove_plesk_backup();
           },
       .compare = latest_in([](SyncApi& api) { return api.for_plesk_backup(); })},
      {.name = "the ransomware list",
       .compare = [](SyncApi& f,
                     SyncApi& r) { expect_agree(f.ransomware_list(), r.ransomware_list()); }},
      {.name = "the ransomware list without an ETag",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             expect_agree(f.ransomware_list_if_changed(std::nullopt),
                          r.ransomware_list_if_changed(std::nullopt));
           }},
      {.name = "the ransomware list unchanged since its ETag",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // The ETag comes from the fake and is sent to both sides, so the row also requires
             // that both derive the same ETag from the same list.
             const auto first = f.ransomware_list_if_changed(std::nullopt);
             // Both checks are needed before `first->etag` is used: the fetch may fail, and a
             // successful one may carry no ETag.
             ASSERT_TRUE(first.has_value() && first->etag.has_value());
             expect_agree(f.ransomware_list_if_changed(first->etag),
                          r.ransomware_list_if_changed(first->etag));
           }},
      {.name = "the ransomware list changed since an old ETag",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // The inner quotation marks are part of the value, since HTTP writes an entity tag as
             // a quoted string.
             expect_agree(f.ransomware_list_if_changed("\"vecchio\""),
                          r.ransomware_list_if_changed("\"vecchio\""));
           }},
      {.name = "a mass-change report",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             expect_agree(f.report_mass_change(mass_change()), r.report_mass_change(mass_change()));
           }},
      {.name = "a security pause",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             expect_agree(f.report_security_pause(security_pause()),
                          r.report_security_pause(security_pause()));
           }},
      {.name = "a security pause the server refuses",
       .prepare =
           [](ArchiveModel& m) {
             // Both models are told to refuse with the same error. The real client has to rebuild
             // it from the HTTP answer, so code, message and the 30 seconds of `retry_after_s`
             // must all survive the trip.
             protocol::ApiError busy;
             busy.code = protocol::ErrorCode::RateLimited;
             busy.message = "troppe segnalazioni";
             busy.retry_after_s = 30;
             m.set_security_pause_answer(std::unexpected(busy));
           },
       .compare =
           [](SyncApi& f, SyncApi& r) {
             expect_agree(f.report_security_pause(security_pause()),
                          r.report_security_pause(security_pause()));
           }},
      {.name = "the wipe confirmation",
       .prepare_real = [](SignedInAccount& a) { a.sign_in.request_wipe(SignedInAccount::kDevice); },
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // One report object serves both calls; the scenario loop later compares what each
             // model recorded of it.
             protocol::WipeDoneReport report;
             report.removed_files = 40;
             expect_agree(f.confirm_wipe_done(report), r.confirm_wipe_done(report));
           }},
      {.name = "sign-out",
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.logout(), r.logout()); }},
      {.name = "a tree of several pages and the changes after its snapshot",
       .prepare =
           [](ArchiveModel& m) {
             // Together with the seeded "a.txt" these 230 files must fill more than two pages,
             // which is checked in `compare`. If the page size grows, raise this number.
             for (int i = 0; i < 230; ++i) {
               (void)m.put_file(Space::personal(), protocol::NodeId("0"), file_name(i),
                                test_support::Content::text("x"));
             }
           },
       .compare =
           [](SyncApi& f, SyncApi& r) {
             const auto fake = tree_of(f);
             const auto real = tree_of(r);
             expect_agree(fake, real);
             // Guards against a row that passes without paging: two trees of one page would agree
             // too. It also makes sure `fake->front()` exists.
             ASSERT_TRUE(fake.has_value() && fake->size() > 2);
             // Done after the trees were read, so the new folder is a change later than the
             // snapshot cursor of their first page.
             expect_agree(f.create_folder({protocol::NodeId("0"), "Nuova"}, "k1"),
                          r.create_folder({protocol::NodeId("0"), "Nuova"}, "k1"));
             const std::string cursor = fake->front().snapshot_cursor;
             // The fake's cursor serves both sides, having just been compared as part of the
             // trees. The limits 0 and 5000 are extremes, and the two sides must treat them alike,
             // whatever limit they settle on.
             expect_agree(f.changes_page(cursor, 0, 0), r.changes_page(cursor, 0, 0));
             expect_agree(f.changes_page(cursor, 5000, 0), r.changes_page(cursor, 5000, 0));
           }},
      {.name = "the changes after an expired cursor",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // A cursor made up for the test; both sides must turn it down with the same error.
             expect_agree(f.changes_page("zzz", 10, 0), r.changes_page("zzz", 10, 0));
           }},
      {.name = "a workspace's tree",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // The bound clients are temporaries that last until the end of the statement, which
             // is enough because `tree_of` returns its pages by value.
             expect_agree(tree_of(*f.for_workspace("w1")), tree_of(*r.for_workspace("w1")));
           }},
      {.name = "a removed workspace's tree",
       .prepare = [](ArchiveModel& m) { m.remove_workspace("w2"); },
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // The handles are dereferenced without a check, so this row relies on binding to a
             // delisted workspace still giving one; the failure is expected from the tree request.
             expect_agree(tree_of(*f.for_workspace("w2")), tree_of(*r.for_workspace("w2")));
           }},
      {.name = "a folder in a share's root and a name already taken",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             const auto fs = f.for_shared("0042");
             const auto rs = r.for_shared("0042");
             // "0" is here the root of the share, not of the personal space, because the request
             // goes through the client bound to the share.
             const FolderRequest request{protocol::NodeId("0"), "Bozze"};
             expect_agree(fs->create_folder(request, "k1"), rs->create_folder(request, "k1"));
             // The same folder under a new idempotency key is a new request and so meets the name
             // already taken. With "k1" again it would be a repetition of the first.
             expect_agree(fs->create_folder(request, "k2"), rs->create_folder(request, "k2"));
           }},
      {.name = "a folder in a read-only share",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             const FolderRequest request{protocol::NodeId("0"), "Bozze"};
             expect_agree(f.for_shared("77")->create_folder(request, "k1"),
                          r.for_shared("77")->create_folder(request, "k1"));
           }},
      {.name = "a move, and one with a stale revision",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             const protocol::Entry file = named(f, "a.txt");
             const MoveRequest move{file.id, file.revision, protocol::NodeId("0"), "b.txt"};
             // The first move makes `file.revision` out of date. The second sends that old
             // revision under a different key, so it is a stale move and not a repeat of the
             // first.
             expect_agree(f.move_node(move, "k1"), r.move_node(move, "k1"));
             expect_agree(f.move_node(move, "k2"), r.move_node(move, "k2"));
           }},
      {.name = "a deletion, a repeated one and one of an unknown node",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             const protocol::Entry file = named(f, "a.txt");
             const TrashRequest trash{file.id, file.revision, "op-1", false};
             expect_agree(f.trash_node(trash, "k1"), r.trash_node(trash, "k1"));
             // Same request and same key as the line before: this is the repeated deletion.
             expect_agree(f.trash_node(trash, "k1"), r.trash_node(trash, "k1"));
             const TrashRequest unknown{protocol::NodeId("404"), protocol::Revision("r1"),
                                        std::nullopt, true};
             // "404" is a node id that neither model holds, not an HTTP status.
             expect_agree(f.trash_node(unknown, "k2"), r.trash_node(unknown, "k2"));
             // Shows that the deletions left the same trash on both sides, and does so with a
             // limit of 0, a boundary both must treat alike.
             expect_agree(f.trash_page(0, std::nullopt), r.trash_page(0, std::nullopt));
           }},
      {.name = "the trash, a restore and a repeated restore",
       .prepare =
           [](ArchiveModel& m) {
             trash_in_both_spaces(m, Space::personal(), protocol::NodeId("0"));
           },
       .compare =
           [](SyncApi& f, SyncApi& r) {
             expect_agree(f.trash_page(1, std::nullopt), r.trash_page(1, std::nullopt));
             // The ids are read from the fake's trash and used for both sides. The unknown one
             // added to them makes the restore a mixed one, so the result for a missing id is
             // compared next to that for a real one.
             std::vector<std::string> ids = trashed_ids(f);
             ids.push_back("sconosciuto");
             expect_agree(f.restore_from_trash(ids, "k1"), r.restore_from_trash(ids, "k1"));
             // Repeats the restore with the same key, when the file is already out of the trash.
             expect_agree(f.restore_from_trash(ids, "k1"), r.restore_from_trash(ids, "k1"));
             expect_agree(f.trash_page(10, std::nullopt), r.trash_page(10, std::nullopt));
           }},
      {.name = "a session upload opened, resumed, filled and committed",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // The text is 18 bytes long and is sent in two parts: `head` is the first 8, `tail`
             // the other 10.
             const std::string content = "contenuto caricato";
             const auto fs = f.open_upload(opening(content), "k-open");
             const auto rs = r.open_upload(opening(content), "k-open");
             expect_agree(fs, rs);
             // Both ids are needed from here on: each side goes on with the upload id that it gave
             // out itself.
             ASSERT_TRUE(fs.has_value() && rs.has_value());
             expect_agree(f.upload_offset(fs->upload_id), r.upload_offset(rs->upload_id));
             const auto head = bytes_of(content.substr(0, 8));
             const auto tail = bytes_of(content.substr(8));
             expect_agree(f.upload_chunk(fs->upload_id, 0, head),
                          r.upload_chunk(rs->upload_id, 0, head));
             // A chunk at the wrong offset, then the resumption from the server's offset.
             expect_agree(f.upload_chunk(fs->upload_id, 2, tail),
                          r.upload_chunk(rs->upload_id, 2, tail));
             // Asked again after the misplaced chunk, so that both sides are seen to stand at the
             // same offset before the upload resumes at 8.
             expect_agree(f.upload_offset(fs->upload_id), r.upload_offset(rs->upload_id));
             expect_agree(f.upload_chunk(fs->upload_id, 8, tail),
                          r.upload_chunk(rs->upload_id, 8, tail));
             // Copied out, because the request it is taken from is a temporary that ends with this
             // statement.
             const auto target = *opening(content).target;
             expect_agree(f.commit_upload({target, fs->upload_id}, "k-commit"),
                          r.commit_upload({target, rs->upload_id}, "k-commit"));
             // The session has been committed by now; both sides must answer alike for an id that
             // is used up.
             expect_agree(f.upload_offset(fs->upload_id), r.upload_offset(rs->upload_id));
           }},
      {.name = "an upload session the server does not know",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             const protocol::UploadId unknown("sconosciuto");
             expect_agree(f.upload_offset(unknown), r.upload_offset(unknown));
             expect_agree(f.upload_chunk(unknown, 0, bytes_of("x")),
                          r.upload_chunk(unknown, 0, bytes_of("x")));
           }},
      {.name = "a direct upload and one whose name is taken",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             protocol::DirectUploadMetadata metadata;
             metadata.target = protocol::CommitTarget::NewFile{protocol::NodeId("0"), "d.txt"};
             metadata.name = "d.txt";
             // Size and digest describe the bytes "abc" sent below, and nothing ties them
             // together: change all three at once.
             metadata.size = 3;
             metadata.sha256 = test_support::Content::text("abc").sha256();
             expect_agree(f.direct_upload(metadata, bytes_of("abc"), "k1"),
                          r.direct_upload(metadata, bytes_of("abc"), "k1"));
             // A new key, so this is a second upload to the name "d.txt" and not a repetition of
             // the first.
             expect_agree(f.direct_upload(metadata, bytes_of("abc"), "k2"),
                          r.direct_upload(metadata, bytes_of("abc"), "k2"));
           }},
      {.name = "an upload into a read-only share",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             expect_agree(f.for_shared("77")->open_upload(opening("abc"), "k"),
                          r.for_shared("77")->open_upload(opening("abc"), "k"));
           }},
      {.name = "downloads from a server ignoring If-Match",
       .prepare_real = downloads_bent(ignoring_if_match()),
       .compare = compare_downloads},
      {.name = "downloads from a server ignoring Range",
       .prepare_real = downloads_bent([] {
         // Neither header is honoured here, so the stale-revision request also reaches the client
         // as an ordinary download. The lambda is called on the spot, while the table is being
         // built.
         auto bend = ignoring_range();
         bend.ignore_if_match = true;
         return bend;
       }()),
       .compare = compare_downloads},
      {.name = "a download of a node that is gone",
       .compare =
           [](SyncApi& f, SyncApi& r) {
             const DownloadRequest request{protocol::NodeId("404"), protocol::Revision("r1"), 0, 1};
             expect_agree(f.download_content(request), r.download_content(request));
           }},
      {.name = "a restore in a workspace no longer listed",
       .prepare =
           [](ArchiveModel& m) {
             // The file has to be put and trashed while the workspace still exists, hence the
             // removal last.
             trash_in_both_spaces(m, Space::workspace("w1"), protocol::NodeId("w1-root"));
             m.remove_workspace("w1");
           },
       .compare =
           [](SyncApi& f, SyncApi& r) {
             // A fixed id in place of `trashed_ids`, which would itself ask the delisted workspace
             // for its trash and fail the test when refused.
             const std::vector<std::string> ids = {"t1"};
             expect_agree(f.for_workspace("w1")->restore_from_trash(ids, "k1"),
                          r.for_workspace("w1")->restore_from_trash(ids, "k1"));
           }},
  };
}

// Runs the rows one after another, each traced by name. The steps have a fixed order: seed both
// models, prepare both, prepare the real side, create the two clients, compare answers, then
// compare what the models recorded.
TEST(FakeAndRealClient, AgreeOnEveryOperation) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    SignedInAccount account;
    // Built on the account's own clock, so that times on the fake side follow the clock the
    // account uses. `account` therefore has to be declared first, which also makes it outlive the
    // model.
    ArchiveModel fake_model(*account.test.clock);
    seed(fake_model);
    seed(account.model);
    scenario.prepare(fake_model);
    scenario.prepare(account.model);
    scenario.prepare_real(account);
    const auto fake = FakeSyncApi::create(fake_model, *account.test.clock);
    const auto real = account.personal_client();
    scenario.compare(*fake, *real);
    // What each side did to its model is the same too.
    EXPECT_EQ(fake_model.mass_change_reports(), account.model.mass_change_reports());
    // These catch a call that answers alike on both sides yet loses or changes a member of the
    // report on its way to the server.
    EXPECT_EQ(fake_model.security_pause_reports(), account.model.security_pause_reports());
    EXPECT_EQ(fake_model.wipe_done_reports(), account.model.wipe_done_reports());
    EXPECT_EQ(fake_model.logouts(), account.model.logouts());
  }
}

// Entries the server sends without the members completion fills, and a first page that leaves
// the root out, come out of the real client as the fake gives them.
TEST(FakeAndRealClient, AgreeOnTheTreeOfASparseServer) {
  SignedInAccount account(sparse_server());
  ArchiveModel fake_model(*account.test.clock);
  // One loop fills both models, so their contents cannot drift apart when this setup is edited.
  for (ArchiveModel* model : {&fake_model, &account.model}) {
    seed(*model);
    auto folder = model->put_folder(Space::personal(), protocol::NodeId("0"), "Docs");
    // The folder's id is the parent of the files that follow. They sit in "Docs" and not in the
    // root, so a client that completed entries with the root as parent would be found out.
    ASSERT_TRUE(folder.has_value());
    for (int i = 0; i < 120; ++i) {
      (void)model->put_file(Space::personal(), folder->id, file_name(i),
                            test_support::Content::text("x"));
    }
  }
  const auto fake = FakeSyncApi::create(fake_model, *account.test.clock);
  const auto real = account.personal_client();
  expect_agree(tree_of(*fake), tree_of(*real));
  // Taken before the folder is created, so that the changes asked for at the end include it. Tree
  // pages, a write's answer and a changes page are the three ways entries reach the client here.
  const auto cursor = fake->latest_cursor();
  ASSERT_TRUE(cursor.has_value());
  expect_agree(fake->create_folder({protocol::NodeId("0"), "Nuova"}, "k1"),
               real->create_folder({protocol::NodeId("0"), "Nuova"}, "k1"));
  expect_agree(fake->changes_page(*cursor, 100, 0), real->changes_page(*cursor, 100, 0));
}

// A digest in capitals names the same content.
TEST(FakeAndRealClient, AgreeOnDownloadsFromAServerWritingDigestsInCapitals) {
  // The options must be set before the account is constructed from them.
  test_support::ArchiveServerOptions options;
  options.upper_case_sha256 = true;
  SignedInAccount account(options);
  ArchiveModel fake_model(*account.test.clock);
  seed(fake_model);
  seed(account.model);
  // `downloads_bent` only returns a function; the second pair of parentheses applies it to this
  // account, as the scenario loop would do.
  downloads_bent(ignoring_if_match())(account);
  const auto fake = FakeSyncApi::create(fake_model, *account.test.clock);
  const auto real = account.personal_client();
  compare_downloads(*fake, *real);
}

TEST(FakeAndRealClient, AServerThatLeavesTheRootOutGainsTheMadeUpRoot) {
  SignedInAccount account(without_root_listed());
  ArchiveModel fake_model(*account.test.clock);
  seed(fake_model);
  seed(account.model);
  const auto fake = FakeSyncApi::create(fake_model, *account.test.clock);
  const auto real = account.personal_client();
  // The expected page is the fake's own, which does list the root; only the root's members are
  // then overwritten, so the other entries must still match exactly.
  auto expected = fake->tree_page(std::nullopt);
  ASSERT_TRUE(expected.has_value());
  ASSERT_FALSE(expected->entries.empty());
  // A reference into `expected`, so the assignments below change the page that is compared at the
  // end.
  protocol::Entry& root = expected->entries.front();
  ASSERT_EQ(root.id, protocol::NodeId("0"));
  // What the client knows of a root the server did not list.
  root.revision = protocol::Revision("r0");
  root.modified_at = protocol::Timestamp("1970-01-01T00:00:00Z");
  root.read_only.reset();
  root.shared_with_others = false;
  root.web_url.reset();
  // The altered page is wrapped as a successful result so that `expect_agree` can take it; it is
  // moved from, so `expected` is not to be used after this.
  expect_agree(ApiResult<protocol::TreePage>(std::move(*expected)), real->tree_page(std::nullopt));
}

}  // namespace client_space_client_agreement_test
}  // namespace
}  // namespace http
