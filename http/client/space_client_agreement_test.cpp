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
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/signed_in_account.h"

namespace http {
namespace {

using protocol::ClientError;
using test_support::ArchiveModel;
using test_support::FakeSyncApi;
using test_support::SignedInAccount;

void expect_same_error(const ClientError& fake, const ClientError& real) {
  ASSERT_EQ(fake.kind(), real.kind()) << fake.text() << " / " << real.text();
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
  const auto status = [](const protocol::ApiError& e) {
    return e.origin ? e.origin->http_status : std::nullopt;
  };
  EXPECT_EQ(status(f), status(r));
}

template <typename T>
void expect_agree(const ApiResult<T>& fake, const ApiResult<T>& real) {
  ASSERT_EQ(fake.has_value(), real.has_value())
      << (fake ? "the real client failed: " + real.error().text()
               : "the fake failed: " + fake.error().text());
  if (!fake) return expect_same_error(fake.error(), real.error());
  if constexpr (!std::is_void_v<T>) {
    EXPECT_TRUE(*fake == *real);
  }
}

// Both handles null, or both doing `then` alike.
void expect_agree_bound(const SyncApiHandle& fake, const SyncApiHandle& real,
                        const std::function<void(SyncApi&, SyncApi&)>& then) {
  ASSERT_EQ(fake == nullptr, real == nullptr);
  if (fake) then(*fake, *real);
}

// The account both models start from.
void seed(ArchiveModel& model) {
  model.add_workspace({.id = "w1", .name = "Progetti", .root_id = "w1-root"});
  model.add_workspace({.id = "w2",
                       .name = "Archivio",
                       .root_id = "w2-root",
                       .role = protocol::WorkspaceRole::Contributor});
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

struct Scenario {
  const char* name;
  // Applied to both models after the seed.
  std::function<void(ArchiveModel&)> prepare = [](ArchiveModel&) {};
  // Applied to the real side only: what the fake does not model (devices, sessions).
  std::function<void(SignedInAccount&)> prepare_real = [](SignedInAccount&) {};
  std::function<void(SyncApi& fake, SyncApi& real)> compare;
};

protocol::MassChangeReport mass_change() {
  protocol::MassChangeReport report;
  report.report_id = "mc-1";
  report.count = 120;
  report.window_s = 300;
  report.sample_paths = {"Docs/a.txt", "Docs/b.txt"};
  return report;
}

protocol::SecurityPauseReport security_pause() {
  protocol::SecurityPauseReport report;
  report.reason = "mass_changes";
  report.changes = 80;
  report.window_seconds = 600;
  report.paused_at = "2025-03-07T09:05:00Z";
  return report;
}

std::vector<Scenario> scenarios() {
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
             const auto first = f.ransomware_list_if_changed(std::nullopt);
             ASSERT_TRUE(first.has_value() && first->etag.has_value());
             expect_agree(f.ransomware_list_if_changed(first->etag),
                          r.ransomware_list_if_changed(first->etag));
           }},
      {.name = "the ransomware list changed since an old ETag",
       .compare =
           [](SyncApi& f, SyncApi& r) {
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
             protocol::WipeDoneReport report;
             report.removed_files = 40;
             expect_agree(f.confirm_wipe_done(report), r.confirm_wipe_done(report));
           }},
      {.name = "sign-out",
       .compare = [](SyncApi& f, SyncApi& r) { expect_agree(f.logout(), r.logout()); }},
  };
}

TEST(FakeAndRealClient, AgreeOnEveryAccountLevelOperation) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    SignedInAccount account;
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
    EXPECT_EQ(fake_model.security_pause_reports(), account.model.security_pause_reports());
    EXPECT_EQ(fake_model.wipe_done_reports(), account.model.wipe_done_reports());
    EXPECT_EQ(fake_model.logouts(), account.model.logouts());
  }
}

}  // namespace
}  // namespace http
