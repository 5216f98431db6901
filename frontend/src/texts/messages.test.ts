// @vitest-environment node
// Each case names the key and parameters it must come to; the expected text is that key's text in
// each language, so a wrong key, a wrong parameter or a wrong language shows.
import { describe, expect, it } from "vitest";
import { format_bytes } from "./format";
import {
  error_detail,
  error_key,
  event_text,
  item_error_text,
  service_error_parts,
  service_error_text,
  shared_delete_text,
  state_text,
  stop_reason,
  wants_diagnostics,
} from "./messages";
import { translate, type Language, type Params } from "./translate";

const LANGUAGES: Language[] = ["it", "en"];

type Expected = [string, Params?] | ((language: Language) => string);

function expected(wanted: Expected, language: Language): string {
  return typeof wanted === "function" ? wanted(language) : translate(wanted[0], wanted[1] ?? {}, language);
}

describe("error_detail", () => {
  it.each([
    [503, null, "HTTP 503"],
    [503, "", "HTTP 503"],
    [0, "E42", "E42"],
    [null, "E42", "E42"],
    [503, "E42", "HTTP 503 · E42"],
    [undefined, undefined, ""],
    [0, "", ""],
  ])("status %j and raw code %j give %j", (status, raw, detail) => {
    expect(error_detail(status, raw)).toBe(detail);
  });
});

describe("state_text", () => {
  const server_unknown = (language: Language) => translate("server_error.unknown", {}, language);
  const cases: [unknown, Expected][] = [
    [{ state: "idle" }, ["state.idle"]],
    [{ state: "syncing" }, ["state.syncing"]],
    [{ state: "offline" }, ["state.offline"]],
    [{ state: "keychain_unavailable" }, ["state.keychain_unavailable"]],
    ...["quota_full", "storage_full", "maintenance", "mass_change_pending", "user", "space_not_configured"].map(
      (reason): [unknown, Expected] => [{ state: "paused", reason }, [`state.paused.${reason}`]],
    ),
    [{ state: "stopped", reason: "device_revoked" }, ["state.stopped.device_revoked"]],
    [{ state: "stopped", reason: "client_too_old" }, ["state.stopped.client_too_old"]],
    [{ state: "stopped", reason: { client_too_old: { min_version: null } } }, ["state.stopped.client_too_old"]],
    [{ state: "stopped", reason: { client_too_old: { min_version: "2.0.1" } } }, ["state.stopped.client_too_old_version", { min_version: "2.0.1" }]],
    [{ state: "stopped", reason: { archive_moved: { new_url: "" } } }, ["state.stopped.archive_moved"]],
    [{ state: "stopped", reason: { archive_moved: { new_url: "https://nuovo.example" } } }, ["state.stopped.archive_moved_url", { new_url: "https://nuovo.example" }]],
    [{ state: "stopped", reason: { legal_acceptance_required: { url: "https://x.example" } } }, ["state.stopped.legal_acceptance_required"]],
    [
      { state: "stopped", reason: { server_error: { code: "forbidden", raw_code: "F1", http_status: 403, message: "no" } } },
      (language) => translate("state.stopped.server_error_code", { error: translate("server_error.forbidden", {}, language) }, language),
    ],
    [{ state: "stopped", reason: { server_error: { code: "unknown", http_status: 502 } } }, ["server_error.unknown_detail", { detail: "HTTP 502" }]],
    [{ state: "stopped", reason: { server_error: { code: "unknown", message: "Disco pieno", raw_code: "E9" } } }, () => "Disco pieno (E9)"],
    [{ state: "stopped", reason: { server_error: { code: "unknown", message: "Disco pieno" } } }, () => "Disco pieno"],
    [{ state: "stopped", reason: { server_error: { code: "unknown" } } }, server_unknown],
    [{ state: "stopped", reason: { server_error: null } }, server_unknown],
  ];

  it.each(LANGUAGES)("gives each state its text (%s)", (language) => {
    for (const [state, wanted] of cases) expect(state_text(state, language), JSON.stringify(state)).toBe(expected(wanted, language));
  });

  it("names the reason of a stopped state", () => {
    expect(stop_reason({ state: "stopped", reason: "share_revoked" })).toBe("share_revoked");
    expect(stop_reason({ state: "stopped", reason: { archive_moved: { new_url: "x" } } })).toBe("archive_moved");
    expect(stop_reason({ state: "paused", reason: "user" })).toBeNull();
    expect(stop_reason({ state: "stopped", reason: {} })).toBeNull();
    expect(stop_reason(null)).toBeNull();
  });

  it("gives an empty text for what is no state", () => {
    for (const state of [null, undefined, "idle", 3, {}, { state: 4 }]) expect(state_text(state, "it")).toBe("");
  });
});

