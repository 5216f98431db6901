// The files that need the user, grouped by cause: each attention event gets a kind (its place in
// the fixed display order), a key (the group it joins) and an action the group offers. Unknown
// errors group by every part of what the archive said, so two different failures never hide
// behind one title.
import type { EngineEventView } from "../bridge/views";
import { item_error_text } from "../texts/messages";
import { current_language, translate, type Language } from "../texts/translate";

export const attention_kind_order = [
  "infected",
  "blocked_ransomware",
  "blocked_office_macros",
  "blocked_file_type",
  "blocked_unknown",
  "too_large_to_scan",
  "rejected",
  "read_only_legal_hold",
  "read_only_retention",
  "read_only",
  "read_only_permission",
  "read_only_plesk_backup",
  "repeated_conflict",
  "retries_exhausted",
  "name_too_long",
  "path_too_long",
  "forbidden_char",
  "reserved_name",
  "trailing_dot_or_space",
  "invalid_name",
  "collision",
  "server_name_conflict",
  "symlink",
  "other",
  "locked",
] as const;

export type AttentionKind = (typeof attention_kind_order)[number];
export type AttentionAction = "retry" | "open_web" | null;

export interface AttentionClass {
  kind: AttentionKind;
  key: string;
  action: AttentionAction;
}

export interface AttentionItem {
  path: string;
  event: EngineEventView;
}

export interface AttentionGroup extends AttentionClass {
  items: AttentionItem[];
}

type Json = Record<string, unknown>;

function object_or_empty(value: unknown): Json {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
}

// Absent parts of a key count as empty text; numbers as they are written.
function part(value: unknown): string {
  return typeof value === "string" || typeof value === "number" ? String(value) : "";
}

const plain = (kind: AttentionKind, action: AttentionAction = null): AttentionClass => ({ kind, key: kind, action });

const NAME_KINDS: readonly string[] = ["name_too_long", "path_too_long", "forbidden_char", "reserved_name", "trailing_dot_or_space", "collision"];
const READ_ONLY_REASONS: readonly string[] = ["legal_hold", "retention", "permission", "plesk_backup"];
const BLOCKED_REASONS: readonly string[] = ["ransomware", "office_macros", "file_type"];

function item_error_class(error: Json): AttentionClass {
  const source = part(error.source);
  if (source === "retries_exhausted") return plain("retries_exhausted", "retry");
  if (source === "repeated_conflict") return plain("repeated_conflict");
  if (source === "server" && error.code === "read_only") return plain("read_only");
  if (source === "server" && error.code === "name_conflict") return plain("server_name_conflict");
  if (source === "local_fs" && error.kind === "symlink") return plain("symlink");
  if (source === "blocked") {
    const reason = part(error.reason);
    return plain((BLOCKED_REASONS.includes(reason) ? `blocked_${reason}` : "blocked_unknown") as AttentionKind);
  }
  const tail =
    source === "server_unknown"
      ? `${part(error.http_status)}:${part(error.raw_code)}:${part(error.message)}`
      : `${part(error.code)}:${part(error.kind)}`;
  return { kind: "other", key: `other:${source}:${tail}`, action: null };
}

export function attention_kind(event: unknown): AttentionClass {
  const e = object_or_empty(event);
  switch (e.type) {
    case "rejected":
      if (e.reason === "infected") return plain("infected");
      if (e.reason === "too_large_to_scan") return plain("too_large_to_scan");
      return plain("rejected");
    case "locked":
      return plain("locked");
    case "read_only_violation": {
      const reason = part(e.reason);
      return plain((READ_ONLY_REASONS.includes(reason) ? `read_only_${reason}` : "read_only_permission") as AttentionKind);
    }
    case "incompatible_name": {
      const code = part(object_or_empty(e.issue).code);
      const kind = NAME_KINDS.includes(code) ? code : code === "control_char" ? "forbidden_char" : "invalid_name";
      return plain(kind as AttentionKind, "open_web");
    }
    case "item_error":
      return item_error_class(object_or_empty(e.error));
    default:
      return { kind: "other", key: `other:${part(e.type)}`, action: null };
  }
}

export function attention_path(event: unknown): string {
  const e = object_or_empty(event);
  return part(e.type === "incompatible_name" ? e.remote_path : e.path);
}

function rank(kind: string): number {
  const at = (attention_kind_order as readonly string[]).indexOf(kind);
  return at < 0 ? attention_kind_order.length : at;
}

export function group_attention(events: readonly unknown[], compare: (a: string, b: string) => number): AttentionGroup[] {
  const groups = new Map<string, AttentionGroup>();
  for (const event of events) {
    const found = attention_kind(event);
    let group = groups.get(found.key);
    if (!group) groups.set(found.key, (group = { ...found, items: [] }));
    group.items.push({ path: attention_path(event), event: object_or_empty(event) as EngineEventView });
  }
  const sorted = [...groups.values()];
  for (const group of sorted) group.items.sort((a, b) => compare(a.path, b.path));
  sorted.sort((a, b) => rank(a.kind) - rank(b.kind) || compare(a.key, b.key));
  return sorted;
}

export function attention_title(group: AttentionGroup, language: Language = current_language()): string {
  const count = group.items.length;
  return count === 1
    ? translate(`attention.${group.kind}.title_one`, {}, language)
    : translate(`attention.${group.kind}.title`, { count }, language);
}

// The hint of a name too long is the one this system's own rule explains: a limit in bytes.
export function attention_hint(group: AttentionGroup, language: Language = current_language()): string {
  if (group.kind === "name_too_long") return translate("attention.name_too_long.hint_linux", {}, language);
  if (group.kind !== "other") return translate(`attention.${group.kind}.hint`, {}, language);
  const first = group.items[0]?.event;
  if (first?.type !== "item_error") return "";
  const text = item_error_text(first.error, language);
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function attention_detail(event: unknown, language: Language = current_language()): string | null {
  const e = object_or_empty(event);
  if (e.type === "incompatible_name") {
    const issue = object_or_empty(e.issue);
    if (issue.code === "forbidden_char") return translate("attention.detail.forbidden_char", { ch: issue.ch }, language);
    if (issue.code === "collision") return translate("attention.detail.collision", { other: issue.other }, language);
    return null;
  }
  if (e.type === "item_error") {
    const error = object_or_empty(e.error);
    if (error.source !== "blocked") return null;
    if (part(error.family) !== "") return translate("attention.detail.family", { family: error.family }, language);
    if (part(error.blocked_by) !== "") return translate("attention.detail.blocked_by", { blocked_by: error.blocked_by }, language);
    if (part(error.message) !== "") return translate("item_error.blocked.server_message", { message: error.message }, language);
  }
  return null;
}
