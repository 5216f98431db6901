// One sign-in and first setup of the built page against the real application: the page host's
// bridge hands every command to the real command dispatcher over the real service core, signed
// out of a loopback archive with one account (testing/app/page_bridge.h). Real time: each wait
// is bounded by VELUCARTA_E2E_WAIT_SECONDS and watches what the page or the archive shows.
import { writeFileSync } from "node:fs";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { CATALOGUES, fill, lookup } from "../browser/catalogue";
import { connect_chromium, new_context, start_page_host, stop_page_host, type PageHost } from "../browser/harness";
import { WAIT_MS } from "../wait";
import { install_bridge_transport } from "./bridge_transport";

const t = (key: string) => fill(lookup(CATALOGUES.it, key));

let host: PageHost | undefined;
let browser: Browser | undefined;

beforeAll(async () => {
  [host, browser] = await Promise.all([start_page_host(["--bridge"]), connect_chromium()]);
}, 2 * WAIT_MS);
afterAll(async () => {
  await browser?.close();
  stop_page_host(host);
});

it("signs in with the typed password, takes the chosen folder and syncs a file made there", async () => {
  const { origin, said } = host!;
  const context = await new_context(browser!);
  await context.addInitScript(install_bridge_transport);
  const page = await context.newPage();
  const field = (key: string) => page.getByLabel(t(key), { exact: true });
  const button = (key: string) => page.getByRole("button", { name: t(key), exact: true });
  const heading = (key: string) => page.getByRole("heading", { name: t(key), exact: true });

  await page.goto(`${origin}/index.html`);
  await field("login.server_url").fill(said.server);
  await field("login.email").fill(said.email);
  await field("login.password").fill(said.password);
  await button("common.continue").click();

  await heading("setup.folder_title").waitFor();
  await button("setup.folder_choose").click();
  await expect.poll(() => page.locator(".path").innerText()).toBe(said.folder);
  await expect.poll(() => button("common.continue").isEnabled()).toBe(true);
  await button("common.continue").click();
  await heading("setup.summary_title").waitFor();
  await button("setup.start").click();

  // The service waits for the first choice of folders: everything comes down.
  await button("selection.download_all").click();
  await expect.poll(() => page.locator(".status-title").innerText()).toBe(t("state.idle"));

  const content = "scritto accanto al browser";
  writeFileSync(`${said.folder}/nota.txt`, content);
  const in_archive = async () => (await fetch(`${origin}/__bridge/archive?path=/nota.txt`)).json();
  await expect.poll(in_archive).toEqual({ name: "nota.txt", size: content.length });
  await context.close();
}, 12 * WAIT_MS);
