// @vitest-environment node
// The tray panel's store and status line: what reloads it, what a progress event keeps, the
// dismissal that hides the share review at once, and the line's rules in their order.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native } from "../../test/fake_native";
import { reset_transport_for_tests } from "../bridge/transport";
import type { StatusView } from "../bridge/views";
import { format_bytes } from "../texts/format";
import { state_text } from "../texts/messages";
import { translate, type Language } from "../texts/translate";
import { PanelStore, panel_status_line } from "./panel";

class Target {
  readonly handlers = new Set<() => void>();
  addEventListener(_: string, handler: () => void) {
    this.handlers.add(handler);
  }
  removeEventListener(_: string, handler: () => void) {
    this.handlers.delete(handler);
  }
  focus() {
    for (const handler of this.handlers) handler();
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  (globalThis as Record<string, unknown>).window = {};
  (globalThis as Record<string, unknown>).document = { documentElement: { setAttribute() {}, removeAttribute() {} } };
  install_fake_native();
  reset_transport_for_tests();
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as Record<string, unknown>).window;
  delete (globalThis as Record<string, unknown>).document;
  reset_transport_for_tests();
});

const fake = () => window.__fake_native!;
const commands_called = () => fake().calls.map((call) => call.command);
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await vi.advanceTimersByTimeAsync(0);
};

async function mounted() {
  const store = new PanelStore();
  const target = new Target();
  const unmount = store.mount(target as unknown as Window);
  await settle();
  return { store, target, unmount };
}

describe("the panel's store", () => {
  it("loads app info, status and activity in turn, and runs no timer", async () => {
    fake().answer("app_info", { value: { share_review_dismissed_ms: 1234 } });
    const { store } = await mounted();
    expect(commands_called()).toEqual(["app_info", "status", "recent_activity"]);
    expect([store.state.dismissed_at, store.state.redraw]).toEqual([1234, 1]);
    fake().calls.length = 0;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(commands_called()).toEqual([]);
  });

  it.each([
    ["an engine event", () => fake().emit("engine-event", { type: "state_changed" }), 1],
    ["service-changed", () => fake().emit("service-changed"), 1],
    ["navigate", () => fake().emit("navigate", "settings"), 0],
    ["update-available", () => fake().emit("update-available", "1.8.0"), 0],
    ["update-status", () => fake().emit("update-status"), 0],
  ] as const)("%s reloads it %i times", async (_, emit, times) => {
    await mounted();
    fake().calls.length = 0;
    emit();
    await settle();
    expect(commands_called()).toEqual(times === 1 ? ["app_info", "status", "recent_activity"] : []);
  });

  it("keeps the last progress count through reloads until the next progress", async () => {
    const { store } = await mounted();
    fake().calls.length = 0;
    fake().emit("engine-event", { type: "progress", pending_uploads: 3, pending_downloads: 2 });
    await settle();
    expect(commands_called()).toEqual([]);
    expect(store.state.pending_transfers).toBe(5);
    fake().emit("engine-event", { type: "state_changed" });
    await settle();
    expect(store.state.pending_transfers).toBe(5);
    fake().emit("engine-event", { type: "progress", pending_uploads: 1 });
    await settle();
    expect(store.state.pending_transfers).toBe(1);
  });

  it("starts a reload for each focus, and ends with the answers that came last", async () => {
    const { store, target } = await mounted();
    fake().calls.length = 0;
    fake().delay("status", 300);
    fake().answer("status", { value: { configured: true, status: { state: { state: "syncing" } } } });
    target.focus();
    await settle();
    fake().delay("status", 100);
    fake().answer("status", { value: { configured: true, status: { state: { state: "idle" } } } });
    target.focus();
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(commands_called().filter((command) => command === "status")).toHaveLength(2);
    // The first, slower answer arrived last.
    expect(store.state.status?.status?.state).toEqual({ state: "syncing" });
  });

  it("keeps language, theme and dismissal when app_info fails, and loads the rest", async () => {
    fake().answer("app_info", { value: { share_review_dismissed_ms: 50 } });
    const { store } = await mounted();
    fake().answer("app_info", { reject: "gone" });
    fake().answer("recent_activity", { reject: "gone" });
    fake().emit("service-changed");
    await settle();
    expect([store.state.dismissed_at, store.state.activity, store.state.redraw]).toEqual([50, [], 2]);
  });

  it("hides the share review at once on close, and stops listening at unmount", async () => {
    const { store, target, unmount } = await mounted();
    vi.setSystemTime(1_800_000_000_000);
    fake().delay("dismiss_share_review", 1000);
    store.dismiss_share_review();
    expect(store.state.dismissed_at).toBe(1_800_000_000_000);
    unmount();
    fake().calls.length = 0;
    target.focus();
    fake().emit("service-changed");
    await settle();
    expect(target.handlers.size).toBe(0);
    expect(commands_called()).toEqual([]);
  });
});

