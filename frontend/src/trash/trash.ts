// What the trash view makes of the archive's answers: merging pages, trimming the list after a
// restore, the notices of a restore and the two lines under an item's name. Pure functions, so
// the view only sequences the commands.
import type { ServiceErrorView, TrashItemView, TrashPageView, TrashRestoreResult } from "../bridge/views";
import { format_bytes, format_date_time } from "../texts/format";
import { current_language, translate, type Language } from "../texts/translate";

export type TrashItem = TrashItemView & { id: string };

export type OutcomeKind = "ok" | "info" | "error";

// Kept as a key and its values, so a notice follows a change of language while it shows.
export interface Outcome {
  kind: OutcomeKind;
  key: string;
  params: Readonly<Record<string, string | number>>;
}

// Where an item was deleted from, for the origins that have a text of their own; any other
// origin, "unknown" among them, gives the line without one.
const origin_keys: Readonly<Record<string, string>> = {
  this_device: "trash.from.this_device",
  other_device: "trash.from.other_device",
  web: "trash.from.web",
  system: "trash.from.system",
};

// An item without an id could be neither selected nor restored, so it is not listed.
function listable(value: unknown): value is TrashItem {
  return value !== null && typeof value === "object" && typeof (value as TrashItemView).id === "string";
}

export function page_items(page: TrashPageView | null | undefined): TrashItem[] {
  return Array.isArray(page?.items) ? page.items.filter(listable) : [];
}

// The listed items first, in their order, then those of the page not already listed.
export function merge_items(listed: readonly TrashItem[], page: readonly TrashItem[]): TrashItem[] {
  const seen = new Set(listed.map((item) => item.id));
  const merged = [...listed];
  for (const item of page) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    merged.push(item);
  }
  return merged;
}

export function page_cursor(page: TrashPageView | null | undefined): string | null {
  return typeof page?.next_cursor === "string" ? page.next_cursor : null;
}

// A further page needs both the server's word and a cursor to ask for it with.
export function page_has_more(page: TrashPageView | null | undefined): boolean {
  return page?.has_more === true && page_cursor(page) !== null;
}

export function is_feature_disabled(error: ServiceErrorView): boolean {
  return error.kind === "server" && error.code === "feature_disabled";
}

export function restore_results(answer: unknown): TrashRestoreResult[] {
  return Array.isArray(answer)
    ? answer.filter((result): result is TrashRestoreResult => result !== null && typeof result === "object")
    : [];
}

const restored = (result: TrashRestoreResult) => result.status === "restored";
const gone = (result: TrashRestoreResult) => result.error === "not_found" || result.error === "not_in_trash";

export function any_restored(results: readonly TrashRestoreResult[]): boolean {
  return results.some(restored);
}

// Restored items, and those the archive no longer holds in its trash: either way they have left.
export function settled_ids(results: readonly TrashRestoreResult[]): Set<string> {
  const ids = new Set<string>();
  for (const result of results) {
    if ((restored(result) || gone(result)) && typeof result.id === "string") ids.add(result.id);
  }
  return ids;
}

function entry_name(entry: unknown): string | null {
  if (entry === null || typeof entry !== "object") return null;
  const name = (entry as { name?: unknown }).name;
  return typeof name === "string" ? name : null;
}

// Every restored result counts at least once: a folder reports the items inside it, which may be
// none.
function restored_count(results: readonly TrashRestoreResult[]): number {
  let count = 0;
  for (const result of results.filter(restored)) {
    const items = result.restored_items;
    count += typeof items === "number" && Number.isFinite(items) ? Math.max(1, items) : 1;
  }
  return count;
}

export function restore_outcomes(results: readonly TrashRestoreResult[], listed: readonly TrashItem[]): Outcome[] {
  const outcomes: Outcome[] = [];
  if (any_restored(results)) {
    const count = restored_count(results);
    outcomes.push({ kind: "ok", key: count === 1 ? "trash.result.restored_one" : "trash.result.restored", params: { count } });
  }
  const names = new Map(listed.map((item) => [item.id, item.name]));
  for (const result of results) {
    const listed_name = typeof result.id === "string" ? names.get(result.id) : undefined;
    const name = typeof listed_name === "string" ? listed_name : (entry_name(result.entry) ?? "");
    if (restored(result)) {
      if (result.relocated === true) {
        outcomes.push({ kind: "info", key: "trash.result.relocated", params: { name } });
      } else if (result.renamed === true && result.entry !== null && typeof result.entry === "object") {
        outcomes.push({ kind: "info", key: "trash.result.renamed", params: { name, new_name: entry_name(result.entry) ?? "" } });
      }
    } else if (result.error === "folder_too_deep") {
      outcomes.push({ kind: "error", key: "trash.result.folder_too_deep", params: { name } });
    } else if (!gone(result)) {
      outcomes.push({ kind: "error", key: "trash.result.failed", params: { name } });
    }
  }
  return outcomes;
}

// The folder an item lay in, and how big it is.
export function folder_line(item: TrashItemView, language: Language = current_language()): string {
  const path = typeof item.original_path === "string" ? item.original_path : "";
  const cut = path.lastIndexOf("/");
  const folder = cut > 0 ? path.slice(0, cut) : translate("trash.root", {}, language);
  const size = format_bytes(item.size, language);
  const count = item.item_count;
  const amount =
    item.kind === "folder" && typeof count === "number"
      ? translate("trash.folder_items", { count, size }, language)
      : size;
  return `${translate("trash.in_folder", { path: folder }, language)} · ${amount}`;
}

// When and where from an item was deleted. A date the page cannot read is shown as the archive
// wrote it.
export function deletion_line(item: TrashItemView, language: Language = current_language()): string {
  const raw = item.deleted_at;
  const date = format_date_time(raw, language) ?? (typeof raw === "string" ? raw : "");
  const from = item.deleted_from;
  const origin = typeof from === "string" && Object.hasOwn(origin_keys, from) ? origin_keys[from] : null;
  if (origin === null) return translate("trash.deleted_on", { date }, language);
  return translate("trash.deleted", { date, from: translate(origin, {}, language) }, language);
}

export function all_selected(items: readonly TrashItem[], selection: ReadonlySet<string>): boolean {
  return items.length > 0 && items.every((item) => selection.has(item.id));
}