describe("item_error_text", () => {
  const cases: [unknown, Expected][] = [
    [{ source: "server", code: "quota_exceeded" }, ["server_error.quota_exceeded"]],
    [{ source: "server", code: "unknown" }, ["server_error.unknown"]],
    [{ source: "server_unknown", message: "Rifiutato", http_status: 500, raw_code: "X1" }, () => "Rifiutato (HTTP 500 · X1)"],
    [{ source: "server_unknown", http_status: 500 }, (l) => `${translate("item_error.server_unknown", {}, l)} (HTTP 500)`],
    [{ source: "server_unknown" }, ["item_error.server_unknown"]],
    [{ source: "blocked", reason: "ransomware", family: "Locky" }, ["item_error.blocked.ransomware_family", { family: "Locky" }]],
    [{ source: "blocked", reason: "ransomware", family: "" }, ["item_error.blocked.ransomware"]],
    [{ source: "blocked", reason: "file_type", blocked_by: ".exe" }, ["item_error.blocked.file_type_by", { blocked_by: ".exe" }]],
    [{ source: "blocked", reason: "file_type" }, ["item_error.blocked.file_type"]],
    [{ source: "blocked", reason: "office_macros" }, ["item_error.blocked.office_macros"]],
    [
      { source: "blocked", reason: "unknown", message: "Vietato" },
      (l) => `${translate("item_error.blocked.unknown", {}, l)} ${translate("item_error.blocked.server_message", { message: "Vietato" }, l)}`,
    ],
    ...["not_found", "already_exists", "not_a_directory", "is_a_directory", "dir_not_empty", "locked", "permission_denied", "invalid_name", "path_too_long", "no_space", "other", "symlink"].map(
      (kind): [unknown, Expected] => [{ source: "local_fs", kind }, [`fs_error.${kind}`]],
    ),
    [{ source: "retries_exhausted", attempts: 7 }, ["item_error.retries_exhausted", { attempts: 7 }]],
    [{ source: "network" }, ["item_error.network"]],
    [{ source: "protocol" }, ["item_error.protocol"]],
    [{ source: "repeated_conflict", copies: 3 }, ["item_error.repeated_conflict"]],
    // An error without a source is an unexpected one.
    [null, ["item_error.server_unknown"]],
  ];

  it.each(LANGUAGES)("gives each source its text (%s)", (language) => {
    for (const [error, wanted] of cases) expect(item_error_text(error, language), JSON.stringify(error)).toBe(expected(wanted, language));
  });
});

