// The trash view, the about page and the welcome tour in the built page, in Italian and English,
// with the fake native side. One page per language: each case changes what the fake answers and
// enters its section again, which starts the section afresh.
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import en from "../../../ui_text/en.json";
import it_texts from "../../../ui_text/it.json";
import type { FakeNativeConfig } from "../fake_native";
import { fill, lookup, type Texts } from "./catalogue";
import { use_browser } from "./harness";

const browser = use_browser();


const LANGUAGES = [
  { language: "it", locale: "it-IT", texts: it_texts },
  { language: "en", locale: "en-GB", texts: en as unknown as Texts },
] as const;

const SPACES = [
  { id: "w1", name: "Progetti", can_restore: false },
  { id: "w2", name: "Amministrazione", can_restore: true },
];
const configured = (status: Record<string, unknown> = {}) => ({
  configured: true,
  starting: false,
  status: { state: { state: "idle" }, paused: false, pending_mass_changes: 0, pending_deletes: 0, perimeters: [], ...status },
  error: null,
});

async function opened(locale: string, native: FakeNativeConfig): Promise<Page> {
  const page = await browser.open({ locale, native });
  await page.goto(`${browser.origin}/index.html`);
  await page.locator(".shell").waitFor();
  return page;
}

// One page per language for the whole file: opening one costs more than the cases that use it.
const pages = new Map<string, Promise<Page>>();
function shared_page(locale: string): Promise<Page> {
  let made = pages.get(locale);
  if (!made) {
    made = opened(locale, { answers: { status: { value: configured() } } });
    pages.set(locale, made);
  }
  return made;
}
afterAll(async () => {
  for (const made of pages.values()) await (await made).context().close();
});

const calls = (page: Page, command: string) =>
  page.evaluate((c) => window.__fake_native!.calls.filter((call) => call.command === c).map((call) => call.args), command);
const forget_calls = (page: Page) => page.evaluate(() => void (window.__fake_native!.calls.length = 0));
const answer = (page: Page, command: string, value: unknown) =>
  page.evaluate(([c, v]) => window.__fake_native!.answer(c as string, { value: v }), [command, value] as const);
const reject = (page: Page, command: string, value: unknown) =>
  page.evaluate(([c, v]) => window.__fake_native!.answer(c as string, { reject: v }), [command, value] as const);
const hold = (page: Page, command: string) => page.evaluate((c) => window.__fake_native!.hold(c), command);
const release = (page: Page, command: string) => page.evaluate((c) => window.__fake_native!.release(c), command);
const emit = (page: Page, event: string) => page.evaluate((e) => window.__fake_native!.emit(e, null), event);

// A medium date and short time as the page's own locale data writes it.
const medium_date = (page: Page, value: string | number, language: string) =>
  page.evaluate(
    ([v, l]) => new Intl.DateTimeFormat(l as string, { dateStyle: "medium", timeStyle: "short" }).format(new Date(v)),
    [value, language] as const,
  );

const MARKUP = `<img src=x onerror="window.__ran=1">conto.pdf`;
const item = (id: string, name: string, patch: Record<string, unknown> = {}) => ({
  id,
  kind: "file",
  name,
  original_path: `Clienti/${name}`,
  original_parent_id: "p1",
  size: 2048,
  item_count: null,
  deleted_at: "2026-03-10T08:15:00Z",
  deleted_from: "this_device",
  sha256: null,
  ...patch,
});
const trash_page = (items: unknown[], next_cursor: string | null = null, has_more = next_cursor !== null) => ({
  items,
  next_cursor,
  has_more,
});

