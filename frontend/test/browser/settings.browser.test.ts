// The settings page in the built page, with the fake native side and Playwright's clock, in a
// fixed local time zone: each tab in both languages and both themes, and the behaviours that need
// a real page (focus, typing, dialogs, reloads and a new page when the language changes). One
// page per language; each case reloads it, which resets the fake's answers and its call log.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CATALOGUES as TEXTS, fill, lookup } from "./catalogue";
import { use_browser } from "./harness";

const browser = use_browser();

const ROOT = "/home/anna/Velucarta";
const info = (language: string, theme: string | null) => ({
  version: "1.7.3",
  channel: "stable",
  language,
  theme,
  server_url: "https://archivio.studio.example",
  email: "anna@studio.example",
  local_root: ROOT,
  autostart: false,
  device_name: "portatile-anna",
  notifications: null,
  notify_shares: null,
  notify_revoked: false,
  notify_conflicts: null,
  notify_errors: null,
  notify_snooze_until_ms: null,
  proxy_mode: "manual",
  proxy_host: "proxy.studio.example",
  proxy_port: 8080,
  proxy_user: "anna",
  proxy_has_password: false,
  bandwidth_up_kbps: null,
  bandwidth_down_kbps: 200,
  welcome_shown: true,
  wiped: false,
  links: {},
});

const STATUS = {
  configured: true,
  starting: false,
  error: null,
  status: {
    state: { state: "idle" },
    paused: false,
    pending_mass_changes: 0,
    pending_deletes: 0,
    perimeters: [],
    first_choice: false,
    account: {
      email: "anna@studio.example",
      display_name: "Anna Rossi",
      organization: "Studio Rossi",
      groups: [],
      quota: { used: 1024 ** 3, total: 10 * 1024 ** 3 },
    },
    capabilities: { kind: "business", show_purchase: true, shared: true, workspaces: true, trash: true, web_links: [] },
    account_kind: "business",
    workspaces: {
      available: true,
      disabled: false,
      folder_name: "Spazi di lavoro",
      archive_name: "Spazi messi da parte",
      spaces: [
        { id: "w1", name: "Soci", role: "editor", selected: true, folder: `${ROOT}/Spazi di lavoro/Soci` },
        { id: "w2", name: "Clienti", role: "admin", selected: false, folder: null },
      ],
      archived: [
        { id: "a1", name: "Vecchio", reason: "revoked", path: `${ROOT}/Messi da parte/Vecchio`, at_ms: 1 },
        { id: "a2", name: "Recente", reason: "deselected", path: `${ROOT}/Messi da parte/Recente`, at_ms: 2 },
      ],
    },
    shares: {
      available: true,
      folder_name: "Condivisi con me",
      aside_folder: null,
      shares: [
        { id: "s1", name: "Progetti", owner: "Bruno", shared_at: "2026-03-02", edit: true, selected: true, folder: null, size: 2048, files: 3 },
      ],
    },
    plesk_backup: {
      available: true,
      selected: true,
      ask_continue: false,
      size: 1024 ** 2,
      files: 12,
      folder: null,
      aside_folder: null,
      no_space: null,
    },
  },
};

// In the time zone of the context: 23:30 and 00:10 local are on different UTC days than local.
const TIME_ZONE = "Europe/Rome";
const NOW = Date.parse("2026-12-16T09:00:00Z");

const calls = (page: Page, command: string) =>
  page.evaluate((c) => window.__fake_native!.calls.filter((call) => call.command === c).map((call) => call.args), command);
// What a case's actions sent: the status question the page asks every ten seconds on the running
// clock is left out, since on a slow machine a tick can fall between an action and its check.
const commands_sent = (page: Page) =>
  page.evaluate(() => window.__fake_native!.calls.map((call) => call.command).filter((command) => command !== "status"));
const forget_calls = (page: Page) => page.evaluate(() => void (window.__fake_native!.calls.length = 0));
const answer = (page: Page, command: string, value: unknown) =>
  page.evaluate(([c, v]) => window.__fake_native!.answer(c as string, { value: v }), [command, value] as const);
const reject = (page: Page, command: string, value: unknown) =>
  page.evaluate(([c, v]) => window.__fake_native!.answer(c as string, { reject: v }), [command, value] as const);
