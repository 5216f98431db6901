/*
 * Checks how server capabilities and configured settings combine in personal_engine_settings. The
 * first test is a table: each case alters a basic server, the configured settings or both, and
 * compares the upload limit, the transfer count and the log line together, since one stretch of
 * the function decides all three. The other tests cover the two flags with the folder depth, and
 * the call without server information.
 */
#include "service/run/engine_settings.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace service {
namespace {
namespace run_engine_settings_test {

// A server that offers the direct upload on its usual endpoint and says nothing else.
protocol::ServerInfo direct_server() {
  protocol::ServerInfo info;
  info.api_version = "1";
  // The direct endpoint and size stay unset, so the rule takes the usual endpoint and the default
  // limit of 1'048'576 bytes.
  info.features = {"tus", "direct_upload"};
  info.upload.tus_endpoint = "/uploads";
  info.upload.max_chunk_size = 4'194'304;
  return info;
}

struct Case {
  const char* name;
  std::function<void(protocol::ServerInfo&)> server;      // changes to direct_server()
  std::function<void(engine::EngineConfig&)> configured;  // none: the defaults
  // None and 0 differ: none means the rule set no limit, while a server size of 0 gives a limit of
  // 0 and its own log line.
  std::optional<std::uint64_t> direct;
  // 4 is also the count a default EngineConfig must carry, as the cases without a cap expect it
  // unchanged.
  std::uint64_t parallel = 4;
  std::optional<std::string> line;
};

const std::string kNoDirect = "caricamento diretto non disponibile: solo TUS";

std::string direct_up_to(std::uint64_t limit) {
  return "caricamento diretto fino a " + std::to_string(limit) + " byte";
}

TEST(PersonalEngineSettings, DirectUploadRuleAndParallelCap) {
  // Each helper returns a change to be applied later, in the loop, so the inner function captures
  // its value by copy.
  const auto endpoint = [](std::optional<std::string> path) {
    return [path](protocol::ServerInfo& s) { s.upload.direct_endpoint = path; };
  };
  const auto max_size = [](std::uint64_t size) {
    return [size](protocol::ServerInfo& s) { s.upload.direct_max_size = size; };
  };
  // A cap of 0 has to be read as no cap. Taken as a number it would pass through the floor of 1
  // and turn the default 4 into 1 instead of leaving it.
  const auto parallel_cap = [](std::uint32_t cap) {
    return [cap](protocol::ServerInfo& s) { s.max_parallel_transfers = cap; };
  };
  const Case cases[] = {
      {"absent endpoint, no size",
       [](protocol::ServerInfo&) {},
       {},
       1'048'576,
       4,
       direct_up_to(1'048'576)},
      {"the usual endpoint",
       endpoint("/uploads/direct"),
       {},
       1'048'576,
       4,
       direct_up_to(1'048'576)},
      {"trailing slashes",
       endpoint("/uploads/direct///"),
       {},
       1'048'576,
       4,
       direct_up_to(1'048'576)},
      {"another path", endpoint("/uploads/direct2"), {}, std::nullopt, 4, kNoDirect},
      {"a full path", endpoint("/api/sync/v1/uploads/direct"), {}, std::nullopt, 4, kNoDirect},
      {"a lone slash", endpoint("/"), {}, std::nullopt, 4, kNoDirect},
      {"an empty endpoint", endpoint(""), {}, std::nullopt, 4, kNoDirect},
      {"no direct_upload feature",
       [](protocol::ServerInfo& s) {
         // The feature name must match exactly, capitals included. The endpoint is a valid one, so
         // the missing feature alone decides the case.
         s.features = {"tus", "Direct_Upload"};
         s.upload.direct_endpoint = "/uploads/direct";
       },
       {},
       std::nullopt,
       4,
       kNoDirect},
      {"a size above the ceiling", max_size(20'000'000), {}, 8'388'608, 4, direct_up_to(8'388'608)},
      {"a small size", max_size(500), {}, 500, 4, direct_up_to(500)},
      {"a size of zero", max_size(0), {}, 0, 4, direct_up_to(0)},
      {"a cap of 0 is none", parallel_cap(0), {}, 1'048'576, 4, direct_up_to(1'048'576)},
      {"a lower cap", parallel_cap(2), {}, 1'048'576, 2, direct_up_to(1'048'576)},
      {"a higher cap", parallel_cap(10), {}, 1'048'576, 4, direct_up_to(1'048'576)},
      {"the cap without direct upload",
       [](protocol::ServerInfo& s) {
         // The cap is applied before the feature is looked at, so the count drops from 4 to 3
         // although direct upload stays unavailable.
         s.features = {"tus"};
         s.max_parallel_transfers = 3;
       },
       {},
       std::nullopt,
       3,
       kNoDirect},
      {"inline transfers become one under a cap", parallel_cap(2),
       [](engine::EngineConfig& c) { c.max_parallel_transfers = 0; }, 1'048'576, 1,
       direct_up_to(1'048'576)},
      {"a configured limit keeps the rule from running",
       [](protocol::ServerInfo& s) {
         // Both values would show if the rule ran: the limit would become 500 and the count 2. The
         // configured 4096 and the default 4 must survive instead.
         s.max_parallel_transfers = 2;
         s.upload.direct_max_size = 500;
       },
       [](engine::EngineConfig& c) { c.direct_upload_max = 4096; }, 4096, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::ServerInfo server = direct_server();
    c.server(server);
    engine::EngineConfig configured;
    // An empty std::function throws when called, so the cases that keep the defaults skip this
    // step.
    if (c.configured) c.configured(configured);
    const PersonalEngineSettings settings = personal_engine_settings(configured, server);
    EXPECT_EQ(settings.engine.direct_upload_max, c.direct);
    EXPECT_EQ(settings.engine.max_parallel_transfers, c.parallel);
    EXPECT_EQ(settings.log_line, c.line);
  }
}

TEST(PersonalEngineSettings, ServerFlagsAndFolderDepth) {
  struct DepthCase {
    std::optional<std::uint64_t> configured;
    std::optional<std::uint32_t> server;
    std::optional<std::uint64_t> expected;
  };
  // A server depth fills an unset limit, a depth of 0 or none leaves it unset, and a configured 12
  // is kept against the server's 30.
  const DepthCase depths[] = {
      {std::nullopt, 30, 30},
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {12, 30, 12},
  };
  for (const DepthCase& d : depths) {
    protocol::ServerInfo server = direct_server();
    // The limits object is present even when the depth in it is none, so that case reaches the
    // check on the depth itself.
    server.limits = protocol::ServerLimits{d.server};
    engine::EngineConfig configured;
    configured.planner_limit = d.configured;
    EXPECT_EQ(personal_engine_settings(configured, server).engine.planner_limit, d.expected)
        << "configured " << d.configured.value_or(0) << ", server " << d.server.value_or(0);
  }

  protocol::ServerInfo plain = direct_server();
  const engine::EngineConfig plain_settings = personal_engine_settings({}, plain).engine;
  EXPECT_FALSE(plain_settings.report_security_pause);
  EXPECT_FALSE(plain_settings.group_trash);

  protocol::ServerInfo capable = direct_server();
  // The two flags have different sources: group_trash follows a name in the feature list,
  // report_security_pause a field of its own.
  capable.features.emplace_back(protocol::server_feature::kTrashOperationId);
  capable.security_pause = true;
  const engine::EngineConfig capable_settings = personal_engine_settings({}, capable).engine;
  EXPECT_TRUE(capable_settings.report_security_pause);
  EXPECT_TRUE(capable_settings.group_trash);
}

TEST(PersonalEngineSettings, WithoutServerInformationOnlyTheFlagsChange) {
  engine::EngineConfig configured;
  // Both flags start as true so that switching them off is visible, and 7 transfers differ from
  // the default 4, so a count reset to the default would show.
  configured.report_security_pause = true;
  configured.group_trash = true;
  configured.max_parallel_transfers = 7;
  configured.planner_limit = std::nullopt;
  configured.device_label = "portatile";
  const PersonalEngineSettings settings = personal_engine_settings(configured, std::nullopt);

  engine::EngineConfig expected = configured;
  expected.report_security_pause = false;
  expected.group_trash = false;
  // Comparing whole configurations also covers the settings not named here, such as the device
  // label.
  EXPECT_EQ(settings.engine, expected);
  EXPECT_EQ(settings.log_line, std::nullopt) << "no direct-upload line without the server";
}

}  // namespace run_engine_settings_test
}  // namespace
}  // namespace service
