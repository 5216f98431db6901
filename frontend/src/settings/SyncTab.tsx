import { commands } from "../bridge/bridge";
import type { AppInfoView, StatusView } from "../bridge/views";
import { ErrorNotice } from "../frame/ErrorNotice";
import { Icon } from "../frame/Icon";
import { PathText } from "../frame/PathText";
import { ProtectionPane } from "../protection/ProtectionPane";
import { translate } from "../texts/translate";
import { PleskBackupCard } from "./PleskBackupCard";
import type { TabProps } from "./settings_store";
import { SharesCard } from "./SharesCard";
import { WorkspacesCard } from "./WorkspacesCard";

interface SyncTabProps extends TabProps {
  info: AppInfoView;
  status: StatusView | null | undefined;
}

export function SyncTab({ store, state, info, status }: SyncTabProps) {
  const kind = status?.account_kind;
  return (
    <>
      <section className="card" aria-labelledby="settings-folder-title">
        <h2 id="settings-folder-title">{translate("settings.folder_section")}</h2>
        <div className="path">
          <PathText path={typeof info.local_root === "string" ? info.local_root : ""} />
        </div>
        <p className="small muted">{translate("settings.folder_note")}</p>
        {state.folder_error && <ErrorNotice error={state.folder_error} />}
        <div className="actions start">
          <button type="button" onClick={() => void commands.openFolder().catch(() => undefined)}>
            <Icon name="folder" />
            {translate("status.open_folder")}
          </button>
          <button type="button" disabled={state.busy} onClick={() => void store.change_folder()}>
            {translate("settings.folder_change")}
          </button>
        </div>
      </section>
      <section className="card" id="settings-selective" aria-labelledby="settings-selective-title">
        <h2 id="settings-selective-title">{translate("settings.selective_section")}</h2>
        <p className="muted">{translate("settings.selective_intro")}</p>
        <div className="actions start">
          <button type="button" disabled={state.busy || !status} onClick={() => store.open_selection()}>
            {translate("settings.selective_button")}
          </button>
        </div>
      </section>
      <WorkspacesCard store={store} state={state} workspaces={status?.workspaces} />
      <SharesCard store={store} state={state} shares={status?.shares} />
      <PleskBackupCard store={store} state={state} backup={status?.plesk_backup} />
      <section className="card" id="settings-sync" aria-labelledby="settings-sync-title">
        <h2 id="settings-sync-title">{translate("settings.sync_section")}</h2>
        <ProtectionPane kind={typeof kind === "string" ? kind : "unknown"} />
      </section>
    </>
  );
}
