// One Chromium for the whole run (chromium_server.ts), a fresh context per file or per test,
// against the embedded page served by the product's own serving code (testing/app/page_host),
// started once per file, with the native side faked.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";
import { install_fake_native, type FakeNativeConfig } from "../fake_native";
import { WAIT_MS } from "../wait";

// The page host's first lines: "<name> <value>" each (what a bridged host says of its archive),
// the last "port <n>" once it listens.
export interface PageHost {
  child: ChildProcess;
  origin: string;
  said: Record<string, string>;
}

export function start_page_host(args: string[] = []): Promise<PageHost> {
  const program = process.env.VELUCARTA_PAGE_HOST;
  if (!program) throw new Error("VELUCARTA_PAGE_HOST names the page host program (ctest sets it)");
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  const said: Record<string, string> = {};
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`page host ended early (${code})`)));
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      const [, name, value] = /^(\w+) (.*)$/.exec(line) ?? [];
      if (name === undefined) {
        reject(new Error(`page host said: ${line}`));
        return;
      }
      said[name] = value;
      if (name !== "port") return;
      lines.removeAllListeners("line");
      resolve({ child, origin: `http://127.0.0.1:${value}`, said });
    });
  });
}

export function stop_page_host(host: PageHost | undefined): void {
  if (host && host.child.exitCode === null) {
    host.child.removeAllListeners("exit");
    host.child.kill("SIGTERM");
  }
}

// The run's Chromium, for this file's contexts; closing it closes only what this file made.
export function connect_chromium(): Promise<Browser> {
  return chromium.connect(inject("chromium_endpoint"), { timeout: WAIT_MS });
}

// A context whose waits (locators, navigations, events) are bounded by the run's limit.
export async function new_context(browser: Browser, options: BrowserContextOptions = {}): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width: 940, height: 640 }, locale: "it-IT", ...options });
  context.setDefaultTimeout(WAIT_MS);
  return context;
}

export interface Harness {
  origin: string;
  // A fresh context and page; `page.goto` is left to the test.
  open(options?: BrowserContextOptions & { native?: FakeNativeConfig }): Promise<Page>;
}

export function use_browser(): Harness {
  let browser: Browser | undefined;
  let host: PageHost | undefined;
  const harness: Harness = {
    origin: "",
    async open(options = {}) {
      const { native, ...context_options } = options;
      const context = await new_context(browser!, context_options);
      await context.addInitScript(install_fake_native, native ?? {});
      return context.newPage();
    },
  };
  beforeAll(async () => {
    [host, browser] = await Promise.all([start_page_host(), connect_chromium()]);
    harness.origin = host.origin;
  });
  afterAll(async () => {
    await browser?.close();
    stop_page_host(host);
  });
  return harness;
}

// Replaces the page's content with fixture markup, so the style sheet is tested on the
// elements the screens use without the screens themselves. No inline styles: the policy
// refuses them, as it would in the product.
export async function mount(page: Page, markup: string): Promise<void> {
  // The page's own root is swapped out whole, so React keeps rendering into a detached node
  // and never meets the fixture.
  await page.evaluate((html) => {
    const fresh = document.createElement("div");
    fresh.id = "root";
    fresh.innerHTML = html;
    document.getElementById("root")!.replaceWith(fresh);
  }, markup);
}
