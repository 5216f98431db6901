// @vitest-environment jsdom
// The settings page's reactions without a renderer, against the fake native side: which commands
// go out with which arguments, what the controls show after an answer or a failure, the busy and
// folder runners, the change-folder flow and the optimistic space switches.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, type FakeAnswer } from "../../test/fake_native";
import { reset_transport_for_tests } from "../bridge/transport";
import type { AppInfoView } from "../bridge/views";
import { SettingsStore } from "./settings_store";

beforeEach(() => {
  install_fake_native();
  reset_transport_for_tests();
});
afterEach(() => {
  delete window.__VELUCARTA_TRANSPORT__;
  document.documentElement.removeAttribute("data-theme");
  reset_transport_for_tests();
});

const fake = () => window.__fake_native!;
const answer = (command: string, value: unknown) => fake().answer(command, { value });
const reject = (command: string, value: unknown) => fake().answer(command, { reject: value } as FakeAnswer);
const sent = (command: string) => fake().calls.filter((call) => call.command === command).map((call) => call.args);
const commands_sent = () => fake().calls.map((call) => call.command);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const INFO: AppInfoView = {
  local_root: "/home/anna/Velucarta",
  bandwidth_up_kbps: 0,
  bandwidth_down_kbps: 200,
  proxy_mode: "manual",
  proxy_host: "proxy.example",
  proxy_port: 8080,
  proxy_user: "anna",
  proxy_has_password: true,
};

function page(info: AppInfoView = INFO) {
  const changed = vi.fn();
  const folder_changed = vi.fn();
  const store = new SettingsStore(info, { changed, folder_changed }, () => Date.parse("2026-12-16T09:00:00Z"));
  const unmount = store.mount();
  return { store, changed, folder_changed, unmount };
}

