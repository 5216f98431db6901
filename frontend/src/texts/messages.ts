// The sentences the page makes of what the native side reports: engine states and stop reasons,
// engine events and service notices, item errors, name issues and service errors. Each code maps
// to a catalogue key by a fixed rule; a code without a text shows as its key, the catalogue's own
// fallback. Whatever arrives (a missing member, a wrong type, null for an object) gives a text
// and never throws, because these run while a screen renders.
import { silent_event_types } from "../bridge/codes";
import type { EngineEventView, ServiceErrorView } from "../bridge/views";
import { format_bytes } from "./format";
import { current_language, translate, type Language, type Params } from "./translate";

type Json = Record<string, unknown>;

function object_or_empty(value: unknown): Json {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function error_detail(http_status: unknown, raw_code: unknown): string {
  const parts: string[] = [];
  if (http_status !== null && http_status !== undefined && http_status !== 0 && http_status !== "") {
    parts.push(`HTTP ${String(http_status)}`);
  }
  const raw = text(raw_code);
  if (raw !== "") parts.push(raw);
  return parts.join(" · ");
}

export function server_error_text(code: unknown, language: Language = current_language()): string {
  return translate(`server_error.${text(code)}`, {}, language);
}

// An error the archive gave no known code for: its own message when it sent one, else the
// generic sentence, with the status and raw code so support can tell the cases apart.
function unknown_server_error(error: Json, language: Language): { text: string; detail: string | null } {
  const detail = error_detail(error.http_status, error.raw_code);
  const message = text(error.message);
  if (message !== "") return { text: message, detail: detail !== "" ? detail : null };
  if (detail !== "") return { text: translate("server_error.unknown_detail", { detail }, language), detail: null };
  return { text: translate("server_error.unknown", {}, language), detail: null };
}

function is_unknown_code(code: unknown): boolean {
  return typeof code !== "string" || code === "" || code === "unknown";
}

export function error_key(error: ServiceErrorView | null | undefined): string {
  const e = object_or_empty(error);
  if (e.kind === "server") return `server_error.${is_unknown_code(e.code) ? "unknown" : text(e.code)}`;
  return `service_error.${text(e.kind)}`;
}

// The text of a service error in two parts: the sentence, and the detail that the error notice
// sets apart in a small element (only beside a message the archive wrote itself).
export function service_error_parts(
  error: ServiceErrorView | null | undefined,
  language: Language = current_language(),
): { text: string; detail: string | null } {
  const e = object_or_empty(error);
  if (e.kind === "server" && is_unknown_code(e.code)) {
    const unknown = unknown_server_error(e, language);
    if (text(e.message) !== "" || error_detail(e.http_status, e.raw_code) !== "") return unknown;
  }
  if (e.kind === "client_too_old" && text(e.min_version) !== "") {
    const min_version = e.min_version;
    return { text: translate("service_error.client_too_old_version", { min_version }, language), detail: null };
  }
  if (e.kind === "archive_moved" && text(e.new_url) !== "") {
    return { text: translate("service_error.archive_moved_url", { new_url: e.new_url }, language), detail: null };
  }
  return { text: translate(error_key(error), {}, language), detail: null };
}

export function service_error_text(
  error: ServiceErrorView | null | undefined,
  language: Language = current_language(),
): string {
  const { text: sentence, detail } = service_error_parts(error, language);
  return detail ? `${sentence} (${detail})` : sentence;
}

// The error notice offers the diagnostics report where the archive said nothing a user can act on.
export function wants_diagnostics(error: ServiceErrorView | null | undefined): boolean {
  const e = object_or_empty(error);
  return e.kind === "server" && is_unknown_code(e.code) && text(e.message) === "";
}

export function stop_reason(state: unknown): string | null {
  const s = object_or_empty(state);
  if (s.state !== "stopped") return null;
  if (typeof s.reason === "string") return s.reason;
  const reason = object_or_empty(s.reason);
  const first = Object.keys(reason)[0];
  return first ?? null;
}

export function stopped_server_error_text(server_error: unknown, language: Language = current_language()): string {
  const e = object_or_empty(server_error);
  if (!is_unknown_code(e.code)) {
    return translate("state.stopped.server_error_code", { error: server_error_text(e.code, language) }, language);
  }
  const { text: sentence, detail } = unknown_server_error(e, language);
  return detail ? `${sentence} (${detail})` : sentence;
}

export function state_text(state: unknown, language: Language = current_language()): string {
  const s = object_or_empty(state);
  const name = text(s.state);
  if (name === "") return "";
  if (name === "paused") return translate(`state.paused.${text(s.reason)}`, {}, language);
  if (name !== "stopped") return translate(`state.${name}`, {}, language);
  const reason = stop_reason(s) ?? "";
  const datum = object_or_empty(object_or_empty(s.reason)[reason]);
  if (reason === "client_too_old" && text(datum.min_version) !== "") {
    return translate("state.stopped.client_too_old_version", { min_version: datum.min_version }, language);
  }
  if (reason === "server_error") return stopped_server_error_text(datum, language);
  if (reason === "archive_moved" && text(datum.new_url) !== "") {
    return translate("state.stopped.archive_moved_url", { new_url: datum.new_url }, language);
  }
  return translate(`state.stopped.${reason}`, {}, language);
}

export function name_issue_text(issue: unknown, language: Language = current_language()): string {
  const i = object_or_empty(issue);
  return translate(`name_issue.${text(i.code)}`, i, language);
}

export function item_error_text(item_error: unknown, language: Language = current_language()): string {
  const e = object_or_empty(item_error);
  const source = text(e.source);
  switch (source) {
    case "server":
      return server_error_text(is_unknown_code(e.code) ? "unknown" : e.code, language);
    case "blocked": {
      const reason = text(e.reason);
      let sentence: string;
      if (reason === "ransomware" && text(e.family) !== "") {
        sentence = translate("item_error.blocked.ransomware_family", { family: e.family }, language);
      } else if (reason === "file_type" && text(e.blocked_by) !== "") {
        sentence = translate("item_error.blocked.file_type_by", { blocked_by: e.blocked_by }, language);
      } else {
        sentence = translate(`item_error.blocked.${reason || "unknown"}`, {}, language);
      }
      const message = text(e.message);
      if (message === "") return sentence;
      return `${sentence} ${translate("item_error.blocked.server_message", { message }, language)}`;
    }
    case "local_fs":
      return translate(`fs_error.${text(e.kind) || "other"}`, {}, language);
    case "retries_exhausted":
      return translate("item_error.retries_exhausted", { attempts: e.attempts }, language);
    case "network":
    case "protocol":
    case "repeated_conflict":
      return translate(`item_error.${source}`, {}, language);
    default: {
      // "server_unknown", and an error whose source is missing or new to this page: the archive's
      // own words when it gave any, else the generic sentence.
      const message = text(e.message);
      const sentence = message !== "" ? message : translate("item_error.server_unknown", {}, language);
      const detail = error_detail(e.http_status, e.raw_code);
      return detail !== "" ? `${sentence} (${detail})` : sentence;
    }
  }
}

export function shared_delete_text(paths: unknown, language: Language = current_language()): string {
  const list = Array.isArray(paths) ? paths : [];
  if (list.length === 1) {
    const path = text(list[0]);
    const parts = path.split("/").filter((part) => part !== "");
    return translate("mass_delete.shared_one", { name: parts.at(-1) ?? path }, language);
  }
  return translate("mass_delete.shared_many", { count: list.length }, language);
}

function bytes_or_null(value: unknown, language: Language): string | null {
  return value === null || value === undefined ? null : format_bytes(value, language);
}

// Nothing for an event without a line of its own.
export function event_text(
  event: EngineEventView | null | undefined,
  language: Language = current_language(),
): string | null {
  const e = object_or_empty(event);
  const type = e.type;
  if (typeof type !== "string" || type === "" || silent_event_types.includes(type)) return null;
  const t = (key: string, params: Params = {}) => translate(key, params, language);
  switch (type) {
    case "state_changed":
      // A state change without a state it can name has no line.
      return state_text(e.state, language) || null;
    case "item_synced":
      return t(`event.item_synced.${text(e.direction)}.${text(e.action)}`, { path: e.path });
    case "conflict":
      return t("event.conflict", e);
    case "incompatible_name":
      return t("event.incompatible_name", { remote_path: e.remote_path, reason: name_issue_text(e.issue, language) });
    case "read_only_violation":
      return t(text(e.conflict_copy) !== "" ? "event.read_only_violation_copy" : "event.read_only_violation", {
        path: e.path,
        conflict_copy: e.conflict_copy,
        reason: t(`read_only_reason.${text(e.reason)}`),
      });
    case "quota_updated":
      return t(e.total === null || e.total === undefined ? "event.quota_unlimited" : "event.quota_updated", {
        used: bytes_or_null(e.used, language),
        total: bytes_or_null(e.total, language),
      });
    case "quota_full":
      return t("event.quota_full");
    case "mass_change_pending":
      if (Array.isArray(e.shared_folders) && e.shared_folders.length > 0) {
        return shared_delete_text(e.shared_folders, language);
      }
      return t(`event.mass_change_pending.${text(e.kind)}.${text(e.direction)}`, { count: e.count });
    case "item_error":
      return t("event.item_error", { path: e.path, reason: item_error_text(e.error, language) });
    case "role_restricted":
      return t(e.action === "write" ? "event.role_restricted_write" : "event.role_restricted", {
        space: text(e.space),
        path: e.path,
      });
    case "shares_added":
      return e.count === 1
        ? t("event.shares_added", { name: e.name, owner: e.owner })
        : t("event.shares_added_many", { count: e.count });
    case "share_rights_changed":
      return t(e.edit === true ? "event.share_rights_changed.edit" : "event.share_rights_changed.view", {
        name: e.name,
      });
    case "plesk_backup_no_space":
      return t("event.plesk_backup_no_space", {
        required: bytes_or_null(e.required, language),
        available: bytes_or_null(e.available, language),
      });
    case "cross_perimeter_move":
      return t(e.waiting === true ? "event.cross_perimeter_move" : "event.cross_perimeter_move_done", { path: e.path });
    case "module_disabled":
      return t(`event.module_disabled.${text(e.module)}`);
    case "workspace_archived":
      return t(`event.workspace_archived.${text(e.reason)}`, { space: text(e.space), path: e.path });
    case "workspace_renamed":
      return t("event.workspace_renamed", { space: text(e.space), from: e.from, to: e.to });
    case "space_freed":
      return t(e.files === 1 ? "event.space_freed_one" : "event.space_freed", {
        count: e.files,
        size: bytes_or_null(e.bytes, language),
      });
    default:
      return t(`event.${type}`, e);
  }
}
