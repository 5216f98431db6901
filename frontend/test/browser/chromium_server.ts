// One Chromium for a whole run of the browser tests: started before the first file and closed
// after the last, each file connecting to it (harness.ts) and making contexts of its own, so the
// run pays for one browser start instead of one per file.
import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    chromium_endpoint: string;
  }
}

const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export default async function start_chromium(project: TestProject): Promise<() => Promise<void>> {
  const server = await chromium.launchServer({
    executablePath: process.env.VELUCARTA_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  project.provide("chromium_endpoint", server.wsEndpoint());
  return () => server.close();
}
