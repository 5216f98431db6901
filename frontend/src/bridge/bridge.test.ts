// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native } from "../../test/fake_native";
import { as_service_error, command_table, commands, invoke_command, load_app_info, subscribe_events, type Commands } from "./bridge";
import { reset_transport_for_tests, type Transport } from "./transport";

// The fake native side is written for a page; here the page's window is a plain object.
beforeEach(() => {
  (globalThis as { window?: unknown }).window = {};
  install_fake_native();
  reset_transport_for_tests();
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
  reset_transport_for_tests();
});

const calls = () => window.__fake_native!.calls;

// Written out, not derived from the table: each wrapper with the arguments a caller gives, and
// the command and argument object the native side must receive.
const WRAPPERS: Record<keyof Commands, [unknown[], string, Record<string, unknown>]> = {
  setLanguage: [["system"], "set_language", { language: "system" }],
  checkServer: [["archivio.example"], "check_server", { url: "archivio.example" }],
  login: [["u", "a@b.example", "segreta"], "login", { url: "u", email: "a@b.example", password: "segreta" }],
  verifyTwoFactor: [["u", "e", "c1", "totp", "123456"], "verify_two_factor", { url: "u", email: "e", challengeId: "c1", method: "totp", code: "123456" }],
  browserLogin: [["u"], "browser_login", { url: "u" }],
  cancelBrowserLogin: [[], "cancel_browser_login", {}],
  resumeLogin: [["u", "e"], "resume_login", { url: "u", email: "e" }],
  legalPages: [[null], "legal_pages", { server: null }],
  openLegalPage: [["https://x.example/t"], "open_legal_page", { url: "https://x.example/t" }],
  openLegalAcceptance: [[null, "https://x.example/a"], "open_legal_acceptance", { server: null, url: "https://x.example/a" }],
  defaultFolder: [[], "default_folder", {}],
  checkSetupFolder: [["/home/a/V"], "check_setup_folder", { localRoot: "/home/a/V" }],
  checkChangeFolder: [["/home/a/W"], "check_change_folder", { localRoot: "/home/a/W" }],
  pickFolder: [[], "pick_folder", {}],
  finishSetup: [["/home/a/V", null], "finish_setup", { localRoot: "/home/a/V", autostart: null, confirmUnknownOwner: false }],
  changeFolder: [["/home/a/W"], "change_folder", { localRoot: "/home/a/W", confirmUnknownOwner: false }],
  restartService: [[], "restart_service", {}],
  testNotification: [[], "test_notification", {}],
  keychainStatus: [[], "keychain_status", {}],
  keychainFix: [["unlock"], "keychain_fix", { action: "unlock" }],
  quitApp: [[], "quit_app", {}],
  status: [[], "status", {}],
  send: [[{ command: "resolve_mass_change", id: "m1", accept: true }], "send_command", { command: { command: "resolve_mass_change", id: "m1", accept: true } }],
  setTheme: [["dark"], "set_theme", { theme: "dark" }],
  setBandwidth: [[0, 512], "set_bandwidth", { upKbps: 0, downKbps: 512 }],
  setProxyManual: [["proxy.lan", 3128, "anna", null], "set_proxy_manual", { host: "proxy.lan", port: 3128, user: "anna", password: null }],
  testConnection: [[], "test_connection", {}],
  setNotifyPrefs: [[true, false, true, false], "set_notify_prefs", { shares: true, revoked: false, conflicts: true, errors: false }],
  snoozeNotifications: [[null], "snooze_notifications", { untilMs: null }],
  setWelcomeShown: [[true], "set_welcome_shown", { shown: true }],
  dismissShareReview: [[], "dismiss_share_review", {}],
  openWebLink: [["shared_by_me"], "open_web_link", { kind: "shared_by_me" }],
  openRestorePoint: [[], "open_restore_point", {}],
  openWebFolder: [["42"], "open_web_folder", { parentId: "42", webUrl: null }],
  revealPath: [["a/b.txt"], "reveal_path", { path: "a/b.txt" }],
  openPurchase: [[], "open_purchase", {}],
  getProtection: [[], "get_protection", {}],
  setProtection: [[25, false, ["*.bak"]], "set_protection", { deleteThreshold: 25, confirmDeletes: false, exclusions: ["*.bak"] }],
  openProtectionDialog: [["upload_guard"], "open_protection_dialog", { screen: "upload_guard" }],
  pendingMassChanges: [[], "pending_mass_changes", {}],
  logout: [[], "logout", {}],
  setAutostart: [[false], "set_autostart", { enabled: false }],
  openFolder: [[], "open_folder", {}],
  openWeb: [[], "open_web", {}],
  openPasswordReset: [[], "open_password_reset", {}],
  openDownloadPage: [[], "open_download_page", {}],
  installUpdate: [[], "install_update", {}],
  openLink: [["https://velucarta.example/"], "open_link", { url: "https://velucarta.example/" }],
  openServerPage: [["devices"], "open_server_page", { page: "devices" }],
  recentActivity: [[], "recent_activity", {}],
  attention: [[], "attention", {}],
  updateStatus: [[], "update_status", {}],
  checkUpdates: [[], "check_updates", {}],
  setNotifications: [[false], "set_notifications", { enabled: false }],
  setProxy: [["system", null], "set_proxy", { mode: "system", url: null }],
  saveLog: [[], "save_log", {}],
  diagnostics: [[], "diagnostics", {}],
  saveDiagnostics: [[], "save_diagnostics", {}],
  openSettings: [[], "open_settings", {}],
  trashAvailable: [[], "trash_available", { workspace: null }],
  trashList: [[null], "trash_list", { cursor: null, workspace: null }],
  trashRestore: [[["a", "b"], "ws-1"], "trash_restore", { ids: ["a", "b"], workspace: "ws-1" }],
  selectionView: [[], "selection_view", {}],
  setSelection: [[["f1"], { w1: true }], "set_selection", { onlineOnly: ["f1"], workspaces: { w1: true } }],
  setWorkspaceSelected: [["w1", false], "set_workspace_selected", { id: "w1", selected: false }],
  setShareSelected: [["s1", true], "set_share_selected", { id: "s1", selected: true }],
  setPleskBackupSelected: [[true], "set_plesk_backup_selected", { selected: true }],
  pleskBackupChoice: [[false], "plesk_backup_choice", { keep: false }],
  openSharedGuide: [[], "open_shared_guide", {}],
  openAccountSettings: [[], "open_account_settings", {}],
  openGuide: [["archivio.example"], "open_guide", { server: "archivio.example" }],
  accountLogo: [[], "account_logo", { dark: false }],
};

