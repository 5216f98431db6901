// @vitest-environment node
// The main window's rules without a renderer: the start sequence, the event reactions with the
// view current at arrival, the poll and its restart of a failed start, the logos with late
// answers dropped, the wipe reaction, the callbacks and the choice of screen.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, type FakeAnswer } from "../../test/fake_native";
import { reset_transport_for_tests } from "../bridge/transport";
import type { StatusReply } from "../bridge/views";
import { AppStore, initial_state, RETRY_SETTLE_MS, STATUS_POLL_MS, type AppState } from "./app_store";
import { choose_screen } from "./screen";

const titles: string[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  const root = { attrs: {} as Record<string, string>, setAttribute(n: string, v: string) { this.attrs[n] = v; }, removeAttribute(n: string) { delete this.attrs[n]; } };
  (globalThis as Record<string, unknown>).window = {};
  (globalThis as Record<string, unknown>).document = { documentElement: root };
  const store: Record<string, string> = {};
  (globalThis as Record<string, unknown>).localStorage = undefined;
  (window as unknown as Record<string, unknown>).localStorage = {
    getItem: (k: string) => store[k] ?? null,
    setItem: (k: string, v: string) => void (store[k] = v),
    removeItem: (k: string) => void delete store[k],
  };
  install_fake_native();
  reset_transport_for_tests();
  titles.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as Record<string, unknown>).window;
  delete (globalThis as Record<string, unknown>).document;
  reset_transport_for_tests();
});

const fake = () => window.__fake_native!;
const answer = (command: string, value: unknown) => fake().answer(command, { value });
const reject = (command: string, value: unknown = { kind: "internal" }) => fake().answer(command, { reject: value } as FakeAnswer);
const called = (command: string) => fake().calls.filter((call) => call.command === command);
const commands_called = () => fake().calls.map((call) => call.command);
const settle = async () => {
  for (let i = 0; i < 30; i += 1) await vi.advanceTimersByTimeAsync(0);
};

const configured = (status: Record<string, unknown> = {}, extra: Partial<StatusReply> = {}): StatusReply => ({
  configured: true,
  starting: false,
  status: { state: { state: "idle" }, paused: false, pending_mass_changes: 0, perimeters: [], ...status },
  error: null,
  ...extra,
});

async function mounted(): Promise<{ store: AppStore; unmount: () => void }> {
  const store = new AppStore((title) => titles.push(title));
  const unmount = store.mount();
  await settle();
  return { store, unmount };
}

const view = (store: AppStore) => store.state.view;

describe("the start sequence", () => {
  it("opens the wizard on a first start and the shell once configured", async () => {
    const first = await mounted();
    expect(view(first.store)).toEqual({ name: "setup" });
    expect(titles).toEqual(["Velucarta"]);
    // app_info first, alone; then the three reloads. The logos are asked at mount, apart.
    expect(commands_called().filter((command) => command !== "account_logo").slice(0, 1)).toEqual(["app_info"]);
    for (const command of ["status", "recent_activity", "attention", "update_status"]) expect(called(command)).toHaveLength(1);
    first.unmount();
    answer("status", configured());
    const second = await mounted();
    expect(view(second.store)).toEqual({ name: "shell" });
    expect(called("pending_mass_changes")).toHaveLength(0);
  });

  it("keeps the app info's language as the page's choice", async () => {
    answer("app_info", { language: "en", theme: "dark" });
    await mounted();
    expect(window.localStorage.getItem("language")).toBe("en");
    expect((document.documentElement as unknown as { attrs: Record<string, string> }).attrs["data-theme"]).toBe("dark");
  });

  it.each([
    ["a list with entries opens the review", [{ id: "m1", kind: "delete", paths: ["a"] }], "mass_change"],
    ["an empty list leaves the shell", [], "shell"],
  ])("with pending mass changes, %s", async (_, list, expected) => {
    answer("status", configured({ pending_mass_changes: 3 }));
    answer("pending_mass_changes", list);
    const { store } = await mounted();
    expect(view(store).name).toBe(expected);
    expect(choose_screen(store.state)).toMatchObject({ kind: "shell", page: expected === "shell" ? "status" : "mass_change" });
  });

  it("a failed status leads to the wizard", async () => {
    reject("status");
    const { store } = await mounted();
    expect(view(store)).toEqual({ name: "setup" });
    expect(store.state.status).toBeNull();
  });

  it("tries app_info again at each poll tick until it answers, then draws", async () => {
    reject("app_info", "no native channel");
    answer("status", configured());
    const { store } = await mounted();
    expect(choose_screen(store.state)).toEqual({ kind: "nothing" });
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await settle();
    expect(called("app_info")).toHaveLength(2);
    expect(choose_screen(store.state)).toEqual({ kind: "nothing" });
    fake().answer("app_info", { value: { version: "1.7.3" } });
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await settle();
    expect(view(store)).toEqual({ name: "shell" });
    expect(choose_screen(store.state)).toMatchObject({ kind: "shell", page: "status" });
    // Once started, the poll reads only the status.
    const before = called("app_info").length;
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await settle();
    expect(called("app_info")).toHaveLength(before);
  });

  it("polls only the status, every 10 s, and stops at unmount", async () => {
    answer("status", configured());
    const { unmount } = await mounted();
    fake().calls.length = 0;
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS * 3);
    expect(commands_called()).toEqual(["status", "status", "status"]);
    unmount();
    fake().calls.length = 0;
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS * 3);
    fake().emit("service-changed");
    await settle();
    expect(commands_called()).toEqual([]);
  });
});

