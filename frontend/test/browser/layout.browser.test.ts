// The layouts at the window sizes the rules name, on fixture markup shaped like the screens'.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mount, use_browser } from "./harness";

const browser = use_browser();

// One page for the file: each case sizes its window and puts its fixture in place of the last.
let page: Page;
beforeAll(async () => {
  page = await browser.open();
  await page.goto(`${browser.origin}/index.html`);
  await page.waitForFunction(() => document.title === "Velucarta");
});
afterAll(() => page.context().close());

const SHELL = `
  <div class="shell">
    <nav class="sidebar">
      <img class="logo" alt="logo">
      <button class="nav-item active">Stato</button>
      <button class="nav-item">Cestino</button>
      <div class="web-links"><a class="web-link">Attività</a></div>
      <dl class="who">
        <div class="who-row"><dt>Gruppi</dt><dd class="who-short">2 gruppi</dd><dd class="who-full">Uno<br>Due</dd></div>
      </dl>
    </nav>
    <main class="content">
      <section class="page">
        <div class="cards-2"><div class="card">A</div><div class="card">B</div></div>
      </section>
      <footer class="footer"><span>Velucarta</span></footer>
    </main>
  </div>`;

const LOGIN = `
  <div class="login">
    <div class="login-top"><img class="logo" alt="logo"></div>
    <div class="login-main"><div class="login-card card">
      <form class="login-form">
        <div class="login-text">
          <h1 class="t-title">Accedi</h1>
          <div class="login-help"><a>Password dimenticata?</a><span>nota</span></div>
          <div class="login-msg-low"><div class="notice error">errore</div></div>
        </div>
        <div class="login-fields">
          <div class="login-msg-wide"><div class="notice error">errore</div></div>
          <label class="field">Indirizzo<input type="url"><span class="field-help">aiuto</span></label>
          <label class="field">E-mail<input type="email"></label>
          <label class="field">Password<input type="password"></label>
          <button class="primary wide t-submit">Accedi</button>
          <div class="login-browser"><div class="login-browser-row"><button>Browser</button></div>
            <p class="login-browser-note">nota</p></div>
          <div class="legal-links"><a>Termini</a></div>
        </div>
      </form>
    </div></div>
  </div>`;

const PANEL = `
  <div class="panel">
    <div class="head"><img class="symbol small" alt=""><strong class="grow">Velucarta</strong>
      <button class="icon">||</button></div>
    <div class="panel-activity"><ul class="list"><li>uno</li></ul></div>
    <div class="buttons"><button>A</button><button>B</button><button>C</button></div>
    <div class="panel-status">Aggiornato</div>
  </div>`;

async function at(width: number, height: number, markup: string): Promise<void> {
  await page.setViewportSize({ width, height });
  await mount(page, markup);
}

const box = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
const shown = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((e) => getComputedStyle(e).display !== "none");

describe("main window", () => {
  it.each([
    [940, 640, 236, 2],
    [820, 640, 200, 2],
    [760, 640, 200, 1],
    [720, 440, 200, 1],
  ])("at %ix%i the sidebar is %ipx and the cards sit in %i column(s)", async (w, h, sidebar, columns) => {
    await at(w, h, SHELL);
    expect((await box(page, ".sidebar")).width).toBe(sidebar);
    const [a, b] = [await box(page, ".card:nth-child(1)"), await box(page, ".card:nth-child(2)")];
    expect(a.y === b.y ? 2 : 1).toBe(columns);
    // The whole window is the shell; the page itself never scrolls.
    expect(await page.evaluate(() => document.scrollingElement!.scrollHeight)).toBe(h);
  });

  it.each([
    [640, false],
    [540, true],
    [460, true],
  ])("at a height of %i the short account value shows: %s", async (h, short) => {
    await at(940, h, SHELL);
    expect(await shown(page, ".who-short")).toBe(short);
    expect(await shown(page, ".who-full")).toBe(!short);
  });
});

describe("sign-in", () => {
  it("is one column above 760px of height, its groups ordered into it", async () => {
    await at(940, 860, LOGIN);
    const [title, help, submit, browserRow, legal] = await Promise.all(
      [".t-title", ".login-help", ".t-submit", ".login-browser", ".login-fields .legal-links"].map((s) =>
        box(page, s),
      ),
    );
    expect(title.y).toBeLessThan(help.y);
    expect(help.y).toBeLessThan(submit.y);
    expect(submit.y).toBeLessThan(browserRow.y);
    expect(browserRow.y).toBeLessThan(legal.y);
    // The fields come before the help block: the texts without an order lead.
    expect((await box(page, "input[type=password]")).y).toBeLessThan(help.y);
    expect(await shown(page, ".login-msg-low")).toBe(false);
    expect(await shown(page, ".login-msg-wide")).toBe(true);
  });

  it("is two columns at 640px, texts left and fields right", async () => {
    await at(940, 640, LOGIN);
    const [text, fields] = [await box(page, ".login-text"), await box(page, ".login-fields")];
    expect(text.x + text.width).toBeLessThanOrEqual(fields.x);
    expect(fields.width / text.width).toBeCloseTo(1.4 / 0.9, 1);
    expect((await box(page, ".login-card")).width).toBeLessThanOrEqual(720);
    expect(await shown(page, ".login-msg-wide")).toBe(true);
    expect(await shown(page, ".login-msg-low")).toBe(false);
  });

  it("is compact at 500px, the messages in the left column", async () => {
    await at(940, 500, LOGIN);
    expect(await shown(page, ".login-msg-low")).toBe(true);
    for (const hidden of [".login-msg-wide", ".login-browser-note", ".login-fields .field-help"]) {
      expect(await shown(page, hidden)).toBe(false);
    }
    const [message, fields] = [await box(page, ".login-msg-low"), await box(page, ".login-fields")];
    expect(message.x + message.width).toBeLessThanOrEqual(fields.x);
  });
});

describe("tray panel", () => {
  it("fills its 340x440 window with three equal button columns", async () => {
    await at(340, 440, PANEL);
    const panel = await box(page, ".panel");
    expect(panel).toEqual({ x: 0, y: 0, width: 340, height: 440 });
    const buttons = await page
      .locator(".buttons button")
      .evaluateAll((all) => all.map((b) => Math.round(b.getBoundingClientRect().width)));
    expect(new Set(buttons).size).toBe(1);
    expect(buttons).toHaveLength(3);
    // The activity area takes the free height between the head and the buttons.
    const [head, activity, row] = [
      await box(page, ".panel .head"),
      await box(page, ".panel-activity"),
      await box(page, ".buttons"),
    ];
    expect(activity.y).toBeGreaterThan(head.y + head.height);
    expect(activity.y + activity.height + 12).toBeCloseTo(row.y, 0);
    expect(activity.height).toBeGreaterThan(200);
  });
});
