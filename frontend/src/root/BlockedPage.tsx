// What stops the synchronisation and what the user can do about it. The retry of the legal case
// is remembered for as long as this page stays, so a user who pressed it and still sees the page
// learns that the archive still asks.
import { useState } from "react";
import { commands } from "../bridge/bridge";
import type { AppInfoView } from "../bridge/views";
import { KeychainNotice } from "../frame/KeychainNotice";
import { StatusIcon } from "../frame/StatusIcon";
import { translate } from "../texts/translate";

export interface BlockedPageProps {
  reason: string;
  minVersion: string | null;
  newUrl: string | null;
  legalUrl: string | null;
  stateText: string | null;
  info: AppInfoView | null | undefined;
  updateVersion: string | null;
  onRetry?: () => void;
  onInstallUpdate: () => void;
  onSettings: () => void;
  onSignIn: () => void;
  onSignInAt: (url: string) => void;
}

const FILES_KEPT = new Set([
  "device_revoked",
  "login_required",
  "not_enabled",
  "two_factor_setup_required",
  "email_not_verified",
  "server_error",
  "two_factor_reauth_required",
  "organization_suspended",
  "ip_not_allowed",
  "legal_acceptance_required",
  "sync_unavailable",
]);
const SIGN_IN_AGAIN = new Set(["device_revoked", "login_required", "two_factor_reauth_required"]);
const RESTART = new Set([
  "not_enabled",
  "two_factor_setup_required",
  "email_not_verified",
  "server_error",
  "sync_unavailable",
  "organization_suspended",
  "ip_not_allowed",
]);

// Fire and forget: a failure shows nothing, the status the page is drawn from tells what happened.
const ignore = (sent: Promise<unknown>) => void sent.catch(() => undefined);
const restart = () => ignore(commands.restartService());

export function BlockedPage(props: BlockedPageProps) {
  const { reason, minVersion, newUrl, legalUrl, stateText, info, updateVersion } = props;
  const [retried, setRetried] = useState(false);
  const legal = reason === "legal_acceptance_required";
  const buttons: { text: string; primary: boolean; action: () => void }[] = [];
  const add = (key: string, primary: boolean, action: () => void) => buttons.push({ text: translate(key), primary, action });
  if (SIGN_IN_AGAIN.has(reason)) add("blocked.sign_in_again", true, props.onSignIn);
  if (reason === "archive_moved" && newUrl !== null) add("blocked.archive_moved_sign_in", true, () => props.onSignInAt(newUrl));
  if (legal) {
    add("blocked.legal_open", true, () => ignore(commands.openLegalAcceptance(null, legalUrl ?? null)));
    add("blocked.legal_retry", false, () => {
      setRetried(true);
      if (props.onRetry) props.onRetry();
      else restart();
    });
  }
  if (reason === "two_factor_setup_required") add("blocked.open_account_settings", true, () => ignore(commands.openAccountSettings()));
  if (reason === "email_not_verified") add("blocked.confirm_email", true, () => ignore(commands.openWeb()));
  if (RESTART.has(reason)) {
    add("common.retry", reason !== "two_factor_setup_required" && reason !== "email_not_verified", restart);
  }
  if (reason === "client_too_old") {
    if (updateVersion !== null) add("main.update_install", true, props.onInstallUpdate);
    add("setup.download", updateVersion === null, () => ignore(commands.openDownloadPage()));
  }
  if (reason === "local_root_unavailable") {
    add("common.retry", true, restart);
    add("blocked.choose_folder", false, props.onSettings);
  }
  return (
    <section className="page">
      <h1 className="page-title">{translate("nav.status")}</h1>
      <div className="card stack">
        <div className="status-card">
          <div className="head">
            <StatusIcon look={legal ? "paused" : "error"} />
            <div className="stack grow">
              <div className="status-title">{translate(`blocked.${reason}`)}</div>
              <div className="muted">{stateText ?? translate(`state.stopped.${reason}`)}</div>
            </div>
          </div>
        </div>
        {reason === "client_too_old" && minVersion !== null && (
          <p>{translate("blocked.client_too_old_version", { min_version: minVersion, version: info?.version ?? "" })}</p>
        )}
        {reason === "archive_moved" && (
          <>
            {newUrl !== null ? (
              <>
                <p>{translate("blocked.archive_moved_text")}</p>
                <div className="path">{newUrl}</div>
              </>
            ) : (
              <p>{translate("blocked.archive_moved_unknown")}</p>
            )}
            <p className="small muted">{translate("blocked.archive_moved_note")}</p>
          </>
        )}
        {reason === "login_required" && <KeychainNotice where="login" />}
        {legal && <p>{translate("blocked.legal_note")}</p>}
        {legal && retried && (
          <p className="small muted" role="status">
            {translate("blocked.legal_still_required")}
          </p>
        )}
        {FILES_KEPT.has(reason) && <p>{translate("blocked.files_kept")}</p>}
        {buttons.length > 0 && (
          <div className="actions start">
            {buttons.map((button) => (
              <button key={button.text} type="button" className={button.primary ? "primary" : undefined} onClick={button.action}>
                {button.text}
              </button>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
