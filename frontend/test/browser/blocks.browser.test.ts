// The frame's blocks in Chromium, in each language and theme, under the page's own style sheet
// and content-security policy: what needs a real page (layout, the theme's images, inline sizes
// under the policy, focus and keys, markup that must stay text).
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import en from "../../../ui_text/en.json";
import it_texts from "../../../ui_text/it.json";
import { use_browser } from "./harness";

const browser = use_browser();

let gallery = "";
beforeAll(async () => {
  const bundled = await build({
    entryPoints: [fileURLToPath(new URL("./blocks/gallery.tsx", import.meta.url))],
    bundle: true,
    write: false,
    format: "iife",
    jsx: "automatic",
    loader: { ".png": "dataurl", ".svg": "dataurl" },
    define: { "process.env.NODE_ENV": '"production"' },
    logLevel: "error",
  });
  gallery = bundled.outputFiles[0].text;
});

const SETUPS = [
  { name: "Italian, light", language: "it", theme: "light", texts: it_texts },
  { name: "English, dark", language: "en", theme: "dark", texts: en },
] as const;

// One page for every test: each shows its scenes in place of the last one's, in the language
// stored for the page and the theme set on its root, as the settings would set them.
let page: Page;
beforeAll(async () => {
  page = await browser.open();
  await page.goto(`${browser.origin}/index.html`);
  await page.waitForFunction(() => document.title === "Velucarta");
  // Evaluated through the debugging protocol, which the policy does not govern; what the blocks
  // do once running is governed as in the product.
  await page.evaluate(gallery);
});
afterAll(() => page.context().close());

const show = (page: Page, scene: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([name, values]) => window.__blocks!.show(name, values), [scene, args] as const);
const commands = (page: Page) => page.evaluate(() => window.__fake_native!.calls.map((call) => call.command));
const fill = (text: string, params: Record<string, string | number>) =>
  text.replace(/\{(\w+)\}/g, (_, name: string) => String(params[name] ?? ""));

