// The setup wizard of the main window in the built page, with the fake native side and a clock,
// in Italian and English: the sign-in steps, the browser sign-in, the legal acceptance, the
// folder and the form's layouts.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeNativeConfig } from "../fake_native";
import { fill, lookup } from "./catalogue";
import { use_browser } from "./harness";
import { NOW, SETUPS, answer, calls, configured, forget_calls, heading, open_screens } from "./screens";

const browser = use_browser();
const opened = (native: FakeNativeConfig, clock_ms?: number) => open_screens(browser, native, clock_ms);

// One page per language; each case starts the wizard afresh with a reload, which keeps the
// window and its clock. The cases that need a configured account come last: they add the app
// info to the page's start for good.
describe.each(SETUPS)("the setup wizard ($language)", ({ language, texts }) => {
  let page: Page;
  const t = (key: string, params = {}) => fill(lookup(texts, key), params);
  const field = (key: string) => page.getByLabel(t(key), { exact: true });
  const button = (key: string) => page.getByRole("button", { name: t(key), exact: true });
  const count = async (command: string) => (await calls(page)).filter((c) => c === command).length;
  const reject = (command: string, value: unknown) =>
    page.evaluate(([c, v]) => window.__fake_native!.answer(c as string, { reject: v }), [command, value] as const);
  const SUPPORTED = { client_supported: true, browser_login: false, tenant_name: "Studio Rossi" };
  const LEGAL = { kind: "server", code: "legal_acceptance_required", url: "https://archivio.example/accetta" };

  beforeAll(async () => {
    page = await opened({ answers: { app_info: { value: { version: "1.7.3", language, links: {} } } } }, NOW);
    await page.locator(".login-form").waitFor();
  });
  afterAll(() => page.context().close());

  async function fresh(): Promise<void> {
    await page.reload();
    await page.locator(".login-form").waitFor();
    await forget_calls(page);
  }
  async function sign_in(address = "archivio.example"): Promise<void> {
    await field("login.server_url").fill(address);
    await field("login.email").fill("mario@studio.example");
    await field("login.password").fill("segreto");
    await button("common.continue").click();
  }

  it("never probes a bare host on its own, and shows the address normalised after Continue", async () => {
    await fresh();
    await answer(page, "check_server", { ...SUPPORTED, browser_login: true });
    await reject("login", { kind: "server", code: "invalid_credentials" });
    await field("login.server_url").fill("archivio");
    await page.clock.runFor(5000);
    expect(await calls(page)).not.toContain("check_server");
    expect(await button("browser_login.button").count()).toBe(0);
    for (const [typed, shown] of [
      ["archivio//", "https://archivio"],
      ["archivio.studio.example///", "https://archivio.studio.example"],
      ["http://archivio.lan:8080/", "http://archivio.lan:8080"],
    ]) {
      await sign_in(typed);
      await expect.poll(() => field("login.server_url").inputValue()).toBe(shown);
      await expect.poll(() => page.locator(".login-msg-wide .notice.error").innerText()).toContain(t("server_error.invalid_credentials"));
      expect(await field("login.password").inputValue()).toBe("");
      expect(await button("browser_login.button").count()).toBe(1);
    }
  });

  it("opens the second step in recovery mode, shows a wrong code, and the switch empties the field", async () => {
    await fresh();
    await answer(page, "check_server", SUPPORTED);
    await answer(page, "login", { result: "two_factor_required", challenge_id: "ch-1", methods: ["recovery_code"] });
    await reject("verify_two_factor", { kind: "server", code: "invalid_two_factor_code" });
    await sign_in();
    await expect.poll(() => heading(page)).toBe(t("login.two_factor_title"));
    const code = page.locator("form input");
    expect(await code.getAttribute("maxlength")).toBe("64");
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe("INPUT");
    await code.fill("abcd-efgh");
    await button("login.verify").click();
    await expect.poll(() => page.locator(".notice.error").innerText()).toContain(t("server_error.invalid_two_factor_code"));
    await code.fill("12");
    await button("login.use_authenticator").click();
    expect(await code.inputValue()).toBe("");
    expect(await code.getAttribute("maxlength")).toBe("6");
    expect(await code.getAttribute("inputmode")).toBe("numeric");
    await button("common.back").click();
    expect(await heading(page)).toBe(t("setup.login_title"));
  });

  it("ends a cancelled browser sign-in with no message; a browser-only account gets the primary button", async () => {
    await fresh();
    await answer(page, "check_server", { ...SUPPORTED, browser_login: true });
    await page.evaluate(() => window.__fake_native!.delay("browser_login", 60_000));
    await field("login.server_url").fill("archivio.example");
    await page.clock.runFor(1200);
    await button("browser_login.button").click();
    await page.getByRole("status").filter({ hasText: t("browser_login.waiting") }).waitFor();
    await button("common.cancel").click();
    expect(await calls(page)).toContain("cancel_browser_login");
    await page.clock.runFor(60_000);
    await button("browser_login.button").waitFor();
    expect(await page.locator(".notice.error").count()).toBe(0);
    expect(await button("browser_login.button").getAttribute("class")).toBe("grow");

    await answer(page, "check_server", SUPPORTED);
    await reject("login", { kind: "server", code: "browser_login_required" });
    await sign_in("altro.example");
    await expect.poll(() => button("browser_login.button").getAttribute("class")).toBe("primary grow");
  });

  it("retries the legal acceptance only once the page was opened, each minute then each quarter hour", async () => {
    await fresh();
    // On a stopped clock the retries come by the steps below alone: on the running one a loaded
    // machine's seconds between two steps brought the quarter hour's retry a second early.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    try {
      await answer(page, "check_server", SUPPORTED);
      await reject("login", LEGAL);
      await reject("resume_login", LEGAL);
      await sign_in();
      await button("blocked.legal_open").waitFor();
      await page.clock.runFor(20 * 60_000);
      expect(await count("resume_login")).toBe(0);
      await button("blocked.legal_open").click();
      await page.clock.runFor(60_000);
      await expect.poll(() => count("resume_login")).toBe(1);
      await page.clock.runFor(29 * 60_000);
      await expect.poll(() => count("resume_login")).toBe(30);
      await page.clock.runFor(15 * 60_000 - 1000);
      expect(await count("resume_login")).toBe(30);
      await page.clock.runFor(1000);
      await expect.poll(() => count("resume_login")).toBe(31);
      await button("blocked.legal_retry").click();
      await expect.poll(() => count("resume_login")).toBe(32);
      await page.locator(".login-msg-wide").getByRole("status").filter({ hasText: t("blocked.legal_still_required") }).waitFor();
      // Past the deadline the next round is a quarter hour away; opening the page again brings
      // back the one-minute wait.
      await answer(page, "resume_login", { email: "mario@studio.example" });
      await button("blocked.legal_open").click();
      await page.clock.runFor(60_000);
      await expect.poll(() => heading(page)).toBe(t("setup.folder_title"));
    } finally {
      await page.clock.resume();
    }
  });

  it("holds Continue on a refused folder, keeps the folder on a cancelled dialog, and goes back on a refused Start", async () => {
    await fresh();
    await answer(page, "check_server", SUPPORTED);
    await answer(page, "login", { result: "logged_in" });
    await sign_in();
    await expect.poll(() => heading(page)).toBe(t("setup.folder_title"));
    const path = page.locator(".path");
    const go_on = button("common.continue");
    await expect.poll(() => go_on.isEnabled()).toBe(true);
    expect(await path.innerText()).toBe("/home/utente/Velucarta");
    await button("setup.folder_choose").click();
    await expect.poll(() => count("pick_folder")).toBe(1);
    expect(await path.innerText()).toBe("/home/utente/Velucarta");
    expect(await go_on.isEnabled()).toBe(true);

    await reject("check_setup_folder", { kind: "folder_not_empty" });
    await answer(page, "pick_folder", "/home/utente/Pieno");
    await button("setup.folder_choose").click();
    await expect.poll(() => page.locator(".notice.error").innerText()).toContain(t("service_error.folder_not_empty"));
    expect(await go_on.isEnabled()).toBe(false);

    await answer(page, "check_setup_folder", true);
    await answer(page, "pick_folder", "/home/utente/Vuota");
    await button("setup.folder_choose").click();
    await expect.poll(() => go_on.isEnabled()).toBe(true);
    await go_on.click();
    expect(await heading(page)).toBe(t("setup.summary_title"));
    expect(await page.locator(".kv").innerText()).toContain("Studio Rossi");
    await reject("finish_setup", { kind: "folder_not_empty" });
    await button("setup.start").click();
    await expect.poll(() => heading(page)).toBe(t("setup.folder_title"));
    await expect.poll(() => path.innerText()).toBe("/home/utente/Velucarta");
    expect(await page.locator(".notice.error").innerText()).toContain(t("service_error.folder_not_empty"));
  });

  // [width, height, form layout, the message shown on the left]; a window narrower than 700px
  // keeps the one column at every height.
  it.each([
    [940, 800, "flex", false],
    [940, 761, "flex", false],
    [940, 760, "grid", false],
    [940, 561, "grid", false],
    [940, 560, "grid", true],
    [700, 560, "grid", true],
    [699, 560, "flex", false],
    [699, 640, "flex", false],
  ])("at %i x %i lays the form out as %s, the message on the left: %s", async (width, height, display, low) => {
    await page.setViewportSize({ width, height });
    await fresh();
    await field("login.server_url").fill("archivio.example");
    await button("common.continue").click();
    const message = t("setup.missing_fields");
    const shown = page.locator(".login-form").getByText(message).filter({ visible: true });
    // Until the page has laid itself out at the new size both copies may show a moment, which a
    // loaded machine makes long enough to be seen: the case looks at the settled page.
    await expect.poll(() => shown.count()).toBe(1);
    expect(await page.locator(".login-form").evaluate((e) => getComputedStyle(e).display)).toBe(display);
    expect(await shown.evaluate((e) => e.closest(".login-msg-low") !== null)).toBe(low);
    const text = (await page.locator(".login-form h1").boundingBox())!;
    const address = (await field("login.server_url").boundingBox())!;
    if (display === "grid") expect(text.x + text.width).toBeLessThan(address.x);
    else expect(address.y).toBeGreaterThan(text.y + text.height);
    await page.setViewportSize({ width: 940, height: 640 });
  });

  describe("with the account configured", () => {
    beforeAll(async () => {
      const info = { version: "1.7.3", language, links: {}, server_url: "https://archivio.example", email: "mario@studio.example", local_root: "/home/mario/Velucarta" };
      await page.addInitScript((value) => window.__fake_native!.answer("app_info", { value }), info);
    });

    it("goes straight to the status page when the configured folder is kept", async () => {
      await fresh();
      await answer(page, "check_server", SUPPORTED);
      await answer(page, "login", { result: "logged_in" });
      await answer(page, "status", configured());
      await field("login.password").fill("segreto");
      await field("login.server_url").fill("archivio.example/");
      await button("common.continue").click();
      await expect.poll(() => page.locator(".content h1").innerText()).toBe(t("nav.status"));
      const finish = await page.evaluate(() => window.__fake_native!.calls.filter((c) => c.command === "finish_setup").map((c) => c.args));
      expect(finish).toEqual([{ localRoot: "/home/mario/Velucarta", autostart: null, confirmUnknownOwner: false }]);
    });

    it("proposes the default folder with the error when the configured one is in use", async () => {
      await fresh();
      await answer(page, "check_server", SUPPORTED);
      await answer(page, "login", { result: "logged_in" });
      await reject("finish_setup", { kind: "folder_in_use" });
      await field("login.password").fill("segreto");
      await button("common.continue").click();
      await expect.poll(() => heading(page)).toBe(t("setup.folder_title"));
      await expect.poll(() => page.locator(".path").innerText()).toBe("/home/utente/Velucarta");
      expect(await page.locator(".notice.error").innerText()).toContain(t("service_error.folder_in_use"));
    });
  });
});
