// How much the main window's reload on every engine event costs: 1,000 "item_synced" events
// through AppRoot, each reloading activity and attention and drawing the page again, against the
// same number of bare command round trips to the same fake native side, which answers at once.
// It prints the ratio and asserts no time: only that every event was carried out.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterAll, beforeAll, expect, it } from "vitest";
import { install_fake_native } from "../fake_native";
import { invoke_command } from "../../src/bridge/bridge";
import { reset_transport_for_tests } from "../../src/bridge/transport";
import { AppRoot } from "../../src/root/AppRoot";
import { translate } from "../../src/texts/translate";

const EVENTS = 1_000;

beforeAll(() => {
  install_fake_native({
    answers: {
      status: { value: { configured: true, starting: false, status: { state: { state: "idle" }, perimeters: [] }, error: null } },
      recent_activity: { value: [{ at: 0, event: { type: "item_synced", direction: "upload", action: "created", path: "a.txt" } }] },
    },
  });
  reset_transport_for_tests();
});
afterAll(() => {
  cleanup();
  delete window.__VELUCARTA_TRANSPORT__;
  reset_transport_for_tests();
});

const count = (command: string) => window.__fake_native!.calls.filter((call) => call.command === command).length;
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

it("measures the reloads of 1,000 engine events against bare round trips", async () => {
  render(<AppRoot />);
  await act(async () => {
    while (screen.queryByText(translate("status.activity_title")) === null) await tick();
  });
  const before = count("attention");
  const started = performance.now();
  await act(async () => {
    for (let i = 0; i < EVENTS; i += 1) {
      window.__fake_native!.emit("engine-event", { type: "item_synced", direction: "upload", action: "created", path: `f${i}` });
    }
    while (count("attention") < before + EVENTS) await tick();
  });
  const through_root = performance.now() - started;

  const bare_started = performance.now();
  const trips = [];
  for (let i = 0; i < EVENTS; i += 1) trips.push(invoke_command("recent_activity"));
  await Promise.all(trips);
  const bare = performance.now() - bare_started;

  expect(count("attention") - before).toBe(EVENTS);
  console.log(
    `1000 engine events through AppRoot: ${through_root.toFixed(1)} ms; 1000 bare round trips: ${bare.toFixed(1)} ms; ratio ${(through_root / bare).toFixed(1)}`,
  );
});