describe("the retry countdown", () => {
  it("reads the status again once the retry time has come, not only at the next poll", async () => {
    const due = Date.now() + 3_000;
    answer("status", configured({ state: { state: "offline" }, next_retry_at_ms: due }));
    const { store, unmount } = await mounted();
    fake().calls.length = 0;
    answer("status", configured({ state: { state: "offline" }, next_retry_at_ms: due + 20_000 }));
    await vi.advanceTimersByTimeAsync(3_000 + RETRY_SETTLE_MS);
    expect(commands_called()).toEqual(["status"]);
    expect(store.state.status?.status?.next_retry_at_ms).toBe(due + 20_000);
    unmount();
    fake().calls.length = 0;
    await vi.advanceTimersByTimeAsync(25_000);
    expect(commands_called()).toEqual([]);
  });
});

describe("the event reactions", () => {
  const reactions: [string, string, unknown, string[]][] = [
    ["engine-event", "state_changed", { type: "state_changed", state: { state: "idle" } }, ["status", "recent_activity", "attention"]],
    ["engine-event", "an item synced", { type: "item_synced", path: "a" }, ["recent_activity", "attention"]],
    ["engine-event", "an unknown type", { type: "brand_new" }, ["recent_activity", "attention"]],
    ["engine-event", "a payload without type", 42, ["recent_activity", "attention"]],
    ["engine-event", "mass_change_pending", { type: "mass_change_pending" }, ["status", "pending_mass_changes", "recent_activity", "attention"]],
    ["service-changed", "", null, ["status", "app_info", "recent_activity", "attention"]],
    ["update-available", "", "1.8.0", ["update_status"]],
    ["update-status", "", null, ["update_status"]],
  ];
  it.each(reactions)("%s %s reloads what it changes", async (event, _, payload, expected) => {
    answer("status", configured());
    await mounted();
    fake().calls.length = 0;
    fake().emit(event, payload);
    await settle();
    expect(commands_called().sort()).toEqual([...expected].sort());
  });

  it("keeps a progress event and reloads nothing", async () => {
    answer("status", configured());
    const { store } = await mounted();
    fake().calls.length = 0;
    fake().emit("engine-event", { type: "progress", pending_uploads: 2 });
    await settle();
    expect(commands_called()).toEqual([]);
    expect(store.state.progress).toEqual({ type: "progress", pending_uploads: 2 });
  });

  it("shows the upload guard once the status has answered", async () => {
    answer("status", configured());
    const { store } = await mounted();
    answer("status", configured({ upload_guard: { modified: 4 } }));
    fake().delay("status", 500);
    fake().emit("engine-event", { type: "upload_guard_triggered" });
    await settle();
    expect(view(store).name).toBe("shell");
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(view(store).name).toBe("upload_guard");
    expect(choose_screen(store.state)).toMatchObject({ page: "upload_guard" });
  });

  it.each([["settings"], ["logout"], ["mass_change"], ["upload_guard"], ["anything"]])(
    "ignores navigate %s while the wizard shows",
    async (screen) => {
      answer("pending_mass_changes", [{ id: "m1" }]);
      const { store } = await mounted();
      const before = store.state;
      fake().calls.length = 0;
      fake().emit("navigate", screen);
      await settle();
      expect(store.state).toBe(before);
      expect(commands_called()).toEqual([]);
    },
  );

  it("navigates in the shell by the view current when the event arrives", async () => {
    answer("status", configured());
    answer("pending_mass_changes", [{ id: "m1" }]);
    const { store } = await mounted();
    fake().emit("navigate", "settings");
    await settle();
    expect([view(store).name, store.state.section]).toEqual(["shell", "settings"]);
    fake().emit("navigate", "mass_change");
    await settle();
    expect(view(store).name).toBe("mass_change");
    fake().emit("navigate", "logout");
    await settle();
    expect([view(store).name, store.state.logout_open]).toEqual(["shell", true]);
    fake().emit("navigate", "upload_guard");
    await settle();
    expect(view(store).name).toBe("upload_guard");
    // Without a guard in the status the section's page shows.
    expect(choose_screen(store.state)).toMatchObject({ page: "settings" });
    // Signed out: the wizard shows and the next navigate changes nothing.
    store.logged_out();
    await settle();
    expect(view(store)).toEqual({ name: "setup" });
    fake().emit("navigate", "settings");
    await settle();
    expect(view(store)).toEqual({ name: "setup" });
  });
});

