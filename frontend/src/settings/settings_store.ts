// The settings page's state and the reactions of its controls, kept apart from the drawing so
// they run without a renderer. One store per page instance: the controls start from the app info
// the page was created with and keep what the user chose for the page's life; the live fields
// (the saved proxy settings, the synced folder) are read from the latest app info, which the
// page hands over at every render. After unmount nothing is stored.
//
// The proxy password lives only in this state, from typing until a successful Apply empties
// it; nothing here logs.
import { as_service_error, commands } from "../bridge/bridge";
import type { AppInfoView, ServiceErrorView } from "../bridge/views";
import { apply_theme } from "../theme";
import { WindowStore } from "../window_store";
import {
  DEFAULT_LIMIT_KBPS,
  manual_proxy,
  proxy_changed,
  snooze_end,
  start_values,
  typed_limit,
  type ControlValues,
  type Direction,
  type NotifyKind,
  type ProxyMode,
  type SnoozeChoice,
  type Theme,
} from "./settings";

export type Tab = "general" | "account" | "sync" | "network" | "notifications" | "about";

export type ConnectionTest = { state: "idle" } | { state: "running" } | { state: "ok" } | { state: "failed"; error: ServiceErrorView };

// A space whose un-selection waits for the user's confirmation.
export type Unselect =
  | { kind: "workspace"; id: string; name: string }
  | { kind: "share"; id: string; name: string }
  | { kind: "plesk_backup" };

export interface SettingsState extends ControlValues {
  tab: Tab;
  proxy_saved: boolean;
  test: ConnectionTest;
  log_saved: boolean;
  error: ServiceErrorView | null;
  folder_error: ServiceErrorView | null;
  busy: boolean;
  folder_confirm: string | null;
  unknown_owner: string | null;
  selection_open: boolean;
  unselect: Unselect | null;
  logout_open: boolean;
  // The user's last choice per space, shown instead of what the status says until the page ends.
  workspace_choice: ReadonlyMap<string, boolean>;
  share_choice: ReadonlyMap<string, boolean>;
  plesk_choice: boolean | null;
}

export function initial_settings_state(info: AppInfoView): SettingsState {
  return {
    ...start_values(info),
    tab: "general",
    proxy_saved: false,
    test: { state: "idle" },
    log_saved: false,
    error: null,
    folder_error: null,
    busy: false,
    folder_confirm: null,
    unknown_owner: null,
    selection_open: false,
    unselect: null,
    logout_open: false,
    workspace_choice: new Map(),
    share_choice: new Map(),
    plesk_choice: null,
  };
}

export interface SettingsCallbacks {
  // Reload the app info.
  changed: () => void;
  folder_changed: () => void;
}

const ignore = () => undefined;

export type ProxyField = "proxy_host" | "proxy_port" | "proxy_user" | "proxy_password";

export class SettingsStore extends WindowStore<SettingsState> {
  info: AppInfoView;
  callbacks: SettingsCallbacks;

  constructor(info: AppInfoView, callbacks: SettingsCallbacks, private readonly now: () => number = Date.now) {
    super(initial_settings_state(info));
    this.info = info;
    this.callbacks = callbacks;
  }

  mount(): () => void {
    this.live = true;
    return () => {
      this.live = false;
    };
  }

  private reload = (): void => {
    if (this.live) this.callbacks.changed();
  };

  select_tab(tab: Tab): void {
    this.set({ tab });
  }

  // General.

  set_autostart(enabled: boolean): void {
    this.set({ autostart: enabled });
    commands.setAutostart(enabled).then(
      (answer) => this.set({ autostart: answer === true }),
      () => this.set({ autostart: !enabled }),
    );
  }

  set_theme(theme: Theme): void {
    apply_theme(theme);
    this.set({ theme });
    commands.setTheme(theme).then(this.reload, ignore);
  }

  // Network: bandwidth.

  tick_limit(direction: Direction, on: boolean): void {
    this.set(direction === "up" ? { up: on ? DEFAULT_LIMIT_KBPS : 0 } : { down: on ? DEFAULT_LIMIT_KBPS : 0 });
    this.send_limits();
  }

  // A value that typing brings to 0 removes its field before it can lose the focus, so it is
  // sent at once, as unticking is; any other value waits for the field to be left.
  type_limit(direction: Direction, typed: string): void {
    const value = typed_limit(typed);
    this.set(direction === "up" ? { up: value } : { down: value });
    if (value === 0) this.send_limits();
  }

  leave_limit(): void {
    this.send_limits();
  }

  private send_limits(): void {
    commands.setBandwidth(this.state_.up, this.state_.down).then(this.reload, ignore);
  }

  // Network: proxy.

  choose_proxy_mode(mode: ProxyMode): void {
    this.set({ proxy_mode: mode, proxy_saved: false });
  }

  edit_proxy(field: ProxyField, value: string): void {
    this.set({ [field]: value, proxy_saved: false } as Partial<SettingsState>);
  }

  can_apply(): boolean {
    return !this.state_.busy && proxy_changed(this.state_, this.info);
  }

  apply_proxy(): Promise<void> {
    if (!this.can_apply()) return Promise.resolve();
    const mode = this.state_.proxy_mode;
    return this.run_busy(async () => {
      if (mode === "manual") {
        const { host, port, user, password } = manual_proxy(this.state_);
        await commands.setProxyManual(host, port, user, password);
        this.set({ proxy_password: "", proxy_saved: true });
      } else {
        await commands.setProxy(mode, null);
        this.set({ proxy_saved: true });
      }
      this.reload();
    });
  }

