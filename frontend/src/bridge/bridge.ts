// Every native call of the page passes here, and only the two window roots listen to the
// application's events, through `subscribe_events`. The command names and argument shapes are
// declared once, in `command_table`; the wrappers are made from it. Nothing here logs: passwords,
// codes and the proxy password pass through as arguments.
import { transport } from "./transport";
import type {
  AccountView,
  ActivityEntry,
  AppInfoView,
  KeychainStatusView,
  LegalPages,
  LoginResultView,
  MassChangeView,
  PageCommand,
  ProtectionView,
  SelectionView,
  ServerCheckView,
  ServiceErrorView,
  StatusReply,
  TrashPageView,
  TrashRestoreResult,
  UpdateStatus,
  WebLinkKind,
} from "./views";

// Fulfilled with the command's answer, rejected with its error value, both untouched.
export function invoke_command(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return transport().invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function load_app_info(): Promise<AppInfoView> {
  return invoke_command("app_info", {}) as Promise<AppInfoView>;
}

type Id = string;

// The page's whole vocabulary towards the native side, app_info aside.
export interface Commands {
  setLanguage(language: "it" | "en" | "system"): Promise<unknown>;
  checkServer(url: string): Promise<ServerCheckView>;
  login(url: string, email: string, password: string): Promise<LoginResultView>;
  verifyTwoFactor(url: string, email: string, challengeId: string, method: string, code: string): Promise<AccountView>;
  browserLogin(url: string): Promise<AccountView>;
  cancelBrowserLogin(): Promise<unknown>;
  resumeLogin(url: string, email: string): Promise<AccountView>;
  legalPages(server: string | null): Promise<LegalPages | null>;
  openLegalPage(url: string): Promise<unknown>;
  openLegalAcceptance(server: string | null, url: string | null): Promise<unknown>;
  defaultFolder(): Promise<string>;
  checkSetupFolder(localRoot: string): Promise<boolean>;
  checkChangeFolder(localRoot: string): Promise<boolean>;
  pickFolder(): Promise<string | null>;
  finishSetup(localRoot: string, autostart: boolean | null, confirmUnknownOwner?: boolean): Promise<unknown>;
  changeFolder(localRoot: string, confirmUnknownOwner?: boolean): Promise<unknown>;
  restartService(): Promise<unknown>;
  testNotification(): Promise<unknown>;
  keychainStatus(): Promise<KeychainStatusView>;
  keychainFix(action: "unlock" | "retry"): Promise<string>;
  quitApp(): Promise<unknown>;
  status(): Promise<StatusReply>;
  send(command: PageCommand): Promise<unknown>;
  setTheme(theme: "system" | "light" | "dark"): Promise<unknown>;
  setBandwidth(upKbps: number, downKbps: number): Promise<unknown>;
  setProxyManual(host: string, port: number, user: string | null, password: string | null): Promise<unknown>;
  testConnection(): Promise<unknown>;
  setNotifyPrefs(shares: boolean, revoked: boolean, conflicts: boolean, errors: boolean): Promise<unknown>;
  snoozeNotifications(untilMs: number | null): Promise<unknown>;
  setWelcomeShown(shown: boolean): Promise<unknown>;
  dismissShareReview(): Promise<unknown>;
  openWebLink(kind: WebLinkKind | string): Promise<unknown>;
  openRestorePoint(): Promise<unknown>;
  openWebFolder(parentId: string | null, webUrl?: string | null): Promise<unknown>;
  revealPath(path: string): Promise<unknown>;
  openPurchase(): Promise<unknown>;
  getProtection(): Promise<ProtectionView>;
  setProtection(deleteThreshold: number, confirmDeletes: boolean, exclusions: string[]): Promise<ProtectionView>;
  openProtectionDialog(screen: "upload_guard" | "mass_change"): Promise<unknown>;
  pendingMassChanges(): Promise<MassChangeView[]>;
  logout(): Promise<unknown>;
  setAutostart(enabled: boolean): Promise<boolean>;
  openFolder(): Promise<unknown>;
  openWeb(): Promise<unknown>;
  openPasswordReset(): Promise<unknown>;
  openDownloadPage(): Promise<unknown>;
  installUpdate(): Promise<unknown>;
  openLink(url: string): Promise<unknown>;
  openServerPage(page: "devices" | "trash"): Promise<unknown>;
  recentActivity(): Promise<ActivityEntry[]>;
  attention(): Promise<ActivityEntry[]>;
  updateStatus(): Promise<UpdateStatus>;
  checkUpdates(): Promise<UpdateStatus>;
  setNotifications(enabled: boolean): Promise<unknown>;
  setProxy(mode: "system" | "none" | "manual", url: string | null): Promise<unknown>;
  saveLog(): Promise<boolean>;
  diagnostics(): Promise<string>;
  saveDiagnostics(): Promise<boolean>;
  openSettings(): Promise<unknown>;
  trashAvailable(workspace?: Id | null): Promise<boolean>;
  trashList(cursor: string | null, workspace?: Id | null): Promise<TrashPageView>;
  trashRestore(ids: Id[], workspace?: Id | null): Promise<TrashRestoreResult[]>;
  selectionView(): Promise<SelectionView>;
  setSelection(onlineOnly: Id[], workspaces: Record<Id, boolean>): Promise<unknown>;
  setWorkspaceSelected(id: Id, selected: boolean): Promise<unknown>;
  setShareSelected(id: Id, selected: boolean): Promise<unknown>;
  setPleskBackupSelected(selected: boolean): Promise<unknown>;
  pleskBackupChoice(keep: boolean): Promise<unknown>;
  openSharedGuide(): Promise<unknown>;
  openAccountSettings(): Promise<unknown>;
  openGuide(server: string | null): Promise<unknown>;
  accountLogo(dark?: boolean): Promise<string | null>;
}

// One wrapper: its application command, the camelCase member of each positional parameter in
// order, and the value of a member the caller leaves out.
export interface CommandEntry {
  command: string;
  params: readonly string[];
  defaults?: Readonly<Record<string, unknown>>;
}

const entry = (command: string, params: readonly string[] = [], defaults?: Record<string, unknown>): CommandEntry =>
  defaults ? { command, params, defaults } : { command, params };

// In the order of the wrappers; the type makes it hold exactly one entry per wrapper.
export const command_table: { readonly [W in keyof Commands]: CommandEntry } = {
  setLanguage: entry("set_language", ["language"]),
  checkServer: entry("check_server", ["url"]),
  login: entry("login", ["url", "email", "password"]),
  verifyTwoFactor: entry("verify_two_factor", ["url", "email", "challengeId", "method", "code"]),
  browserLogin: entry("browser_login", ["url"]),
  cancelBrowserLogin: entry("cancel_browser_login"),
  resumeLogin: entry("resume_login", ["url", "email"]),
  legalPages: entry("legal_pages", ["server"]),
  openLegalPage: entry("open_legal_page", ["url"]),
  openLegalAcceptance: entry("open_legal_acceptance", ["server", "url"]),
  defaultFolder: entry("default_folder"),
  checkSetupFolder: entry("check_setup_folder", ["localRoot"]),
  checkChangeFolder: entry("check_change_folder", ["localRoot"]),
  pickFolder: entry("pick_folder"),
  finishSetup: entry("finish_setup", ["localRoot", "autostart", "confirmUnknownOwner"], { confirmUnknownOwner: false }),
  changeFolder: entry("change_folder", ["localRoot", "confirmUnknownOwner"], { confirmUnknownOwner: false }),
  restartService: entry("restart_service"),
  testNotification: entry("test_notification"),
  keychainStatus: entry("keychain_status"),
  keychainFix: entry("keychain_fix", ["action"]),
  quitApp: entry("quit_app"),
  status: entry("status"),
  send: entry("send_command", ["command"]),
  setTheme: entry("set_theme", ["theme"]),
  setBandwidth: entry("set_bandwidth", ["upKbps", "downKbps"]),
  setProxyManual: entry("set_proxy_manual", ["host", "port", "user", "password"]),
  testConnection: entry("test_connection"),
  setNotifyPrefs: entry("set_notify_prefs", ["shares", "revoked", "conflicts", "errors"]),
  snoozeNotifications: entry("snooze_notifications", ["untilMs"]),
  setWelcomeShown: entry("set_welcome_shown", ["shown"]),
  dismissShareReview: entry("dismiss_share_review"),
  openWebLink: entry("open_web_link", ["kind"]),
  openRestorePoint: entry("open_restore_point"),
  openWebFolder: entry("open_web_folder", ["parentId", "webUrl"], { webUrl: null }),
  revealPath: entry("reveal_path", ["path"]),
  openPurchase: entry("open_purchase"),
  getProtection: entry("get_protection"),
  setProtection: entry("set_protection", ["deleteThreshold", "confirmDeletes", "exclusions"]),
  openProtectionDialog: entry("open_protection_dialog", ["screen"]),
  pendingMassChanges: entry("pending_mass_changes"),
  logout: entry("logout"),
  setAutostart: entry("set_autostart", ["enabled"]),
  openFolder: entry("open_folder"),
  openWeb: entry("open_web"),
  openPasswordReset: entry("open_password_reset"),
  openDownloadPage: entry("open_download_page"),
  installUpdate: entry("install_update"),
  openLink: entry("open_link", ["url"]),
  openServerPage: entry("open_server_page", ["page"]),
  recentActivity: entry("recent_activity"),
  attention: entry("attention"),
  updateStatus: entry("update_status"),
  checkUpdates: entry("check_updates"),
  setNotifications: entry("set_notifications", ["enabled"]),
  setProxy: entry("set_proxy", ["mode", "url"]),
  saveLog: entry("save_log"),
  diagnostics: entry("diagnostics"),
  saveDiagnostics: entry("save_diagnostics"),
  openSettings: entry("open_settings"),
  trashAvailable: entry("trash_available", ["workspace"], { workspace: null }),
  trashList: entry("trash_list", ["cursor", "workspace"], { workspace: null }),
  trashRestore: entry("trash_restore", ["ids", "workspace"], { workspace: null }),
  selectionView: entry("selection_view"),
  setSelection: entry("set_selection", ["onlineOnly", "workspaces"]),
  setWorkspaceSelected: entry("set_workspace_selected", ["id", "selected"]),
  setShareSelected: entry("set_share_selected", ["id", "selected"]),
  setPleskBackupSelected: entry("set_plesk_backup_selected", ["selected"]),
  pleskBackupChoice: entry("plesk_backup_choice", ["keep"]),
  openSharedGuide: entry("open_shared_guide"),
  openAccountSettings: entry("open_account_settings"),
  openGuide: entry("open_guide", ["server"]),
  accountLogo: entry("account_logo", ["dark"], { dark: false }),
};

function wrapper({ command, params, defaults = {} }: CommandEntry) {
  return (...values: unknown[]) => {
    const args: Record<string, unknown> = {};
    params.forEach((name, index) => {
      const given = values[index];
      // A parameter the caller leaves out is sent as its default, else as null: the native side
      // rejects a missing member, so the object always carries every member.
      args[name] = given !== undefined ? given : Object.hasOwn(defaults, name) ? defaults[name] : null;
    });
    return invoke_command(command, args);
  };
}

export const commands: Commands = Object.fromEntries(
  Object.entries(command_table).map(([name, entry]) => [name, wrapper(entry)]),
) as unknown as Commands;

export interface EventHandlers {
  engine(event: unknown): void;
  serviceChanged(): void;
  navigate(screen: unknown): void;
  updateAvailable(version: unknown): void;
  updateStatus?(): void;
}

export async function subscribe_events(handlers: EventHandlers): Promise<() => void> {
  const channel = transport();
  const connections: [string, (payload: unknown) => void][] = [
    ["engine-event", (payload) => handlers.engine(payload)],
    ["service-changed", () => handlers.serviceChanged()],
    ["navigate", (payload) => handlers.navigate(payload)],
    ["update-available", (payload) => handlers.updateAvailable(payload)],
    ["update-status", () => handlers.updateStatus?.()],
  ];
  const stops: (() => void)[] = [];
  const unsubscribe = () => {
    for (const stop of stops.splice(0)) stop();
  };
  try {
    for (const [event, handler] of connections) stops.push(await channel.listen(event, handler));
  } catch (error) {
    // A listener that cannot be placed leaves none behind: the caller gets no unsubscribe.
    unsubscribe();
    throw error;
  }
  return unsubscribe;
}

// Only an object tagged with a text "kind" is a service error; a plain text, null or anything
// else a failed command gives counts as an internal failure.
export function as_service_error(value: unknown): ServiceErrorView {
  if (value !== null && typeof value === "object" && typeof (value as { kind?: unknown }).kind === "string") {
    return value as ServiceErrorView;
  }
  return { kind: "internal" };
}