const emit = (page: Page, event: string) => page.evaluate((e) => window.__fake_native!.emit(e), event);

// Every tab in each language and theme; the behaviours once per language, each in another theme.
const SETUPS = [
  { language: "it", theme: "light", surface: "rgb(255, 255, 255)", behaviours: true },
  { language: "en", theme: "dark", surface: "rgb(32, 36, 44)", behaviours: true },
  { language: "it", theme: "dark", surface: "rgb(32, 36, 44)", behaviours: false },
  { language: "en", theme: "light", surface: "rgb(255, 255, 255)", behaviours: false },
] as const;

// The cards of each tab with the fixture above, by their titles.
const TAB_CARDS: [string, string[]][] = [
  ["settings.tab_general", ["settings.general"]],
  ["settings.tab_account", ["settings.account_section"]],
  [
    "settings.tab_sync",
    [
      "settings.folder_section",
      "settings.selective_section",
      "settings.workspaces_section",
      "settings.shares_section",
      "settings.plesk_backup_section",
      "settings.sync_section",
    ],
  ],
  ["settings.tab_network", ["settings.bandwidth_section", "settings.network_section"]],
  ["settings.tab_notifications", ["settings.notifications_section"]],
  // The embedded about page's own cards, then the support card.
  [
    "settings.tab_about",
    ["app.name", "about.updates_title", "about.help_title", "about.legal_title", "settings.support_section"],
  ],
];

