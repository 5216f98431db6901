// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { StatusReply } from "../bridge/views";
import { translate } from "../texts/translate";
import { blocking_reason, type Blocking } from "./blocking";

const none = { minVersion: null, newUrl: null, legalUrl: null, stateText: null, atStart: false };
const at_start = (error: Record<string, unknown>): StatusReply => ({ configured: true, status: null, error: error as never });
const stopped = (reason: unknown, error: Record<string, unknown> | null = null): StatusReply => ({
  configured: true,
  status: { state: { state: "stopped", reason } },
  error: error as never,
});

describe("blocking_reason", () => {
  const server = (code: string, extra = {}) => at_start({ kind: "server", code, ...extra });
  const cases: [string, StatusReply | null, Partial<Blocking> | null][] = [
    ["no reply", null, null],
    ["login required", at_start({ kind: "login_required" }), { reason: "login_required" }],
    ["too old with a version", at_start({ kind: "client_too_old", min_version: "2.0.0" }), { reason: "client_too_old", minVersion: "2.0.0" }],
    ["too old without a version", at_start({ kind: "client_too_old" }), { reason: "client_too_old" }],
    ["moved with an address", at_start({ kind: "archive_moved", new_url: "https://nuovo.example" }), { reason: "archive_moved", newUrl: "https://nuovo.example" }],
    ["moved with an empty address", at_start({ kind: "archive_moved", new_url: "" }), { reason: "archive_moved" }],
    ["local folder", at_start({ kind: "local_folder" }), { reason: "local_root_unavailable" }],
    ["device revoked", server("device_revoked"), { reason: "device_revoked" }],
    ["not enabled", server("not_enabled"), { reason: "not_enabled" }],
    ["two-factor setup", server("two_factor_setup_required"), { reason: "two_factor_setup_required" }],
    ["e-mail not verified", server("email_not_verified"), { reason: "email_not_verified" }],
    ["feature disabled", server("feature_disabled"), { reason: "sync_unavailable" }],
    ["two-factor again", server("two_factor_reauth_required"), { reason: "two_factor_reauth_required" }],
    ["organisation suspended", server("organization_suspended"), { reason: "organization_suspended" }],
    ["address not allowed", server("ip_not_allowed"), { reason: "ip_not_allowed" }],
    ["legal at start", server("legal_acceptance_required", { url: "https://a.example/t" }), { reason: "legal_acceptance_required", legalUrl: "https://a.example/t", atStart: true }],
    ["legal at start without address", server("legal_acceptance_required"), { reason: "legal_acceptance_required", atStart: true }],
    // Passing start errors decide nothing; the state decides.
    ["network error over a stopped state", stopped("device_revoked", { kind: "network" }), { reason: "device_revoked" }],
    ["unmapped server code", server("rate_limited"), null],
    ["keychain", at_start({ kind: "keychain_unavailable" }), null],
    ["idle", { configured: true, status: { state: { state: "idle" } } }, null],
    ["no state", { configured: true, status: {} }, null],
    ["stopped without a usable reason", stopped(null), null],
    ["stopped, text reason", stopped("device_wipe"), { reason: "device_wipe" }],
    ["stopped, legal while running", stopped({ legal_acceptance_required: { url: "https://a.example/t" } }), { reason: "legal_acceptance_required", legalUrl: "https://a.example/t" }],
    ["stopped, too old", stopped({ client_too_old: { min_version: "2.1" } }), { reason: "client_too_old", minVersion: "2.1" }],
    ["stopped, too old without data", stopped({ client_too_old: {} }), { reason: "client_too_old" }],
    ["stopped, moved", stopped({ archive_moved: { new_url: "https://n.example" } }), { reason: "archive_moved", newUrl: "https://n.example" }],
    ["stopped, moved without data", stopped({ archive_moved: null }), { reason: "archive_moved" }],
  ];
  it.each(cases)("%s", (_, reply, expected) => {
    expect(blocking_reason(reply)).toEqual(expected === null ? null : { ...none, ...expected });
  });

  it("gives a stopped server error the text of that error, in the current language", () => {
    const reason = { server_error: { code: "maintenance" } };
    const found = blocking_reason(stopped(reason));
    expect(found?.reason).toBe("server_error");
    expect(found?.stateText).toBe(
      translate("state.stopped.server_error_code", { error: translate("server_error.maintenance") }),
    );
    expect(found?.stateText).not.toBe(translate("state.stopped.server_error"));
  });
});