describe("the command wrappers", () => {
  it("cover the 72 commands besides app_info, each once, in the table's order", () => {
    expect(Object.keys(command_table)).toEqual(Object.keys(WRAPPERS));
    expect(Object.keys(commands)).toEqual(Object.keys(WRAPPERS));
    const names = Object.values(command_table).map((entry) => entry.command);
    expect(new Set(names).size).toBe(72);
    expect(names).not.toContain("app_info");
  });

  it.each(Object.entries(WRAPPERS))("%s sends its command and argument object", async (wrapper, [args, command, object]) => {
    const call = (commands[wrapper as keyof Commands] as (...a: unknown[]) => Promise<unknown>)(...args);
    await call.catch(() => undefined);
    expect(calls()).toEqual([{ command, args: object }]);
  });

  it("send the defaults' members as given when the caller gives them", async () => {
    await commands.finishSetup("/v", true, true);
    await commands.openWebFolder(null, "https://x.example/f");
    await commands.accountLogo(true);
    await commands.trashAvailable("ws");
    expect(calls().map((c) => c.args)).toEqual([
      { localRoot: "/v", autostart: true, confirmUnknownOwner: true },
      { parentId: null, webUrl: "https://x.example/f" },
      { dark: true },
      { workspace: "ws" },
    ]);
  });
});

describe("invoke_command and load_app_info", () => {
  it("fulfil with the answer and reject with the error, untouched", async () => {
    const error = { kind: "server", code: "forbidden", message: "x", extra: [1] };
    window.__fake_native!.answer("status", { value: { configured: true, extra: { a: [0] } } });
    window.__fake_native!.answer("login", { reject: error });
    window.__fake_native!.answer("set_theme", { reject: "testo" });
    await expect(invoke_command("status")).resolves.toEqual({ configured: true, extra: { a: [0] } });
    await expect(commands.login("u", "e", "p")).rejects.toEqual(error);
    await expect(commands.setTheme("dark")).rejects.toBe("testo");
  });

  it("load app_info with an empty object and pass its rejection on", async () => {
    await expect(load_app_info()).resolves.toMatchObject({ version: "1.7.3" });
    window.__fake_native!.answer("app_info", { reject: null });
    await expect(load_app_info()).rejects.toBeNull();
    expect(calls()).toEqual([
      { command: "app_info", args: {} },
      { command: "app_info", args: {} },
    ]);
  });

  it("reject when the transport itself fails", async () => {
    window.__VELUCARTA_TRANSPORT__ = {
      label: "main",
      invoke: () => {
        throw new Error("broken");
      },
      listen: () => () => undefined,
    };
    reset_transport_for_tests();
    await expect(invoke_command("status")).rejects.toThrow("broken");
  });
});