describe.each(SETUPS)("the settings page ($language, $theme)", ({ language, theme, surface, behaviours }) => {
  let page: Page;
  const texts = TEXTS[language];
  const t = (key: string, params = {}) => fill(lookup(texts, key), params);
  const tab = (key: string) => page.getByRole("tab", { name: t(key), exact: true });
  const button = (key: string, params = {}) => page.getByRole("button", { name: t(key, params), exact: true });
  const box = (name: string | RegExp) => page.getByRole("checkbox", { name });
  const field = (key: string) => page.getByLabel(t(key), { exact: true });
  const dialog = () => page.getByRole("dialog");
  const errors: string[] = [];

  beforeAll(async () => {
    page = await browser.open({
      timezoneId: TIME_ZONE,
      native: { answers: { app_info: { value: info(language, theme) }, status: { value: STATUS } } },
    });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.clock.install({ time: NOW });
    await page.goto(`${browser.origin}/index.html`);
  });
  afterAll(() => page.context().close());

  async function fresh(on_tab = "settings.tab_general"): Promise<void> {
    await page.reload({ waitUntil: "commit" });
    await page.getByRole("button", { name: t("nav.settings") }).click();
    await page.getByRole("heading", { name: t("settings.title"), level: 1 }).waitFor();
    await tab(on_tab).click();
    await forget_calls(page);
  }

  it("shows every tab, in the theme, starting on the general one", async () => {
    await fresh();
    expect(await page.getByRole("tab").allInnerTexts()).toEqual(TAB_CARDS.map(([key]) => t(key)));
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe(theme);
    for (const [key, cards] of TAB_CARDS) {
      await tab(key).click();
      expect(await page.locator('[role="tab"][aria-selected="true"]').innerText()).toBe(t(key));
      const panel = page.getByRole("tabpanel");
      expect(await panel.locator("h2").allInnerTexts()).toEqual(cards.map((card) => t(card)));
      expect(await panel.locator(".card").first().evaluate((card) => getComputedStyle(card).backgroundColor)).toBe(surface);
    }
    // The embedded about page, with the version, comes before the support card.
    const about = await page.getByRole("tabpanel").innerText();
    expect(about.indexOf("1.7.3")).toBeGreaterThanOrEqual(0);
    expect(about.indexOf("1.7.3")).toBeLessThan(about.indexOf(t("settings.support_section")));
    expect(errors).toEqual([]);
  });

  if (!behaviours) return;

  it("shows the account and its actions, and signs out through the dialog", async () => {
    await fresh("settings.tab_account");
    const rows = await page.locator(".kv").innerText();
    const expected = ["Anna Rossi", "Studio Rossi", "anna@studio.example", "archivio.studio.example", "portatile-anna"];
    for (const part of [...expected, t("settings.account_kind_business")]) {
      expect(rows).toContain(part);
    }
    await button("settings.buy_space").click();
    await button("settings.manage_devices").click();
    expect(await commands_sent(page)).toEqual(["open_purchase", "open_server_page"]);
    expect(await calls(page, "open_server_page")).toEqual([{ page: "devices" }]);
    await button("settings.logout").click();
    await dialog().getByRole("button", { name: t("settings.logout_confirm") }).click();
    await expect.poll(() => page.locator("h1").first().innerText()).toBe(t("setup.login_title"));
    expect(await calls(page, "logout")).toHaveLength(1);
  });

  it("sends the limits: the default on ticking, 0 on unticking, a typed value on leaving, 0 at once when typing clears it", async () => {
    await fresh("settings.tab_network");
    const up = t("settings.bandwidth_up");
    const down = t("settings.bandwidth_down");
    const value = (name: string) => page.getByRole("spinbutton", { name });
    expect(await value(down).inputValue()).toBe("200");
    expect(await value(up).count()).toBe(0);
    await box(up).check();
    expect(await value(up).inputValue()).toBe("500");
    await box(down).uncheck();
    expect(await value(down).count()).toBe(0);
    expect(await calls(page, "set_bandwidth")).toEqual([
      { upKbps: 500, downKbps: 200 },
      { upKbps: 500, downKbps: 0 },
    ]);
    await value(up).fill("75");
    expect(await calls(page, "set_bandwidth")).toHaveLength(2);
    await page.keyboard.press("Tab");
    await expect.poll(() => calls(page, "set_bandwidth")).toHaveLength(3);
    for (const typed of ["-3", ""]) {
      await box(up).check();
      await forget_calls(page);
      await value(up).fill(typed);
      await expect.poll(() => calls(page, "set_bandwidth")).toEqual([{ upKbps: 0, downKbps: 0 }]);
      expect(await box(up).isChecked()).toBe(false);
      expect(await value(up).count()).toBe(0);
    }
    expect((await calls(page, "set_bandwidth")).length).toBe(1);
  });

  it("enables Apply only for a change, shows the refused empty port, and forgets the password after Apply", async () => {
    await fresh("settings.tab_network");
    const apply = button("settings.proxy_apply");
    const password = field("settings.proxy_password");
    expect(await apply.isDisabled()).toBe(true);
    await password.fill("segreto");
    expect(await apply.isEnabled()).toBe(true);
    await password.fill("");
    expect(await apply.isDisabled()).toBe(true);

    await reject(page, "set_proxy_manual", { kind: "invalid_url" });
    await field("settings.proxy_port").fill("");
    await apply.click();
    await expect.poll(() => page.getByRole("alert").innerText()).toContain(t("service_error.invalid_url"));
    expect(await calls(page, "set_proxy_manual")).toEqual([{ host: "proxy.studio.example", port: 0, user: "anna", password: null }]);

    await fresh("settings.tab_network");
    // The reload after Apply reads what the native side then keeps.
    await answer(page, "app_info", { ...info(language, theme), proxy_has_password: true });
    expect(await password.getAttribute("placeholder")).toBeNull();
    await password.fill("segreto");
    await apply.click();
    await expect.poll(() => page.getByRole("status").filter({ hasText: t("settings.proxy_saved") }).count()).toBe(1);
    expect(await calls(page, "set_proxy_manual")).toEqual([{ host: "proxy.studio.example", port: 8080, user: "anna", password: "segreto" }]);
    expect(await password.inputValue()).toBe("");
    const keychain = language === "it" ? "portachiavi" : "keychain";
    await expect.poll(() => password.getAttribute("placeholder")).toBe(t("settings.proxy_password_saved", { keychain }));
    expect(await apply.isDisabled()).toBe(true);
    // Typing hides the saved notice.
    await field("settings.proxy_user").fill("");
    expect(await page.getByRole("status").filter({ hasText: t("settings.proxy_saved") }).count()).toBe(0);
  });

  it("sends a null password with an empty user (which removes the saved one) and with a user (which keeps it)", async () => {
    await fresh("settings.tab_network");
    const apply = button("settings.proxy_apply");
    await field("settings.proxy_user").fill("");
    await apply.click();
    await expect.poll(() => calls(page, "set_proxy_manual")).toHaveLength(1);
    await expect.poll(() => apply.isEnabled()).toBe(true);
    await field("settings.proxy_user").fill("anna");
    await field("settings.proxy_host").fill("proxy2.studio.example");
    await apply.click();
    await expect.poll(() => calls(page, "set_proxy_manual")).toEqual([
      { host: "proxy.studio.example", port: 8080, user: null, password: null },
      { host: "proxy2.studio.example", port: 8080, user: "anna", password: null },
    ]);
    // Another mode goes without the form; the test probes the saved settings, never the form.
    await page.getByRole("radio", { name: t("settings.proxy_none") }).check();
    await apply.click();
    await button("settings.test_connection").click();
    await expect.poll(() => page.getByRole("status").filter({ hasText: t("settings.test_ok") }).count()).toBe(1);
    expect(await calls(page, "set_proxy")).toEqual([{ mode: "none", url: null }]);
    expect(await calls(page, "test_connection")).toEqual([{}]);
  });

  it("does nothing for the current folder, and reaches the unknown-owner warning after the plain confirmation", async () => {
    await fresh("settings.tab_sync");
    const change = button("settings.folder_change");
    await answer(page, "pick_folder", ROOT);
    await change.click();
    await expect.poll(() => commands_sent(page)).toEqual(["pick_folder"]);
    expect(await dialog().count()).toBe(0);

    const other = "/media/disco/Velucarta";
    await answer(page, "pick_folder", other);
    await reject(page, "change_folder", { kind: "folder_unknown_owner" });
    await change.click();
    const confirm = page.getByRole("dialog", { name: t("settings.folder_change_title") });
    expect(await confirm.innerText()).toContain(other);
    await confirm.getByRole("button", { name: t("settings.folder_change_confirm") }).click();
    const warning = page.getByRole("dialog", { name: t("setup.folder_unknown_owner_title") });
    await warning.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(t("setup.folder_choose_other"));
    await answer(page, "change_folder", null);
    await forget_calls(page);
    await warning.getByRole("button", { name: t("setup.folder_unknown_owner_confirm") }).click();
    // The change is reported: the app info and the lists are reloaded and the status page shows.
    await expect.poll(() => page.locator(".content h1").innerText()).toBe(t("nav.status"));
    const after = await commands_sent(page);
    expect(after.slice(0, 2)).toEqual(["change_folder", "app_info"]);
    expect(after).toEqual(expect.arrayContaining(["recent_activity", "attention"]));
    expect(await calls(page, "change_folder")).toEqual([{ localRoot: other, confirmUnknownOwner: true }]);
  });

  it("keeps a workspace ticked until the un-selection is confirmed, flips a failed one back, lists the archived last first", async () => {
    await fresh("settings.tab_sync");
    const soci = box(/^Soci/);
    const clienti = box(/^Clienti/);
    await soci.click();
    const ask = page.getByRole("dialog", { name: t("settings.workspace_unselect_title", { name: "Soci" }) });
    expect(await ask.innerText()).toContain("Spazi messi da parte");
    expect(await soci.isChecked()).toBe(true);
    await page.keyboard.press("Escape");
    expect(await dialog().count()).toBe(0);
    expect(await soci.isChecked()).toBe(true);
    await soci.click();
    await ask.getByRole("button", { name: t("settings.workspace_unselect_confirm") }).click();
    expect(await soci.isChecked()).toBe(false);
    expect(await calls(page, "set_workspace_selected")).toEqual([{ id: "w1", selected: false }]);

    await reject(page, "set_workspace_selected", { kind: "internal" });
    await clienti.click();
    await expect.poll(() => clienti.isChecked()).toBe(false);
    // A later status that still says "selected" does not undo the user's choice.
    await emit(page, "service-changed");
    await expect.poll(async () => (await calls(page, "status")).length).toBeGreaterThan(0);
    expect(await soci.isChecked()).toBe(false);

    const archived = page.locator("#settings-workspaces .list > li");
    expect(await archived.allInnerTexts()).toEqual([
      `Recente · ${t("settings.workspace_archived_reason.deselected")}\n${ROOT}/Messi da parte/Recente`,
      `Vecchio · ${t("settings.workspace_archived_reason.revoked")}\n${ROOT}/Messi da parte/Vecchio`,
    ]);
  });

  it("disables the kinds while the master switch is off, keeping their values", async () => {
    await fresh("settings.tab_notifications");
    const kinds = ["settings.notify_shares", "settings.notify_revoked", "settings.notify_conflicts", "settings.notify_errors"];
    const states = () => Promise.all(kinds.map(async (key) => [await box(t(key)).isChecked(), await box(t(key)).isDisabled()]));
    await box(t("settings.notifications")).uncheck();
    await expect.poll(() => calls(page, "set_notifications")).toEqual([{ enabled: false }]);
    expect(await states()).toEqual([[true, true], [false, true], [true, true], [true, true]]);
    await reject(page, "set_notifications", { kind: "internal" });
    await box(t("settings.notifications")).click();
    await expect.poll(() => box(t("settings.notifications")).isChecked()).toBe(false);
  });

  it.each([
    ["23:30", "2026-12-16T22:30:00Z", "2026-12-17T07:00:00Z"],
    ["00:10", "2026-12-16T23:10:00Z", "2026-12-18T07:00:00Z"],
  ])("snoozes until 08:00 local of the next day when pressed at %s", async (_, pressed, ends) => {
    await fresh("settings.tab_notifications");
    await page.clock.setSystemTime(Date.parse(pressed));
    await button("settings.snooze_tomorrow").click();
    await expect.poll(() => calls(page, "snooze_notifications")).toEqual([{ untilMs: Date.parse(ends) }]);
    // The end as the page's locale writes it in local time.
    const shown = await page.evaluate(
      ([ms, locale]) =>
        new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(ms),
      [Date.parse(ends), language === "it" ? "it-IT" : "en-GB"] as const,
    );
    expect(shown).toContain("08:00");
    await page.getByText(t("settings.snoozed_until", { time: shown })).waitFor();
    await button("settings.snooze_cancel").click();
    await button("settings.snooze_1h").waitFor();
    expect((await calls(page, "snooze_notifications"))[1]).toEqual({ untilMs: null });
  });

  it("shows the autostart state the command answers and flips back when it fails", async () => {
    await fresh();
    const autostart = box(t("settings.autostart"));
    await answer(page, "set_autostart", false);
    await autostart.click();
    await expect.poll(() => calls(page, "set_autostart")).toEqual([{ enabled: true }]);
    await expect.poll(() => autostart.isChecked()).toBe(false);
    await answer(page, "set_autostart", true);
    await autostart.click();
    await expect.poll(() => autostart.isChecked()).toBe(true);
    await reject(page, "set_autostart", "refused");
    await autostart.click();
    await expect.poll(() => calls(page, "set_autostart")).toHaveLength(3);
    await expect.poll(() => autostart.isChecked()).toBe(true);
  });

  it("saves the log and opens the tour again from the about tab", async () => {
    await fresh("settings.tab_about");
    await answer(page, "save_log", true);
    await button("settings.save_log").click();
    await page.getByText(t("settings.saved"), { exact: true }).waitFor();
    await button("settings.show_welcome").click();
    await dialog().waitFor();
  });

  it("builds a new page on the general tab when a reload brings the other language", async () => {
    const other = language === "it" ? "en" : "it";
    const next = (key: string) => lookup(TEXTS[other], key);
    await fresh("settings.tab_network");
    await field("settings.proxy_host").fill("non.salvato.example");
    await tab("settings.tab_general").click();
    await page.getByRole("combobox", { name: t("settings.language") }).selectOption(other);
    await page.getByRole("tab", { name: next("settings.tab_network"), exact: true }).click();
    // The native side refreshes the tray after storing the language, which tells the page the
    // service changed; the app info then reloaded carries the new language.
    await answer(page, "app_info", info(other, theme));
    await emit(page, "service-changed");
    await expect
      .poll(() => page.locator('[role="tab"][aria-selected="true"]').innerText())
      .toBe(next("settings.tab_general"));
    expect(await page.locator(".content h1").innerText()).toBe(next("settings.title"));
    expect(await calls(page, "set_language")).toEqual([{ language: other }]);
    await page.getByRole("tab", { name: next("settings.tab_network"), exact: true }).click();
    expect(await page.getByLabel(next("settings.proxy_host"), { exact: true }).inputValue()).toBe("proxy.studio.example");
  });
});
