import { useCallback, useEffect, useState } from "react";
import { commands } from "../bridge/bridge";
import type { KeychainStatusView } from "../bridge/views";
import { translate } from "../texts/translate";

export const KEYCHAIN_POLL_MS = 10_000;

type Action = "unlock" | "retry";

// The keyring states the catalogue has a sentence for; any other state that is not "ok" reads as
// no keyring at all.
const KEYRING_PROBLEMS = ["no_service", "no_collection", "locked"];

function keyring_problem(status: KeychainStatusView | null): string | null {
  if (status === null || status.state === "ok" || status.state === undefined) return null;
  return KEYRING_PROBLEMS.includes(String(status.state)) ? String(status.state) : "no_service";
}

// Whether the notice shows for a credential-store report: in the sign-in places when the stored
// sign-in cannot be read or no keyring would keep a new one (the user learns it before signing
// in, not after), on the status page also while the sign-in is kept in memory only.
export function keychain_notice_shown(
  where: "app" | "login",
  unreadable: boolean,
  status: KeychainStatusView | null,
): boolean {
  if (status === null) return false;
  if (where === "login" && keyring_problem(status) !== null) return true;
  return unreadable || (where === "app" && status.saved === false);
}

function main_text_key(where: "app" | "login", unreadable: boolean, status: KeychainStatusView | null): string {
  if (unreadable) return "keychain.unreadable";
  const problem = where === "login" ? keyring_problem(status) : null;
  return problem !== null ? `keychain.${problem}` : "keychain.not_saved";
}

export function KeychainNotice({ where, unreadable = false }: { where: "app" | "login"; unreadable?: boolean }) {
  const [status, setStatus] = useState<KeychainStatusView | null>(null);
  const [underWay, setUnderWay] = useState<Action | null>(null);
  const [failed, setFailed] = useState(false);

  // A failed read keeps what was shown.
  const read = useCallback(() => {
    commands.keychainStatus().then(
      (answer) => {
        if (answer !== null && typeof answer === "object") setStatus(answer);
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    read();
    const timer = window.setInterval(read, KEYCHAIN_POLL_MS);
    return () => window.clearInterval(timer);
  }, [read]);

  const act = (action: Action) => {
    if (underWay !== null) return;
    setUnderWay(action);
    setFailed(false);
    commands
      .keychainFix(action)
      .then(
        (outcome) => outcome === "failed",
        () => true,
      )
      .then((didFail) => {
        setFailed(didFail);
        setUnderWay(null);
        read();
      });
  };

  if (!keychain_notice_shown(where, unreadable, status)) return null;
  return (
    <div className="notice info keychain-notice" role="status">
      <div className="stack">
        <span>{translate(main_text_key(where, unreadable, status))}</span>
        {underWay === "unlock" && <span className="small">{translate("keychain.waiting")}</span>}
        {failed && <span>{translate("keychain.outcome.failed")}</span>}
        <div className="actions start">
          {unreadable && (
            <button type="button" className="primary" disabled={underWay !== null} onClick={() => act("unlock")}>
              {translate("keychain.unlock")}
            </button>
          )}
          <button type="button" disabled={underWay !== null} onClick={() => act("retry")}>
            {translate("common.retry")}
          </button>
        </div>
      </div>
    </div>
  );
}