describe.each(LANGUAGES)("the trash view ($language)", ({ language, locale, texts }) => {
  const t = (key: string, params = {}) => fill(lookup(texts, key), params);
  let page: Page;
  const button = (key: string, params = {}, within: Page | Locator = page) =>
    within.getByRole("button", { name: t(key, params), exact: true });
  const rows = () => page.locator(".trash-item");
  const names = () => rows().locator("strong").allInnerTexts();
  const checked = () => rows().locator("input[type=checkbox]").evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).checked));
  const row = (name: string) => rows().filter({ hasText: name });

  beforeAll(async () => {
    page = await shared_page(locale);
  });

  async function enter(spaces: unknown[] = [], first: unknown = trash_page([])): Promise<void> {
    await answer(page, "status", configured({ workspaces: { spaces } }));
    await answer(page, "trash_available", true);
    await answer(page, "trash_list", first);
    // A case that failed while it held an answer leaves nothing held.
    await release(page, "trash_list");
    await release(page, "trash_restore");
    await forget_calls(page);
    await emit(page, "service-changed");
    // The page also asks on its own clock, which runs here: on a slow machine a second question
    // may have gone before this looks, so it waits for one at least.
    await expect.poll(async () => (await calls(page, "status")).length).toBeGreaterThan(0);
    await button("nav.status").click();
    await forget_calls(page);
    await button("nav.trash").click();
    await expect.poll(() => calls(page, "trash_list")).toHaveLength(1);
    await expect.poll(() => page.getByText(t("trash.loading"), { exact: true }).count()).toBe(0);
  }

  it("lists the personal trash without a picker: folders, sizes, origins and an unreadable date", async () => {
    await enter(
      [],
      trash_page(
        [
          item("a", "offerta.pdf", { deleted_from: "web" }),
          item("b", "Archivio", { kind: "folder", original_path: "/Archivio", item_count: 12, deleted_from: "unknown", deleted_at: "2026-03-09T17:00:00Z" }),
          item("c", "nota.txt", { original_path: "nota.txt", deleted_from: undefined, deleted_at: "non è una data" }),
          item("m", MARKUP, { original_path: `Cartella <b>x</b>/${MARKUP}` }),
        ],
        null,
        true,
      ),
    );
    expect(await page.getByRole("combobox").count()).toBe(0);
    expect(await calls(page, "trash_available")).toEqual([{ workspace: null }]);
    expect(await calls(page, "trash_list")).toEqual([{ cursor: null, workspace: null }]);
    expect(await names()).toEqual(["offerta.pdf", "Archivio", "nota.txt", MARKUP]);
    // Names and paths from the archive stay text.
    expect(await row(MARKUP).locator(".trash-text .small").first().innerText()).toContain(t("trash.in_folder", { path: "Cartella <b>x</b>" }));
    expect(await page.locator(".trash-list img, .trash-list b").count()).toBe(0);
    expect(await page.evaluate(() => (window as { __ran?: number }).__ran)).toBeUndefined();
    expect(await page.getByText(t("trash.intro_available")).count()).toBe(1);
    const lines = (name: string) => row(name).locator(".trash-text .small").allInnerTexts();
    const [a_folder, a_deleted] = await lines("offerta.pdf");
    expect(a_folder.startsWith(`${t("trash.in_folder", { path: "Clienti" })} · `)).toBe(true);
    expect(a_deleted).toBe(t("trash.deleted", { date: await medium_date(page, "2026-03-10T08:15:00Z", language), from: t("trash.from.web") }));
    const [b_folder, b_deleted] = await lines("Archivio");
    expect(b_folder.startsWith(`${t("trash.in_folder", { path: t("trash.root") })} · ${t("trash.folder_items", { count: 12, size: "" })}`)).toBe(true);
    expect(b_deleted).toBe(t("trash.deleted_on", { date: await medium_date(page, "2026-03-09T17:00:00Z", language) }));
    expect(await lines("nota.txt")).toEqual([expect.stringContaining(t("trash.in_folder", { path: t("trash.root") })), t("trash.deleted_on", { date: "non è una data" })]);
    expect(await row("nota.txt").locator(".trash-text .small").first().getAttribute("title")).toBe("nota.txt");
    // has_more without a cursor: there is nothing to ask the next page with.
    expect(await button("trash.load_more").count()).toBe(0);
  });

  it("merges a further page by id and keeps the selection; refresh replaces the list and empties it", async () => {
    await enter([], trash_page([item("a", "a.txt"), item("b", "b.txt")], "c2"));
    await page.getByRole("checkbox", { name: "a.txt" }).check();
    await answer(page, "trash_list", trash_page([item("b", "b-again.txt"), item("d", "d.txt")]));
    await button("trash.load_more").click();
    await expect.poll(names).toEqual(["a.txt", "b.txt", "d.txt"]);
    expect((await calls(page, "trash_list"))[1]).toEqual({ cursor: "c2", workspace: null });
    expect(await checked()).toEqual([true, false, false]);
    expect(await button("trash.load_more").count()).toBe(0);
    expect(await button("trash.restore_selected", { count: 1 }).isEnabled()).toBe(true);

    const all = page.getByRole("checkbox", { name: t("trash.select_all") });
    await all.check();
    expect(await checked()).toEqual([true, true, true]);
    await all.uncheck();
    expect(await checked()).toEqual([false, false, false]);

    await page.getByRole("checkbox", { name: "d.txt" }).check();
    await answer(page, "trash_list", trash_page([item("a", "a.txt"), item("d", "d.txt")]));
    await button("trash.refresh").click();
    await expect.poll(names).toEqual(["a.txt", "d.txt"]);
    expect(await checked()).toEqual([false, false]);
    expect(await button("trash.restore_selected", { count: 0 }).isDisabled()).toBe(true);
  });

  it("restores a mixed selection: the sum, silent drops, the failure, then a fresh first page", async () => {
    await enter(
      [],
      trash_page([
        item("r", "Contratti", { kind: "folder", item_count: 12 }),
        item("f", "Vuota", { kind: "folder", item_count: 0 }),
        item("g", "gone.txt"),
        item("c", "bozza.docx"),
      ]),
    );
    await page.getByRole("checkbox", { name: t("trash.select_all") }).check();
    await answer(page, "trash_restore", [
      { id: "r", status: "restored", error: null, renamed: false, relocated: false, restored_items: 12, entry: null },
      { id: "f", status: "restored", error: null, renamed: false, relocated: false, restored_items: 0, entry: null },
      { id: "g", status: "error", error: "not_in_trash", renamed: false, relocated: false, restored_items: 0, entry: null },
      { id: "c", status: "error", error: "conflict", renamed: false, relocated: false, restored_items: 0, entry: null },
    ]);
    await answer(page, "trash_list", trash_page([item("c", "bozza.docx"), item("n", "nuovo.txt")]));
    await hold(page, "trash_restore");
    await button("trash.restore_selected", { count: 4 }).click();
    await expect.poll(() => button("trash.restoring").isDisabled()).toBe(true);
    expect(await rows().locator("button").evaluateAll((buttons) => buttons.every((b) => (b as HTMLButtonElement).disabled))).toBe(true);
    await release(page, "trash_restore");

    await expect.poll(names).toEqual(["bozza.docx", "nuovo.txt"]);
    expect(await calls(page, "trash_restore")).toEqual([{ ids: ["r", "f", "g", "c"], workspace: null }]);
    expect((await calls(page, "trash_list")).slice(1)).toEqual([{ cursor: null, workspace: null }]);
    expect(await page.locator(".notice.ok[role=status]").allInnerTexts()).toEqual([t("trash.result.restored", { count: 13 })]);
    expect(await page.getByRole("alert").allInnerTexts()).toEqual([t("trash.result.failed", { name: "bozza.docx" })]);
    expect(await page.locator(".notice").filter({ hasText: "gone.txt" }).count()).toBe(0);
    expect(await checked()).toEqual([false, false]);

    // Nothing restored: the failed item stays listed and selected, and nothing is read again.
    await page.getByRole("checkbox", { name: "bozza.docx" }).check();
    await answer(page, "trash_restore", [{ id: "c", status: "error", error: "name_conflict" }]);
    await button("trash.restore_selected", { count: 1 }).click();
    await expect.poll(() => calls(page, "trash_restore")).toHaveLength(2);
    await expect.poll(() => button("trash.restore_selected", { count: 1 }).isEnabled()).toBe(true);
    expect(await names()).toEqual(["bozza.docx", "nuovo.txt"]);
    expect(await checked()).toEqual([true, false]);
    expect(await page.locator(".notice.ok").count()).toBe(0);
    expect(await calls(page, "trash_list")).toHaveLength(2);
  });

  it("asks each workspace for its trash; a role without restore lists it with every restore disabled", async () => {
    await enter(SPACES, trash_page([item("a", "a.txt"), item("b", "b.txt")]));
    const picker = page.getByRole("combobox", { name: t("trash.scope_label") });
    expect(await picker.locator("option").allInnerTexts()).toEqual([t("status.perimeter_personal"), "Progetti", "Amministrazione"]);
    await page.getByRole("checkbox", { name: "a.txt" }).check();

    await forget_calls(page);
    await picker.selectOption("w1");
    await expect.poll(() => calls(page, "trash_list")).toEqual([{ cursor: null, workspace: "w1" }]);
    expect(await calls(page, "trash_available")).toEqual([{ workspace: "w1" }]);
    await expect.poll(() => page.getByRole("status").filter({ hasText: t("trash.role_no_restore", { space: "Progetti" }) }).count()).toBe(1);
    expect(await page.getByText(t("trash.intro_workspace", { space: "Progetti" })).count()).toBe(1);
    expect(await checked()).toEqual([false, false]);
    await page.getByRole("checkbox", { name: "a.txt" }).check();
    expect(await button("trash.restore_selected", { count: 1 }).isDisabled()).toBe(true);
    expect(await button("trash.restore", {}, rows().first()).isDisabled()).toBe(true);
    expect(await button("trash.restore", {}, rows().last()).isDisabled()).toBe(true);

    // Availability is asked again at each change: this workspace gets the web-only form.
    await answer(page, "trash_available", false);
    await picker.selectOption("w2");
    await button("trash.open_web").waitFor();
    expect(await page.getByText(t("trash.not_available")).count()).toBe(1);
    expect(await calls(page, "trash_available")).toEqual([{ workspace: "w1" }, { workspace: "w2" }]);
    await answer(page, "trash_available", true);
    await picker.selectOption("");
    await expect.poll(names).toEqual(["a.txt", "b.txt"]);
    expect(await button("trash.restore", {}, rows().first()).isEnabled()).toBe(true);
    expect(await page.getByText(t("trash.role_no_restore", { space: "Progetti" })).count()).toBe(0);
  });

  it.each([
    ["trash_available failing", "trash_available", { reject: "no service" }],
    ["trash_available false", "trash_available", { value: false }],
    ["feature_disabled from trash_list", "trash_list", { reject: { kind: "server", code: "feature_disabled" } }],
  ])("shows the web-only form on %s", async (_, command, given) => {
    await answer(page, "status", configured());
    await emit(page, "service-changed");
    await answer(page, "trash_available", true);
    await answer(page, "trash_list", trash_page([item("a", "a.txt")]));
    await page.evaluate(([c, g]) => window.__fake_native!.answer(c as string, g as never), [command, given] as const);
    await button("nav.status").click();
    await forget_calls(page);
    await button("nav.trash").click();
    await button("trash.open_web").waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await rows().count()).toBe(0);
    await button("trash.open_web").click();
    await expect.poll(() => calls(page, "open_server_page")).toEqual([{ page: "trash" }]);
  });

  it("shows another failure above the list and leaves the list alone when a restore fails", async () => {
    await enter([], trash_page([item("a", "a.txt")]));
    await page.getByRole("checkbox", { name: "a.txt" }).check();
    await reject(page, "trash_restore", { kind: "network" });
    await button("trash.restore_selected", { count: 1 }).click();
    await expect.poll(() => page.getByRole("alert").innerText()).toContain(t("service_error.network"));
    expect(await names()).toEqual(["a.txt"]);
    expect(await checked()).toEqual([true]);
    await reject(page, "trash_list", { kind: "server", code: "unknown" });
    await button("trash.refresh").click();
    await expect.poll(() => page.getByRole("alert").innerText()).toContain(t("server_error.unknown"));
    await answer(page, "trash_list", trash_page([item("a", "a.txt")]));
    await button("trash.refresh").click();
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);
  });
});

