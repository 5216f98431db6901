// The served page as a window loads it: the script runs under the page's policy, names the
// document, picks the view by the window's label and reaches only its own origin.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import it_texts from "../../../ui_text/it.json";
import { use_browser } from "./harness";

const browser = use_browser();

// Another origin that would answer anything, to any page: only the policy can keep the page
// from it.
let other: Server;
let other_origin = "";
const other_requests: string[] = [];
beforeAll(async () => {
  other = createServer((request, response) => {
    other_requests.push(request.url ?? "");
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.end(request.url?.endsWith(".svg") ? '<svg xmlns="http://www.w3.org/2000/svg"/>' : "{}");
  });
  await new Promise<void>((resolve) => other.listen(0, "127.0.0.1", resolve));
  other_origin = `http://127.0.0.1:${(other.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => other.close(() => resolve())));

describe("the served page", () => {
  it.each([["it-IT"], ["en-GB"]])("is titled with the product name (%s)", async (locale) => {
    const page = await browser.open({ locale });
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    // The browser's own favicon request is the one miss: the page names no icon.
    page.on("response", (response) => {
      const path = new URL(response.url()).pathname;
      if (response.status() !== 200 && path !== "/favicon.ico") errors.push(`${response.status()} ${path}`);
    });
    page.on("console", (message) => {
      if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
        errors.push(message.text());
      }
    });
    await page.goto(`${browser.origin}/index.html`);
    await expect.poll(() => page.title()).toBe("Velucarta");
    // The main view asked the native side for its settings, and nothing was refused.
    await expect
      .poll(() => page.evaluate(() => window.__fake_native!.calls.map((c) => c.command)))
      .toContain("app_info");
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("shows the panel view in the window labelled pannello", async () => {
    const page = await browser.open({ native: { label: "pannello" } });
    await page.goto(`${browser.origin}/index.html`);
    const symbol = page.locator(".panel .head img.symbol.small");
    await expect.poll(() => symbol.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(192);
    expect(await symbol.getAttribute("alt")).toBe("");
    expect(await page.locator(".panel .head strong").textContent()).toBe("Velucarta");
    expect(await page.locator(".login").count()).toBe(0);
    await page.context().close();
  });

  it("fetches the notices from the page's root", async () => {
    // A signed-in window, whose about section offers the notices.
    const status = { configured: true, starting: false, status: { state: { state: "idle" } }, error: null };
    const page = await browser.open({ native: { answers: { status: { value: status } } } });
    const requested: string[] = [];
    page.on("request", (request) => requested.push(new URL(request.url()).pathname));
    await page.goto(`${browser.origin}/index.html`);
    await page.getByRole("button", { name: it_texts.nav.about }).click();
    await page.getByRole("button", { name: it_texts.settings.third_party }).click();
    await expect.poll(() => page.locator("pre").textContent()).toMatch(/^Velucarta 1\.7\.3 /);
    expect(requested).toContain("/avvisi-terze-parti.txt");
    expect(requested.filter((path) => path.endsWith("avvisi-terze-parti.txt"))).toEqual([
      "/avvisi-terze-parti.txt",
    ]);
    await page.context().close();
  });

  it("refuses other origins while its own and data: images load", async () => {
    const page = await browser.open();
    await page.goto(`${browser.origin}/index.html`);
    await expect.poll(() => page.title()).toBe("Velucarta");
    const outcome = await page.evaluate(async (origin) => {
      const load = (src: string) =>
        new Promise<string>((resolve) => {
          const img = new Image();
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("refused");
          img.src = src;
        });
      const fetched = (url: string) =>
        fetch(url).then(
          (response) => `status ${response.status}`,
          () => "refused",
        );
      const own = document.querySelector<HTMLImageElement>("img.only-light")!.src;
      return {
        other_fetch: await fetched(`${origin}/data.json`),
        other_image: await load(`${origin}/logo.svg`),
        own_fetch: await fetched("avvisi-terze-parti.txt"),
        own_image: await load(own),
        data_image: await load(
          "data:image/svg+xml;base64," + btoa('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>'),
        ),
      };
    }, other_origin);
    expect(outcome).toEqual({
      other_fetch: "refused",
      other_image: "refused",
      own_fetch: "status 200",
      own_image: "loaded",
      data_image: "loaded",
    });
    expect(other_requests).toEqual([]);
    await page.context().close();
  });
});
