// The held mass changes, one at a time: the user restores or carries out each, or leaves to
// decide later.
import { useEffect, useRef, useState } from "react";
import { commands } from "../bridge/bridge";
import type { MassChangeView } from "../bridge/views";
import { shared_delete_text } from "../texts/messages";
import { translate } from "../texts/translate";
import { PathList, ReviewHeading } from "./parts";
import { change_direction, change_kind, change_paths, dont_ask_applies, is_local_deletion, shared_folders } from "./review";

export interface MassChangeReviewProps {
  changes: MassChangeView[];
  accountKind: string | null | undefined;
  onBack: () => void;
  onResolved: () => void;
}

// Switches the deletion question off for the account, keeping the rest of the setting as stored.
async function stop_asking(): Promise<void> {
  const held = await commands.getProtection();
  const threshold = held?.delete_threshold;
  const exclusions = held?.exclusions;
  if (typeof threshold !== "number" || !Array.isArray(exclusions)) throw new Error("protection unreadable");
  await commands.setProtection(threshold, false, exclusions);
}

export function MassChangeReview({ changes, accountKind, onBack, onResolved }: MassChangeReviewProps) {
  const [position, setPosition] = useState(0);
  const [busy, setBusy] = useState(false);
  const [dontAsk, setDontAsk] = useState(false);
  const alive = useRef(true);
  const restore = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const index = Math.min(position, changes.length - 1);
  const change = changes[index];
  const deletion = change !== undefined && is_local_deletion(change);
  useEffect(() => {
    if (deletion) restore.current?.focus();
  }, [deletion, index]);
  if (change === undefined) return null;

  const applies = dont_ask_applies(change, accountKind);
  const decide = async (accept: boolean) => {
    setBusy(true);
    try {
      if (dontAsk && applies) await stop_asking();
      await commands.send({ command: "resolve_mass_change", id: change.id ?? "", accept });
      if (!alive.current) return;
      if (index + 1 < changes.length) setPosition(index + 1);
      else onResolved();
    } catch {
      // The page stays on this change; the user can decide again or leave.
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const kind = change_kind(change);
  const direction = change_direction(change);
  const list = change_paths(change);
  const shared = shared_folders(change);
  const space = typeof change.space === "string" && change.space !== "" ? change.space : null;
  const top = (
    <ReviewHeading title={translate(deletion ? "mass_delete.title" : `mass_change.title.${kind}`)} onBack={onBack}>
      {changes.length > 1 && (
        <span className="muted small">{translate("mass_change.position", { n: index + 1, total: changes.length })}</span>
      )}
    </ReviewHeading>
  );

  if (!deletion) {
    return (
      <section className="page stack">
        {top}
        <div className="notice">{translate(`event.mass_change_pending.${kind}.${direction}`, { count: list.total })}</div>
        {space !== null && <p className="muted small">{translate("mass_change.in_space", { space })}</p>}
        <div className="card">
          <h3>{translate("mass_change.items", { count: list.total })}</h3>
          <PathList paths={list.shown} />
        </div>
        <p className="muted small">{translate(`mass_change.reject_hint.${kind}.${direction}`)}</p>
        <div className="actions spread">
          <button type="button" disabled={busy} onClick={() => void decide(false)}>
            {translate("event.mass_change_pending.reject")}
          </button>
          <button type="button" className={kind === "delete" ? "danger solid" : "primary"} disabled={busy} onClick={() => void decide(true)}>
            {translate("event.mass_change_pending.confirm")}
          </button>
        </div>
      </section>
    );
  }

  return (
    <section className="page stack">
      {top}
      {shared.length > 0 && (
        <div className="notice">
          <span>{shared_delete_text(shared)}</span>
          {shared.length >= 2 && (
            <PathList paths={shared} />
          )}
        </div>
      )}
      <div className="notice">
        {translate(change.whole_folder === true ? "mass_delete.whole_folder" : "mass_delete.question", { count: list.total })}
      </div>
      {space !== null && <p className="muted small">{translate("mass_change.in_space", { space })}</p>}
      <div className="card">
        <PathList paths={list.shown} others={list.others} />
      </div>
      {applies && (
        <label className="check">
          <input type="checkbox" checked={dontAsk} onChange={(e) => setDontAsk(e.target.checked)} />
          <span>{translate("mass_delete.dont_ask")}</span>
        </label>
      )}
      <div className="actions spread">
        <button type="button" disabled={busy} onClick={onBack}>
          {translate("mass_delete.later")}
        </button>
        <div className="row">
          <button type="button" ref={restore} className="primary" disabled={busy} onClick={() => void decide(false)}>
            {translate("mass_delete.restore")}
          </button>
          <button type="button" className="danger" disabled={busy} onClick={() => void decide(true)}>
            {translate("mass_delete.delete_everywhere")}
          </button>
        </div>
      </div>
      <p className="muted small">{translate("mass_delete.consequences")}</p>
    </section>
  );
}