describe("panel_status_line", () => {
  const view = (patch: Partial<StatusView>): StatusView => ({ state: { state: "idle" }, paused: false, ...patch });
  it.each<Language>(["it", "en"])("follows its rules in order (%s)", (l) => {
    const t = (key: string, params = {}) => translate(key, params, l);
    const no_space = { available: true, selected: true, no_space: { required: 5 * 1024 ** 3, available: 1024 ** 3 } };
    const quota = { state: "paused", reason: "quota_full" };
    const cases: [StatusView | null, unknown, number, string, string | null][] = [
      [view({ first_choice: true, upload_guard: { modified: 1 } }), null, 0, t("selection.title"), null],
      [view({ upload_guard: { modified: 1 }, pending_deletes: 3, pending_mass_changes: 1 }), null, 0, t("status.upload_guard"), "upload_guard"],
      [view({ pending_deletes: 3, pending_mass_changes: 1 }), null, 0, t("status.deletes_pending", { count: 3 }), "mass_change"],
      [view({ pending_deletes: 1, pending_mass_changes: 1 }), null, 0, t("status.deletes_pending_one"), "mass_change"],
      [view({ pending_mass_changes: 1 }), null, 0, t("status.mass_pending"), "mass_change"],
      [view({ plesk_backup: no_space }), null, 0, t("status.plesk_backup_no_space", { required: format_bytes(5 * 1024 ** 3, l), available: format_bytes(1024 ** 3, l) }), null],
      [view({ plesk_backup: { ...no_space, selected: false } }), null, 0, t("panel.up_to_date"), null],
      [view({}), null, 0, t("panel.up_to_date"), null],
      [view({ state: { state: "syncing" } }), null, 0, t("state.syncing"), null],
      [view({ state: { state: "syncing" } }), null, 5, t("panel.syncing_count", { count: 5 }), null],
      [view({ state: { state: "syncing" } }), null, 1, t("panel.syncing_count_one"), null],
      [view({ state: quota }), null, 0, t("panel.paused_reason", { reason: state_text(quota, l) }), null],
      [view({ state: { state: "offline" } }), null, 0, t("state.offline"), null],
      [null, { kind: "network" }, 0, t("main.not_running"), null],
      [null, null, 0, t("state.syncing"), null],
    ];
    for (const [status, error, pending, text, screen] of cases) {
      expect(panel_status_line(status, error, pending, l)).toEqual({ text, screen });
    }
  });

  it("counts one file and one deletion in the singular", () => {
    expect(panel_status_line(view({ state: { state: "syncing" } }), null, 1, "en").text).toBe("Syncing one file…");
    expect(panel_status_line(view({ pending_deletes: 1, pending_mass_changes: 1 }), null, 0, "en").text).toBe(
      "One deletion is waiting for your confirmation.",
    );
  });

  it("writes the Italian texts of the up-to-date and syncing lines", () => {
    expect(panel_status_line(view({}), null, 0, "it").text).toBe("I file sono aggiornati");
    expect(panel_status_line(view({ state: { state: "syncing" } }), null, 4, "it").text).toBe("Sincronizzo 4 file…");
  });
});
