// What a 100,000-folder archive costs the selective-sync dialog: reading the answer and the
// dialog's arithmetic, and the first drawing of the dialog, each against `JSON.parse` of the same
// text. It prints the ratios and asserts no time: only that the results are the right ones.
import { act, cleanup, render } from "@testing-library/react";
import { afterAll, beforeAll, expect, it } from "vitest";
import { install_fake_native } from "../fake_native";
import { reset_transport_for_tests } from "../../src/bridge/transport";
import type { SelectionView } from "../../src/bridge/views";
import { SelectionDialog } from "../../src/selection/SelectionDialog";
import { build_tree, needed_space, online_states, selection_change } from "../../src/selection/tree";

const FOLDERS = 100_000;
const TOP = 100;

// Four levels: every folder past the first hundred hangs under the one with a tenth of its number.
function selection_text(): string {
  const folders = [];
  for (let i = 0; i < FOLDERS; i += 1) {
    folders.push({
      id: `f${i}`,
      parent: i < TOP ? null : `f${Math.floor(i / 10)}`,
      name: `Cartella ${i}`,
      size: 1000,
      files: 2,
      local_size: 500,
      online_only: i % 7 === 0,
    });
  }
  const view: SelectionView = {
    first_choice: false,
    ready: true,
    folders,
    total_size: FOLDERS * 1000,
    total_files: FOLDERS * 2,
    total_local: FOLDERS * 500,
    workspaces_available: false,
    spaces: [],
    free_disk: null,
  };
  return JSON.stringify(view);
}

const text = selection_text();

beforeAll(() => {
  install_fake_native({ answers: { selection_view: { value: JSON.parse(text) } } });
  reset_transport_for_tests();
});
afterAll(() => {
  cleanup();
  delete window.__VELUCARTA_TRANSPORT__;
  reset_transport_for_tests();
});

it("measures parse, arithmetic and first render of 100,000 folders against JSON.parse", { timeout: 120_000 }, async () => {
  const parse_started = performance.now();
  const parsed = JSON.parse(text) as SelectionView;
  const parse = performance.now() - parse_started;

  const started = performance.now();
  const view = JSON.parse(text) as SelectionView;
  const tree = build_tree(view.folders!);
  const initial = new Set(view.folders!.filter((f) => f.online_only).map((f) => f.id!));
  const chosen = new Set(initial);
  chosen.add("f1");
  const states = online_states(tree, chosen);
  const need = needed_space(view, tree, states, new Map());
  const change = selection_change(view, tree, initial, chosen, new Map());
  const computed = performance.now() - started;

  const render_started = performance.now();
  const { container } = render(<SelectionDialog onClose={() => {}} />);
  // Each turn lets the answer arrive and React draw what it brought.
  while (container.querySelector(".selection-list") === null) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  }
  const first_render = performance.now() - render_started;

  expect(parsed.folders).toHaveLength(FOLDERS);
  expect(tree.top).toHaveLength(TOP);
  expect(change.changed).toBe(true);
  expect(need.needed).toBeGreaterThan(0);
  // Only the top level is drawn until a folder is opened: the "My files" row and the hundred.
  expect(container.querySelectorAll(".selection-row")).toHaveLength(TOP + 1);
  console.log(
    `100000 folders: JSON.parse ${parse.toFixed(1)} ms; parse and arithmetic ${computed.toFixed(1)} ms, ratio ${(computed / parse).toFixed(1)}; ` +
      `first render through the fake native ${first_render.toFixed(1)} ms, ratio ${(first_render / parse).toFixed(1)}`,
  );
});
