// The arguments of every command the page invokes, declared once: each command's camelCase keys
// with their kinds (app/ipc/arg_readers.h), in the order in which they are taken. That order
// decides which argument an invoke with several bad ones is rejected for; the order of the
// members in the page's object plays no part. The dispatcher decodes a command's arguments with
// `decode_args` over its declaration:
//
//   auto args = decode_args(invocation, kSetBandwidthArgs);
//   if (!args) return reject(args.error().json());
//   auto [up_kbps, down_kbps] = std::move(*args);
//
// Decoding stops at the first argument that is missing or does not decode: later ones are not
// looked at, and nothing is changed. `kCommandArgs` lists all 73 commands with their argument
// lists, empty for the commands that take none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/ipc/arg_readers.h"

namespace app::ipc {

// Each value selects a `KindReader` specialization at compile time and is also stored at run time
// in `ArgSpec`. A new kind needs three parts that agree: an enumerator here, a `KindReader`
// specialization and a function in `arg` that returns its `ArgKey`.
enum class ArgKind : std::uint8_t {
  Text,
  OptionalText,
  Flag,
  OptionalFlag,
  Count,
  Port,
  OptionalTime,
  TextList,
  SelectionMap,
  Path,
  WebLinkKind,
  TwoFactorMethod,
  Command,
};

// The run-time form of one argument. The kind is a plain value here rather than part of the type,
// so arguments of different kinds fit in one array and lists of different shapes fit in one table.
// The key is a view and owns nothing, so it must point at text that outlives the declaration, as
// the string literals below do.
struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The reader of each kind.
template <ArgKind K>
struct KindReader;
// The primary template above is declared without a body, so decoding a kind that lacks a
// specialization stops the build instead of failing at run time. Each specialization holds a
// pointer to a function that is called with the invocation and the key; `ArgValue` derives the
// argument's C++ type from what that function returns.
template <>
struct KindReader<ArgKind::Text> {
  static constexpr auto read = &text_arg;
};
template <>
struct KindReader<ArgKind::OptionalText> {
  static constexpr auto read = &optional_text_arg;
};
template <>
struct KindReader<ArgKind::Flag> {
  static constexpr auto read = &flag_arg;
};
template <>
struct KindReader<ArgKind::OptionalFlag> {
  static constexpr auto read = &optional_flag_arg;
};
template <>
struct KindReader<ArgKind::Count> {
  static constexpr auto read = &count_arg;
};
template <>
struct KindReader<ArgKind::Port> {
  static constexpr auto read = &port_arg;
};
template <>
struct KindReader<ArgKind::OptionalTime> {
  static constexpr auto read = &optional_time_arg;
};
template <>
struct KindReader<ArgKind::TextList> {
  static constexpr auto read = &text_list_arg;
};
template <>
struct KindReader<ArgKind::SelectionMap> {
  static constexpr auto read = &selection_map_arg;
};
template <>
struct KindReader<ArgKind::Path> {
  static constexpr auto read = &path_arg;
};
template <>
struct KindReader<ArgKind::WebLinkKind> {
  static constexpr auto read = &web_link_kind_arg;
};
template <>
struct KindReader<ArgKind::TwoFactorMethod> {
  static constexpr auto read = &two_factor_method_arg;
};
template <>
struct KindReader<ArgKind::Command> {
  static constexpr auto read = &command_arg;
};

// What the body receives for an argument of kind K.
template <ArgKind K>
using ArgValue = typename std::invoke_result_t<decltype(KindReader<K>::read), const Invocation&,
                                               std::string_view>::value_type;

// One argument of a declaration, its kind in its type.
template <ArgKind K>
struct ArgKey {
  // The kind exists only as the template parameter, so `arg_list` can deduce it and the compiler
  // can work out the decoded type from the declaration alone.
  std::string_view key;
};

namespace arg {
// These functions fix the kind in their return type, so a declaration names a key and its kind in
// one word and the kind never has to be repeated to `arg_list`.
constexpr ArgKey<ArgKind::Text> text(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::OptionalText> optional_text(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::Flag> flag(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::OptionalFlag> optional_flag(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::Count> count(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::Port> port(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::OptionalTime> optional_time(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::TextList> text_list(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::SelectionMap> selection_map(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::Path> path(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::WebLinkKind> web_link_kind(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::TwoFactorMethod> two_factor_method(std::string_view key) { return {key}; }
constexpr ArgKey<ArgKind::Command> command(std::string_view key) { return {key}; }
}  // namespace arg

// A command's arguments in the order they are taken.
template <ArgKind... Ks>
struct ArgList {
  std::array<ArgSpec, sizeof...(Ks)> specs;
};

// Deduces the kinds from the keys' types. For example, `arg_list(arg::text("host"),
// arg::port("port"))` has the type `ArgList<ArgKind::Text, ArgKind::Port>` and holds the specs
// {"host", Text} and {"port", Port}.
template <ArgKind... Ks>
constexpr ArgList<Ks...> arg_list(ArgKey<Ks>... keys) {
  // Both packs expand in step, which keeps each key beside its own kind. The outer braces
  // initialize the `ArgList`, the inner ones its array.
  return {{ArgSpec{keys.key, Ks}...}};
}

// Returns either the complete tuple, in declaration order, or a single error. With
// `kSetProxyManualArgs` and a bad port, `take` succeeds for index 0, stores the error at index 1
// and returns false; the readers for "user" and "password" are not called, and the host already
// read is dropped with `taken`.
template <ArgKind... Ks>
[[nodiscard]] ArgResult<std::tuple<ArgValue<Ks>...>> decode_args(const Invocation& invocation,
                                                                 const ArgList<Ks...>& list) {
  // The pack is copied into a constexpr array so that `kKinds[I]` can serve as a template argument
  // below.
  constexpr std::array<ArgKind, sizeof...(Ks)> kKinds{Ks...};
  // Values arrive one at a time, so each slot starts empty. This also spares the value types from
  // having to be default constructible.
  std::tuple<std::optional<ArgValue<Ks>>...> taken;
  std::optional<ArgError> failure;
  // The index travels as the type of an otherwise unused parameter, which lets the call deduce
  // `I`. It has to be a compile-time constant because it selects both the reader and the tuple
  // slot.
  const auto take = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    auto value = KindReader<kKinds[I]>::read(invocation, list.specs[I].key);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    // Fills the slot even if the decoded value is itself an empty optional: the slot's own
    // optional records that the argument was taken, not that it has content.
    std::get<I>(taken) = std::move(*value);
    return true;
  };
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    // The fold over `&&` runs left to right and stops at the first false, which is what makes the
    // declared order count. A comma fold would go on reading and let a later error replace the
    // first. For an empty list the fold is simply true, so decoding yields an empty tuple. The
    // result is discarded because `failure` already carries the outcome.
    static_cast<void>((take(std::integral_constant<std::size_t, Is>()) && ...));
  }
  (std::make_index_sequence<sizeof...(Ks)>());
  // This has to come before the tuple is built: without a failure every `take` has returned true,
  // so every slot is filled and can be dereferenced below.
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply(
      [](auto&... values) { return std::tuple<ArgValue<Ks>...>(std::move(*values)...); }, taken);
}

// The commands that take arguments.
inline constexpr auto kLoginArgs =
    arg_list(arg::text("url"), arg::text("email"), arg::text("password"));
// Callers unpack the decoded tuple by position, so reordering a declaration means reordering the
// bindings as well. Where neighbours share a kind, as "url", "email" and "challengeId" do here, a
// mismatch still compiles and silently swaps the values.
inline constexpr auto kVerifyTwoFactorArgs =
    arg_list(arg::text("url"), arg::text("email"), arg::text("challengeId"),
             arg::two_factor_method("method"), arg::text("code"));
inline constexpr auto kResumeLoginArgs = arg_list(arg::text("url"), arg::text("email"));
inline constexpr auto kBrowserLoginArgs = arg_list(arg::text("url"));
inline constexpr auto kCheckServerArgs = arg_list(arg::text("url"));
inline constexpr auto kLegalPagesArgs = arg_list(arg::optional_text("server"));
inline constexpr auto kCheckSetupFolderArgs = arg_list(arg::path("localRoot"));
inline constexpr auto kFinishSetupArgs =
    arg_list(arg::path("localRoot"), arg::optional_flag("autostart"),
             arg::optional_flag("confirmUnknownOwner"));
inline constexpr auto kSetWelcomeShownArgs = arg_list(arg::flag("shown"));
inline constexpr auto kKeychainFixArgs = arg_list(arg::text("action"));
inline constexpr auto kAccountLogoArgs = arg_list(arg::optional_flag("dark"));
inline constexpr auto kSendCommandArgs = arg_list(arg::command("command"));
// These keys are the page's spelling. The service command's own JSON form, read in
// app/ipc/command_decoder.cpp, spells the first one "online_only", so a rename on one side does
// not carry over to the other.
inline constexpr auto kSetSelectionArgs =
    arg_list(arg::text_list("onlineOnly"), arg::selection_map("workspaces"));
inline constexpr auto kSetWorkspaceSelectedArgs = arg_list(arg::text("id"), arg::flag("selected"));
inline constexpr auto kSetShareSelectedArgs = arg_list(arg::text("id"), arg::flag("selected"));
inline constexpr auto kPleskBackupChoiceArgs = arg_list(arg::flag("keep"));
inline constexpr auto kSetPleskBackupSelectedArgs = arg_list(arg::flag("selected"));
inline constexpr auto kCheckChangeFolderArgs = arg_list(arg::path("localRoot"));
inline constexpr auto kChangeFolderArgs =
    arg_list(arg::path("localRoot"), arg::optional_flag("confirmUnknownOwner"));
inline constexpr auto kRevealPathArgs = arg_list(arg::text("path"));
inline constexpr auto kSetLanguageArgs = arg_list(arg::text("language"));
inline constexpr auto kSetThemeArgs = arg_list(arg::text("theme"));
inline constexpr auto kSetNotificationsArgs = arg_list(arg::flag("enabled"));
// Four arguments of the same kind: the compiler cannot tell them apart, so their order here is the
// one thing that ties a value to its meaning once unpacked.
inline constexpr auto kSetNotifyPrefsArgs = arg_list(arg::flag("shares"), arg::flag("revoked"),
                                                     arg::flag("conflicts"), arg::flag("errors"));
inline constexpr auto kSnoozeNotificationsArgs = arg_list(arg::optional_time("untilMs"));
inline constexpr auto kSetBandwidthArgs = arg_list(arg::count("upKbps"), arg::count("downKbps"));
// The three settings arrive as separate top-level arguments, whereas the service command nests
// them under "protection" with snake_case names.
inline constexpr auto kSetProtectionArgs = arg_list(
    arg::count("deleteThreshold"), arg::flag("confirmDeletes"), arg::text_list("exclusions"));
inline constexpr auto kSetProxyArgs = arg_list(arg::text("mode"), arg::optional_text("url"));
inline constexpr auto kSetProxyManualArgs =
    arg_list(arg::text("host"), arg::port("port"), arg::optional_text("user"),
             arg::optional_text("password"));
inline constexpr auto kSetAutostartArgs = arg_list(arg::flag("enabled"));
inline constexpr auto kOpenLinkArgs = arg_list(arg::text("url"));
inline constexpr auto kOpenWebLinkArgs = arg_list(arg::web_link_kind("kind"));
inline constexpr auto kOpenWebFolderArgs =
    arg_list(arg::optional_text("parentId"), arg::optional_text("webUrl"));
inline constexpr auto kOpenServerPageArgs = arg_list(arg::text("page"));
inline constexpr auto kOpenGuideArgs = arg_list(arg::optional_text("server"));
inline constexpr auto kOpenLegalPageArgs = arg_list(arg::text("url"));
inline constexpr auto kOpenLegalAcceptanceArgs =
    arg_list(arg::optional_text("server"), arg::optional_text("url"));
inline constexpr auto kOpenProtectionDialogArgs = arg_list(arg::text("screen"));
inline constexpr auto kTrashAvailableArgs = arg_list(arg::optional_text("workspace"));
inline constexpr auto kTrashListArgs =
    arg_list(arg::optional_text("cursor"), arg::optional_text("workspace"));
inline constexpr auto kTrashRestoreArgs =
    arg_list(arg::text_list("ids"), arg::optional_text("workspace"));

// One row of the table. The span refers to the `specs` array of a constant above and owns nothing;
// this works because those constants have static storage.
struct CommandArgs {
  std::string_view command;
  std::span<const ArgSpec> args;
};

// Change this together with the rows below. A row beyond the count does not compile, and a count
// beyond the rows adds entries with an empty name.
inline constexpr std::size_t kCommandCount = 73;

// Lists of different types meet here, since a span over `ArgSpec` hides how many arguments each
// has. `{}` gives an empty span.
inline constexpr std::array<CommandArgs, kCommandCount> kCommandArgs{{
    {"login", kLoginArgs.specs},
    {"verify_two_factor", kVerifyTwoFactorArgs.specs},
    {"resume_login", kResumeLoginArgs.specs},
    {"browser_login", kBrowserLoginArgs.specs},
    {"cancel_browser_login", {}},
    {"check_server", kCheckServerArgs.specs},
    {"legal_pages", kLegalPagesArgs.specs},
    {"default_folder", {}},
    {"pick_folder", {}},
    {"check_setup_folder", kCheckSetupFolderArgs.specs},
    {"finish_setup", kFinishSetupArgs.specs},
    {"set_welcome_shown", kSetWelcomeShownArgs.specs},
    {"logout", {}},
    {"keychain_status", {}},
    {"keychain_fix", kKeychainFixArgs.specs},
    {"restart_service", {}},
    {"test_connection", {}},
    {"app_info", {}},
    {"status", {}},
    {"attention", {}},
    {"recent_activity", {}},
    {"update_status", {}},
    {"account_logo", kAccountLogoArgs.specs},
    {"quit_app", {}},
    {"send_command", kSendCommandArgs.specs},
    {"set_selection", kSetSelectionArgs.specs},
    {"selection_view", {}},
    {"pending_mass_changes", {}},
    {"set_workspace_selected", kSetWorkspaceSelectedArgs.specs},
    {"set_share_selected", kSetShareSelectedArgs.specs},
    {"plesk_backup_choice", kPleskBackupChoiceArgs.specs},
    {"set_plesk_backup_selected", kSetPleskBackupSelectedArgs.specs},
    {"check_change_folder", kCheckChangeFolderArgs.specs},
    {"change_folder", kChangeFolderArgs.specs},
    {"open_folder", {}},
    {"reveal_path", kRevealPathArgs.specs},
    {"set_language", kSetLanguageArgs.specs},
    {"set_theme", kSetThemeArgs.specs},
    {"set_notifications", kSetNotificationsArgs.specs},
    {"set_notify_prefs", kSetNotifyPrefsArgs.specs},
    {"snooze_notifications", kSnoozeNotificationsArgs.specs},
    {"dismiss_share_review", {}},
    {"set_bandwidth", kSetBandwidthArgs.specs},
    {"get_protection", {}},
    {"set_protection", kSetProtectionArgs.specs},
    {"set_proxy", kSetProxyArgs.specs},
    {"set_proxy_manual", kSetProxyManualArgs.specs},
    {"set_autostart", kSetAutostartArgs.specs},
    {"test_notification", {}},
    {"open_link", kOpenLinkArgs.specs},
    {"open_download_page", {}},
    {"open_web", {}},
    {"open_web_link", kOpenWebLinkArgs.specs},
    {"open_web_folder", kOpenWebFolderArgs.specs},
    {"open_server_page", kOpenServerPageArgs.specs},
    {"open_account_settings", {}},
    {"open_purchase", {}},
    {"open_password_reset", {}},
    {"open_restore_point", {}},
    {"open_guide", kOpenGuideArgs.specs},
    {"open_shared_guide", {}},
    {"open_legal_page", kOpenLegalPageArgs.specs},
    {"open_legal_acceptance", kOpenLegalAcceptanceArgs.specs},
    {"open_settings", {}},
    {"open_protection_dialog", kOpenProtectionDialogArgs.specs},
    {"trash_available", kTrashAvailableArgs.specs},
    {"trash_list", kTrashListArgs.specs},
    {"trash_restore", kTrashRestoreArgs.specs},
    {"diagnostics", {}},
    {"save_diagnostics", {}},
    {"save_log", {}},
    {"check_updates", {}},
    {"install_update", {}},
}};

namespace command_args_detail {
// Names distinct across the table, keys distinct within each command: a repeat would let one
// key shadow another.
consteval bool well_formed() {
  // Each row is compared with the rows before it, so every pair is checked once, and the row's own
  // keys are checked in the same pass. The quadratic cost falls on the compiler alone.
  for (std::size_t i = 0; i < kCommandArgs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kCommandArgs[i].command == kCommandArgs[j].command) return false;
    }
    const auto args = kCommandArgs[i].args;
    for (std::size_t a = 0; a < args.size(); ++a) {
      // An empty key is refused too, not just a repeated one.
      if (args[a].key.empty()) return false;
      for (std::size_t b = 0; b < a; ++b) {
        if (args[a].key == args[b].key) return false;
      }
    }
  }
  return true;
}
// Forces the check while compiling: a second row named "status", for instance, stops the build.
static_assert(well_formed(), "a command name or an argument key is repeated");
}  // namespace command_args_detail

}  // namespace app::ipc