describe("the organisation logos", () => {
  it("asks at mount and on a change, and drops an answer whose trigger changed since", async () => {
    answer("status", configured({ logo: "v1", logo_dark: "d1" }));
    answer("account_logo", "data:image/png;base64,AAA");
    const { store } = await mounted();
    expect(store.state.logo).toBe("data:image/png;base64,AAA");
    expect(called("account_logo").map((call) => call.args)).toEqual([{ dark: false }, { dark: true }, { dark: false }, { dark: true }]);
    // The same logos again ask nothing.
    fake().calls.length = 0;
    await store.reload_status();
    await settle();
    expect(called("account_logo")).toHaveLength(0);
    // A slow answer for v2, overtaken by v3: only v3's answer stays.
    fake().delay("account_logo", 1000);
    answer("account_logo", "data:image/png;base64,OLD");
    answer("status", configured({ logo: "v2", logo_dark: "d1" }));
    await store.reload_status();
    fake().delay("account_logo", 10);
    answer("account_logo", "data:image/png;base64,NEW");
    answer("status", configured({ logo: "v3", logo_dark: "d1" }));
    await store.reload_status();
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(store.state.logo).toBe("data:image/png;base64,NEW");
  });
});

describe("the remote wipe", () => {
  it("sends the shell to the login step, and a wipe recorded before start only by configured", async () => {
    answer("app_info", { wiped: true });
    const first = await mounted();
    expect(view(first.store)).toEqual({ name: "setup" });
    first.unmount();
    answer("app_info", { wiped: false });
    answer("status", configured());
    answer("recent_activity", [{ at: 1, event: { type: "full_resync" } }]);
    const { store } = await mounted();
    expect(store.state.activity).toHaveLength(1);
    answer("app_info", { wiped: true });
    await store.reload_app_info();
    expect(view(store)).toEqual({ name: "setup", preset: { step: "login" } });
    expect(store.state.activity).toEqual([]);
    expect(store.state.attention).toEqual([]);
  });
});

