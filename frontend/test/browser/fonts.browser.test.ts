// Faces are fetched by the characters a page shows: Italian and English text needs the latin
// faces only, and a face of another subset comes only with a character of its range.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { mount, use_browser } from "./harness";

const browser = use_browser();

const WEIGHTS = [400, 600, 700, 800];
const text_in_every_weight = (text: string) =>
  WEIGHTS.map((w) => `<p class="w${w}">${text}</p>`).join("") +
  // Weights through the classes the screens use, since the policy refuses inline styles.
  `<h1>${text}</h1><h2>${text}</h2><div class="field">${text}</div>`;

async function fonts_for(page: Page, text: string): Promise<string[]> {
  const fetched: string[] = [];
  page.on("request", (request) => {
    const name = /\/assets\/(nunito-[a-z-]+-\d+-normal)-[A-Za-z0-9_-]{8}\.(woff2?)$/.exec(request.url());
    if (name) fetched.push(`${name[1]}.${name[2]}`);
  });
  await page.goto(`${browser.origin}/index.html`);
  await expect.poll(() => page.title()).toBe("Velucarta");
  await mount(page, text_in_every_weight(text));
  await page.evaluate(() => document.fonts.ready);
  // Faces start loading once laid out; wait until every face asked for has settled.
  await expect
    .poll(() => page.evaluate(() => [...document.fonts].filter((f) => f.status === "loading").length))
    .toBe(0);
  return [...new Set(fetched)].sort();
}

describe("font faces", () => {
  it.each([
    ["Italian", "Perché è già lì? Sincronizzazione completata: 1,5 GB — «ok» €"],
    ["English", "Couldn't sync “report.pdf” – 3 files left…"],
  ])("%s text fetches only latin woff2 faces", async (_, text) => {
    const page = await browser.open();
    const fetched = await fonts_for(page, text);
    expect(fetched.length).toBeGreaterThan(0);
    for (const name of fetched) expect(name).toMatch(/^nunito-latin-\d+-normal\.woff2$/);
    await page.context().close();
  });

  it("fetches the cyrillic face for Cyrillic text", async () => {
    const page = await browser.open();
    const fetched = await fonts_for(page, "Синхронизация");
    expect(fetched).toContain("nunito-cyrillic-400-normal.woff2");
    expect(fetched.some((name) => name.startsWith("nunito-vietnamese"))).toBe(false);
    await page.context().close();
  });
});
