// Mutated send_command invokes: whatever the page sends, the decoder gives a command or the
// argument error, never a crash; and a command it gives is the same command again when written
// out plainly and read back.
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/ipc/arg_readers.h"
#include "app/ipc/command_decoder.h"
#include "testing/state_file_fuzz.h"

namespace app::ipc {
namespace {
namespace ipc_command_fuzz_test {

using service::Command;

// Uses the member names the decoder reads. Each inner list is a pair starting with a string, which
// is what makes nlohmann::json build an object here instead of an array of arrays.
nlohmann::json protection_object(const service::ProtectionSettings& protection) {
  return {{"delete_threshold", protection.delete_threshold},
          {"confirm_deletes", protection.confirm_deletes},
          {"exclusions", protection.exclusions}};
}

// The object form, written from the decoded value alone.
nlohmann::json canonical(const Command& command) {
  nlohmann::json object = {{"command", std::string(command.name())}};
  std::visit(
      [&](const auto& value) {
        using C = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<C, Command::ResolveMassChange>) {
          object["id"] = value.id;
          object["accept"] = value.accept;
        } else if constexpr (std::is_same_v<C, Command::SetSelection>) {
          object["online_only"] = value.online_only;
          object["workspaces"] = value.workspaces;
        } else if constexpr (std::is_same_v<C, Command::SetWorkspaceSelected> ||
                             std::is_same_v<C, Command::SetShareSelected>) {
          object["id"] = value.id;
          object["selected"] = value.selected;
        } else if constexpr (std::is_same_v<C, Command::SetPleskBackupSelected>) {
          object["selected"] = value.selected;
        } else if constexpr (std::is_same_v<C, Command::PleskBackupChoice>) {
          object["keep"] = value.keep;
        } else if constexpr (std::is_same_v<C, Command::SetProtection>) {
          object["protection"] = protection_object(value.protection);
        } else if constexpr (std::is_same_v<C, Command::ResolveUploadGuard>) {
          object["resume"] = value.resume;
        } else {
          // Reached only by cases without fields, for which the tag is the whole command. A new
          // case with fields but no branch above stops the build here, instead of being written
          // without them and failing the comparison later.
          static_assert(std::is_empty_v<C>, "every case with fields is written above");
        }
      },
      command.value());
  return object;
}

// Whole argument objects, so a mutation can hit the outer key as well as the command inside. Each
// of the fifteen cases appears at least once, and both forms are mixed.
const std::vector<std::string> kSeeds = {
    R"({"command":{"command":"sync_now"}})",
    R"({"command":["pause"]})",
    R"({"command":{"command":"resume","ignored":[1,{"a":null}]}})",
    R"({"command":{"command":"resolve_mass_change","id":"m-1","accept":true}})",
    R"({"command":["resolve_mass_change","m-2",false]})",
    R"({"command":{"command":"retry_uploads"}})",
    R"({"command":["retry_failed_items"]})",
    R"({"command":{"command":"set_selection","online_only":["/a","/b"],"workspaces":{"w1":true,"w2":false}}})",
    R"({"command":["set_selection",[],{}]})",
    R"({"command":{"command":"set_workspace_selected","id":"w1","selected":true}})",
    R"({"command":["set_share_selected","s1",false]})",
    R"({"command":{"command":"set_plesk_backup_selected","selected":true}})",
    R"({"command":["plesk_backup_choice",false]})",
    R"({"command":{"command":"legal_page_opened"}})",
    R"({"command":{"command":"set_protection","protection":{"delete_threshold":50,"confirm_deletes":true,"exclusions":["*.tmp"]}}})",
    R"({"command":["set_protection",[18446744073709551615,false,["~$*","a"]]]})",
    R"({"command":{"command":"resolve_upload_guard","resume":true}})",
    R"({"command":["shutdown"]})",
};

TEST(CommandFuzz, DecodesOrRejectsWithThePrefixAndDecodesAgainFromItsCanonicalObject) {
  constexpr std::string_view kPrefix = "invalid args `command` for command `send_command`: ";
  for (const std::string& seed : kSeeds) {
    // Every seed has to decode before it is mutated; a mistyped one would otherwise only exercise
    // the refusal path without anyone noticing.
    ASSERT_TRUE(command_arg(Invocation::with_json("send_command", seed), "command").has_value())
        << seed;
  }
  for (const std::uint64_t seed : testing_support::fuzz_seeds()) {
    // A fresh engine for each seed makes the seed printed on failure enough to repeat that text,
    // as long as kSeeds keeps its content and order. Plain `%` is used below because the results
    // of the standard distributions may differ between library implementations.
    std::mt19937_64 random(seed);
    std::string text = kSeeds[random() % kSeeds.size()];
    // The remainder is 0 to 2, giving one to three mutations in a row.
    const int rounds = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < rounds; ++i)
      text = testing_support::mutate_json_text(std::move(text), random);

    // A mutation may break the JSON itself. with_json then holds no arguments, and the outcome
    // must still be a refusal with the prefix.
    const auto command = command_arg(Invocation::with_json("send_command", text), "command");
    if (!command) {
      ASSERT_TRUE(command.error().text.starts_with(kPrefix))
          << "seed " << seed << ": " << command.error().text;
      // The error's json() has to be a JSON string that reads back as the same text, so quotes and
      // control characters from the mutated input must come out escaped.
      ASSERT_EQ(nlohmann::json::parse(command.error().json()), command.error().text)
          << "seed " << seed;
      continue;
    }
    // dump() throws on a string that is not valid UTF-8, so this step also fails the test if such
    // text got into a decoded command.
    const std::string written = canonical(*command).dump();
    const auto again = command_arg(
        Invocation::with_json("send_command", R"({"command":)" + written + "}"), "command");
    ASSERT_TRUE(again.has_value())
        << "seed " << seed << ": " << written << " does not decode: " << again.error().text;
    // Compares commands and not texts, since the mutated input may have used the array form or
    // carried members that decoding drops.
    ASSERT_TRUE(*again == *command) << "seed " << seed << ": read back differs: " << written;
  }
}

}  // namespace ipc_command_fuzz_test
}  // namespace
}  // namespace app::ipc