const NOW = Date.UTC(2026, 11, 16, 9, 30);
// An update status with automatic updates on; the members a case leaves out are absent.
const update = (patch: Record<string, unknown>) => ({ enabled: true, result: "never", last_check: null, ...patch });

describe.each(LANGUAGES)("the about page ($language)", ({ language, locale, texts }) => {
  const t = (key: string, params = {}) => fill(lookup(texts, key), params);
  let page: Page;
  const button = (key: string, params = {}) => page.getByRole("button", { name: t(key, params), exact: true });
  const card = (key: string) => page.locator(".card", { has: page.getByRole("heading", { name: t(key), exact: true }) });
  let info: { links: Record<string, string> };

  beforeAll(async () => {
    page = await shared_page(locale);
    // The app info as the fake gives it, links included; the cases change only its archive.
    info = (await page.evaluate(() => window.__VELUCARTA_TRANSPORT__!.invoke("app_info", {}))) as typeof info;
    await answer(page, "status", configured());
    await forget_calls(page);
    await emit(page, "service-changed");
    await page.waitForFunction(() => window.__fake_native!.calls.some((call) => call.command === "app_info"));
    await button("nav.about").click();
  });
  beforeEach(async () => {
    await forget_calls(page);
    await page.unroute("**/avvisi-terze-parti.txt");
  });

  async function show_update(status: unknown): Promise<void> {
    if (status === null) await reject(page, "update_status", "unreadable");
    else await answer(page, "update_status", status);
    await emit(page, "update-status");
    await expect.poll(() => calls(page, "update_status")).toHaveLength(1);
    await forget_calls(page);
  }

  // [case, update status (null: none could be read), texts that show, the card's buttons]
  const cards: [string, unknown, string[], string[]][] = [
    ["no status", null, ["about.updates_disabled"], []],
    ["updates off", update({ enabled: false, result: "up_to_date" }), ["about.updates_disabled"], []],
    ["never checked", update({}), ["about.never_checked", "about.auto_note"], ["about.check"]],
    ["available without a version", update({ result: "available" }), ["about.never_checked"], ["about.check"]],
    ["failed", update({ result: "failed", last_check: 0 }), ["about.check_failed", "about.never_checked"], ["about.check"]],
    ["available", update({ result: "available", version: "1.8.0" }), ["about.available"], ["about.whats_new", "about.install"]],
    ["available from the website", update({ result: "available", version: "1.8.0", manual: true }), ["about.available"], ["about.whats_new", "about.download_page"]],
  ];
  it.each(cards)("shows the update card: %s", async (_, status, shown, buttons) => {
    await show_update(status);
    const updates = card("about.updates_title");
    await expect.poll(() => updates.getByRole("button").allInnerTexts()).toEqual(buttons.map((key) => t(key)));
    const text = await updates.innerText();
    for (const key of shown) expect(text).toContain(t(key, { version: "1.8.0" }));
    for (const key of ["about.up_to_date", "about.check_failed", "about.never_checked", "about.updates_disabled"]) {
      if (!shown.includes(key)) expect(text).not.toContain(t(key));
    }
  });

  it("checks through AppRoot, disabled while it runs, then shows the result and its time", async () => {
    await show_update(update({}));
    await answer(page, "check_updates", update({ result: "up_to_date", last_check: NOW }));
    await hold(page, "check_updates");
    await button("about.check").click();
    await expect.poll(() => button("about.checking").isDisabled()).toBe(true);
    await release(page, "check_updates");
    await expect.poll(() => card("about.updates_title").innerText()).toContain(t("about.up_to_date"));
    expect(await card("about.updates_title").innerText()).toContain(t("about.last_check", { time: await medium_date(page, NOW, language) }));
    expect(await calls(page, "check_updates")).toHaveLength(1);
  });

  it("installs through AppRoot and shows the failure above the actions", async () => {
    await show_update(update({ result: "available", version: "1.8.0" }));
    await hold(page, "install_update");
    await button("about.install").click();
    await expect.poll(() => button("about.installing").isDisabled()).toBe(true);
    await release(page, "install_update");
    await expect.poll(() => card("about.updates_title").getByRole("alert").innerText()).toBe(t("about.install_failed"));
    expect(await button("about.install").isEnabled()).toBe(true);
    expect(await calls(page, "install_update")).toHaveLength(1);
  });

  it.each([
    ["in Italian only", { it: "Riga uno\n<b>Riga due</b>" }, "Riga uno\n<b>Riga due</b>"],
    ["in both languages", { it: "Novità\nsecondo", en: "News\nsecond" }, language === "it" ? "Novità\nsecondo" : "News\nsecond"],
    ["missing", null, null],
  ])("shows the release notes %s, line breaks kept", async (_, notes, shown) => {
    await show_update(update({ result: "available", version: "1.8.0", notes }));
    await button("about.whats_new").click();
    const dialog = page.getByRole("dialog", { name: t("about.whats_new") });
    expect(await dialog.locator("pre").innerText()).toBe(shown ?? t("about.no_notes"));
    expect(await dialog.locator("pre b").count()).toBe(0);
    expect(await dialog.innerText()).toContain(t("about.available", { version: "1.8.0" }));
    await dialog.getByRole("button", { name: t("common.close") }).click();
    expect(await dialog.count()).toBe(0);
  });

  it("opens the help links, the logos' sites and the diagnostics", async () => {
    await button("about.guide").click();
    await button("about.troubleshooting").click();
    await page.getByRole("button", { name: t("about.logo_brontel") }).click();
    await page.getByRole("button", { name: t("about.logo_ferrovane") }).click();
    await expect.poll(() => calls(page, "open_link")).toHaveLength(3);
    expect(await calls(page, "open_guide")).toEqual([{ server: null }]);
    expect(await calls(page, "open_link")).toEqual([{ url: info.links.troubleshooting }, { url: info.links.company }, { url: info.links.provider }]);
    await button("about.diagnostics").click();
    const dialog = page.getByRole("dialog", { name: t("about.diagnostics_title") });
    await expect.poll(() => dialog.locator("pre").innerText()).toBe("Velucarta 1.7.3\n");
    await dialog.getByRole("button", { name: t("common.close") }).click();
  });

  it("shows the archive's legal block only with an archive configured, its title only with pages", async () => {
    const legal = () => card("about.legal_title");
    const block_title = () => legal().getByRole("heading", { name: t("about.archive_legal_title") });
    expect(await block_title().count()).toBe(0);
    expect(await calls(page, "legal_pages")).toEqual([]);
    await answer(page, "app_info", { ...info, server_url: "https://archivio.example" });
    await emit(page, "service-changed");
    await expect.poll(() => calls(page, "legal_pages")).toEqual([{ server: null }]);
    // An archive without legal pages: no heading over nothing.
    expect(await block_title().count()).toBe(0);
    expect(await legal().getByRole("navigation").count()).toBe(0);
    // Without an archive the block goes, and comes back afresh with the pages.
    const asked = (await calls(page, "app_info")).length;
    await answer(page, "app_info", { ...info, server_url: "" });
    await emit(page, "service-changed");
    await expect.poll(async () => (await calls(page, "app_info")).length).toBeGreaterThan(asked);
    await answer(page, "legal_pages", { terms: "https://archivio.example/termini" });
    await answer(page, "app_info", { ...info, server_url: "https://archivio.example" });
    await emit(page, "service-changed");
    await expect.poll(() => block_title().count()).toBe(1);
    expect(await legal().getByRole("navigation").innerText()).toBe(t("legal_links.terms"));
    await answer(page, "app_info", { ...info, server_url: "" });
    await emit(page, "service-changed");
    await expect.poll(() => block_title().count()).toBe(0);
  });

  it("shows the notices, the error for a status that is not a success, and drops a late answer", async () => {
    const dialog = page.getByRole("dialog", { name: t("settings.third_party_title") });
    const open = () => button("settings.third_party").click();
    const close = () => dialog.getByRole("button", { name: t("common.close") }).click();
    await open();
    await expect.poll(() => dialog.locator("pre").innerText()).toMatch(/^Velucarta 1\.7\.3 /);
    await close();

    await page.route("**/avvisi-terze-parti.txt", (route) => route.fulfill({ status: 404, body: "missing" }));
    await open();
    await expect.poll(() => dialog.locator(".error-text").innerText()).toBe(t("settings.third_party_error"));
    expect(await dialog.locator("pre").count()).toBe(0);
    await close();
    await page.unroute("**/avvisi-terze-parti.txt");

    // The first request is answered only after its dialog closed and a second one opened.
    const held: ((body: string) => Promise<void>)[] = [];
    await page.route("**/avvisi-terze-parti.txt", (route) => {
      held.push((body) => route.fulfill({ status: 200, contentType: "text/plain", body }));
    });
    // Counts the answers the page's code has read, once the code that reads one has run.
    await page.evaluate(() => {
      const seen = window as { __bodies_read?: number; __plain_fetch?: typeof fetch };
      seen.__bodies_read = 0;
      seen.__plain_fetch = window.fetch;
      window.fetch = (...args) =>
        seen.__plain_fetch!(...args).then((response) => {
          const text = response.text.bind(response);
          response.text = () => text().then((body) => (setTimeout(() => void seen.__bodies_read!++), body));
          return response;
        });
    });
    const bodies_read = () => page.evaluate(() => (window as { __bodies_read?: number }).__bodies_read);
    await open();
    await expect.poll(() => held.length).toBe(1);
    await close();
    await open();
    await expect.poll(() => held.length).toBe(2);
    await held[1]("second");
    await expect.poll(() => dialog.locator("pre").innerText()).toBe("second");
    await held[0]("first");
    // The late answer was read, and the page drew twice since: what it does with it shows.
    await expect.poll(bodies_read).toBe(2);
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    expect(await dialog.locator("pre").innerText()).toBe("second");
    await close();
    await page.evaluate(() => {
      const seen = window as { __plain_fetch?: typeof fetch };
      window.fetch = seen.__plain_fetch!;
    });
  });

  it("marks the header wrapped when narrowed, aligning the logos to the start, and unmarks it when widened", async () => {
    const head = page.locator(".about-head");
    const align = () => page.locator(".company-logos").evaluate((element) => getComputedStyle(element).alignItems);
    expect(await head.getAttribute("class")).toBe("about-head");
    expect(await align()).toBe("flex-end");
    await page.setViewportSize({ width: 560, height: 640 });
    await expect.poll(() => head.getAttribute("class")).toBe("about-head wrapped");
    expect(await align()).toBe("flex-start");
    await page.setViewportSize({ width: 940, height: 640 });
    await expect.poll(() => head.getAttribute("class")).toBe("about-head");
  });
});