describe.each(SETUPS)("the blocks ($name)", (setup) => {
  const t = setup.texts;
  beforeAll(() =>
    page.evaluate(([language, theme]) => {
      window.localStorage.setItem("language", language);
      document.documentElement.setAttribute("data-theme", theme);
    }, [setup.language, setup.theme] as const),
  );
  // The fake native side forgets the last test's calls and answers.
  beforeEach(() =>
    page.evaluate(() => {
      const fake = window.__fake_native!;
      fake.calls.length = 0;
      fake.answer("keychain_status", { value: { state: "ok", saved: true } });
      fake.release("logout");
    }),
  );

  it("show the error notice with message and detail, without message, with neither", async () => {
    await show(page, "error_notices");
    const alerts = page.getByRole("alert");
    await expect.poll(() => alerts.count()).toBe(3);
    expect(await alerts.nth(0).innerText()).toBe("Quota del gruppo superata (HTTP 503 · G7)");
    expect(await alerts.nth(0).locator(".error-code").isVisible()).toBe(true);
    expect(await alerts.nth(0).getByRole("button").count()).toBe(0);
    expect(await alerts.nth(1).getByRole("button").innerText()).toBe(t.about.diagnostics);
    expect(await alerts.nth(1).innerText()).toContain(fill(t.server_error.unknown_detail, { detail: "HTTP 503 · G7" }));
    expect(await alerts.nth(2).innerText()).toContain(t.server_error.unknown);
    await alerts.nth(2).getByRole("button", { name: t.about.diagnostics }).click();
    await expect.poll(() => page.getByRole("dialog", { name: t.about.diagnostics_title }).locator("pre").innerText()).toBe("Velucarta 1.7.3\n");
  });

  it("show the share review from exactly one day after its dismissal", async () => {
    // A fixed clock, so "exactly one day" is exact; timers keep running.
    const now = Date.UTC(2026, 11, 16, 9);
    await page.clock.setFixedTime(now);
    await show(page, "share_review", { dismissed: now - 86_399_999 });
    await expect.poll(() => page.locator("#root p").innerText()).toBe("none");
    await show(page, "share_review", { dismissed: now - 86_400_000 });
    await expect.poll(() => page.getByRole("status").innerText()).toContain(fill(t.share_review.notice, { count: 2 }));
  });

  it("draw the bars to their clamped share, and the quota bar full from 98 %", async () => {
    await show(page, "progress");
    const widths = () =>
      page.getByRole("progressbar").evaluateAll((bars) =>
        bars.map((bar) => Math.round(((bar.firstElementChild as HTMLElement).getBoundingClientRect().width / bar.getBoundingClientRect().width) * 100)),
      );
    await expect.poll(widths).toEqual([0, 46, 100]);
    expect(await page.getByRole("progressbar").evaluateAll((bars) => bars.map((bar) => bar.getAttribute("aria-valuenow")))).toEqual(["0", "46", "100"]);
    await show(page, "quota");
    const fills = () =>
      page.getByRole("progressbar").evaluateAll((bars) => bars.map((bar) => [bar.className, getComputedStyle(bar.firstElementChild!).backgroundColor]));
    await expect.poll(async () => (await fills()).length).toBe(2);
    const [below, full] = await fills();
    expect([below[0], full[0]]).toEqual(["bar", "bar full"]);
    expect(full[1]).not.toBe(below[1]);
  });

  it("show the sidebar without an e-mail, and with trash false or absent", async () => {
    const sections = () => page.getByRole("navigation", { name: t.app.name }).locator(".nav-item").allInnerTexts();
    await show(page, "sidebar", { email: "" });
    await expect.poll(sections).toEqual([t.nav.status, t.nav.trash, t.nav.settings, t.nav.about]);
    expect(await page.getByRole("region", { name: t.web_links.title }).count()).toBe(0);
    expect(await page.locator(".who").count()).toBe(0);
    // Exactly one wordmark shows, the theme's.
    const visible = await page.locator(".sidebar img:visible").evaluateAll((imgs) => imgs.map((img) => img.className));
    expect(visible).toEqual([setup.theme === "dark" ? "logo only-dark" : "logo only-light"]);
    await show(page, "sidebar", { email: "anna@example.com", trash: false });
    await expect.poll(sections).toEqual([t.nav.status, t.nav.settings, t.nav.about]);
    expect(await page.getByRole("region", { name: t.web_links.title }).isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: t.nav.logout }).isVisible()).toBe(true);
    await show(page, "sidebar", { email: "anna@example.com" });
    await expect.poll(sections).toEqual([t.nav.status, t.nav.trash, t.nav.settings, t.nav.about]);
  });

  it("show the organisation's logo of the theme", async () => {
    await show(page, "org_brand");
    const shown = () => page.locator(".org-logo:visible").evaluateAll((imgs) => imgs.map((img) => img.className));
    await expect.poll(shown).toEqual([setup.theme === "dark" ? "org-logo org-logo-dark" : "org-logo"]);
  });

  it("show the keychain notice's three forms", async () => {
    await page.evaluate(() => window.__fake_native!.answer("keychain_status", { value: { state: "ok", saved: false } }));
    const buttons = () => page.getByRole("status").getByRole("button").allInnerTexts();
    await show(page, "keychain", { where: "login" });
    await expect.poll(() => commands(page)).toContain("keychain_status");
    expect(await page.getByRole("status").count()).toBe(0);
    await show(page, "keychain", { where: "app" });
    await expect.poll(() => page.getByRole("status").innerText()).toContain(t.keychain.not_saved);
    expect(await buttons()).toEqual([t.common.retry]);
    await show(page, "keychain", { where: "login", unreadable: true });
    await expect.poll(() => page.getByRole("status").innerText()).toContain(t.keychain.unreadable);
    expect(await buttons()).toEqual([t.keychain.unlock, t.common.retry]);
  });

  it("focus a dangerous confirmation's cancel button and cancel it on Escape", async () => {
    await show(page, "confirm");
    const dialog = page.getByRole("dialog", { name: "Eliminare?" });
    await expect.poll(() => dialog.isVisible()).toBe(true);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe(t.common.cancel);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator("#root p").innerText()).toBe("cancelled");
  });

  it("sign out once on a quick double confirm", async () => {
    // Both clicks land while the first sign-out is under way.
    await page.evaluate(() => window.__fake_native!.hold("logout"));
    await show(page, "logout");
    const confirm = page.getByRole("dialog", { name: t.settings.logout_title }).getByRole("button", { name: t.settings.logout_confirm });
    await confirm.dblclick();
    const logouts = async () => (await commands(page)).filter((command) => command === "logout");
    expect(await logouts()).toEqual(["logout"]);
    await page.evaluate(() => window.__fake_native!.release("logout"));
    await expect.poll(() => page.locator("#root p").innerText()).toBe("signed out");
    expect(await logouts()).toEqual(["logout"]);
  });

  it("show a file name holding markup and script as it is", async () => {
    const name = `<img src=x onerror="window.__ran=1"><script>window.__ran=2</script>conto.pdf`;
    await show(page, "markup", { name });
    await expect.poll(() => page.getByRole("alert").innerText()).toBe(name);
    expect(await page.locator("pre").innerText()).toBe(name);
    expect(await page.locator("#root img, #root script").count()).toBe(0);
    expect(await page.evaluate(() => (window as { __ran?: number }).__ran)).toBeUndefined();
  });
});
