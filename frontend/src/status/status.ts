// What the status page, the blocked page and the tray panel derive from a status: the icon's look,
// the title and subtitle lines with the retry countdown, the names of the synchronised spaces and
// the activity rows. Everything here takes what the native side sent as it came: a missing or
// mistyped member falls to the plain default, and nothing throws while a screen renders.
import type { ActivityEntry, EngineEventView, PerimeterView, ServiceErrorView, StatusView } from "../bridge/views";
import type { StatusLook } from "../frame/StatusIcon";
import { uploads_waiting } from "../frame/status";
import { role_text } from "../texts/account";
import { format_clock_time, retry_countdown } from "../texts/format";
import { event_text, state_text } from "../texts/messages";
import { current_language, translate, type Language } from "../texts/translate";

type Json = Record<string, unknown>;

function object_of(value: unknown): Json | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;
}

function text_of(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function count_of(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function status_view(reply: unknown): StatusView | null {
  return object_of(object_of(reply)?.status) as StatusView | null;
}

export function service_error(reply: unknown): ServiceErrorView | null {
  const error = object_of(object_of(reply)?.error);
  return error === null ? null : (error as unknown as ServiceErrorView);
}

function legal_stop(state: Json): boolean {
  const reason = object_of(state.reason);
  return reason !== null && Object.hasOwn(reason, "legal_acceptance_required");
}

export function status_look(state: unknown, error: unknown): StatusLook {
  const e = object_of(error);
  if (e !== null) return e.kind === "server" && e.code === "legal_acceptance_required" ? "paused" : "error";
  const s = object_of(state);
  switch (s?.state) {
    case "idle":
      return "idle";
    case "offline":
    case "keychain_unavailable":
      return "offline";
    case "paused":
      return "paused";
    case "stopped":
      return legal_stop(s) ? "paused" : "error";
    default:
      return "syncing";
  }
}

// Before the first choice of folders nothing comes to this computer, whatever the engines say:
// the user has to choose.
export function awaits_first_choice(status: StatusView | null): boolean {
  return status?.first_choice === true;
}

// The look of the page's and the panel's head: the member states' look, but a pause while the
// first choice waits.
export function head_look(status: StatusView | null, error: ServiceErrorView | null): StatusLook {
  return awaits_first_choice(status) && error === null ? "paused" : status_look(status?.state, error);
}

export function status_title(status: StatusView | null, error: ServiceErrorView | null, language: Language = current_language()): string {
  if (awaits_first_choice(status) && error === null) return translate("selection.title", {}, language);
  if (status !== null) return state_text(status.state, language);
  return translate(error !== null ? "main.not_running" : "state.syncing", {}, language);
}

export interface ProgressView {
  [member: string]: unknown;
  pending_uploads?: unknown;
  pending_downloads?: unknown;
  bytes_done?: unknown;
  bytes_total?: unknown;
}

export function status_subtitle(
  status: StatusView | null,
  error: ServiceErrorView | null,
  progress: ProgressView | null,
  now_ms: number,
  language: Language = current_language(),
): string {
  const t = (key: string, params = {}) => translate(key, params, language);
  if (status === null && error === null) return t("status.subtitle.starting");
  if (awaits_first_choice(status) && error === null) return t("selection.first_intro");
  const state = object_of(status?.state);
  if (state?.state === "syncing" && progress !== null) {
    return t("status.pending", { uploads: count_of(progress.pending_uploads), downloads: count_of(progress.pending_downloads) });
  }
  const paused = status?.paused === true;
  let base: string;
  if (state?.state === "keychain_unavailable") base = t("status.subtitle.keychain");
  else if (uploads_waiting(status) && !paused) base = t("status.subtitle.uploads_waiting");
  else base = t(`status.subtitle.${status_look(status?.state, error)}`);
  const due = status?.next_retry_at_ms;
  if (typeof due !== "number" || paused) return base;
  const time = retry_countdown(due, now_ms);
  return `${base} ${time !== null ? t("status.retry_in", { time }) : t("status.retry_now")}`;
}

export function perimeter_name(member: PerimeterView | null | undefined, language: Language = current_language()): string {
  const m = object_of(member) ?? {};
  if (text_of(m.workspace_id) !== "") {
    const role = role_text(m.role as string | null | undefined, m.role_label as string | null | undefined, language);
    return translate("account.group_role", { name: text_of(m.name), role }, language);
  }
  if (m.perimeter !== "personal" && text_of(m.name) !== "") return text_of(m.name);
  return translate("status.perimeter_personal", {}, language);
}

export function split_path(path: unknown): { name: string; dir: string } {
  const whole = text_of(path);
  const cut = whole.lastIndexOf("/");
  return cut < 0 ? { name: whole, dir: "" } : { name: whole.slice(cut + 1), dir: whole.slice(0, cut) };
}

export const STATUS_ACTIVITY_ROWS = 50;

export interface ActivityRow {
  at: unknown;
  time: string;
  text: string;
}

function entries(list: unknown): ActivityEntry[] {
  return Array.isArray(list) ? (list.filter((entry) => object_of(entry) !== null) as ActivityEntry[]) : [];
}

// The status page's activity: entries without a line of their own are left out before the count.
export function activity_rows(activity: unknown, language: Language = current_language()): ActivityRow[] {
  const rows: ActivityRow[] = [];
  for (const entry of entries(activity)) {
    if (rows.length === STATUS_ACTIVITY_ROWS) break;
    const line = event_text(object_of(entry.event) as EngineEventView | null, language);
    if (!line) continue;
    const count = count_of(entry.count);
    const text = count > 1 ? translate("status.activity_repeat", { text: line, count }, language) : line;
    rows.push({ at: entry.at, time: format_clock_time(entry.at, language), text });
  }
  return rows;
}

export const panel_activity_types: readonly string[] = [
  "item_synced",
  "shares_added",
  "share_revoked",
  "plesk_backup_removed",
  "local_copy_set_aside",
  "selective_set_aside",
  "space_freed",
  "conflict",
];

// The local path a panel row can reveal, or nothing.
export function activity_path(event: unknown): string | null {
  const e = object_of(event);
  const pick = (value: unknown) => (text_of(value) !== "" ? text_of(value) : null);
  switch (e?.type) {
    case "item_synced":
      return e.action === "deleted" ? null : pick(e.path);
    case "conflict":
      return pick(e.conflict_copy) ?? pick(e.path);
    case "local_copy_set_aside":
    case "selective_set_aside":
      return pick(e.aside);
    default:
      return null;
  }
}

export const PANEL_ACTIVITY_ROWS = 20;

export interface PanelRow {
  at: unknown;
  time: string;
  text: string;
  path: string | null;
}

export function panel_rows(activity: unknown, language: Language = current_language()): PanelRow[] {
  const rows: PanelRow[] = [];
  for (const entry of entries(activity)) {
    if (rows.length === PANEL_ACTIVITY_ROWS) break;
    const event = object_of(entry.event);
    if (event === null || !panel_activity_types.includes(text_of(event.type))) continue;
    const text = event_text(event as EngineEventView, language);
    if (!text) continue;
    rows.push({ at: entry.at, time: format_clock_time(entry.at, language), text, path: activity_path(event) });
  }
  return rows;
}
