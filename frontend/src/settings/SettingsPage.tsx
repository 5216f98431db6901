// The settings section of the main window: a tab strip over six tabs and the dialogs they open.
// The state lives in one store per page instance; AppRoot makes a new instance when the app
// info's language changes, which drops unsaved input and returns to the general tab.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import type { AccountView, AppInfoView, StatusView } from "../bridge/views";
import { ConfirmDialog } from "../frame/ConfirmDialog";
import { ErrorNotice } from "../frame/ErrorNotice";
import { LogoutDialog } from "../frame/LogoutDialog";
import { SelectionDialog } from "../selection/SelectionDialog";
import { translate } from "../texts/translate";
import { AboutTab } from "./AboutTab";
import { AccountTab } from "./AccountTab";
import { GeneralTab } from "./GeneralTab";
import { NetworkTab } from "./NetworkTab";
import { NotificationsTab } from "./NotificationsTab";
import { SettingsStore, type SettingsState, type Tab, type Unselect } from "./settings_store";
import { SyncTab } from "./SyncTab";

export interface SettingsPageProps {
  info: AppInfoView;
  account: AccountView | null | undefined;
  status: StatusView | null | undefined;
  about: ReactNode;
  onLanguageChange: () => void;
  onChanged: () => void;
  onShowWelcome: () => void;
  onFolderChanged: () => void;
  onLoggedOut: () => void;
}

export const settings_tabs: readonly { tab: Tab; label: string }[] = [
  { tab: "general", label: "settings.tab_general" },
  { tab: "account", label: "settings.tab_account" },
  { tab: "sync", label: "settings.tab_sync" },
  { tab: "network", label: "settings.tab_network" },
  { tab: "notifications", label: "settings.tab_notifications" },
  { tab: "about", label: "settings.tab_about" },
];

export function SettingsPage(props: SettingsPageProps) {
  const { info, status } = props;
  const [store] = useState(
    () => new SettingsStore(info, { changed: props.onChanged, folder_changed: props.onFolderChanged }),
  );
  store.info = info;
  store.callbacks = { changed: props.onChanged, folder_changed: props.onFolderChanged };
  useEffect(() => store.mount(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  let body: ReactNode;
  switch (state.tab) {
    case "general":
      body = <GeneralTab store={store} state={state} onLanguageChange={props.onLanguageChange} />;
      break;
    case "account":
      body = <AccountTab store={store} state={state} info={info} account={props.account} status={status} />;
      break;
    case "sync":
      body = <SyncTab store={store} state={state} info={info} status={status} />;
      break;
    case "network":
      body = <NetworkTab store={store} state={state} info={info} />;
      break;
    case "notifications":
      body = <NotificationsTab store={store} state={state} />;
      break;
    case "about":
      body = <AboutTab store={store} state={state} about={props.about} onShowWelcome={props.onShowWelcome} />;
      break;
  }
  return (
    <section className="page">
      <h1 className="page-title">{translate("settings.title")}</h1>
      {state.error && <ErrorNotice error={state.error} />}
      <div className="tabs" role="tablist">
        {settings_tabs.map(({ tab, label }) => (
          <button
            key={tab}
            type="button"
            role="tab"
            id={`settings-tab-${tab}`}
            aria-selected={tab === state.tab}
            aria-controls="settings-tab-panel"
            onClick={() => store.select_tab(tab)}
          >
            {translate(label)}
          </button>
        ))}
      </div>
      <div className="stack" role="tabpanel" id="settings-tab-panel" aria-labelledby={`settings-tab-${state.tab}`}>
        {body}
      </div>
      <SettingsDialogs store={store} state={state} status={status} onLoggedOut={props.onLoggedOut} />
    </section>
  );
}

function SettingsDialogs({
  store,
  state,
  status,
  onLoggedOut,
}: {
  store: SettingsStore;
  state: SettingsState;
  status: StatusView | null | undefined;
  onLoggedOut: () => void;
}) {
  return (
    <>
      {state.folder_confirm !== null && (
        <ConfirmDialog
          title={translate("settings.folder_change_title")}
          text={translate("settings.folder_change_text", { path: state.folder_confirm })}
          confirm={translate("settings.folder_change_confirm")}
          onConfirm={() => void store.confirm_folder_change()}
          onCancel={() => store.cancel_folder_change()}
        />
      )}
      {state.unknown_owner !== null && (
        <ConfirmDialog
          title={translate("setup.folder_unknown_owner_title")}
          text={translate("setup.folder_unknown_owner_text", { path: state.unknown_owner })}
          confirm={translate("setup.folder_unknown_owner_confirm")}
          cancel={translate("setup.folder_choose_other")}
          danger
          onConfirm={() => void store.confirm_unknown_owner()}
          onCancel={() => store.cancel_unknown_owner()}
        />
      )}
      {state.unselect !== null && (
        <ConfirmDialog
          {...unselect_texts(state.unselect, status)}
          onConfirm={() => store.confirm_unselect()}
          onCancel={() => store.cancel_unselect()}
        />
      )}
      {state.selection_open && <SelectionDialog onClose={() => store.close_selection()} />}
      {state.logout_open && (
        <LogoutDialog
          onCancel={() => store.close_logout()}
          onLoggedOut={() => {
            store.close_logout();
            onLoggedOut();
          }}
        />
      )}
    </>
  );
}

function unselect_texts(pending: Unselect, status: StatusView | null | undefined) {
  switch (pending.kind) {
    case "workspace": {
      const archive = status?.workspaces?.archive_name;
      return {
        title: translate("settings.workspace_unselect_title", { name: pending.name }),
        text: translate("settings.workspace_unselect_text", {
          name: pending.name,
          archive: typeof archive === "string" ? archive : "",
        }),
        confirm: translate("settings.workspace_unselect_confirm"),
      };
    }
    case "share":
      return {
        title: translate("settings.share_unselect_title", { name: pending.name }),
        text: translate("settings.share_unselect_text", { name: pending.name }),
        confirm: translate("settings.share_unselect_confirm"),
      };
    case "plesk_backup":
      return {
        title: translate("settings.plesk_backup_unselect_title"),
        text: translate("settings.plesk_backup_unselect_text"),
        confirm: translate("settings.plesk_backup_unselect_confirm"),
      };
  }
}
