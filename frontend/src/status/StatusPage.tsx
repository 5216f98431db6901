// The main window's home screen. It reads nothing itself but the clock: AppRoot re-reads the
// status on events and polls, and the clock is read again each second only while a retry time
// is set, so the countdown stays live without a timer running for nothing.
import { useEffect, useState } from "react";
import { commands } from "../bridge/bridge";
import type { ActivityEntry, AppInfoView, StatusReply } from "../bridge/views";
import { ErrorNotice } from "../frame/ErrorNotice";
import { Icon } from "../frame/Icon";
import { KeychainNotice } from "../frame/KeychainNotice";
import { PathText } from "../frame/PathText";
import { PleskBackupPrompt } from "../frame/PleskBackupPrompt";
import { ProgressBar } from "../frame/ProgressBar";
import { QuotaLine } from "../frame/QuotaLine";
import { StatusIcon } from "../frame/StatusIcon";
import { status_quota, uploads_waiting } from "../frame/status";
import { format_bytes } from "../texts/format";
import { state_text } from "../texts/messages";
import { translate, translate_count } from "../texts/translate";
import { AttentionList } from "./AttentionList";
import {
  activity_rows,
  head_look,
  perimeter_name,
  service_error,
  status_look,
  status_subtitle,
  status_title,
  status_view,
  type ProgressView,
} from "./status";

export const COUNTDOWN_TICK_MS = 1_000;

export interface StatusPageProps {
  info: AppInfoView | null | undefined;
  status: StatusReply | null | undefined;
  progress: ProgressView | null | undefined;
  activity: ActivityEntry[];
  attention: ActivityEntry[];
  updateVersion: string | null;
  onReviewUploadGuard: () => void;
  onReviewMassChanges: () => void;
  onAbout: () => void;
}

const ignore = (sent: Promise<unknown>) => void sent.catch(() => undefined);
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function useRetryClock(due: unknown): number {
  const [now, setNow] = useState(() => Date.now());
  const live = typeof due === "number";
  useEffect(() => {
    if (!live) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), COUNTDOWN_TICK_MS);
    return () => window.clearInterval(timer);
  }, [live, due]);
  return now;
}

