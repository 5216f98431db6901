// The account block, the quota line and the server line that the sidebar, the settings page and
// the panel share, and the legal documents' kinds. What the native side sent may lack members or
// carry the wrong types; each function then gives its plain fallback instead of failing.
import type { AccountView, GroupView, QuotaView } from "../bridge/views";
import { format_size } from "./format";
import { current_language, translate, type Language } from "./translate";

export const legal_page_kinds = ["terms", "privacy", "cookie", "rules"] as const;
export type LegalPageKind = (typeof legal_page_kinds)[number];

export function text_or_empty(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function trimmed(value: unknown): string {
  return text_or_empty(value).trim();
}

function number_or_null(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function same_text(a: unknown, b: unknown): boolean {
  return trimmed(a).toLowerCase() === trimmed(b).toLowerCase();
}

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

export function server_display(address: unknown): string {
  const text = trimmed(address);
  if (text === "") return "";
  try {
    const url = new URL(HAS_SCHEME.test(text) ? text : `https://${text}`);
    // The parser leaves `port` empty for the scheme's own default; 443 is dropped for any scheme.
    return url.port !== "" && url.port !== "443" ? `${url.hostname}:${url.port}` : url.hostname;
  } catch {
    return text.replace(/^[a-z]+:\/\//i, "").replace(/[/?#].*$/, "");
  }
}

export type AccountRowId = "user" | "org" | "group" | "email" | "server";

export interface AccountRow {
  id: AccountRowId;
  labelKey: string;
  value: string;
  title: string;
  lines?: string[];
}

export function account_rows(
  account: AccountView | null | undefined,
  email: unknown,
  server: unknown,
  several_groups: (first: string, count: number) => string,
  group_text: (group: GroupView & { name: string }) => string = (group) => group.name,
): AccountRow[] {
  const acc: AccountView = account !== null && typeof account === "object" ? account : {};
  const rows: AccountRow[] = [];
  const add = (id: AccountRowId, value: string, title = value, lines?: string[]) => {
    const row: AccountRow = { id, labelKey: `account.${id}`, value, title };
    if (lines) row.lines = lines;
    rows.push(row);
  };
  const shown_email = trimmed(acc.email) || trimmed(email);
  const display_name = trimmed(acc.display_name);
  if (display_name !== "" && !same_text(display_name, shown_email)) add("user", display_name);
  const organization = trimmed(acc.organization);
  if (organization !== "") add("org", organization);
  const groups = Array.isArray(acc.groups) ? acc.groups : [];
  const texts = groups
    .filter((group): group is GroupView => group !== null && typeof group === "object" && trimmed(group.name) !== "")
    .map((group) => group_text({ ...group, name: trimmed(group.name) }));
  if (texts.length === 1) add("group", texts[0], texts[0], texts);
  else if (texts.length > 1) add("group", several_groups(texts[0], texts.length - 1), texts.join(", "), texts);
  if (shown_email !== "") add("email", shown_email);
  const server_text = trimmed(server);
  const host = server_display(server_text);
  if (host !== "") add("server", host, server_text);
  return rows;
}

export interface QuotaText {
  key: "quota.of" | "quota.of_organization" | "quota.unlimited" | "quota.not_configured";
  params: { used: string; total: string };
  share: number | null;
}

function quota_object(quota: unknown): QuotaView {
  return quota !== null && typeof quota === "object" ? (quota as QuotaView) : {};
}

export function quota_text(quota: QuotaView | null | undefined, language: Language): QuotaText {
  const q = quota_object(quota);
  const used = format_size(q.used, 2, language) || "0 B";
  if (q.configured === false) return { key: "quota.not_configured", params: { used, total: "" }, share: null };
  const total_bytes = number_or_null(q.total);
  if (q.unlimited === true || total_bytes === null) {
    return { key: "quota.unlimited", params: { used, total: "" }, share: null };
  }
  const used_bytes = number_or_null(q.used) ?? 0;
  const share = total_bytes > 0 ? Math.max(0, Math.min(1, used_bytes / total_bytes)) : null;
  return {
    key: q.scope === "organization" ? "quota.of_organization" : "quota.of",
    params: { used, total: format_size(total_bytes, 0, language) },
    share,
  };
}

export function quota_line(quota: QuotaView | null | undefined, language: Language): string {
  const { key, params } = quota_text(quota, language);
  return translate(key, params, language);
}

export interface QuotaDetails {
  files: string;
  versions: string;
  trash: string;
}

export function quota_details(quota: QuotaView | null | undefined, language: Language): QuotaDetails | null {
  const q = quota_object(quota);
  const files = number_or_null(q.files);
  const versions = number_or_null(q.versions);
  const trash = number_or_null(q.trash);
  if (files === null && versions === null && trash === null) return null;
  return {
    files: format_size(files ?? number_or_null(q.used) ?? 0, 2, language),
    versions: format_size(versions ?? 0, 2, language),
    trash: format_size(trash ?? 0, 2, language),
  };
}

const NAMED_ROLES = new Set(["admin", "editor", "contributor"]);

export function role_text(role: unknown, role_label: unknown, language: Language = current_language()): string {
  if (typeof role === "string" && NAMED_ROLES.has(role)) return translate(`role.${role}`, {}, language);
  const label = trimmed(role_label);
  return label !== "" ? label : translate("role.member", {}, language);
}
