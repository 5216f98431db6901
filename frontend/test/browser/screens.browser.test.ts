// The main window's root, the blocked page, the status page and the tray panel in the built page,
// with the fake native side: the window choice, the start sequence, the reactions that need a real
// page and a clock, in Italian and English (the setup wizard: wizard.browser.test.ts). One
// Chromium; the cases that share a start share a page and change what the fake answers, then tell
// the page the service changed.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { format_bytes } from "../../src/texts/format";
import type { FakeNativeConfig } from "../fake_native";
import { CATALOGUES, fill, lookup } from "./catalogue";
import { use_browser } from "./harness";
import { NOW, SETUPS, answer, calls, configured, emit, forget_calls, heading, open_screens } from "./screens";

const browser = use_browser();
const it_texts = CATALOGUES.it;
const opened = (native: FakeNativeConfig, clock_ms?: number) => open_screens(browser, native, clock_ms);

describe("the window choice and the start", () => {
  it("runs only the panel in the window labelled pannello: no poll, no reaction of the main window", async () => {
    const page = await opened({ label: "pannello" }, NOW);
    await expect.poll(() => page.locator(".panel-status").innerText()).toBe(it_texts.state.syncing);
    await emit(page, "update-available", "1.8.0");
    await emit(page, "navigate", "settings");
    await page.clock.runFor(35_000);
    expect(await calls(page)).toEqual(["app_info", "status", "recent_activity"]);
    expect(await page.locator(".shell, .login").count()).toBe(0);
    await page.context().close();
  });

  it("gives a window without a label the main window, which opens the wizard and ignores navigate", async () => {
    const page = await opened({ label: null });
    await expect.poll(() => heading(page)).toBe(it_texts.setup.login_title);
    expect(await calls(page)).toContain("update_status");
    await emit(page, "navigate", "settings");
    await emit(page, "navigate", "logout");
    await expect.poll(() => calls(page)).toContain("attention");
    expect(await heading(page)).toBe(it_texts.setup.login_title);
    expect(await page.locator(".shell").count()).toBe(0);
    await page.context().close();
  });

  it.each([
    ["a list with entries opens the review", [{ id: "m1", kind: "delete", paths: ["a/"] }], it_texts.mass_change.title.delete],
    ["an empty list stays on the status page", [], it_texts.nav.status],
  ])("with 3 pending mass changes at start, %s", async (_, list, title) => {
    const page = await opened({
      answers: { status: { value: configured({ pending_mass_changes: 3 }) }, pending_mass_changes: { value: list } },
    });
    await expect.poll(() => calls(page)).toContain("pending_mass_changes");
    await expect.poll(() => page.locator(".content h1").innerText()).toBe(title);
    await page.context().close();
  });

  it("draws once an app_info that failed is tried again at the poll tick", async () => {
    const page = await opened({ answers: { app_info: { reject: "busy" }, status: { value: configured() } } }, NOW);
    await expect.poll(() => calls(page)).toContain("app_info");
    await page.clock.runFor(1_000);
    // Until then the window shows its loading state, never a blank page.
    expect(await page.locator("#root .loading").count()).toBe(1);
    expect(await page.locator(".shell, .login").count()).toBe(0);
    await page.evaluate(() => window.__fake_native!.answer("app_info", { value: { version: "1.7.3", links: {} } }));
    await page.clock.runFor(10_000);
    await expect.poll(() => page.locator(".content h1").innerText()).toBe(it_texts.nav.status);
    await page.context().close();
  });
});

