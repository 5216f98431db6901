// @vitest-environment node
// The status page's helpers and the attention grouping, in both languages.
import { describe, expect, it } from "vitest";
import type { StatusView } from "../bridge/views";
import { name_collator } from "../texts/format";
import { translate, type Language } from "../texts/translate";
import { attention_detail, attention_hint, attention_kind, attention_kind_order, attention_title, group_attention } from "./attention";
import { activity_path, activity_rows, head_look, panel_rows, perimeter_name, split_path, status_look, status_subtitle, status_title } from "./status";

const LANGUAGES: Language[] = ["it", "en"];

describe("status_look", () => {
  const cases: [unknown, unknown, string][] = [
    [{ state: "idle" }, null, "idle"],
    [{ state: "syncing" }, null, "syncing"],
    [{ state: "offline" }, null, "offline"],
    [{ state: "keychain_unavailable" }, null, "offline"],
    [{ state: "paused", reason: "quota_full" }, null, "paused"],
    [{ state: "stopped", reason: "device_revoked" }, null, "error"],
    [{ state: "stopped", reason: { server_error: { code: "x" } } }, null, "error"],
    [{ state: "stopped", reason: { legal_acceptance_required: { url: "u" } } }, null, "paused"],
    [{ state: "stopped", reason: "legal_acceptance_required" }, null, "error"],
    [null, null, "syncing"],
    [{ state: "brand_new" }, null, "syncing"],
    [{ state: "idle" }, { kind: "server", code: "legal_acceptance_required" }, "paused"],
    [{ state: "idle" }, { kind: "network" }, "error"],
    [null, { kind: "server", code: "maintenance" }, "error"],
  ];
  it.each(cases)("%j with error %j looks %s", (state, error, look) => {
    expect(status_look(state, error)).toBe(look);
  });
});

describe("status_subtitle", () => {
  const NOW = 1_800_000_000_000;
  const view = (patch: Partial<StatusView>): StatusView => ({ state: { state: "offline" }, paused: false, ...patch });
  it.each(LANGUAGES)("counts down, shows pending counts and the uploads-waiting text (%s)", (l) => {
    const t = (key: string, params = {}) => translate(key, params, l);
    const offline = t("status.subtitle.offline");
    const cases: [StatusView | null, unknown, unknown, string][] = [
      [null, null, null, t("status.subtitle.starting")],
      [null, { kind: "network" }, null, t("status.subtitle.error")],
      [view({ next_retry_at_ms: NOW + 90_500 }), null, null, `${offline} ${t("status.retry_in", { time: "2 min" })}`],
      [view({ next_retry_at_ms: NOW + 60_000 }), null, null, `${offline} ${t("status.retry_in", { time: "1 min" })}`],
      [view({ next_retry_at_ms: NOW + 60_001 }), null, null, `${offline} ${t("status.retry_in", { time: "2 min" })}`],
      [view({ next_retry_at_ms: NOW + 59_000 }), null, null, `${offline} ${t("status.retry_in", { time: "59 s" })}`],
      [view({ next_retry_at_ms: NOW + 30_200 }), null, null, `${offline} ${t("status.retry_in", { time: "31 s" })}`],
      [view({ next_retry_at_ms: NOW - 5_000 }), null, null, `${offline} ${t("status.retry_now")}`],
      [view({ next_retry_at_ms: NOW + 30_000, paused: true }), null, null, offline],
      [view({ state: { state: "syncing" }, next_retry_at_ms: NOW + 30_000 }), null, { pending_uploads: 3, pending_downloads: 2 }, t("status.pending", { uploads: 3, downloads: 2 })],
      [view({ state: { state: "syncing" } }), null, null, t("status.subtitle.syncing")],
      [view({ state: { state: "paused", reason: "quota_full" } }), null, null, t("status.subtitle.uploads_waiting")],
      [view({ state: { state: "paused", reason: "quota_full" }, paused: true }), null, null, t("status.subtitle.paused")],
      [view({ state: { state: "idle" }, perimeters: [{ state: { state: "paused", reason: "storage_full" } }] }), null, null, t("status.subtitle.uploads_waiting")],
      [view({ state: { state: "keychain_unavailable" } }), null, null, t("status.subtitle.keychain")],
      [view({ state: { state: "stopped", reason: { legal_acceptance_required: {} } } }), null, null, t("status.subtitle.paused")],
    ];
    for (const [status, error, progress, expected] of cases) {
      expect(status_subtitle(status, error as never, progress as never, NOW, l)).toBe(expected);
    }
  });
});

