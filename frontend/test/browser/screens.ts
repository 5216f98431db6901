// What the files of the main window's screens share: a page opened on the fake native side,
// the fake's hands, a configured account's status, a fixed time and the two languages.
import type { Page } from "playwright-core";
import type { FakeNativeConfig } from "../fake_native";
import { CATALOGUES } from "./catalogue";
import type { Harness } from "./harness";

export async function open_screens(browser: Harness, native: FakeNativeConfig, clock_ms?: number): Promise<Page> {
  const page = await browser.open({ native });
  if (clock_ms !== undefined) await page.clock.install({ time: clock_ms });
  await page.goto(`${browser.origin}/index.html`);
  return page;
}

export const calls = (page: Page) => page.evaluate(() => window.__fake_native!.calls.map((call) => call.command));
export const forget_calls = (page: Page) => page.evaluate(() => void (window.__fake_native!.calls.length = 0));
export const answer = (page: Page, command: string, value: unknown) =>
  page.evaluate(([c, v]) => window.__fake_native!.answer(c as string, { value: v }), [command, value] as const);
export const emit = (page: Page, event: string, payload: unknown = null) =>
  page.evaluate(([e, p]) => window.__fake_native!.emit(e as string, p), [event, payload] as const);
export const heading = (page: Page) => page.locator("h1").first().innerText();

export const configured = (status: Record<string, unknown> = {}, error: unknown = null) => ({
  configured: true,
  starting: false,
  status: { state: { state: "idle" }, paused: false, pending_mass_changes: 0, pending_deletes: 0, perimeters: [], ...status },
  error,
});
export const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);

export const SETUPS = [
  { language: "it", texts: CATALOGUES.it },
  { language: "en", texts: CATALOGUES.en },
] as const;