describe.each(SETUPS)("the main window ($language)", ({ language, texts }) => {
  let page: Page;
  beforeAll(async () => {
    page = await opened({ answers: { app_info: { value: { version: "1.7.3", language, local_root: "/home/anna/Velucarta", links: {} } }, status: { value: configured() } } }, NOW);
    await page.locator(".content h1").waitFor();
  });
  afterAll(() => page.context().close());

  const t = (key: string, params = {}) => fill(lookup(texts, key), params);
  const sent = (command: string) =>
    page.evaluate((c) => window.__fake_native!.calls.filter((call) => call.command === c).map((call) => call.args), command);
  // The two engines' number formats may space a size with another blank.
  const spaced = (text: string) => text.replace(/\s+/gu, " ");
  const GiB = 1024 ** 3;
  const MiB = 1024 ** 2;
  const selection = (view: Record<string, unknown> = {}) => ({
    first_choice: true, ready: true, folders: [], root_files_size: 0, root_files: 0, total_size: 4096, total_files: 4, total_local: 0, workspaces_available: false, spaces: [], free_disk: null, ...view,
  });
  const folder = (id: string, parent: string | null, name: string, patch: Record<string, unknown> = {}) => ({
    id, parent, name, size: 1024, files: 1, local_size: 0, online_only: false, ...patch,
  });
  // A group on a stopped clock: no poll tick comes between an action and the calls it is checked
  // by, and a countdown moves only by the steps a case takes, however slow the machine.
  const stopped_clock = () => {
    beforeAll(async () => {
      const now = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(now + 1000);
    });
    afterAll(() => page.clock.resume());
  };
  // The cases of a group share the page: each starts from the fake as the page was opened with.
  const shared_page = () => {
    stopped_clock();
    beforeEach(() => page.evaluate(() => window.__fake_native!.reset()));
  };

  describe("the blocked page", () => {
    stopped_clock();
    const show = async (reply: unknown) => {
      await answer(page, "status", reply);
      await emit(page, "service-changed");
    };
    const title = () => page.locator(".content .status-title").innerText();
    const buttons = () => page.locator(".content .actions button").allInnerTexts();
    const server = (code: string, extra = {}) => configured({}, { kind: "server", code, ...extra });
    const stopped = (reason: unknown) => configured({ state: { state: "stopped", reason } });

    const cases: [string, unknown, string, string[]][] = [
      ["login required", configured({}, { kind: "login_required" }), "login_required", ["blocked.sign_in_again"]],
      ["local folder", configured({}, { kind: "local_folder" }), "local_root_unavailable", ["common.retry", "blocked.choose_folder"]],
      ["device revoked", server("device_revoked"), "device_revoked", ["blocked.sign_in_again"]],
      ["not enabled", server("not_enabled"), "not_enabled", ["common.retry"]],
      ["two-factor setup", server("two_factor_setup_required"), "two_factor_setup_required", ["blocked.open_account_settings", "common.retry"]],
      ["e-mail", server("email_not_verified"), "email_not_verified", ["blocked.confirm_email", "common.retry"]],
      ["feature disabled", server("feature_disabled"), "sync_unavailable", ["common.retry"]],
      ["two-factor again", server("two_factor_reauth_required"), "two_factor_reauth_required", ["blocked.sign_in_again"]],
      ["suspended", server("organization_suspended"), "organization_suspended", ["common.retry"]],
      ["address", server("ip_not_allowed"), "ip_not_allowed", ["common.retry"]],
      ["too old, no data", configured({}, { kind: "client_too_old" }), "client_too_old", ["setup.download"]],
      ["moved, no data", stopped({ archive_moved: {} }), "archive_moved", []],
      ["moved", stopped({ archive_moved: { new_url: "https://nuovo.example" } }), "archive_moved", ["blocked.archive_moved_sign_in"]],
      ["stopped server error", stopped({ server_error: { code: "maintenance" } }), "server_error", ["common.retry"]],
    ];
    it.each(cases)("%s shows its title and buttons", async (_, reply, reason, keys) => {
      await show(reply);
      await expect.poll(title).toBe(t(`blocked.${reason}`));
      expect(await buttons()).toEqual(keys.map((key) => t(key)));
    });

    it("writes the too-old version line only with its data, and installs an available update", async () => {
      await show(configured({}, { kind: "client_too_old", min_version: "2.0.0" }));
      await expect.poll(() => page.locator(".content .card").innerText()).toContain(t("blocked.client_too_old_version", { min_version: "2.0.0", version: "1.7.3" }));
      await answer(page, "update_status", { result: "available", version: "1.8.0", enabled: true });
      await emit(page, "update-status");
      await expect.poll(buttons).toEqual([t("main.update_install"), t("setup.download")]);
      await forget_calls(page);
      await page.getByRole("button", { name: t("main.update_install") }).click();
      await expect.poll(() => calls(page)).toEqual(["install_update"]);
      await answer(page, "update_status", { result: "up_to_date" });
      await emit(page, "update-status");
    });

    it.each([
      ["at start", server("legal_acceptance_required", { url: "https://a.example/t" }), "restart_service"],
      ["while running", stopped({ legal_acceptance_required: { url: "https://a.example/t" } }), "send_command"],
    ])("retries the legal case %s with its command and says it is still required", async (_, reply, command) => {
      await show(reply);
      await expect.poll(title).toBe(t("blocked.legal_acceptance_required"));
      expect(await page.locator(".content .status-icon").getAttribute("class")).toBe("status-icon paused");
      await forget_calls(page);
      await page.getByRole("button", { name: t("blocked.legal_retry") }).click();
      await expect.poll(() => page.getByRole("status").filter({ hasText: t("blocked.legal_still_required") }).count()).toBe(1);
      expect((await calls(page)).filter((c) => c === "restart_service" || c === "send_command")).toEqual([command]);
      // A poll that brings the same case keeps the line.
      await emit(page, "service-changed");
      await expect.poll(() => calls(page)).toContain("attention");
      expect(await page.getByText(t("blocked.legal_still_required")).count()).toBe(1);
      await show(configured());
      await expect.poll(() => page.locator(".content .status-title").count()).toBe(1);
    });
  });

  describe("the status page", () => {
    stopped_clock();
    const subtitle = () => page.locator(".content .status-card .head .muted").innerText();
    const show_lists = async (reply: unknown, activity: unknown[] = [], attention: unknown[] = []) => {
      await answer(page, "recent_activity", activity);
      await answer(page, "attention", attention);
      await answer(page, "status", reply);
      await emit(page, "service-changed");
    };

    it("counts down on each side of a minute, then says it retries now; not while paused", async () => {
      // The page redraws the countdown once a second from its first drawing: 32 s on, 58.5 s are
      // left.
      const now = await page.evaluate(() => Date.now());
      await show_lists(configured({ state: { state: "offline" }, next_retry_at_ms: now + 90_500 }));
      const offline = t("status.subtitle.offline");
      await expect.poll(subtitle).toBe(`${offline} ${t("status.retry_in", { time: "2 min" })}`);
      await page.clock.runFor(32_000);
      await expect.poll(subtitle).toBe(`${offline} ${t("status.retry_in", { time: "59 s" })}`);
      await page.clock.runFor(60_000);
      await expect.poll(subtitle).toBe(`${offline} ${t("status.retry_now")}`);
      await show_lists(configured({ state: { state: "offline" }, paused: true, next_retry_at_ms: now + 30_000 }));
      await expect.poll(subtitle).toBe(offline);
    });

    it("shows pending counts while syncing, and the uploads waiting with their retry", async () => {
      await show_lists(configured({ state: { state: "syncing" }, next_retry_at_ms: Date.now() + 5_000 }));
      await emit(page, "engine-event", { type: "progress", pending_uploads: 3, pending_downloads: 2, bytes_done: 0, bytes_total: 0 });
      await expect.poll(subtitle).toBe(t("status.pending", { uploads: 3, downloads: 2 }));
      expect(await page.getByRole("progressbar").count()).toBe(0);
      const retry = page.getByRole("button", { name: t("status.retry_uploads") });
      await show_lists(configured({ state: { state: "idle" }, perimeters: [{ perimeter: "personal", state: { state: "paused", reason: "quota_full" } }] }));
      await expect.poll(subtitle).toBe(t("status.subtitle.uploads_waiting"));
      expect(await retry.count()).toBe(1);
      // One perimeter: no card of spaces.
      expect(await page.getByRole("region", { name: t("status.perimeters_title") }).count()).toBe(0);
      await forget_calls(page);
      await retry.click();
      await expect.poll(() => calls(page)).toEqual(["send_command"]);
    });

    it("looks as each state and start error says", async () => {
      const looks: [unknown, string][] = [
        [configured({ state: { state: "idle" } }), "idle"],
        [configured({ state: { state: "keychain_unavailable" } }), "offline"],
        [configured({ state: { state: "paused", reason: "user" }, paused: true }), "paused"],
        [configured({ state: { state: "stopped", reason: "share_revoked" } }), "error"],
        [{ configured: true, status: null, error: { kind: "network" } }, "error"],
        [{ configured: true, status: null, error: null }, "syncing"],
      ];
      for (const [reply, look] of looks) {
        await show_lists(reply);
        await expect.poll(() => page.locator(".content .status-card .status-icon").getAttribute("class")).toBe(`status-icon ${look}`);
      }
    });

    it("groups the attention list in order, collapses a long group and cuts the activity", async () => {
      const locked = ["d", "a", "c", "b"].map((name) => ({ at: NOW, event: { type: "locked", path: `Doc/${name}.txt` } }));
      const attention = [
        ...locked,
        { at: NOW, event: { type: "rejected", reason: "infected", path: "virus.exe" } },
        { at: NOW, event: { type: "item_error", path: "u1", error: { source: "server_unknown", http_status: 500, message: "Disco pieno" } } },
        { at: NOW, event: { type: "item_error", path: "u2", error: { source: "server_unknown", http_status: 500, message: "Disco rotto" } } },
        { at: NOW, event: { type: "incompatible_name", remote_path: "Doc/a\u0001b", issue: { code: "control_char" } } },
        { at: NOW, event: { type: "incompatible_name", remote_path: "Doc/c:d", issue: { code: "forbidden_char", ch: ":" } } },
      ];
      const activity = [
        { at: NOW, event: { type: "full_resync" }, count: 3 },
        ...Array.from({ length: 119 }, (_, i) => ({ at: NOW - i * 60_000, event: { type: "scanning", path: `f${i}` } })),
      ];
      await show_lists(configured(), activity, attention);
      const card = page.getByRole("region", { name: t("status.attention_title") });
      await expect.poll(() => card.locator(".attention-count").allInnerTexts()).toEqual([
        t("attention.infected.title_one"),
        t("attention.forbidden_char.title", { count: 2 }),
        t("attention.other.title_one"),
        t("attention.other.title_one"),
        t("attention.locked.title", { count: 4 }),
      ]);
      const last = card.locator(".attention-group").last();
      expect(await last.getByRole("listitem").count()).toBe(3);
      await last.getByRole("button", { name: t("attention.show_all", { count: 4 }) }).click();
      expect(await last.getByRole("listitem").count()).toBe(4);
      expect(await last.getByRole("button", { name: t("attention.show_less") }).count()).toBe(1);
      const rows = page.getByRole("region", { name: t("status.activity_title") }).getByRole("listitem");
      expect(await rows.count()).toBe(50);
      expect(await rows.first().innerText()).toContain(t("status.activity_repeat", { text: t("event.full_resync"), count: 3 }));
    });
  });

  describe("the reviews and the first choice", () => {
    shared_page();
    const back_to_status = async () => {
      await answer(page, "status", configured());
      await answer(page, "pending_mass_changes", []);
      await emit(page, "service-changed");
      await expect.poll(() => page.locator(".content h1").innerText()).toBe(t("nav.status"));
    };

    it("steps through two held deletions, showing a marked-up path as text", async () => {
      const paths = ["b.txt", "<img src=x onerror=alert(1)>.txt", "cartella/"];
      const changes = ["m1", "m2"].map((id) => ({ id, kind: "delete", direction: "upload", paths, perimeter: "p", space: null, shared_folders: [], whole_folder: false }));
      await answer(page, "pending_mass_changes", changes);
      await answer(page, "status", configured({ pending_mass_changes: 2 }));
      await forget_calls(page);
      await emit(page, "engine-event", { type: "mass_change_pending", kind: "delete", direction: "upload", count: 2 });
      await expect.poll(() => heading(page)).toBe(t("mass_delete.title"));
      expect(await page.getByText(t("mass_change.position", { n: 1, total: 2 })).count()).toBe(1);
      expect(await page.locator(".card li").allInnerTexts()).toEqual(
        [paths[0], paths[1]].sort(new Intl.Collator(language).compare),
      );
      expect(await page.locator(".card img").count()).toBe(0);
      await page.getByRole("button", { name: t("mass_delete.restore") }).click();
      await expect.poll(() => page.getByText(t("mass_change.position", { n: 2, total: 2 })).count()).toBe(1);
      await answer(page, "status", configured());
      await answer(page, "pending_mass_changes", []);
      await page.getByRole("button", { name: t("mass_delete.delete_everywhere") }).click();
      await expect.poll(() => page.locator(".content h1").innerText()).toBe(t("nav.status"));
      const decided = await page.evaluate(() => window.__fake_native!.calls.filter((c) => c.command === "send_command").map((c) => c.args.command));
      expect(decided).toEqual([
        { command: "resolve_mass_change", id: "m1", accept: false },
        { command: "resolve_mass_change", id: "m2", accept: true },
      ]);
    });

    it("shows the upload guard's ransomware text and its paths in received order, then keeps the pause", async () => {
      const guard = { modified: 0, suspicious: 0, ransomware: 1, encrypted: 3, reported: false, restore_point_url: null, restore_point_known: true, paths: ["z.locked", "a.locked"] };
      await answer(page, "status", configured({ upload_guard: guard, capabilities: { kind: "personal", restore_point: true } }));
      await forget_calls(page);
      await emit(page, "engine-event", { type: "upload_guard_triggered" });
      await expect.poll(() => heading(page)).toBe(t("upload_guard.title"));
      expect(await page.locator(".notice").first().innerText()).toBe(t("event.upload_guard_ransomware"));
      expect(await page.locator(".card li").allInnerTexts()).toEqual(["z.locked", "a.locked"]);
      expect(await page.getByRole("button", { name: t("upload_guard.open_restore") }).count()).toBe(0);
      expect(await page.getByRole("button", { name: t("upload_guard.open_site") }).count()).toBe(0);
      await page.getByRole("button", { name: t("upload_guard.keep_paused") }).click();
      await back_to_status();
      expect(await calls(page)).not.toContain("send_command");
    });

    it("lays the first choice over the shell: a parent cycle renders, a chain follows its top", async () => {
      const folder = (id: string, parent: string | null, name: string) => ({ id, parent, name, size: 1024, files: 1, local_size: 0, online_only: false });
      await answer(page, "selection_view", {
        first_choice: true, ready: true, total_size: 4096, total_files: 4, total_local: 0, workspaces_available: false, spaces: [], free_disk: null,
        folders: [folder("a", null, "Alpha"), folder("b", "a", "Beta"), folder("c", "b", "Gamma"), folder("p", "q", "Ping"), folder("q", "p", "Pong")],
      });
      await answer(page, "status", configured({ first_choice: true }));
      await forget_calls(page);
      await emit(page, "service-changed");
      const dialog = page.getByRole("dialog", { name: t("selection.title") });
      await dialog.getByRole("checkbox", { name: "Alpha" }).waitFor();
      expect(await dialog.getByRole("checkbox", { name: "Ping" }).count()).toBe(1);
      await page.keyboard.press("Escape");
      await dialog.getByRole("button", { name: t("selection.expand", { name: "Alpha" }) }).click();
      await dialog.getByRole("button", { name: t("selection.expand", { name: "Beta" }) }).click();
      await dialog.getByRole("checkbox", { name: "Alpha" }).uncheck();
      expect(await dialog.getByRole("checkbox", { name: "Gamma" }).isDisabled()).toBe(true);
      expect(await dialog.getByRole("checkbox", { name: "Gamma" }).isChecked()).toBe(false);
      await dialog.getByRole("button", { name: t("selection.ok") }).click();
      await expect.poll(() => page.evaluate(() => window.__fake_native!.calls.filter((c) => c.command === "set_selection").map((c) => c.args))).toEqual([
        { onlineOnly: ["a"], workspaces: {} },
      ]);
      await back_to_status();
      expect(await dialog.count()).toBe(0);
    });

    // A held deletion made on this computer; `paths` as the engine lists them.
    const held = (id: string, patch: Record<string, unknown> = {}) => ({
      id, kind: "delete", direction: "upload", paths: ["b.txt", "a.txt", "cartella/"], perimeter: "p", space: null, shared_folders: [], whole_folder: false, ...patch,
    });
    const review = async (changes: unknown[], account_kind: string, title: string) => {
      await answer(page, "pending_mass_changes", changes);
      await answer(page, "status", configured({ pending_mass_changes: changes.length, account_kind }));
      await emit(page, "engine-event", { type: "mass_change_pending", kind: "delete", direction: "upload", count: changes.length });
      await expect.poll(() => heading(page)).toBe(title);
      await forget_calls(page);
    };
    const position = (n: number, total: number) => page.getByText(t("mass_change.position", { n, total }), { exact: true });
    const named = (key: string, params = {}) => page.getByRole("button", { name: t(key, params), exact: true });
    const sorted = (paths: string[]) => [...paths].sort(new Intl.Collator(language).compare);

    it("shows three held changes' positions in turn, no box for a business account, and reloads once after the last", async () => {
      await review([held("m1"), held("m2"), held("m3", { kind: "modify", direction: "download" })], "business", t("mass_delete.title"));
      const steps = [
        [1, t("mass_delete.title"), "mass_delete.restore"],
        [2, t("mass_delete.title"), "mass_delete.delete_everywhere"],
        [3, t("mass_change.title.modify"), "event.mass_change_pending.confirm"],
      ] as const;
      for (const [n, title, decision] of steps) {
        await expect.poll(() => position(n, 3).count()).toBe(1);
        expect(await heading(page)).toBe(title);
        expect(await page.getByRole("checkbox").count()).toBe(0);
        if (n === 3) {
          await answer(page, "status", configured());
          await answer(page, "pending_mass_changes", []);
          await forget_calls(page);
        }
        await named(decision).click();
      }
      await expect.poll(() => page.locator(".content h1").innerText()).toBe(t("nav.status"));
      // The last decision: its command, then the one reload of the resolved list.
      expect((await calls(page)).filter((c) => c === "send_command" || c === "status" || c === "pending_mass_changes")).toEqual(["send_command", "status"]);
    });

    it("counts only the files of a single deletion, lists the first sorted, and stops the question before deciding", async () => {
      const files = Array.from({ length: 25 }, (_, i) => `doc ${String((i * 7) % 25 + 1).padStart(2, "0")}.txt`);
      const paths = [...files.slice(0, 12), "Foto/", "Foto/2025/", ...files.slice(12), "Vecchi/"];
      await review([held("m9", { paths })], "personal", t("mass_delete.title"));
      expect(await position(1, 1).count()).toBe(0);
      expect(await page.getByText(t("mass_delete.question", { count: 25 }), { exact: true }).count()).toBe(1);
      expect(await page.locator(".card li").allInnerTexts()).toEqual(sorted(files).slice(0, 10));
      expect(await page.getByText(t("mass_delete.and_others", { count: 15 }), { exact: true }).count()).toBe(1);
      await answer(page, "get_protection", { delete_threshold: 40, confirm_deletes: true, exclusions: ["*.bak"], default_exclusions: [], threshold_min: 5, threshold_max: 500 });
      await answer(page, "status", configured());
      await answer(page, "pending_mass_changes", []);
      await page.getByRole("checkbox", { name: t("mass_delete.dont_ask") }).check();
      await named("mass_delete.delete_everywhere").click();
      await expect.poll(() => page.locator(".content h1").innerText()).toBe(t("nav.status"));
      const order = await page.evaluate(() =>
        window.__fake_native!.calls.filter((c) => ["get_protection", "set_protection", "send_command"].includes(c.command)).map((c) => [c.command, c.args]),
      );
      expect(order).toEqual([
        ["get_protection", {}],
        ["set_protection", { deleteThreshold: 40, confirmDeletes: false, exclusions: ["*.bak"] }],
        ["send_command", { command: { command: "resolve_mass_change", id: "m9", accept: true } }],
      ]);
    });

    it.each([
      ["the setting cannot be written", "set_protection", true, 0],
      ["the decision fails", "send_command", false, 1],
    ] as const)("stays enabled on the same change when %s", async (_, failing, dont_ask, decisions) => {
      await review([held("m1"), held("m2")], "personal", t("mass_delete.title"));
      await page.evaluate((c) => window.__fake_native!.answer(c, { reject: { kind: "internal" } }), failing);
      if (dont_ask) await page.getByRole("checkbox", { name: t("mass_delete.dont_ask") }).check();
      await named("mass_delete.restore").click();
      await expect.poll(() => calls(page)).toContain(failing);
      await expect.poll(() => named("mass_delete.restore").isEnabled()).toBe(true);
      expect(await position(1, 2).count()).toBe(1);
      expect((await calls(page)).filter((c) => c === "send_command")).toHaveLength(decisions);
      expect(await named("mass_delete.delete_everywhere").isEnabled()).toBe(true);
      await named("mass_delete.later").click();
      await back_to_status();
    });

    // [case, guard, capabilities, cause text, paths shown, others, restore hint and its button]
    const twenty = Array.from({ length: 20 }, (_, i) => `Conti/foglio ${String((i * 9) % 20 + 1).padStart(2, "0")}.xlsx`);
    const guards: [string, Record<string, unknown>, Record<string, unknown>, string, string[], number, [string, string] | null][] = [
      [
        "only modified files: the generic text, the first paths sorted and the rest of the total as others",
        { modified: 80, suspicious: 0, ransomware: 0, encrypted: 0, reported: false, restore_point_url: "https://archivio.example/ripristina?al=2026-12-16", restore_point_known: true, paths: twenty },
        { kind: "personal", restore_point: true },
        "event.upload_guard_triggered",
        sorted(twenty).slice(0, 10),
        70,
        ["upload_guard.restore_hint_dated", "upload_guard.open_restore"],
      ],
      [
        "an unsettled restore point with the archive's restore page: the undated hint",
        { modified: 0, suspicious: 0, ransomware: 0, encrypted: 2, reported: false, restore_point_url: null, restore_point_known: false, paths: ["z.enc", "a.enc"] },
        { kind: "business", restore_point: true },
        "event.upload_guard_encrypted",
        ["z.enc", "a.enc"],
        0,
        ["upload_guard.restore_hint", "upload_guard.open_site"],
      ],
      [
        "an unsettled restore point without the archive's restore page: no restore row",
        { modified: 3, suspicious: 0, ransomware: 0, encrypted: 0, reported: false, restore_point_url: null, restore_point_known: false, paths: ["b.doc", "a.doc"] },
        { kind: "business", restore_point: false },
        "event.upload_guard_triggered",
        ["a.doc", "b.doc"],
        1,
        null,
      ],
    ];
    it.each(guards)("shows the upload guard for %s", async (_, guard, capabilities, cause, shown, others, restore) => {
      await answer(page, "status", configured({ upload_guard: guard, capabilities }));
      await emit(page, "engine-event", { type: "upload_guard_triggered" });
      await expect.poll(() => heading(page)).toBe(t("upload_guard.title"));
      await forget_calls(page);
      expect(await page.locator(".notice").first().innerText()).toBe(t(cause));
      expect(await page.locator(".card li").allInnerTexts()).toEqual(shown);
      const counted = page.locator(".card").getByText(lookup(texts, "mass_delete.and_others").split("{count}")[0].trim());
      if (others > 0) expect(await page.getByText(t("mass_delete.and_others", { count: others }), { exact: true }).count()).toBe(1);
      else expect(await counted.count()).toBe(0);
      for (const key of ["upload_guard.open_restore", "upload_guard.open_site"]) {
        expect(await named(key).count()).toBe(restore !== null && restore[1] === key ? 1 : 0);
      }
      if (restore !== null) {
        expect(await page.getByText(t(restore[0]), { exact: true }).count()).toBe(1);
        await named(restore[1]).click();
        await expect.poll(() => calls(page)).toEqual(["open_restore_point"]);
      }
      await named("upload_guard.keep_paused").click();
      await back_to_status();
      expect(await calls(page)).not.toContain("send_command");
    });

    const CHAIN = [folder("a", null, "Alpha"), folder("b", "a", "Beta"), folder("c", "b", "Gamma")];
    const choice = () => page.getByRole("dialog", { name: t("selection.title") });
    const box = (name: string) => choice().getByRole("checkbox", { name, exact: true });
    // Lays the first choice over the shell with the view given, or takes it away.
    const first_choice = async (view: Record<string, unknown>) => {
      // A dialog left open would keep the choice it took from an earlier view.
      expect(await choice().count()).toBe(0);
      await answer(page, "selection_view", selection(view));
      await answer(page, "status", configured({ first_choice: true }));
      await emit(page, "service-changed");
      await choice().getByRole("button", { name: t("selection.ok"), exact: true }).waitFor();
      await forget_calls(page);
    };
    const choice_made = async () => {
      await answer(page, "status", configured());
      await emit(page, "service-changed");
      await expect.poll(() => choice().count()).toBe(0);
    };
    const expand = async (...names: string[]) => {
      for (const name of names) await choice().getByRole("button", { name: t("selection.expand", { name }), exact: true }).click();
    };
    // [ticked, disabled] per folder of the chain.
    const chain = async () => Promise.all(["Alpha", "Beta", "Gamma"].map(async (name) => [await box(name).isChecked(), await box(name).isDisabled()]));

    it("brings a chain back when its top is ticked again; a middle folder the view marked stays online-only and enabled", async () => {
      await first_choice({ folders: CHAIN });
      await expand("Alpha", "Beta");
      // Each level is indented by one step more than its parent.
      expect(await box("Gamma").evaluate((e) => getComputedStyle(e.closest(".selection-row")!).paddingLeft)).toBe("66px");
      await box("Alpha").uncheck();
      expect(await chain()).toEqual([[false, false], [false, true], [false, true]]);
      await box("Alpha").check();
      expect(await chain()).toEqual([[true, false], [true, false], [true, false]]);
      await choice_made();

      await first_choice({ folders: [folder("a", null, "Alpha", { online_only: true }), folder("b", "a", "Beta", { online_only: true }), CHAIN[2]] });
      await expand("Alpha", "Beta");
      expect(await chain()).toEqual([[false, false], [false, true], [false, true]]);
      await box("Alpha").check();
      expect(await chain()).toEqual([[true, false], [false, false], [false, true]]);
      await choice().getByRole("button", { name: t("selection.ok"), exact: true }).click();
      await expect.poll(() => sent("set_selection")).toEqual([{ onlineOnly: ["b"], workspaces: {} }]);
      await choice_made();
    });

    it("ignores Escape in the first choice, and downloads everything with every workspace ticked", async () => {
      await first_choice({
        folders: [folder("a", null, "Alpha", { online_only: true })],
        workspaces_available: true,
        spaces: [
          { id: "w1", name: "Soci", selected: true, size: GiB, files: 3, freeing: false },
          { id: "w2", name: "Clienti", selected: false, size: null, files: null, freeing: false },
        ],
      });
      await page.keyboard.press("Escape");
      await answer(page, "status", configured());
      await choice().getByRole("button", { name: t("selection.download_all"), exact: true }).click();
      await expect.poll(() => choice().count()).toBe(0);
      expect(await sent("set_selection")).toEqual([{ onlineOnly: [], workspaces: { w1: true, w2: true } }]);
      // Escape closed nothing: the status was asked again only after the choice.
      expect((await calls(page)).filter((c) => c !== "selection_view")).toEqual(["set_selection", "status"]);
    });

    // [case, view, needed bytes, the unknown-size mark, free disk shown, the warning]
    const needs: [string, Record<string, unknown>, number, boolean, number | null, boolean][] = [
      ["everything kept, no workspace ticked", {}, 10 * GiB, false, null, false],
      ["an online-only top folder counted once with its marked child, one workspace ticked, short of room", { total_local: 5 * GiB, free_disk: 2 * GiB, online: true }, 8 * GiB, false, 2 * GiB, true],
      ["the same with just enough room", { total_local: 5 * GiB, free_disk: 3 * GiB, online: true }, 8 * GiB, false, 3 * GiB, false],
      ["the same with the free disk unknown", { total_local: 5 * GiB, free_disk: null, online: true }, 8 * GiB, false, null, false],
      ["a ticked workspace of unknown size", { free_disk: 20 * GiB, unknown_space: true }, 10 * GiB, true, 20 * GiB, false],
      ["online-only folders larger than the archive", { total_size: GiB, online: true }, 0, false, null, false],
    ];
    it.each(needs)("shows the needed space: %s", async (_, patch, needed, unknown, free, short) => {
      const { online = false, unknown_space = false, ...rest } = patch;
      await first_choice({
        total_size: 10 * GiB,
        folders: [
          folder("a", null, "Alpha", { size: 4 * GiB, online_only: online }),
          folder("b", "a", "Beta", { size: GiB, online_only: online }),
          folder("c", null, "Gamma", { size: 3 * GiB }),
        ],
        workspaces_available: true,
        spaces: [
          { id: "w1", name: "Soci", selected: online, size: 2 * GiB, files: 3, freeing: false },
          { id: "w2", name: "Clienti", selected: false, size: 5 * GiB, files: 9, freeing: false },
          { id: "w3", name: "Ospiti", selected: unknown_space, size: null, files: null, freeing: false },
        ],
        ...rest,
      });
      let line = t("selection.needed", { size: format_bytes(needed, language) });
      if (unknown) line += ` ${t("selection.needed_unknown")}`;
      if (free !== null) line += ` · ${t("selection.free_disk", { size: format_bytes(free, language) })}`;
      expect(spaced(await choice().locator(".selection-needed").innerText())).toBe(spaced(line));
      expect(await choice().getByRole("status").filter({ hasText: t("selection.not_enough") }).count()).toBe(short ? 1 : 0);
      await choice_made();
    });
  });

  // The settings' sync tab: the selection dialog in its later-change form and the protection pane.
  describe("the selection and protection settings", () => {
    const PROTECTION = { delete_threshold: 10, confirm_deletes: true, exclusions: ["*.bak"], default_exclusions: ["*.tmp", "Thumbs.db"], threshold_min: 5, threshold_max: 500 };
    const tab = (key: string) => page.getByRole("tab", { name: t(key), exact: true });
    const named = (key: string, params = {}) => page.getByRole("button", { name: t(key, params), exact: true });
    const choice = () => page.getByRole("dialog", { name: t("selection.title") });
    const confirmation = () => page.getByRole("dialog", { name: t("selection.confirm_title") });
    // The sync tab drawn again, so the pane reads the setting afresh.
    const sync_tab = async (account_kind: string, protection: unknown = PROTECTION) => {
      await answer(page, "get_protection", protection);
      await answer(page, "status", configured({ account_kind }));
      await emit(page, "service-changed");
      await tab("settings.tab_general").click();
      await tab("settings.tab_sync").click();
      await page.getByRole("spinbutton", { name: t("protection.threshold_label") }).waitFor();
      await forget_calls(page);
    };
    const later_change = async (folders: unknown[]) => {
      await answer(page, "selection_view", selection({ first_choice: false, folders }));
      await named("settings.selective_button").click();
      await choice().getByRole("button", { name: t("selection.ok"), exact: true }).waitFor();
    };
    const paragraphs = () => confirmation().locator("p").allInnerTexts();

    shared_page();
    beforeAll(async () => {
      await page.getByRole("button", { name: t("nav.settings") }).click();
      await tab("settings.tab_sync").click();
    });
    afterAll(async () => {
      await page.getByRole("button", { name: t("nav.status") }).click();
    });

    it("closes a later change without a call when nothing differs, and on Escape", async () => {
      await later_change([folder("a", null, "Alpha", { local_size: 1024 })]);
      await choice().getByRole("button", { name: t("selection.ok"), exact: true }).click();
      await expect.poll(() => choice().count()).toBe(0);
      await later_change([folder("a", null, "Alpha", { local_size: 1024 })]);
      await choice().getByRole("checkbox", { name: "Alpha", exact: true }).uncheck();
      await page.keyboard.press("Escape");
      await expect.poll(() => choice().count()).toBe(0);
      expect(await calls(page)).not.toContain("set_selection");
    });

    it("confirms a folder with nothing local by its heading and the safe line only, and Escape closes both", async () => {
      await later_change([folder("a", null, "Alpha", { local_size: 0 }), folder("e", null, "Eta", { local_size: 4096 })]);
      await choice().getByRole("checkbox", { name: "Alpha", exact: true }).uncheck();
      await choice().getByRole("button", { name: t("selection.ok"), exact: true }).click();
      await confirmation().waitFor();
      expect(await paragraphs()).toEqual([t("selection.confirm_safe")]);
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(t("common.cancel"));
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
      expect(await calls(page)).not.toContain("set_selection");
    });

    it("counts a folder made online-only over a child already online-only once, and applies after the confirmation", async () => {
      await later_change([
        folder("a", null, "Alpha", { size: 600 * MiB, local_size: 300 * MiB }),
        folder("b", "a", "Beta", { size: 200 * MiB, local_size: 100 * MiB, online_only: true }),
      ]);
      await choice().getByRole("checkbox", { name: "Alpha", exact: true }).uncheck();
      await choice().getByRole("button", { name: t("selection.ok"), exact: true }).click();
      await confirmation().waitFor();
      expect((await paragraphs()).map(spaced)).toEqual(
        [t("selection.confirm_free", { size: format_bytes(300 * MiB, language) }), t("selection.confirm_kept"), t("selection.confirm_safe")].map(spaced),
      );
      await confirmation().getByRole("button", { name: t("selection.apply"), exact: true }).click();
      await expect.poll(() => choice().count()).toBe(0);
      expect(await sent("set_selection")).toEqual([{ onlineOnly: ["a"], workspaces: {} }]);
    });

    const threshold = () => page.getByRole("spinbutton", { name: t("protection.threshold_label") });
    // [typed, the key that commits it, the threshold sent (none: the stored one comes back)]
    it.each([
      ["7.5", "Enter", 8],
      ["0", "Tab", 5],
      ["9999", "Enter", 500],
      ["e", "Enter", null],
      ["", "Tab", null],
    ] as const)("commits the threshold %j on %s", async (typed, key, committed) => {
      await sync_tab("personal");
      await answer(page, "set_protection", { ...PROTECTION, delete_threshold: committed ?? 0 });
      await threshold().fill("");
      await threshold().pressSequentially(typed);
      await threshold().press(key);
      await expect.poll(() => threshold().inputValue()).toBe(String(committed ?? PROTECTION.delete_threshold));
      expect(await sent("set_protection")).toEqual(
        committed === null ? [] : [{ deleteThreshold: committed, confirmDeletes: true, exclusions: ["*.bak"] }],
      );
    });

    it("shows a business account the question ticked and fixed, a personal one what is stored", async () => {
      const question = page.getByRole("checkbox", { name: t("protection.confirm_before") });
      const always = page.getByText(t("protection.always_on"), { exact: true });
      await sync_tab("business", { ...PROTECTION, confirm_deletes: false });
      expect([await question.isChecked(), await question.isDisabled(), await always.count()]).toEqual([true, true, 1]);
      await answer(page, "status", configured({ account_kind: "personal" }));
      await emit(page, "service-changed");
      await expect.poll(() => question.isDisabled()).toBe(false);
      expect([await question.isChecked(), await always.count()]).toEqual([false, 0]);
    });

    // The native side drops refused rules, so a refusal comes back as an unchanged list.
    it.each([
      ["a bare wildcard", "*", false],
      ["a rule that climbs out", "../fuori/*.doc", false],
      ["a repeat in other letter case", "*.BAK", false],
      ["a built-in rule, as the user's own", "Thumbs.db", true],
    ] as const)("adds %s: accepted %s", async (_, rule, accepted) => {
      await sync_tab("personal");
      const field = page.getByRole("textbox", { name: t("protection.rule_placeholder") });
      const invalid = page.getByText(t("protection.rule_invalid"), { exact: true });
      await answer(page, "set_protection", accepted ? { ...PROTECTION, exclusions: ["*.bak", rule] } : PROTECTION);
      await field.fill(` ${rule} `);
      await named("protection.add_rule").click();
      await expect.poll(() => sent("set_protection")).toEqual([{ deleteThreshold: 10, confirmDeletes: true, exclusions: ["*.bak", rule] }]);
      await expect.poll(() => invalid.count()).toBe(accepted ? 0 : 1);
      expect(await field.inputValue()).toBe(accepted ? "" : ` ${rule} `);
      const shown = page.locator(".protection-pane li code").allInnerTexts();
      expect(await shown).toEqual(["*.tmp", "Thumbs.db", "*.bak", ...(accepted ? [rule] : [])]);
      expect(await page.getByRole("button", { name: t("protection.remove_rule") }).count()).toBe(accepted ? 2 : 1);
      if (!accepted) {
        // Any edit of the text takes the error away.
        await field.fill(rule);
        await expect.poll(() => invalid.count()).toBe(0);
      }
    });
  });

  // Last: it leaves the window in the wizard.
  it("leads a remote wipe seen in the shell to the login step", async () => {
    await answer(page, "status", configured());
    await emit(page, "service-changed");
    await expect.poll(() => page.locator(".content h1").innerText()).toBe(t("nav.status"));
    await answer(page, "app_info", { version: "1.7.3", language, wiped: true, links: {} });
    await emit(page, "service-changed");
    await expect.poll(() => heading(page)).toBe(t("setup.login_title"));
  });
});