describe.each(LANGUAGES)("the welcome tour ($language)", ({ locale, texts }) => {
  const t = (key: string, params = {}) => fill(lookup(texts, key), params);
  const info = (welcome_shown: boolean) => ({ version: "1.7.3", local_root: "/home/anna/Velucarta", welcome_shown, links: {} });
  let page: Page;
  beforeAll(async () => {
    page = await shared_page(locale);
  });

  it.each([
    [false, ["folder", "panel_linux"]],
    [true, ["folder", "panel_linux", "shared"]],
  ])("with shares %s goes through its steps and ends only on its last button", async (shared, steps) => {
    await answer(page, "status", configured({ capabilities: { shared } }));
    await answer(page, "app_info", info(false));
    await forget_calls(page);
    await emit(page, "service-changed");
    const dialog = page.getByRole("dialog");
    const heading = () => dialog.getByRole("heading").innerText();
    const button = (key: string) => dialog.getByRole("button", { name: t(key), exact: true });
    const titles = steps.map((step) => t(step === "panel_linux" ? "welcome.panel_title_linux" : `welcome.${step}_title`));
    await expect.poll(heading).toBe(titles[0]);
    // The status may arrive after the app info: the dots follow it.
    await expect.poll(() => dialog.locator(".welcome-steps > *").count()).toBe(steps.length);
    expect(await dialog.locator(".path").innerText()).toBe("/home/anna/Velucarta");
    expect(await dialog.getByRole("img", { name: t("welcome.step", { n: 1, total: steps.length }) }).count()).toBe(1);

    await button("status.open_folder").click();
    await expect.poll(() => calls(page, "open_folder")).toHaveLength(1);
    await page.keyboard.press("Escape");
    await page.mouse.click(4, 4);
    expect(await heading()).toBe(titles[0]);

    await button("welcome.next").click();
    expect(await heading()).toBe(titles[1]);
    expect(await dialog.innerText()).toContain(t("welcome.panel_text_linux"));
    expect(await dialog.locator(".welcome-steps > .on").count()).toBe(1);
    expect(await dialog.locator(".welcome-steps > *").nth(1).getAttribute("class")).toBe("on");
    await button("common.back").click();
    expect(await heading()).toBe(titles[0]);
    for (let step = 1; step < steps.length; step += 1) await button("welcome.next").click();
    expect(await heading()).toBe(titles[steps.length - 1]);
    expect(await button("welcome.next").count()).toBe(0);

    await answer(page, "app_info", info(true));
    await button("welcome.done").click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await calls(page, "set_welcome_shown")).toEqual([{ shown: true }]);
  });
});