describe("the callbacks", () => {
  it("wizard done reloads app info, then status, then shows the status section", async () => {
    const { store } = await mounted();
    store.on_section("about");
    answer("status", configured());
    fake().calls.length = 0;
    await store.setup_done();
    expect(commands_called().filter((c) => c !== "account_logo")).toEqual(["app_info", "status"]);
    expect([view(store), store.state.section]).toEqual([{ name: "shell" }, "status"]);
  });

  it("mass change resolved empties the list and back keeps it", async () => {
    answer("status", configured({ pending_mass_changes: 1 }));
    answer("pending_mass_changes", [{ id: "m1" }]);
    const { store } = await mounted();
    store.mass_change_back();
    expect([view(store).name, store.state.mass_changes.length]).toEqual(["shell", 1]);
    store.review_mass_changes();
    await settle();
    expect(view(store).name).toBe("mass_change");
    await store.mass_change_resolved();
    expect([view(store).name, store.state.mass_changes.length]).toEqual(["shell", 0]);
  });

  it.each([
    [true, "restart_service", {}],
    [false, "send_command", { command: { command: "sync_now" } }],
  ])("the blocked page's retry at start %s sends %s", async (at_start, command, args) => {
    const { store } = await mounted();
    fake().calls.length = 0;
    store.blocked_retry(at_start);
    await settle();
    expect(fake().calls).toEqual([{ command, args }]);
  });

  it("sign-in buttons open the wizard with their preset", async () => {
    answer("status", configured());
    const { store } = await mounted();
    store.sign_in_at("https://nuovo.example");
    expect(view(store)).toEqual({ name: "setup", preset: { step: "login", url: "https://nuovo.example" } });
    expect(choose_screen(store.state)).toEqual({ kind: "setup" });
  });

  it("welcome close stores the choice and reloads, but not when storing fails", async () => {
    answer("status", configured());
    const { store } = await mounted();
    store.show_welcome();
    fake().calls.length = 0;
    await store.welcome_closed();
    expect(commands_called()).toEqual(["set_welcome_shown", "app_info"]);
    expect(called("set_welcome_shown")[0].args).toEqual({ shown: true });
    reject("set_welcome_shown");
    fake().calls.length = 0;
    await store.welcome_closed();
    expect(commands_called()).toEqual(["set_welcome_shown"]);
  });

  it("the update check marks checking at once and falls back to a reload on failure", async () => {
    answer("update_status", { result: "up_to_date", checking: false });
    const { store } = await mounted();
    fake().delay("check_updates", 100);
    answer("check_updates", { result: "available", version: "1.8.0" });
    const done = store.check_updates();
    expect(store.state.update_status).toEqual({ result: "up_to_date", checking: true });
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(store.state.update_status).toEqual({ result: "available", version: "1.8.0" });
    reject("check_updates");
    fake().delay("check_updates", 0);
    fake().calls.length = 0;
    await store.check_updates();
    await settle();
    expect(commands_called()).toEqual(["check_updates", "update_status"]);
  });

  it("a failed install clears installing and marks the failure", async () => {
    const { store } = await mounted();
    await store.install_update();
    expect([store.state.installing, store.state.install_failed]).toEqual([false, true]);
    answer("install_update", null);
    fake().delay("install_update", 50);
    const pending = store.install_update();
    expect([store.state.installing, store.state.install_failed]).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(50);
    await pending;
    expect(store.state.installing).toBe(true);
  });
});

describe("choose_screen", () => {
  const base = (patch: Partial<AppState>, status: Record<string, unknown> = {}): AppState => ({
    ...initial_state(),
    info: { local_root: "/home/anna/Velucarta", welcome_shown: true },
    view: { name: "shell" },
    status: configured(status),
    ...patch,
  });
  const cases: [string, AppState, Record<string, unknown>][] = [
    ["no app info", { ...base({}), info: null }, { kind: "nothing" }],
    ["loading", base({ view: { name: "loading" } }), { kind: "nothing" }],
    ["the panel view", base({ view: { name: "panel" } }), { kind: "panel" }],
    ["upload guard view without a guard", base({ view: { name: "upload_guard" }, section: "about" }), { page: "about" }],
    ["mass change view with an empty list", base({ view: { name: "mass_change" } }), { page: "status" }],
    ["trash while the trash is off", base({ section: "trash" }, { capabilities: { trash: false } }), { page: "status" }],
    ["trash while the trash is off and blocked", base({ section: "trash" }, { capabilities: { trash: false }, state: { state: "stopped", reason: "not_enabled" } }), { page: "blocked" }],
    ["trash without capabilities", base({ section: "trash" }), { page: "trash" }],
    ["settings over a blocking reason", base({ section: "settings" }, { state: { state: "stopped", reason: "device_revoked" } }), { page: "settings" }],
    ["first choice holds the welcome back", base({ welcome_requested: true }, { first_choice: true }), { selection: true, welcome: false }],
    ["welcome requested", base({ welcome_requested: true }), { selection: false, welcome: true }],
    ["welcome not yet shown with a folder", base({ info: { local_root: "/x", welcome_shown: false } }), { welcome: true }],
    ["welcome not yet shown without a folder", base({ info: { local_root: null, welcome_shown: false } }), { welcome: false }],
    ["welcome shown unknown", base({ info: { local_root: "/x", welcome_shown: null } }), { welcome: false }],
    ["logout open", base({ logout_open: true }), { logout: true }],
  ];
  it.each(cases)("%s", (_, state, expected) => {
    expect(choose_screen(state)).toMatchObject(expected);
  });
});
