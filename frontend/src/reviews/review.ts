// What the two review pages show for a held change or an upload pause, apart from the drawing.
import type { CapabilitiesView, MassChangeView, UploadGuardView } from "../bridge/views";
import { sort_names } from "../texts/format";
import { current_language, translate, type Language } from "../texts/translate";

export const SHOWN_PATHS = 10;

function texts(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((item): item is string => typeof item === "string") : [];
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

export function change_kind(change: MassChangeView): "delete" | "modify" {
  return change.kind === "modify" ? "modify" : "delete";
}

export function change_direction(change: MassChangeView): "upload" | "download" {
  return change.direction === "download" ? "download" : "upload";
}

// Deletions made on this computer get the page that can restore them.
export function is_local_deletion(change: MassChangeView): boolean {
  return change_kind(change) === "delete" && change_direction(change) === "upload";
}

export function shared_folders(change: MassChangeView): string[] {
  return sort_names(texts(change.shared_folders));
}

export function dont_ask_applies(change: MassChangeView, account_kind: string | null | undefined): boolean {
  return account_kind === "personal" && texts(change.shared_folders).length === 0;
}

export interface PathList {
  shown: string[];
  others: number;
  total: number;
}

// The deletion page lists files only, the first few by name; the other page lists every path.
export function change_paths(change: MassChangeView): PathList {
  const paths = texts(change.paths);
  if (!is_local_deletion(change)) {
    const all = sort_names(paths);
    return { shown: all, others: 0, total: all.length };
  }
  const files = sort_names(paths.filter((path) => !path.endsWith("/")));
  const shown = files.slice(0, SHOWN_PATHS);
  return { shown, others: files.length - shown.length, total: files.length };
}

export function upload_guard_text(guard: UploadGuardView, language: Language = current_language()): string {
  let key = "event.upload_guard_triggered";
  if (count(guard.ransomware) > 0) key = "event.upload_guard_ransomware";
  else if (count(guard.encrypted) > 0) key = "event.upload_guard_encrypted";
  return translate(key, {}, language);
}

// Where a named cause fired, the guard's own order tells which files came first.
export function guard_paths(guard: UploadGuardView): PathList {
  const paths = texts(guard.paths);
  const named = count(guard.ransomware) + count(guard.encrypted) > 0;
  const shown = (named ? paths : sort_names(paths)).slice(0, SHOWN_PATHS);
  const counted = count(guard.modified) + count(guard.suspicious) + count(guard.ransomware) + count(guard.encrypted);
  const total = Math.max(counted, paths.length);
  return { shown, others: Math.max(0, total - shown.length), total };
}

export type RestoreRow = "dated" | "undated" | null;

export function restore_row(guard: UploadGuardView, capabilities: CapabilitiesView | null | undefined): RestoreRow {
  const url = typeof guard.restore_point_url === "string" && guard.restore_point_url !== "";
  if (guard.restore_point_known === true) return url ? "dated" : null;
  if (capabilities?.restore_point !== true) return null;
  return url ? "dated" : "undated";
}