describe("bandwidth", () => {
  it("ticks on at 500 and off at 0, sending both directions at once", async () => {
    const { store, changed } = page();
    store.tick_limit("up", true);
    expect(store.state.up).toBe(500);
    store.tick_limit("down", false);
    await settle();
    expect(sent("set_bandwidth")).toEqual([
      { upKbps: 500, downKbps: 200 },
      { upKbps: 500, downKbps: 0 },
    ]);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it("sends a typed value when the field is left, not while typing", async () => {
    const { store } = page();
    store.type_limit("down", "5");
    store.type_limit("down", "57");
    await settle();
    expect(sent("set_bandwidth")).toEqual([]);
    store.leave_limit();
    await settle();
    expect(sent("set_bandwidth")).toEqual([{ upKbps: 0, downKbps: 57 }]);
  });

  it.each([["-3"], [""], ["abc"], ["0.2"]])("sends 0 at once when typing %j takes the field away", async (typed) => {
    const { store } = page();
    store.type_limit("down", typed);
    expect(store.state.down).toBe(0);
    await settle();
    expect(sent("set_bandwidth")).toEqual([{ upKbps: 0, downKbps: 0 }]);
  });

  it("keeps the new value on screen when the command fails, without a reload", async () => {
    reject("set_bandwidth", { kind: "internal" });
    const { store, changed } = page();
    store.tick_limit("up", true);
    await settle();
    expect([store.state.up, store.state.error, changed.mock.calls.length]).toEqual([500, null, 0]);
  });
});

describe("the proxy form", () => {
  it("is applied only with a change, and the password is emptied after a successful manual Apply", async () => {
    const { store, changed } = page();
    expect(store.can_apply()).toBe(false);
    await store.apply_proxy();
    expect(sent("set_proxy_manual")).toEqual([]);
    store.edit_proxy("proxy_password", "segreto");
    expect(store.can_apply()).toBe(true);
    await store.apply_proxy();
    expect(sent("set_proxy_manual")).toEqual([{ host: "proxy.example", port: 8080, user: "anna", password: "segreto" }]);
    expect(store.state).toMatchObject({ proxy_password: "", proxy_saved: true, busy: false, error: null });
    expect(changed).toHaveBeenCalledTimes(1);
    // Editing hides the saved notice again.
    store.edit_proxy("proxy_user", "");
    expect(store.state.proxy_saved).toBe(false);
  });

  it("sends another mode with a null address", async () => {
    const { store } = page();
    store.choose_proxy_mode("none");
    await store.apply_proxy();
    expect(sent("set_proxy")).toEqual([{ mode: "none", url: null }]);
    expect(sent("set_proxy_manual")).toEqual([]);
  });

  it.each([
    [{ kind: "invalid_url" }, "invalid_url"],
    [{ kind: "keychain_unavailable" }, "keychain_unavailable"],
    ["the settings could not be written", "internal"],
  ])("shows a failed Apply (%j) as the page error and keeps the password", async (error, kind) => {
    reject("set_proxy_manual", error);
    const { store, changed } = page();
    store.edit_proxy("proxy_port", "");
    store.edit_proxy("proxy_password", "segreto");
    await store.apply_proxy();
    expect(sent("set_proxy_manual")[0]).toMatchObject({ port: 0 });
    expect(store.state.error?.kind).toBe(kind);
    expect(store.state).toMatchObject({ proxy_password: "segreto", proxy_saved: false, busy: false });
    expect(changed).not.toHaveBeenCalled();
  });

  it("holds the busy flag while Apply runs and refuses a second run meanwhile", async () => {
    fake().delay("set_proxy", 20);
    const { store } = page();
    store.choose_proxy_mode("system");
    const running = store.apply_proxy();
    expect(store.state.busy).toBe(true);
    expect(store.can_apply()).toBe(false);
    await store.apply_proxy();
    await running;
    expect(sent("set_proxy")).toHaveLength(1);
    expect(store.state.busy).toBe(false);
  });

  it("tests the connection over the saved settings and shows its outcome", async () => {
    const { store } = page();
    store.edit_proxy("proxy_host", "unsaved.example");
    store.test_connection();
    expect(store.state.test).toEqual({ state: "running" });
    await settle();
    expect(store.state.test).toEqual({ state: "ok" });
    reject("test_connection", { kind: "proxy_auth_required" });
    store.test_connection();
    await settle();
    expect(store.state.test).toEqual({ state: "failed", error: { kind: "proxy_auth_required" } });
    expect(sent("test_connection")).toEqual([{}, {}]);
  });
});

describe("the change of folder", () => {
  it.each([
    ["a cancelled dialog", null],
    ["the current folder", "/home/anna/Velucarta"],
  ])("stops at %s: no check, no dialog", async (_, picked) => {
    answer("pick_folder", picked);
    const { store } = page();
    await store.change_folder();
    expect(commands_sent()).toEqual(["pick_folder"]);
    expect([store.state.folder_confirm, store.state.unknown_owner, store.state.busy]).toEqual([null, null, false]);
  });

  it("confirms, meets an unknown owner, and only the warning's confirm sends confirmUnknownOwner true", async () => {
    answer("pick_folder", "/media/disco/Velucarta");
    const { store, folder_changed } = page();
    await store.change_folder();
    expect(sent("check_change_folder")).toEqual([{ localRoot: "/media/disco/Velucarta" }]);
    expect(store.state.folder_confirm).toBe("/media/disco/Velucarta");
    reject("change_folder", { kind: "folder_unknown_owner" });
    await store.confirm_folder_change();
    expect(store.state).toMatchObject({ folder_confirm: null, unknown_owner: "/media/disco/Velucarta", folder_error: null });
    answer("change_folder", null);
    await store.confirm_unknown_owner();
    expect(sent("change_folder")).toEqual([
      { localRoot: "/media/disco/Velucarta", confirmUnknownOwner: false },
      { localRoot: "/media/disco/Velucarta", confirmUnknownOwner: true },
    ]);
    expect(folder_changed).toHaveBeenCalledTimes(1);
    expect(store.state.unknown_owner).toBeNull();
  });

  it("opens the warning straight away when the check answers false, and cancelling sends nothing", async () => {
    answer("pick_folder", "/media/altro");
    answer("check_change_folder", false);
    const { store } = page();
    await store.change_folder();
    expect([store.state.folder_confirm, store.state.unknown_owner]).toEqual([null, "/media/altro"]);
    store.cancel_unknown_owner();
    expect(store.state.unknown_owner).toBeNull();
    expect(sent("change_folder")).toEqual([]);
  });

  it("reports a failed check or change in the folder card, not as the page error", async () => {
    answer("pick_folder", "/media/altro");
    reject("check_change_folder", { kind: "folder_in_use" });
    const { store, folder_changed } = page();
    await store.change_folder();
    expect([store.state.folder_error?.kind, store.state.error]).toEqual(["folder_in_use", null]);
    answer("check_change_folder", true);
    reject("change_folder", "no kind at all");
    await store.change_folder();
    expect(store.state.folder_error).toBeNull();
    await store.confirm_folder_change();
    expect([store.state.folder_error?.kind, store.state.unknown_owner, store.state.busy]).toEqual(["internal", null, false]);
    expect(folder_changed).not.toHaveBeenCalled();
  });
});

describe("the space switches", () => {
  it("selects at once; un-selecting waits for the confirmation, and cancelling sends nothing", async () => {
    const { store } = page();
    store.choose_workspace("w1", "Soci", true);
    expect(store.state.workspace_choice.get("w1")).toBe(true);
    store.choose_workspace("w2", "Archivio", false);
    expect(store.state.unselect).toEqual({ kind: "workspace", id: "w2", name: "Archivio" });
    expect(store.state.workspace_choice.has("w2")).toBe(false);
    store.cancel_unselect();
    store.choose_share("s1", "Progetti", false);
    store.confirm_unselect();
    store.choose_plesk_backup(false);
    store.confirm_unselect();
    await settle();
    expect(sent("set_workspace_selected")).toEqual([{ id: "w1", selected: true }]);
    expect(sent("set_share_selected")).toEqual([{ id: "s1", selected: false }]);
    expect(sent("set_plesk_backup_selected")).toEqual([{ selected: false }]);
    expect([store.state.share_choice.get("s1"), store.state.plesk_choice, store.state.unselect]).toEqual([false, false, null]);
  });

  type Step = (s: SettingsStore) => unknown;
  it.each<[string, Step, Step, boolean]>([
    ["set_workspace_selected", (s) => s.choose_workspace("w1", "Soci", true), (s) => s.state.workspace_choice.get("w1"), false],
    ["set_share_selected", (s) => (s.choose_share("s1", "P", false), s.confirm_unselect()), (s) => s.state.share_choice.get("s1"), true],
    ["set_plesk_backup_selected", (s) => s.choose_plesk_backup(true), (s) => s.state.plesk_choice, false],
  ])("flips the box back when %s fails", async (command, act, shown, expected) => {
    reject(command, { kind: "internal" });
    const { store } = page();
    act(store);
    expect(shown(store)).toBe(!expected);
    await settle();
    expect(shown(store)).toBe(expected);
  });
});

describe("the switches that answer or flip back", () => {
  it("shows the autostart state the command answers, and the old one when it fails", async () => {
    answer("set_autostart", false);
    const { store, changed } = page({ autostart: false });
    store.set_autostart(true);
    expect(store.state.autostart).toBe(true);
    await settle();
    expect(store.state.autostart).toBe(false);
    answer("set_autostart", true);
    store.set_autostart(true);
    await settle();
    expect(store.state.autostart).toBe(true);
    reject("set_autostart", "no");
    store.set_autostart(false);
    await settle();
    expect(store.state.autostart).toBe(true);
    expect(changed).not.toHaveBeenCalled();
  });

  it("flips the master notification switch back on failure, and reloads on success", async () => {
    const { store, changed } = page({});
    store.set_notifications(false);
    await settle();
    expect([store.state.notifications, changed.mock.calls.length]).toEqual([false, 1]);
    reject("set_notifications", { kind: "internal" });
    store.set_notifications(true);
    await settle();
    expect([store.state.notifications, changed.mock.calls.length]).toEqual([false, 1]);
  });

  it("sends every kind with each change and keeps a failed change on screen", async () => {
    const { store, changed } = page({ notify_conflicts: false });
    store.set_notify_kind("errors", false);
    await settle();
    expect(sent("set_notify_prefs")).toEqual([{ shares: true, revoked: true, conflicts: false, errors: false }]);
    expect(changed).toHaveBeenCalledTimes(1);
    reject("set_notify_prefs", { kind: "internal" });
    store.set_notify_kind("shares", false);
    await settle();
    expect(store.state.notify).toEqual({ shares: false, revoked: true, conflicts: false, errors: false });
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("applies the theme before it is saved, and keeps it when saving fails", async () => {
    reject("set_theme", { kind: "internal" });
    const { store, changed } = page();
    store.set_theme("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    await settle();
    expect([store.state.theme, changed.mock.calls.length]).toEqual(["dark", 0]);
    expect(sent("set_theme")).toEqual([{ theme: "dark" }]);
  });

  it("snoozes to the end it asked for and keeps showing it when the command fails", async () => {
    reject("snooze_notifications", { kind: "internal" });
    const { store } = page();
    store.snooze("8h");
    await settle();
    const end = Date.parse("2026-12-16T17:00:00Z");
    expect(store.state.snooze_until).toBe(end);
    store.snooze("cancel");
    await settle();
    expect(sent("snooze_notifications")).toEqual([{ untilMs: end }, { untilMs: null }]);
    expect(store.state.snooze_until).toBeNull();
  });
});

describe("the log", () => {
  it.each([
    [{ value: true }, true, null],
    [{ value: false }, false, null],
    [{ reject: "disk full" }, false, "internal"],
  ] as const)("after save_log answering %j shows saved %s", async (given, saved, error) => {
    fake().answer("save_log", given as FakeAnswer);
    const { store } = page();
    await store.save_log();
    expect([store.state.log_saved, store.state.error?.kind ?? null, store.state.busy]).toEqual([saved, error, false]);
  });
});

it("stores nothing once unmounted", async () => {
  fake().delay("test_connection", 10);
  const { store, unmount, changed } = page();
  store.test_connection();
  store.set_notifications(false);
  unmount();
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(store.state.test).toEqual({ state: "running" });
  expect(changed).not.toHaveBeenCalled();
});
