// @vitest-environment node
// Random partial states, events, item errors and service errors, as a broken or newer native side
// could send them: the text functions never throw, always give a text, and leave no placeholder
// unfilled. The number of cases follows VELUCARTA_PROPERTY_RUNS, as the native randomized tests do.
import { describe, expect, it } from "vitest";
import { as_service_error } from "../bridge/bridge";
import { account_rows, quota_details, quota_text } from "./account";
import {
  blocked_reasons,
  fs_error_kinds,
  name_issue_codes,
  pause_reasons,
  plain_event_types,
  server_error_codes,
  service_error_kinds,
  silent_event_types,
  stop_reasons,
} from "../bridge/codes";
import { event_text, item_error_text, service_error_text, state_text } from "./messages";
import type { Language } from "./translate";

// The native randomized tests run that many cases of far cheaper code; a tenth keeps this one to
// a few seconds on a CI machine.
const RUNS = Math.max(1, Math.floor(Number(process.env.VELUCARTA_PROPERTY_RUNS ?? 20000) / 10) || 2000);
const SEED = Number(process.env.VELUCARTA_SEED ?? 0x5eed) >>> 0;

// splitmix32: small, seedable, and the same sequence on every engine.
function generator(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x9e3779b9) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b) >>> 0;
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35) >>> 0;
    return ((z ^ (z >>> 16)) >>> 0) / 2 ** 32;
  };
}

const EVENT_TYPES = [
  ...plain_event_types,
  ...silent_event_types,
  "state_changed", "item_synced", "conflict", "incompatible_name", "read_only_violation", "quota_updated", "quota_full",
  "mass_change_pending", "item_error", "role_restricted", "shares_added", "share_rights_changed", "plesk_backup_no_space",
  "cross_perimeter_move", "module_disabled", "workspace_archived", "workspace_renamed", "space_freed",
];
const CODES = [
  ...pause_reasons, ...stop_reasons, ...server_error_codes, ...service_error_kinds, ...fs_error_kinds, ...name_issue_codes,
  ...blocked_reasons, "server", "server_unknown", "blocked", "local_fs", "retries_exhausted", "network", "protocol",
  "repeated_conflict", "idle", "syncing", "offline", "keychain_unavailable", "paused", "stopped", "upload", "download",
  "created", "deleted", "delete", "modify", "write", "revoked", "shared", "trash", "",
];
const MEMBERS = [
  "state", "reason", "type", "source", "kind", "code", "message", "raw_code", "http_status", "min_version", "new_url",
  "path", "error", "issue", "direction", "action", "count", "files", "bytes", "used", "total", "family", "blocked_by",
  "shared_folders", "conflict_copy", "space", "name", "owner", "edit", "waiting", "module", "attempts", "required",
  "available", "client_too_old", "archive_moved", "server_error", "ch", "other",
];

function cases(random: () => number) {
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
  const value = (depth: number): unknown => {
    const roll = random();
    if (roll < 0.3) return pick(CODES);
    if (roll < 0.4) return null;
    if (roll < 0.45) return undefined;
    if (roll < 0.55) return Math.floor(random() * 3000) - 2;
    if (roll < 0.6) return random() < 0.5;
    if (roll < 0.65) return pick(["a/b.txt", "Dati «x»", "<b>x</b>", " ", "0"]);
    if (roll < 0.75 || depth > 3) return depth > 3 ? pick(CODES) : [value(depth + 1), value(depth + 1)];
    return object(depth + 1);
  };
  const object = (depth: number): Record<string, unknown> => {
    const out: Record<string, unknown> = {};
    const members = Math.floor(random() * 6);
    for (let i = 0; i < members; i += 1) out[pick(MEMBERS)] = value(depth);
    return out;
  };
  const tagged = (tag: string, names: readonly string[]) => {
    const out = object(1);
    if (random() < 0.9) out[tag] = pick(names);
    return random() < 0.05 ? value(3) : out;
  };
  return {
    state: tagged("state", ["idle", "syncing", "offline", "keychain_unavailable", "paused", "stopped", "other"]),
    event: tagged("type", [...EVENT_TYPES, "new_type"]),
    item_error: tagged("source", ["server", "server_unknown", "blocked", "local_fs", "retries_exhausted", "network", "protocol", "repeated_conflict", "new_source"]),
    service_error: random() < 0.2 ? value(2) : tagged("kind", ["server", ...service_error_kinds]),
    quota: random() < 0.2 ? value(2) : object(1),
  };
}

// No generated text holds braces, so any "{name}" left in a result is a placeholder nobody filled.
const unfilled = /\{\w+\}/;

describe("the texts of whatever the native side sends", () => {
  it.each(["it", "en"] as Language[])("never throw and always give a text (%s)", (language) => {
    const random = generator(SEED + (language === "it" ? 0 : 1));
    for (let run = 0; run < RUNS; run += 1) {
      const input = cases(random);
      const fail = (what: string) => {
        throw new Error(`run ${run} of seed ${SEED}: ${what}, for ${JSON.stringify(input)}`);
      };
      let texts: unknown[] = [];
      let event: string | null = null;
      try {
        texts = [
          state_text(input.state, language),
          item_error_text(input.item_error, language),
          service_error_text(as_service_error(input.service_error), language),
          quota_text(input.quota as never, language).params.used,
          JSON.stringify(quota_details(input.quota as never, language)),
          account_rows(input.quota as never, input.state, input.event, (a, b) => `${a}${b}`).map((row) => row.value).join(),
        ];
        event = event_text(input.event as never, language);
      } catch (error) {
        fail(`threw ${String(error)}`);
      }
      for (const text of texts) {
        if (typeof text !== "string") fail(`gave ${String(text)}`);
        if (unfilled.test(text as string)) fail(`left a placeholder in ${String(text)}`);
      }
      if (texts[1] === "" || texts[2] === "") fail("gave an empty error text");
      // Nothing, or a text that says something; only the silent events and a state change whose
      // state names no state give nothing.
      const type = (input.event as { type?: unknown } | null)?.type;
      if (event === "") fail("gave an empty event text");
      if (event !== null && unfilled.test(event)) fail(`left a placeholder in ${event}`);
      if (event === null && typeof type === "string" && type !== "state_changed" && !silent_event_types.includes(type)) {
        fail("gave no event text");
      }
    }
    expect(RUNS).toBeGreaterThan(0);
  });
});