describe("before the first choice of folders", () => {
  it.each(LANGUAGES)("asks for the choice instead of reading as up to date (%s)", (l) => {
    const waiting: StatusView = { state: { state: "idle" }, paused: false, first_choice: true };
    expect(status_title(waiting, null, l)).toBe(translate("selection.title", {}, l));
    expect(status_title(waiting, null, l)).not.toBe(translate("state.idle", {}, l));
    expect(status_subtitle(waiting, null, null, 0, l)).toBe(translate("selection.first_intro", {}, l));
    expect(head_look(waiting, null)).toBe("paused");
    // A service error says more than the wait.
    expect(head_look(waiting, { kind: "internal" })).toBe("error");
    expect(status_title({ ...waiting, first_choice: false }, null, l)).toBe(translate("state.idle", {}, l));
  });
});

describe("names, paths and activity rows", () => {
  it.each(LANGUAGES)("names a space by its workspace, its name or as personal (%s)", (l) => {
    expect(perimeter_name({ perimeter: "personal", name: "Io" }, l)).toBe(translate("status.perimeter_personal", {}, l));
    expect(perimeter_name({ perimeter: "share:7", name: "Bilanci" }, l)).toBe("Bilanci");
    expect(perimeter_name({ perimeter: "share:7", name: "" }, l)).toBe(translate("status.perimeter_personal", {}, l));
    expect(perimeter_name({ perimeter: "ws:1", workspace_id: "1", name: "Soci", role: "admin" }, l)).toBe(
      translate("account.group_role", { name: "Soci", role: translate("role.admin", {}, l) }, l),
    );
    expect(perimeter_name(null, l)).toBe(translate("status.perimeter_personal", {}, l));
  });

  it("splits a path at its last slash", () => {
    expect(split_path("a/b/c.txt")).toEqual({ name: "c.txt", dir: "a/b" });
    expect(split_path("c.txt")).toEqual({ name: "c.txt", dir: "" });
    expect(split_path(undefined)).toEqual({ name: "", dir: "" });
  });

  it.each(LANGUAGES)("keeps the first 50 rows with a text and writes repeats (%s)", (l) => {
    const entries = [
      { at: 0, event: { type: "progress" } },
      { at: 0, event: { type: "full_resync" }, count: 3 },
      ...Array.from({ length: 120 }, (_, i) => ({ at: i, event: { type: "scanning", path: `f${i}` } })),
    ];
    const rows = activity_rows(entries, l);
    expect(rows).toHaveLength(50);
    expect(rows[0].text).toBe(translate("status.activity_repeat", { text: translate("event.full_resync", {}, l), count: 3 }, l));
    expect(rows[1].text).toBe(translate("event.scanning", { path: "f0" }, l));
    expect(rows[49].text).toBe(translate("event.scanning", { path: "f48" }, l));
    expect(activity_rows("not a list", l)).toEqual([]);
    expect(activity_rows([null, { event: null }, { event: { type: "attention_resolved" } }], l)).toEqual([]);
  });

  it("keeps 20 panel rows of the listed types, newest first, and their paths", () => {
    const listed = Array.from({ length: 30 }, (_, i) => ({ at: i, event: { type: "item_synced", direction: "upload", action: "created", path: `p${i}` } }));
    const unlisted = Array.from({ length: 10 }, (_, i) => ({ at: i, event: i % 2 ? { type: "progress" } : { type: "state_changed", state: { state: "idle" } } }));
    const mixed = [...unlisted.slice(0, 5), ...listed.slice(0, 10), ...unlisted.slice(5), ...listed.slice(10)];
    const rows = panel_rows(mixed, "it");
    expect(rows).toHaveLength(20);
    expect(rows.map((row) => row.path)).toEqual(listed.slice(0, 20).map((entry) => entry.event.path));
  });

  const paths: [unknown, string | null][] = [
    [{ type: "item_synced", path: "a.txt", action: "modified" }, "a.txt"],
    [{ type: "item_synced", path: "a.txt", action: "deleted" }, null],
    [{ type: "conflict", path: "a.txt", conflict_copy: "a (copia).txt" }, "a (copia).txt"],
    [{ type: "conflict", path: "a.txt" }, "a.txt"],
    [{ type: "local_copy_set_aside", path: "a", aside: "Messi da parte/a" }, "Messi da parte/a"],
    [{ type: "selective_set_aside", path: "b", aside: "Messi da parte/b" }, "Messi da parte/b"],
    [{ type: "shares_added", count: 2 }, null],
    [null, null],
  ];
  it.each(paths)("reveals for %j the path %s", (event, path) => {
    expect(activity_path(event)).toBe(path);
  });
});