describe("subscribe_events", () => {
  const handlers = () => ({
    engine: vi.fn(),
    serviceChanged: vi.fn(),
    navigate: vi.fn(),
    updateAvailable: vi.fn(),
    updateStatus: vi.fn(),
  });

  it("calls each event's handler with its payload, and none after unsubscribe", async () => {
    const h = handlers();
    const stop = await subscribe_events(h);
    const fake = window.__fake_native!;
    fake.emit("engine-event", { type: "scanning", path: "a" });
    fake.emit("service-changed");
    fake.emit("navigate", "settings");
    fake.emit("update-available", "1.8.0");
    fake.emit("update-status");
    expect(h.engine.mock.calls).toEqual([[{ type: "scanning", path: "a" }]]);
    expect(h.serviceChanged.mock.calls).toEqual([[]]);
    expect(h.navigate.mock.calls).toEqual([["settings"]]);
    expect(h.updateAvailable.mock.calls).toEqual([["1.8.0"]]);
    expect(h.updateStatus.mock.calls).toEqual([[]]);
    stop();
    for (const event of ["engine-event", "service-changed", "navigate", "update-available", "update-status"]) fake.emit(event, "x");
    expect([h.engine, h.serviceChanged, h.navigate, h.updateAvailable, h.updateStatus].map((f) => f.mock.calls.length)).toEqual([1, 1, 1, 1, 1]);
  });

  it("listens to the five events in order and resolves only once all are in place", async () => {
    const order: string[] = [];
    const removed: string[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const slow: Transport = {
      label: "main",
      invoke: () => Promise.resolve(null),
      // An asynchronous registration, as a shell whose listening answers later.
      listen: ((event: string) => {
        order.push(event);
        const stop = () => removed.push(event);
        return event === "navigate" ? gate.then(() => stop) : stop;
      }) as unknown as Transport["listen"],
    };
    window.__VELUCARTA_TRANSPORT__ = slow;
    reset_transport_for_tests();
    let resolved = false;
    const subscribed = subscribe_events({ engine() {}, serviceChanged() {}, navigate() {}, updateAvailable() {} }).then((stop) => {
      resolved = true;
      return stop;
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual(["engine-event", "service-changed", "navigate"]);
    expect(resolved).toBe(false);
    release();
    const stop = await subscribed;
    expect(order).toEqual(["engine-event", "service-changed", "navigate", "update-available", "update-status"]);
    stop();
    expect(removed.sort()).toEqual([...order].sort());
  });

  it("works without an update-status handler", async () => {
    const { updateStatus: _, ...rest } = handlers();
    await subscribe_events(rest);
    expect(() => window.__fake_native!.emit("update-status")).not.toThrow();
  });

  it("rejects and leaves no listener behind when one cannot be placed", async () => {
    const removed: string[] = [];
    window.__VELUCARTA_TRANSPORT__ = {
      label: "main",
      invoke: () => Promise.resolve(null),
      listen: (event) => {
        if (event === "update-available") throw new Error("refused");
        return () => removed.push(event);
      },
    };
    reset_transport_for_tests();
    await expect(subscribe_events(handlers())).rejects.toThrow("refused");
    expect(removed).toEqual(["engine-event", "service-changed", "navigate"]);
  });
});

describe("as_service_error", () => {
  it.each([
    ["nessun aggiornamento da installare", { kind: "internal" }],
    [null, { kind: "internal" }],
    [undefined, { kind: "internal" }],
    [42, { kind: "internal" }],
    [{ code: "forbidden" }, { kind: "internal" }],
    [[{ kind: "tls" }], { kind: "internal" }],
    [{ kind: 7 }, { kind: "internal" }],
    [new Error("x"), { kind: "internal" }],
  ])("turns %j into %j", (value, error) => {
    expect(as_service_error(value)).toEqual(error);
  });

  it("gives an object with a kind back unchanged", () => {
    const error = { kind: "server", code: "forbidden", http_status: 403 };
    expect(as_service_error(error)).toBe(error);
  });
});
