// Whether the synchronisation is blocked on something only the user can do, and on what: a start
// error of a few known kinds and codes first, then a stopped engine state. Any other start error
// (the network, the keychain) is passing and decides nothing.
import type { StatusReply } from "../bridge/views";
import { state_text, stop_reason } from "../texts/messages";

export interface Blocking {
  reason: string;
  minVersion: string | null;
  newUrl: string | null;
  legalUrl: string | null;
  stateText: string | null;
  atStart: boolean;
}

type Json = Record<string, unknown>;

function object_of(value: unknown): Json | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;
}

function text_or_null(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

const SERVER_CODES: Record<string, string> = {
  device_revoked: "device_revoked",
  not_enabled: "not_enabled",
  two_factor_setup_required: "two_factor_setup_required",
  email_not_verified: "email_not_verified",
  feature_disabled: "sync_unavailable",
  two_factor_reauth_required: "two_factor_reauth_required",
  organization_suspended: "organization_suspended",
  ip_not_allowed: "ip_not_allowed",
  legal_acceptance_required: "legal_acceptance_required",
};

const blocked = (reason: string, fields: Partial<Blocking> = {}): Blocking => ({
  reason,
  minVersion: null,
  newUrl: null,
  legalUrl: null,
  stateText: null,
  atStart: false,
  ...fields,
});

function from_error(error: Json): Blocking | null {
  switch (error.kind) {
    case "login_required":
      return blocked("login_required");
    case "client_too_old":
      return blocked("client_too_old", { minVersion: text_or_null(error.min_version) });
    case "archive_moved":
      return blocked("archive_moved", { newUrl: text_or_null(error.new_url) });
    case "local_folder":
      return blocked("local_root_unavailable");
    case "server": {
      const code = typeof error.code === "string" && Object.hasOwn(SERVER_CODES, error.code) ? error.code : null;
      if (code === null) return null;
      if (code === "legal_acceptance_required") {
        return blocked("legal_acceptance_required", { legalUrl: text_or_null(error.url), atStart: true });
      }
      return blocked(SERVER_CODES[code]);
    }
    default:
      return null;
  }
}

export function blocking_reason(reply: StatusReply | null | undefined): Blocking | null {
  const r = object_of(reply);
  if (r === null) return null;
  const error = object_of(r.error);
  const from_start = error !== null ? from_error(error) : null;
  if (from_start !== null) return from_start;
  const state = object_of(object_of(r.status)?.state);
  if (state === null || state.state !== "stopped") return null;
  const reason = stop_reason(state);
  if (reason === null) return null;
  const data = object_of(state.reason) ?? {};
  const member = (name: string, field: string) => text_or_null(object_of(data[name])?.[field]);
  return blocked(reason, {
    minVersion: member("client_too_old", "min_version"),
    newUrl: member("archive_moved", "new_url"),
    legalUrl: member("legal_acceptance_required", "url"),
    stateText: reason === "server_error" ? state_text(state) : null,
  });
}