describe("attention", () => {
  const kinds: [unknown, string, string, string | null][] = [
    [{ type: "rejected", reason: "infected" }, "infected", "infected", null],
    [{ type: "rejected", reason: "too_large_to_scan" }, "too_large_to_scan", "too_large_to_scan", null],
    [{ type: "rejected" }, "rejected", "rejected", null],
    [{ type: "locked" }, "locked", "locked", null],
    [{ type: "read_only_violation", reason: "retention" }, "read_only_retention", "read_only_retention", null],
    [{ type: "read_only_violation", reason: "odd" }, "read_only_permission", "read_only_permission", null],
    [{ type: "incompatible_name", issue: { code: "name_too_long" } }, "name_too_long", "name_too_long", "open_web"],
    [{ type: "incompatible_name", issue: { code: "control_char" } }, "forbidden_char", "forbidden_char", "open_web"],
    [{ type: "incompatible_name", issue: { code: "dot_name" } }, "invalid_name", "invalid_name", "open_web"],
    [{ type: "incompatible_name" }, "invalid_name", "invalid_name", "open_web"],
    [{ type: "item_error", error: { source: "retries_exhausted", attempts: 5 } }, "retries_exhausted", "retries_exhausted", "retry"],
    [{ type: "item_error", error: { source: "repeated_conflict" } }, "repeated_conflict", "repeated_conflict", null],
    [{ type: "item_error", error: { source: "server", code: "read_only" } }, "read_only", "read_only", null],
    [{ type: "item_error", error: { source: "server", code: "name_conflict" } }, "server_name_conflict", "server_name_conflict", null],
    [{ type: "item_error", error: { source: "local_fs", kind: "symlink" } }, "symlink", "symlink", null],
    [{ type: "item_error", error: { source: "blocked", reason: "office_macros" } }, "blocked_office_macros", "blocked_office_macros", null],
    [{ type: "item_error", error: { source: "blocked", reason: "unknown" } }, "blocked_unknown", "blocked_unknown", null],
    [{ type: "item_error", error: { source: "server_unknown", http_status: 503, raw_code: "G7", message: "m" } }, "other", "other:server_unknown:503:G7:m", null],
    [{ type: "item_error", error: { source: "local_fs", kind: "no_space" } }, "other", "other:local_fs::no_space", null],
    [{ type: "item_error", error: { source: "server", code: "quota_exceeded" } }, "other", "other:server:quota_exceeded:", null],
    [{ type: "item_error" }, "other", "other:::", null],
    [{ type: "brand_new" }, "other", "other:brand_new", null],
  ];
  it.each(kinds)("classes %j as %s / %s / %s", (event, kind, key, action) => {
    expect(attention_kind(event)).toEqual({ kind, key, action });
  });

  const compare = name_collator("it").compare;
  const ev = (type: string, path: string, extra = {}) => ({ type, path, ...extra });

  it("orders groups by kind, then key, and items by name with numbers", () => {
    const groups = group_attention(
      [
        ev("locked", "z"),
        ev("item_error", "n", { error: { source: "network" } }),
        ev("item_error", "p", { error: { source: "protocol" } }),
        ev("rejected", "Foto 10.jpg", { reason: "infected" }),
        ev("rejected", "foto 2.jpg", { reason: "infected" }),
        ev("item_error", "u1", { error: { source: "server_unknown", http_status: 500, message: "disco pieno" } }),
        ev("item_error", "u2", { error: { source: "server_unknown", http_status: 500, message: "disco rotto" } }),
        { type: "incompatible_name", remote_path: "Docs/a:b", issue: { code: "control_char" } },
      ],
      compare,
    );
    expect(groups[0].kind).toBe("infected");
    expect(groups[0].items.map((item) => item.path)).toEqual(["foto 2.jpg", "Foto 10.jpg"]);
    expect(groups.at(-1)!.kind).toBe("locked");
    expect(groups.map((group) => group.key)).toEqual([
      "infected",
      "forbidden_char",
      "other:network::",
      "other:protocol::",
      "other:server_unknown:500::disco pieno",
      "other:server_unknown:500::disco rotto",
      "locked",
    ]);
    expect(groups[1].items[0].path).toBe("Docs/a:b");
    expect(attention_detail(groups[1].items[0].event)).toBeNull();
    expect(attention_kind_order).toHaveLength(25);
  });

  it.each(LANGUAGES)("titles, hints and details (%s)", (l) => {
    const [one] = group_attention([ev("locked", "a")], compare);
    expect(attention_title(one, l)).toBe(translate("attention.locked.title_one", {}, l));
    const [four] = group_attention(["a", "b", "c", "d"].map((p) => ev("locked", p)), compare);
    expect(attention_title(four, l)).toBe(translate("attention.locked.title", { count: 4 }, l));
    const [long] = group_attention([{ type: "incompatible_name", remote_path: "x", issue: { code: "name_too_long" } }], compare);
    expect(attention_hint(long, l)).toBe(translate("attention.name_too_long.hint_linux", {}, l));
    const [network] = group_attention([ev("item_error", "a", { error: { source: "network" } })], compare);
    const sentence = translate("item_error.network", {}, l);
    expect(attention_hint(network, l)).toBe(sentence.charAt(0).toUpperCase() + sentence.slice(1));
    const [odd] = group_attention([ev("brand_new", "a")], compare);
    expect(attention_hint(odd, l)).toBe("");
    expect(attention_detail({ type: "incompatible_name", issue: { code: "forbidden_char", ch: "?" } }, l)).toBe(translate("attention.detail.forbidden_char", { ch: "?" }, l));
    expect(attention_detail({ type: "incompatible_name", issue: { code: "collision", other: "A.txt" } }, l)).toBe(translate("attention.detail.collision", { other: "A.txt" }, l));
    expect(attention_detail({ type: "item_error", error: { source: "blocked", family: "Locky", blocked_by: "x" } }, l)).toBe(translate("attention.detail.family", { family: "Locky" }, l));
    expect(attention_detail({ type: "item_error", error: { source: "blocked", blocked_by: "policy" } }, l)).toBe(translate("attention.detail.blocked_by", { blocked_by: "policy" }, l));
    expect(attention_detail({ type: "item_error", error: { source: "blocked", message: "no" } }, l)).toBe(translate("item_error.blocked.server_message", { message: "no" }, l));
    expect(attention_detail({ type: "item_error", error: { source: "blocked" } }, l)).toBeNull();
  });
});
