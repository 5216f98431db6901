// What the frame's blocks read from a status: the quota to show, whether uploads wait for room,
// the sidebar's account rows and whether the share-link review is due.
import type { AccountView, AppInfoView, QuotaView, StatusView } from "../bridge/views";
import { account_rows, role_text, type AccountRow } from "../texts/account";
import { current_language, translate } from "../texts/translate";

export function status_quota(status: StatusView | null | undefined): QuotaView | null {
  if (status === null || typeof status !== "object") return null;
  const quota = status.account?.quota;
  if (quota !== null && quota !== undefined && typeof quota === "object") return quota;
  if (status.quota_used === null || status.quota_used === undefined) return null;
  return { used: status.quota_used, total: status.quota_total };
}

const ROOM_REASONS = new Set(["quota_full", "storage_full", "space_not_configured"]);

function waits_for_room(state: unknown): boolean {
  if (state === null || typeof state !== "object") return false;
  const s = state as { state?: unknown; reason?: unknown };
  return s.state === "paused" && typeof s.reason === "string" && ROOM_REASONS.has(s.reason);
}

export function uploads_waiting(status: StatusView | null | undefined): boolean {
  if (status === null || typeof status !== "object") return false;
  if (waits_for_room(status.state)) return true;
  return Array.isArray(status.perimeters) && status.perimeters.some((member) => waits_for_room(member?.state));
}

export function sidebar_account_rows(
  info: AppInfoView | null | undefined,
  account: AccountView | null | undefined,
): AccountRow[] {
  const language = current_language();
  return account_rows(
    account,
    info?.email,
    info?.server_url,
    (first, count) => translate("account.more_groups", { first, count }, language),
    (group) => {
      const role = role_text(group.role, group.role_label, language);
      return translate("account.group_role", { name: group.name, role }, language);
    },
  );
}

export const SHARE_REVIEW_INTERVAL_MS = 86_400_000;

export function share_review_due(old_links: unknown, dismissed_ms: unknown, now: number = Date.now()): boolean {
  const count = typeof old_links === "number" && Number.isFinite(old_links) ? old_links : 0;
  if (count <= 0) return false;
  if (typeof dismissed_ms !== "number" || !Number.isFinite(dismissed_ms)) return true;
  return now - dismissed_ms >= SHARE_REVIEW_INTERVAL_MS;
}
