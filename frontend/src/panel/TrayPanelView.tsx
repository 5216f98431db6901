// The tray panel: a glance at the synchronisation and a few quick actions. Everything it shows is
// reloaded from the native side when it mounts, on events and whenever its window gains the focus.
import { useEffect, useState, useSyncExternalStore } from "react";
import { commands } from "../bridge/bridge";
import { AppSymbol } from "../frame/AppSymbol";
import { Icon } from "../frame/Icon";
import { PleskBackupPrompt } from "../frame/PleskBackupPrompt";
import { ShareReviewNotice } from "../frame/ShareReviewNotice";
import { StatusIcon } from "../frame/StatusIcon";
import { WebLinksBar } from "../frame/WebLinksBar";
import { share_review_due, uploads_waiting } from "../frame/status";
import { head_look, panel_rows, service_error, status_view } from "../status/status";
import { translate } from "../texts/translate";
import { PanelStore, panel_status_line } from "./panel";

const ignore = (sent: Promise<unknown>) => void sent.catch(() => undefined);

export function TrayPanelView() {
  const [store] = useState(() => new PanelStore());
  useEffect(() => store.mount(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  const status = status_view(state.status);
  const error = service_error(state.status);
  const look = head_look(status, error);
  const paused = status?.paused === true;
  const capabilities = status?.capabilities;
  const old_links = typeof capabilities?.old_links === "number" ? capabilities.old_links : 0;
  const links = Array.isArray(capabilities?.web_links) ? capabilities.web_links : [];
  const review_link = links.find((link) => link?.kind === "shared_by_me") ?? null;
  const rows = panel_rows(state.activity);
  const line = panel_status_line(status, error, state.pending_transfers);
  const head = translate(paused ? "panel.resume" : "panel.pause");
  const retry = translate("status.retry_uploads");
  const screen = line.screen;
  return (
    <div className="panel">
      <div className="head">
        <AppSymbol small />
        <strong className="grow">{translate("app.name")}</strong>
        <button
          type="button"
          className="icon"
          title={head}
          aria-label={head}
          disabled={status === null}
          onClick={() => ignore(commands.send({ command: paused ? "resume" : "pause" }))}
        >
          <Icon name={paused ? "play" : "pause"} size={20} />
        </button>
      </div>
      <div className="grow panel-activity">
        {rows.length === 0 ? (
          <p className="small muted">{translate("panel.no_activity")}</p>
        ) : (
          <ul className="list">
            {rows.map((row, index) => (
              <li key={index}>
                <button
                  type="button"
                  className="activity-row"
                  disabled={row.path === null}
                  title={row.path !== null ? translate("panel.reveal") : row.text}
                  onClick={() => {
                    if (row.path !== null) ignore(commands.revealPath(row.path));
                  }}
                >
                  <span className="time">{row.time}</span>
                  <span className="ellipsis">{row.text}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {status?.plesk_backup?.ask_continue === true && <PleskBackupPrompt compact />}
      {share_review_due(old_links, state.dismissed_at) && (
        <ShareReviewNotice oldLinks={old_links} link={review_link} onClose={store.dismiss_share_review} />
      )}
      <WebLinksBar links={capabilities?.web_links} counts={capabilities?.module_counts} compact />
      <div className="buttons">
        <button type="button" onClick={() => ignore(commands.openFolder())}>
          <Icon name="folder" />
          {translate("panel.open_folder")}
        </button>
        <button type="button" onClick={() => ignore(commands.openWeb())}>
          <Icon name="globe" />
          {translate("panel.open_site")}
        </button>
        <button type="button" onClick={() => ignore(commands.openSettings())}>
          <Icon name="gear" />
          {translate("tray.settings")}
        </button>
      </div>
      <div className="panel-status">
        <StatusIcon look={look} size={22} />
        {screen !== null ? (
          <button type="button" className="link grow" onClick={() => ignore(commands.openProtectionDialog(screen))}>
            {line.text}
          </button>
        ) : (
          <span className="grow ellipsis">{line.text}</span>
        )}
        {uploads_waiting(status) && !paused && (
          <button type="button" className="icon" title={retry} aria-label={retry} onClick={() => ignore(commands.send({ command: "retry_uploads" }))}>
            <Icon name="sync" size={18} />
          </button>
        )}
      </div>
    </div>
  );
}
