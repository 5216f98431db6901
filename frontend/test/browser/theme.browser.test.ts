// The theme switch and the rules that follow it, on fixture markup in the served page.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { mount, use_browser } from "./harness";

const browser = use_browser();

// One served page for the cases that need no start of their own: each starts without a theme
// attribute and sets the system's preferences it names. The cases on the page's own markup come
// first, those that put a fixture in its place after them.
let page: Page;
beforeAll(async () => {
  page = await browser.open();
  await served(page);
});
afterAll(() => page.context().close());
beforeEach(async () => {
  await page.emulateMedia({ colorScheme: "light", reducedMotion: "no-preference" });
  await set_theme(page, null);
});

const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);
const LIGHT = { bg: "#f5f6f8", text: "#252b36", orange: "#fc5e00", surface: "#ffffff" };
const DARK = { bg: "#171a20", text: "#e8eaee", orange: "#ff7a2e", surface: "#20242c" };

const FIXTURE = `
  <div class="org-brand">
    <img class="org-logo" alt="light logo">
    <img class="org-logo org-logo-dark" alt="dark logo">
  </div>
  <dl class="kv"><div class="kv-row"><dt>Archivio</dt><dd>demo</dd></div></dl>
  <dl class="who"><div class="who-row"><dt>Utente</dt><dd>Anna</dd></div></dl>
  <div class="status-card"><div class="head">
    <div class="status-icon syncing"><svg width="20" height="20"></svg></div>
  </div></div>
  <ul class="list"><li><button class="activity-row" disabled>10:00 file</button></li></ul>
  <button class="plain-disabled" disabled>Riprova</button>`;

async function served(page: Page) {
  await page.goto(`${browser.origin}/index.html`);
  await page.waitForFunction(() => document.title === "Velucarta");
}

function variables(page: Page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    const read = (name: string) => style.getPropertyValue(name).trim();
    return { bg: read("--bg"), text: read("--text"), orange: read("--orange"), surface: read("--surface") };
  });
}

function visible_wordmark(page: Page) {
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLImageElement>(".login-top img")]
      .filter((img) => getComputedStyle(img).display !== "none")
      .map((img) => img.src.replace(/.*\/assets\/(logo-[a-z]+)-.*/, "$1")),
  );
}

async function set_theme(page: Page, theme: string | null) {
  await page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", value);
  }, theme);
}

describe("theme", () => {
  it.each([
    ["light", null, LIGHT, "logo-dark"],
    ["dark", null, DARK, "logo-light"],
    ["dark", "light", LIGHT, "logo-dark"],
    ["light", "dark", DARK, "logo-light"],
    ["dark", "system", DARK, "logo-light"],
  ] as const)(
    "system %s with the attribute %s gives its values and wordmark",
    async (scheme, attribute, values, wordmark) => {
      await page.emulateMedia({ colorScheme: scheme });
      await set_theme(page, attribute);
      expect(await variables(page)).toEqual(values);
      expect(await visible_wordmark(page)).toEqual([wordmark]);
    },
  );

  it("follows the system at once while no theme is forced, and never while one is", async () => {
    expect(await variables(page)).toEqual(LIGHT);
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await variables(page)).toEqual(DARK);
    await set_theme(page, "light");
    expect(await variables(page)).toEqual(LIGHT);
    await page.emulateMedia({ colorScheme: "light" });
    await set_theme(page, "dark");
    expect(await variables(page)).toEqual(DARK);
  });

  // A start of its own: the page's clock and the answer it waits for come before the page. The
  // clock stands still, so only the time the case runs brings the answer, however slow the machine.
  it("applies the theme that app_info names once it answers", async () => {
    const own = await browser.open({
      colorScheme: "light",
      native: {
        answers: { app_info: { value: { theme: "dark", links: {} } } },
        delays_ms: { app_info: 10000 },
      },
    });
    await own.clock.install({ time: NOW });
    await own.clock.pauseAt(NOW + 1000);
    await own.goto(`${browser.origin}/index.html`);
    await expect.poll(() => own.title()).toBe("Velucarta");
    expect(await variables(own)).toEqual(LIGHT);
    await own.clock.runFor(9000);
    expect(await variables(own)).toEqual(LIGHT);
    await own.clock.runFor(1000);
    await expect.poll(() => variables(own)).toEqual(DARK);
    await own.context().close();
  });

  it("puts a light organisation logo on a white plate in the dark theme only", async () => {
    await page.emulateMedia({ colorScheme: "dark" });
    await mount(page, FIXTURE);
    const plates = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".org-logo")].map((img) => getComputedStyle(img).backgroundColor),
      );
    expect(await plates()).toEqual(["rgb(255, 255, 255)", "rgba(0, 0, 0, 0)"]);
    await set_theme(page, "light");
    expect(await plates()).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
  });

  it("adds the label colon and keeps a disabled activity row undimmed", async () => {
    await mount(page, FIXTURE);
    const looks = await page.evaluate(() => ({
      colons: [...document.querySelectorAll("dt")].map((dt) => getComputedStyle(dt, "::after").content),
      row: getComputedStyle(document.querySelector(".activity-row")!).opacity,
      other: getComputedStyle(document.querySelector(".plain-disabled")!).opacity,
    }));
    expect(looks).toEqual({ colons: ['":"', '":"'], row: "1", other: "0.55" });
  });

  it.each([
    ["no-preference", ["status-turn", "1.6s", "linear", "infinite"]],
    ["reduce", ["none", "0s", "ease", "1"]],
  ] as const)("with motion %s the syncing icon turns as %j", async (reducedMotion, expected) => {
    await page.emulateMedia({ reducedMotion });
    await mount(page, FIXTURE);
    const animation = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector(".status-icon.syncing svg")!);
      return [
        style.animationName,
        style.animationDuration,
        style.animationTimingFunction,
        style.animationIterationCount,
      ];
    });
    expect(animation).toEqual(expected);
  });

  // The same values the window test reads in WebKitGTK (app/shell/page_render_test.cpp).
  it.each([
    ["light", "rgb(201, 72, 0)", "rgb(255, 255, 255)"],
    ["dark", "rgb(217, 86, 11)", "rgb(32, 36, 44)"],
  ] as const)("in the %s theme the primary button, the card and the sidebar compute as in the window", async (theme, primary, card) => {
    const page = await browser.open();
    await served(page);
    await set_theme(page, theme);
    await mount(page, `<div class="shell"><nav class="sidebar"></nav><main class="content">
      <section class="page"><div class="card"><button class="primary">OK</button></div></section></main></div>`);
    const looks = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        primary: style("button.primary").backgroundColor,
        card: style(".card").backgroundColor,
        radius: style(".card").borderTopLeftRadius,
        sidebar: style(".sidebar").width,
      };
    });
    expect(looks).toEqual({ primary, card, radius: "16px", sidebar: "236px" });
    await page.context().close();
  });
});
