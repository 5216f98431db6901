// One Chromium per test file and a fresh context per test, against the embedded page served by
// the product's own serving code (testing/app/page_host), with the native side faked.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium, type Browser, type BrowserContextOptions, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { install_fake_native, type FakeNativeConfig } from "../fake_native";

const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function start_page_host(): Promise<{ child: ChildProcess; origin: string }> {
  const program = process.env.VELUCARTA_PAGE_HOST;
  if (!program) throw new Error("VELUCARTA_PAGE_HOST names the page host program (ctest sets it)");
  const child = spawn(program, [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`page host ended early (${code})`)));
    createInterface({ input: child.stdout! }).once("line", (line) => {
      const port = /^port (\d+)$/.exec(line)?.[1];
      if (port) resolve({ child, origin: `http://127.0.0.1:${port}` });
      else reject(new Error(`page host said: ${line}`));
    });
  });
}

export interface Harness {
  origin: string;
  // A fresh context and page; `page.goto` is left to the test.
  open(options?: BrowserContextOptions & { native?: FakeNativeConfig }): Promise<Page>;
}

export function use_browser(): Harness {
  let browser: Browser | undefined;
  let host: ChildProcess | undefined;
  const harness: Harness = {
    origin: "",
    async open(options = {}) {
      const { native, ...context_options } = options;
      const context = await browser!.newContext({
        viewport: { width: 940, height: 640 },
        locale: "it-IT",
        ...context_options,
      });
      await context.addInitScript(install_fake_native, native ?? {});
      return context.newPage();
    },
  };
  beforeAll(async () => {
    const started = await start_page_host();
    host = started.child;
    harness.origin = started.origin;
    browser = await chromium.launch({
      executablePath: process.env.VELUCARTA_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_FLAGS,
    });
  });
  afterAll(async () => {
    await browser?.close();
    if (host && host.exitCode === null) {
      host.removeAllListeners("exit");
      host.kill("SIGTERM");
    }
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