export function StatusPage(props: StatusPageProps) {
  const status = status_view(props.status);
  const error = service_error(props.status);
  const progress = props.progress ?? null;
  const now = useRetryClock(status?.next_retry_at_ms);
  const look = head_look(status, error);
  const state = status?.state;
  const paused = status?.paused === true;
  const syncing = state?.state === "syncing";
  const total = count(progress?.bytes_total);
  const perimeters = Array.isArray(status?.perimeters) ? status.perimeters : [];
  const plesk = status?.plesk_backup;
  const no_space = plesk?.available === true && plesk.selected === true ? plesk.no_space : null;
  const quota = status_quota(status);
  const rows = activity_rows(props.activity);
  const keychain_unreadable = state?.state === "keychain_unavailable" || (status === null && error?.kind === "keychain_unavailable");
  return (
    <section className="page">
      <h1 className="page-title">{translate("nav.status")}</h1>
      <div className="card status-card stack">
        <div className="head">
          <StatusIcon look={look} size={52} />
          <div className="stack grow">
            <div className="status-title">{status_title(status, error)}</div>
            <div className="muted">{status_subtitle(status, error, progress, now)}</div>
          </div>
          {uploads_waiting(status) && !paused && (
            <button type="button" className="primary" onClick={() => ignore(commands.send({ command: "retry_uploads" }))}>
              <Icon name="sync" />
              {translate("status.retry_uploads")}
            </button>
          )}
          <button
            type="button"
            className={paused ? "primary" : undefined}
            disabled={status === null}
            onClick={() => ignore(commands.send({ command: paused ? "resume" : "pause" }))}
          >
            <Icon name={paused ? "play" : "pause"} />
            {translate(paused ? "status.resume" : "status.pause")}
          </button>
        </div>
        {syncing && total > 0 && (
          <>
            <ProgressBar share={count(progress?.bytes_done) / total} />
            <div className="small muted">
              {translate("status.progress", { done: format_bytes(count(progress?.bytes_done)), total: format_bytes(total) })}
            </div>
          </>
        )}
        {error !== null && (
          <ErrorNotice error={error}>
            <button type="button" onClick={() => ignore(commands.restartService())}>
              {translate("common.retry")}
            </button>
          </ErrorNotice>
        )}
      </div>
      <KeychainNotice where="app" unreadable={keychain_unreadable} />
      {status?.local_watch_limited === true && (
        <div className="notice info watch-limited" role="status">
          <div className="stack">
            <span>{translate("status.watch_limited")}</span>
            <code className="command">{translate("status.watch_limited_command")}</code>
            <span className="small muted">{translate("status.watch_limited_after")}</span>
          </div>
        </div>
      )}
      {status?.upload_guard && (
        <div className="notice info" role="status">
          <span>{translate("status.upload_guard")}</span>
          <button type="button" className="primary" onClick={props.onReviewUploadGuard}>
            {translate("status.review")}
          </button>
        </div>
      )}
      {count(status?.pending_mass_changes) > 0 && (
        <div className="notice info" role="status">
          <span>
            {count(status?.pending_deletes) > 0
              ? translate_count("status.deletes_pending", count(status?.pending_deletes))
              : translate("status.mass_pending")}
          </span>
          <button type="button" className="primary" onClick={props.onReviewMassChanges}>
            {translate("status.review")}
          </button>
        </div>
      )}
      {plesk?.ask_continue === true && <PleskBackupPrompt />}
      {no_space && (
        <div className="notice info" role="status">
          <span>
            {translate("status.plesk_backup_no_space", {
              required: format_bytes(count(no_space.required)),
              available: format_bytes(count(no_space.available)),
            })}
          </span>
        </div>
      )}
      {props.updateVersion !== null && (
        <div className="notice info" role="status">
          <span>{translate("status.update_available", { version: props.updateVersion })}</span>
          <button type="button" onClick={props.onAbout}>
            {translate("status.update_details")}
          </button>
        </div>
      )}
      <div className="cards-2">
        <section className="card stack" aria-labelledby="folder-title">
          <h2 id="folder-title">{translate("status.folder_title")}</h2>
          <div className="path muted">
            <PathText path={props.info?.local_root ?? ""} />
          </div>
          <div className="actions start">
            <button type="button" onClick={() => ignore(commands.openFolder())}>
              <Icon name="folder" />
              {translate("status.open_folder")}
            </button>
            <button type="button" onClick={() => ignore(commands.openWeb())}>
              <Icon name="globe" />
              {translate("status.open_web")}
            </button>
          </div>
        </section>
        <section className="card stack" aria-labelledby="quota-title">
          <h2 id="quota-title">{translate("status.quota_title")}</h2>
          {quota !== null ? <QuotaLine quota={quota} /> : <p className="muted">{translate("status.quota_unknown")}</p>}
        </section>
      </div>
      {perimeters.length > 1 && (
        <section className="card" aria-labelledby="perimeters-title">
          <h2 id="perimeters-title">{translate("status.perimeters_title")}</h2>
          <ul className="list">
            {perimeters.map((member, index) => {
              const name = perimeter_name(member);
              const folder = typeof member?.folder === "string" && member.folder !== name ? member.folder : null;
              return (
                <li key={index} className="row">
                  <StatusIcon look={status_look(member?.state, null)} size={22} />
                  <div className="stack grow">
                    <span>{name}</span>
                    {folder !== null && <span className="small muted ellipsis">{folder}</span>}
                  </div>
                  <span className="small">{state_text(member?.state)}</span>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {Array.isArray(props.attention) && props.attention.length > 0 && <AttentionList attention={props.attention} />}
      <section className="card" aria-labelledby="activity-title">
        <h2 id="activity-title">{translate("status.activity_title")}</h2>
        {rows.length === 0 ? (
          <p className="muted">{translate("status.no_activity")}</p>
        ) : (
          <ul className="list">
            {rows.map((row, index) => (
              <li key={index} className="row">
                <span className="time">{row.time}</span>
                <span className="grow">{row.text}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </section>
  );
}
