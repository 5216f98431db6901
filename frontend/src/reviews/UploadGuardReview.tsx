// The upload pause: why it fired, some of the files, the way to the archive's restore page, and
// the choice between resuming and staying paused.
import { useEffect, useRef, useState } from "react";
import { commands } from "../bridge/bridge";
import type { CapabilitiesView, UploadGuardView } from "../bridge/views";
import { translate } from "../texts/translate";
import { PathList, ReviewHeading } from "./parts";
import { guard_paths, restore_row, upload_guard_text } from "./review";

export interface UploadGuardReviewProps {
  guard: UploadGuardView;
  capabilities: CapabilitiesView | null | undefined;
  onClose: () => void;
}

export function UploadGuardReview({ guard, capabilities, onClose }: UploadGuardReviewProps) {
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  // Whatever the answer, the status reloaded afterwards tells whether uploads are still paused.
  const resume = () => {
    setBusy(true);
    void commands
      .send({ command: "resolve_upload_guard", resume: true })
      .catch(() => {})
      .then(() => {
        if (!alive.current) return;
        setBusy(false);
        onClose();
      });
  };
  const list = guard_paths(guard);
  const row = restore_row(guard, capabilities);
  return (
    <section className="page stack">
      <ReviewHeading title={translate("upload_guard.title")} onBack={onClose} />
      <div className="notice">{upload_guard_text(guard)}</div>
      {guard.reported === true && (
        <p className="muted small">
          {translate(capabilities?.kind === "personal" ? "upload_guard.reported_personal" : "upload_guard.reported")}
        </p>
      )}
      {row !== null && (
        <div className="row">
          <span className="small">{translate(row === "dated" ? "upload_guard.restore_hint_dated" : "upload_guard.restore_hint")}</span>
          <button type="button" onClick={() => void commands.openRestorePoint().catch(() => {})}>
            {translate(row === "dated" ? "upload_guard.open_restore" : "upload_guard.open_site")}
          </button>
        </div>
      )}
      <div className="card">
        <PathList paths={list.shown} others={list.others} />
      </div>
      <div className="actions spread">
        <button type="button" className="primary" disabled={busy} onClick={onClose}>
          {translate("upload_guard.keep_paused")}
        </button>
        <button type="button" disabled={busy} onClick={resume}>
          {translate("upload_guard.resume")}
        </button>
      </div>
    </section>
  );
}