describe("event_text", () => {
  const bytes = (value: number) => (language: Language) => format_bytes(value, language);
  const shared = { type: "conflict", path: "a/b.txt", conflict_copy: "a/b (conflitto).txt" };
  const cases: [Record<string, unknown>, Expected][] = [
    [{ type: "state_changed", state: { state: "paused", reason: "user" } }, ["state.paused.user"]],
    ...["upload", "download"].flatMap((direction) =>
      ["created", "modified", "moved", "deleted"].map((action): [Record<string, unknown>, Expected] => [
        { type: "item_synced", path: "x.txt", direction, action },
        [`event.item_synced.${direction}.${action}`, { path: "x.txt" }],
      ]),
    ),
    [shared, ["event.conflict", shared]],
    [
      { type: "incompatible_name", remote_path: "a:b", issue: { code: "forbidden_char", ch: ":" } },
      (l) => translate("event.incompatible_name", { remote_path: "a:b", reason: translate("name_issue.forbidden_char", { ch: ":" }, l) }, l),
    ],
    [
      { type: "read_only_violation", path: "p", reason: "retention", conflict_copy: "" },
      (l) => translate("event.read_only_violation", { path: "p", reason: translate("read_only_reason.retention", {}, l) }, l),
    ],
    [
      { type: "read_only_violation", path: "p", reason: "legal_hold", conflict_copy: "p (copia)" },
      (l) => translate("event.read_only_violation_copy", { path: "p", conflict_copy: "p (copia)", reason: translate("read_only_reason.legal_hold", {}, l) }, l),
    ],
    [{ type: "quota_updated", used: 1536, total: 1024 ** 3 }, (l) => translate("event.quota_updated", { used: bytes(1536)(l), total: bytes(1024 ** 3)(l) }, l)],
    [{ type: "quota_updated", used: 1536, total: null }, (l) => translate("event.quota_unlimited", { used: bytes(1536)(l) }, l)],
    [{ type: "quota_full", used: 1, total: 1 }, ["event.quota_full"]],
    [{ type: "mass_change_pending", kind: "delete", direction: "upload", count: 12 }, ["event.mass_change_pending.delete.upload", { count: 12 }]],
    [{ type: "mass_change_pending", kind: "modify", direction: "download", count: 3, shared_folders: [] }, ["event.mass_change_pending.modify.download", { count: 3 }]],
    [{ type: "mass_change_pending", kind: "delete", direction: "upload", count: 5, shared_folders: ["Soci/"] }, ["mass_delete.shared_one", { name: "Soci" }]],
    [
      { type: "item_error", path: "f.pdf", error: { source: "network" } },
      (l) => translate("event.item_error", { path: "f.pdf", reason: translate("item_error.network", {}, l) }, l),
    ],
    [{ type: "role_restricted", path: "p", action: "write", space: "Team" }, ["event.role_restricted_write", { space: "Team", path: "p" }]],
    [{ type: "role_restricted", path: "p", action: "move" }, ["event.role_restricted", { space: "", path: "p" }]],
    [{ type: "shares_added", count: 1, name: "Bilanci", owner: "Anna" }, ["event.shares_added", { name: "Bilanci", owner: "Anna" }]],
    [{ type: "shares_added", count: 3, name: "Bilanci", owner: "Anna" }, ["event.shares_added_many", { count: 3 }]],
    [{ type: "share_rights_changed", name: "Bilanci", edit: true }, ["event.share_rights_changed.edit", { name: "Bilanci" }]],
    [{ type: "share_rights_changed", name: "Bilanci", edit: false }, ["event.share_rights_changed.view", { name: "Bilanci" }]],
    [
      { type: "plesk_backup_no_space", required: 3 * 1024 ** 3, available: 1024 ** 2 },
      (l) => translate("event.plesk_backup_no_space", { required: bytes(3 * 1024 ** 3)(l), available: bytes(1024 ** 2)(l) }, l),
    ],
    [{ type: "cross_perimeter_move", path: "p", waiting: true }, ["event.cross_perimeter_move", { path: "p" }]],
    [{ type: "cross_perimeter_move", path: "p", waiting: false }, ["event.cross_perimeter_move_done", { path: "p" }]],
    [{ type: "module_disabled", module: "shared" }, ["event.module_disabled.shared"]],
    [{ type: "module_disabled", module: "trash" }, ["event.module_disabled.trash"]],
    [{ type: "workspace_archived", reason: "revoked", path: "Spazi/A", space: "A" }, ["event.workspace_archived.revoked", { space: "A", path: "Spazi/A" }]],
    [{ type: "workspace_archived", reason: "deselected", path: "Spazi/A" }, ["event.workspace_archived.deselected", { space: "", path: "Spazi/A" }]],
    [{ type: "workspace_renamed", from: "A", to: "B", space: "A" }, ["event.workspace_renamed", { space: "A", from: "A", to: "B" }]],
    [{ type: "space_freed", files: 1, bytes: 2048 }, (l) => translate("event.space_freed_one", { count: 1, size: bytes(2048)(l) }, l)],
    [{ type: "space_freed", files: 4, bytes: 2048 }, (l) => translate("event.space_freed", { count: 4, size: bytes(2048)(l) }, l)],
    [{ type: "renamed_to_excluded", path: "a", new_name: "a.tmp" }, ["event.renamed_to_excluded", { path: "a", new_name: "a.tmp" }]],
    [{ type: "local_copy_set_aside", path: "a", aside: "Da parte/a" }, ["event.local_copy_set_aside", { path: "a", aside: "Da parte/a" }]],
    [{ type: "share_revoked", name: "Bilanci" }, ["event.share_revoked", { name: "Bilanci" }]],
  ];

  it.each(LANGUAGES)("gives each event its text (%s)", (language) => {
    for (const [event, wanted] of cases) expect(event_text(event, language), JSON.stringify(event)).toBe(expected(wanted, language));
  });

  it.each([
    "scanning", "rejected", "locked", "full_resync", "modified_while_removed", "selective_set_aside", "upload_guard_triggered",
    "workspaces_unavailable", "workspaces_available", "share_folder_removed", "plesk_backup_removed",
    "plesk_backup_folder_removed", "plesk_backup_choice", "plesk_backup_archived",
  ])("fills event.%s from the event's own members", (type) => {
    const event = { type, path: "dir/f.txt", name: "Bilanci", new_name: "n", aside: "A" };
    for (const language of LANGUAGES) expect(event_text(event, language)).toBe(translate(`event.${type}`, event, language));
    expect(event_text(event, "it")).not.toMatch(/^event\./);
  });

  it.each([
    [{ type: "progress", bytes_done: 1 }],
    [{ type: "attention_resolved", path: "a" }],
    [{ type: "device_wipe_requested" }],
    [{ type: "web_todo", items: [] }],
    [{ type: 5 }],
    [null],
    ["state_changed"],
  ])("gives nothing for %j", (event) => {
    expect(event_text(event as never, "it")).toBeNull();
  });

  it("writes Italian and English literally for a known case", () => {
    const event = { type: "item_error", path: "a.txt", error: { source: "retries_exhausted", attempts: 0 } };
    expect(event_text(event, "it")).toMatch(/^Problema con a\.txt: l'archivio ha risposto con un errore a ogni tentativo \(0 tentativi/);
    expect(event_text(event, "en")).toMatch(/^Problem with a\.txt: the archive returned an error at every attempt \(0 attempts/);
  });
});

describe("shared_delete_text", () => {
  it.each<[string[], Expected]>([
    [["Clienti/Rossi/"], ["mass_delete.shared_one", { name: "Rossi" }]],
    [["Clienti"], ["mass_delete.shared_one", { name: "Clienti" }]],
    [["///"], ["mass_delete.shared_one", { name: "///" }]],
    [["a/", "b/"], ["mass_delete.shared_many", { count: 2 }]],
    [[], ["mass_delete.shared_many", { count: 0 }]],
  ])("%j", (paths, wanted) => {
    for (const language of LANGUAGES) expect(shared_delete_text(paths, language)).toBe(expected(wanted, language));
  });
});

describe("the text of a service error", () => {
  const cases: [unknown, Expected, string | null, boolean][] = [
    // [error, sentence, detail, diagnostics button]
    [{ kind: "server", code: "unknown", message: "Quota del gruppo superata", http_status: 503, raw_code: "G7" }, () => "Quota del gruppo superata", "HTTP 503 · G7", false],
    [{ kind: "server", code: "unknown", message: "Quota superata" }, () => "Quota superata", null, false],
    [{ kind: "server", code: "unknown", http_status: 503, raw_code: "G7" }, ["server_error.unknown_detail", { detail: "HTTP 503 · G7" }], null, true],
    [{ kind: "server", code: "unknown", raw_code: "G7" }, ["server_error.unknown_detail", { detail: "G7" }], null, true],
    [{ kind: "server", code: "unknown" }, ["server_error.unknown"], null, true],
    [{ kind: "server" }, ["server_error.unknown"], null, true],
    [{ kind: "server", code: "forbidden", message: "ignorato" }, ["server_error.forbidden"], null, false],
    [{ kind: "client_too_old", min_version: "2.0" }, ["service_error.client_too_old_version", { min_version: "2.0" }], null, false],
    [{ kind: "client_too_old", min_version: "" }, ["service_error.client_too_old"], null, false],
    [{ kind: "archive_moved", new_url: "https://n.example" }, ["service_error.archive_moved_url", { new_url: "https://n.example" }], null, false],
    [{ kind: "archive_moved" }, ["service_error.archive_moved"], null, false],
    [{ kind: "keychain_unavailable" }, ["service_error.keychain_unavailable"], null, false],
  ];

  it.each(LANGUAGES)("follows the rules in order (%s)", (language) => {
    for (const [error, sentence, detail, diagnostics] of cases) {
      const label = JSON.stringify(error);
      expect(service_error_parts(error as never, language), label).toEqual({ text: expected(sentence, language), detail });
      expect(wants_diagnostics(error as never), label).toBe(diagnostics);
    }
  });

  it("joins the detail in parentheses for a flat text", () => {
    expect(service_error_text({ kind: "server", code: "unknown", message: "M", http_status: 500 }, "en")).toBe("M (HTTP 500)");
  });

  it("names the key of a code or kind", () => {
    expect(error_key({ kind: "server", code: "rate_limited" })).toBe("server_error.rate_limited");
    expect(error_key({ kind: "tls" })).toBe("service_error.tls");
  });
});