describe.each(SETUPS)("the tray panel ($language)", ({ language, texts }) => {
  let page: Page;
  beforeAll(async () => {
    page = await opened({ label: "pannello", answers: { app_info: { value: { language, links: {} } } } });
    await page.locator(".panel-status").waitFor();
  });
  afterAll(() => page.context().close());

  const t = (key: string, params = {}) => fill(lookup(texts, key), params);
  const line = () => page.locator(".panel-status").innerText();
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
  const show = async (status: Record<string, unknown>, activity: unknown[] = []) => {
    await answer(page, "recent_activity", activity);
    await answer(page, "status", configured(status));
    await focus();
  };

  it("shows exactly 20 rows of the listed types among others, a deleted one disabled", async () => {
    const listed = Array.from({ length: 30 }, (_, i) => ({ at: NOW, event: { type: "item_synced", direction: "upload", action: i === 1 ? "deleted" : "created", path: `p${i}.txt` } }));
    const others = Array.from({ length: 10 }, () => ({ at: NOW, event: { type: "state_changed", state: { state: "idle" } } }));
    const conflict = { at: NOW, event: { type: "conflict", path: "a.txt", conflict_copy: "a (copia).txt" } };
    await show({}, [conflict, ...others.slice(0, 5), ...listed.slice(0, 10), ...others.slice(5), ...listed.slice(10)]);
    const rows = page.locator(".panel-activity .activity-row");
    await expect.poll(() => rows.count()).toBe(20);
    expect(await rows.nth(2).isDisabled()).toBe(true);
    expect(await rows.nth(2).getAttribute("title")).toBe(t("event.item_synced.upload.deleted", { path: "p1.txt" }));
    await forget_calls(page);
    await rows.first().click();
    await expect.poll(() => page.evaluate(() => window.__fake_native!.calls.map((c) => [c.command, c.args]))).toEqual([["reveal_path", { path: "a (copia).txt" }]]);
  });

  it("follows the status line's order and its pause buttons", async () => {
    await show({ upload_guard: { modified: 2 }, pending_deletes: 3, pending_mass_changes: 1 });
    await expect.poll(line).toBe(t("status.upload_guard"));
    await forget_calls(page);
    await page.locator(".panel-status").getByRole("button", { name: t("status.upload_guard") }).click();
    await expect.poll(() => calls(page)).toEqual(["open_protection_dialog"]);
    const quota = { state: "paused", reason: "quota_full" };
    await show({ state: quota, paused: false });
    await expect.poll(line).toBe(t("panel.paused_reason", { reason: t("state.paused.quota_full") }));
    expect(await page.getByRole("button", { name: t("panel.pause") }).count()).toBe(1);
    expect(await page.getByRole("button", { name: t("status.retry_uploads") }).count()).toBe(1);
    await show({ state: quota, paused: true });
    await expect.poll(() => page.getByRole("button", { name: t("panel.resume") }).count()).toBe(1);
    expect(await page.getByRole("button", { name: t("status.retry_uploads") }).count()).toBe(0);
    await show({ state: { state: "idle" }, plesk_backup: { available: true, selected: true, no_space: { required: 5 * 1024 ** 3, available: 1024 ** 3 } } });
    const [before_size] = lookup(texts, "status.plesk_backup_no_space").split("{required}");
    await expect.poll(line).toContain(before_size);
    expect(await line()).not.toBe(t("panel.up_to_date"));
  });

  it("counts the last progress event's transfers until the next one", async () => {
    await show({ state: { state: "syncing" } });
    await emit(page, "engine-event", { type: "progress", pending_uploads: 3, pending_downloads: 2 });
    await expect.poll(line).toBe(t("panel.syncing_count", { count: 5 }));
    await emit(page, "engine-event", { type: "state_changed", state: { state: "syncing" } });
    await expect.poll(() => calls(page)).toContain("recent_activity");
    expect(await line()).toBe(t("panel.syncing_count", { count: 5 }));
    await emit(page, "engine-event", { type: "progress", pending_uploads: 0, pending_downloads: 0 });
    await expect.poll(line).toBe(t("state.syncing"));
  });

  it("starts a reload for each of two quick focus events", async () => {
    await forget_calls(page);
    await page.evaluate(() => {
      window.dispatchEvent(new Event("focus"));
      window.dispatchEvent(new Event("focus"));
    });
    await expect.poll(async () => (await calls(page)).filter((c) => c === "recent_activity").length).toBe(2);
    expect((await calls(page)).filter((c) => c === "app_info").length).toBe(2);
  });
});