  // Always over the saved settings: the form is not sent.
  test_connection(): void {
    if (this.state_.test.state === "running") return;
    this.set({ test: { state: "running" } });
    commands.testConnection().then(
      () => this.set({ test: { state: "ok" } }),
      (error) => this.set({ test: { state: "failed", error: as_service_error(error) } }),
    );
  }

  // Notifications.

  set_notifications(enabled: boolean): void {
    this.set({ notifications: enabled });
    commands.setNotifications(enabled).then(this.reload, () => this.set({ notifications: !enabled }));
  }

  set_notify_kind(kind: NotifyKind, on: boolean): void {
    const notify = { ...this.state_.notify, [kind]: on };
    this.set({ notify });
    commands.setNotifyPrefs(notify.shares, notify.revoked, notify.conflicts, notify.errors).then(this.reload, ignore);
  }

  snooze(choice: SnoozeChoice): void {
    const until = snooze_end(choice, this.now());
    this.set({ snooze_until: until });
    commands.snoozeNotifications(until).then(this.reload, ignore);
  }

  // Sync: the synced folder.

  change_folder(): Promise<void> {
    return this.run_folder(async () => {
      const picked = await commands.pickFolder();
      if (typeof picked !== "string" || picked === "" || picked === this.info.local_root) return;
      const plain = await commands.checkChangeFolder(picked);
      this.set(plain === true ? { folder_confirm: picked } : { unknown_owner: picked });
    });
  }

  cancel_folder_change(): void {
    this.set({ folder_confirm: null });
  }

  confirm_folder_change(): Promise<void> {
    const path = this.state_.folder_confirm;
    if (path === null) return Promise.resolve();
    this.set({ folder_confirm: null });
    return this.run_folder(
      async () => {
        await commands.changeFolder(path, false);
        this.callbacks.folder_changed();
      },
      (error) => (error.kind === "folder_unknown_owner" ? { unknown_owner: path } : { folder_error: error }),
    );
  }

  cancel_unknown_owner(): void {
    this.set({ unknown_owner: null });
  }

  // The only road to confirmUnknownOwner true: the user has read the warning.
  confirm_unknown_owner(): Promise<void> {
    const path = this.state_.unknown_owner;
    if (path === null) return Promise.resolve();
    this.set({ unknown_owner: null });
    return this.run_folder(async () => {
      await commands.changeFolder(path, true);
      this.callbacks.folder_changed();
    });
  }

  // Sync: workspaces, shares and the Plesk backup folder. Selecting goes at once; un-selecting
  // asks first, and the box keeps its tick until the user confirms.

  choose_workspace(id: string, name: string, selected: boolean): void {
    if (selected) this.send_workspace(id, true);
    else this.set({ unselect: { kind: "workspace", id, name } });
  }

  choose_share(id: string, name: string, selected: boolean): void {
    if (selected) this.send_share(id, true);
    else this.set({ unselect: { kind: "share", id, name } });
  }

  choose_plesk_backup(selected: boolean): void {
    if (selected) this.send_plesk_backup(true);
    else this.set({ unselect: { kind: "plesk_backup" } });
  }

  cancel_unselect(): void {
    this.set({ unselect: null });
  }

  confirm_unselect(): void {
    const pending = this.state_.unselect;
    if (pending === null) return;
    this.set({ unselect: null });
    if (pending.kind === "workspace") this.send_workspace(pending.id, false);
    else if (pending.kind === "share") this.send_share(pending.id, false);
    else this.send_plesk_backup(false);
  }

  private send_workspace(id: string, selected: boolean): void {
    this.send_choice("workspace_choice", id, selected, () => commands.setWorkspaceSelected(id, selected));
  }

  private send_share(id: string, selected: boolean): void {
    this.send_choice("share_choice", id, selected, () => commands.setShareSelected(id, selected));
  }

  // The choice shows before the command goes; a failure shows the opposite of what was tried.
  private send_choice(choices: "workspace_choice" | "share_choice", id: string, selected: boolean, send: () => Promise<unknown>): void {
    const choose = (value: boolean) => this.set({ [choices]: new Map(this.state_[choices]).set(id, value) });
    choose(selected);
    send().catch(() => choose(!selected));
  }

  private send_plesk_backup(selected: boolean): void {
    this.set({ plesk_choice: selected });
    commands.setPleskBackupSelected(selected).catch(() => this.set({ plesk_choice: !selected }));
  }

  open_selection(): void {
    this.set({ selection_open: true });
  }

  close_selection(): void {
    this.set({ selection_open: false });
  }

  // Account.

  open_logout(): void {
    this.set({ logout_open: true });
  }

  close_logout(): void {
    this.set({ logout_open: false });
  }

  // About.

  save_log(): Promise<void> {
    return this.run_busy(async () => {
      const written = await commands.saveLog();
      this.set({ log_saved: written === true });
    });
  }

  // The busy runner: one action at a time, the page error cleared before and set from its
  // failure, the busy flag cleared whatever happens.
  private async run_busy(
    action: () => Promise<void>,
    failed: (error: ServiceErrorView) => Partial<SettingsState> = (error) => ({ error }),
    clear: Partial<SettingsState> = {},
  ): Promise<void> {
    if (this.state_.busy) return;
    this.set({ ...clear, busy: true, error: null });
    try {
      await action();
    } catch (error) {
      this.set(failed(as_service_error(error)));
    } finally {
      this.set({ busy: false });
    }
  }

  // The folder runner: the same, but its failures go to the folder card.
  private run_folder(
    action: () => Promise<void>,
    failed: (error: ServiceErrorView) => Partial<SettingsState> = (folder_error) => ({ folder_error }),
  ): Promise<void> {
    return this.run_busy(action, failed, { folder_error: null });
  }
}

// What every tab of the page is drawn from.
export interface TabProps {
  store: SettingsStore;
  state: SettingsState;
}
