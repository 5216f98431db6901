import { useState } from "react";
import { commands } from "../bridge/bridge";
import { translate } from "../texts/translate";

// After an answer the buttons stay disabled: the screen drops the prompt once the status no
// longer asks, and a second answer in between would only repeat the first.
export function PleskBackupPrompt({ compact = false }: { compact?: boolean }) {
  const [busy, setBusy] = useState(false);
  const choose = (keep: boolean) => {
    if (busy) return;
    setBusy(true);
    commands.pleskBackupChoice(keep).catch(() => setBusy(false));
  };
  return (
    <div className={compact ? "notice info stack small" : "notice info stack"} role="status">
      <span>{translate("status.plesk_backup_choice")}</span>
      <div className="actions start">
        <button type="button" className="primary" disabled={busy} onClick={() => choose(true)}>
          {translate("status.plesk_backup_keep")}
        </button>
        <button type="button" disabled={busy} onClick={() => choose(false)}>
          {translate("status.plesk_backup_stop")}
        </button>
      </div>
    </div>
  );
}
