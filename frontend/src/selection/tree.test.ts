// The dialog's arithmetic on small trees: the grouping, the online-only states, the toggle
// rules, the needed space and what a later change would move.
import { describe, expect, it } from "vitest";
import type { SelectionView, TreeNodeView } from "../bridge/views";
import {
  ANCESTOR_STEPS,
  build_tree,
  follows_ancestor,
  merge_ticks,
  needed_space,
  online_states,
  same_structure,
  selection_change,
  toggle_folder,
  type FolderTree,
} from "./tree";

const GiB = 1024 ** 3;
const node = (id: string, parent: string | null, patch: Partial<TreeNodeView> = {}): TreeNodeView => ({
  id,
  parent,
  name: id,
  size: 0,
  files: 0,
  local_size: 0,
  online_only: false,
  ...patch,
});
const chain = [node("A", null), node("B", "A"), node("C", "B")];
const states_of = (tree: FolderTree, chosen: string[]) =>
  Object.fromEntries([...online_states(tree, new Set(chosen))].map((s, i) => [tree.ids[i], s]));
const names = (tree: FolderTree, rows: number[]) => rows.map((i) => tree.ids[i]);

describe("build_tree", () => {
  it("groups by parent, keeps the list's order, and puts unknown parents at the top", () => {
    const tree = build_tree([node("B", "A"), node("X", "missing"), node("A", null), node("C", "A"), node("D", null)]);
    expect(names(tree, tree.top)).toEqual(["X", "A", "D"]);
    expect(names(tree, tree.children[tree.index.get("A")!])).toEqual(["B", "C"]);
  });

  it.each([
    ["a self-parent", [node("S", "S")]],
    ["a two-folder cycle", [node("P", "Q"), node("Q", "P")]],
    ["a cycle hanging off the top", [node("T", null), node("P", "Q"), node("Q", "P")]],
  ])("shows every folder once with %s", (_, folders) => {
    const tree = build_tree(folders);
    const seen: string[] = [];
    const walk = (rows: number[]) => rows.forEach((i) => (seen.push(tree.ids[i]), walk(tree.children[i])));
    walk(tree.top);
    expect(seen.sort()).toEqual(folders.map((f) => f.id!).sort());
    expect(tree.order.length).toBe(folders.length);
  });

  it("drops repeated ids and folders without one", () => {
    const tree = build_tree([node("A", null), node("A", null, { name: "again" }), { name: "no id" }, null]);
    expect(names(tree, tree.top)).toEqual(["A"]);
    expect(tree.order).toEqual([0]);
  });

  it("treats only ids and parents as the structure", () => {
    const base = [node("A", null), node("B", "A")];
    expect(same_structure(base, [node("A", null, { size: 9 }), node("B", "A", { online_only: true })])).toBe(true);
    expect(same_structure(base, [node("A", null), node("B", null)])).toBe(false);
    expect(same_structure(base, [node("A", null)])).toBe(false);
  });
});

describe("online states and toggles", () => {
  const tree = build_tree(chain);

  it("unticking the top makes the chain online-only, the inner ones through it", () => {
    const chosen = toggle_folder(tree, new Set(), "A");
    expect([...chosen]).toEqual(["A"]);
    expect(states_of(tree, [...chosen])).toEqual({ A: 1, B: 2, C: 2 });
    expect(states_of(tree, [...toggle_folder(tree, chosen, "A")])).toEqual({ A: 0, B: 0, C: 0 });
  });

  it("a folder entering the set takes the place of the marks below it", () => {
    expect([...toggle_folder(tree, new Set(["B", "C"]), "A")]).toEqual(["A"]);
  });

  it("ticking the top again leaves a middle folder's own mark in force", () => {
    const chosen = toggle_folder(tree, new Set(["A", "B"]), "A");
    expect([...chosen]).toEqual(["B"]);
    expect(states_of(tree, [...chosen])).toEqual({ A: 0, B: 1, C: 2 });
  });

  // [chosen, whether A, B and C follow an online-only ancestor]
  it.each([
    [[], [false, false, false]],
    [["A"], [false, true, true]],
    [["A", "B"], [false, true, true]],
    [["B"], [false, false, true]],
    [["C"], [false, false, false]],
  ])("with %j online-only, the folders fixed by an ancestor are %j", (chosen, fixed) => {
    const states = online_states(tree, new Set(chosen));
    expect([0, 1, 2].map((i) => follows_ancestor(tree, states, i))).toEqual(fixed);
  });

  it("stops following an ancestor past the bounded number of steps", () => {
    const deep = [node("n0", null)];
    for (let i = 1; i <= ANCESTOR_STEPS + 1; i++) deep.push(node(`n${i}`, `n${i - 1}`));
    const tree = build_tree(deep);
    const states = online_states(tree, new Set(["n0"]));
    expect(states[ANCESTOR_STEPS]).toBe(2);
    expect(states[ANCESTOR_STEPS + 1]).toBe(0);
    expect(follows_ancestor(tree, states, ANCESTOR_STEPS)).toBe(true);
    expect(follows_ancestor(tree, states, ANCESTOR_STEPS + 1)).toBe(false);
  });
});

const view = (patch: Partial<SelectionView>): SelectionView => ({
  ready: true,
  folders: [],
  total_size: 0,
  total_local: 0,
  workspaces_available: true,
  spaces: [],
  free_disk: null,
  ...patch,
});

describe("needed_space", () => {
  const folders = [node("A", null, { size: 4 * GiB }), node("B", "A", { size: 1 * GiB }), node("Z", null, { size: 1 * GiB })];
  const tree = build_tree(folders);
  const spaces = [
    { id: "w1", size: 2 * GiB, selected: true },
    { id: "w2", size: 3 * GiB, selected: false },
    { id: "w3", size: null, selected: true },
  ];
  it.each([
    ["all local already, no free disk left", [], {}, 10 * GiB, 0, { needed: 10 * GiB, unknown: false, short: false }],
    ["a top folder and one ticked space", ["A"], { w1: true }, 5 * GiB, 2 * GiB, { needed: 8 * GiB, unknown: false, short: true }],
    ["an inner mark under an online-only folder counts once", ["A", "B"], { w1: true }, 5 * GiB, 3 * GiB, { needed: 8 * GiB, unknown: false, short: false }],
    ["free disk unknown", ["A"], { w1: true }, 5 * GiB, null, { needed: 8 * GiB, unknown: false, short: false }],
    ["a ticked space of unknown size", [], { w3: true }, 0, 20 * GiB, { needed: 10 * GiB, unknown: true, short: false }],
    ["negative and missing sizes count as nothing", ["Z"], { w2: false }, -5, -1, { needed: 9 * GiB, unknown: false, short: false }],
  ] as const)("%s", (_, chosen, ticks, local, free, expected) => {
    const v = view({ folders, total_size: 10 * GiB, total_local: local, free_disk: free, spaces });
    const got = needed_space(v, tree, online_states(tree, new Set(chosen)), new Map(Object.entries(ticks)));
    expect(got).toEqual(expected);
  });
});

describe("selection_change", () => {
  const folders = [
    node("A", null, { size: 100, local_size: 60 }),
    node("B", "A", { size: 40, local_size: 30 }),
    node("E", null, { size: 50, local_size: 0 }),
    node("D", null, { size: 70, local_size: 20 }),
  ];
  const tree = build_tree(folders);
  const spaces = [
    { id: "on", selected: true, size: 500 },
    { id: "off", selected: false, size: 300 },
    { id: "nosize", selected: false, size: null },
  ];
  const base = { on: true, off: false, nosize: false };
  it.each([
    ["no difference", [], [], base, { download: 0, free: 0, spacesOff: false, changed: false }],
    ["a folder with nothing local made online-only", [], ["E"], base, { download: 0, free: 0, spacesOff: false, changed: true }],
    ["a folder over a child already online-only frees its own local size once", ["B"], ["A"], base, { download: 0, free: 60, spacesOff: false, changed: true }],
    ["a subtree brought back downloads what is missing, at its top only", ["A"], [], base, { download: 40, free: 0, spacesOff: false, changed: true }],
    ["a ticked space downloads its size, one of unknown size nothing", ["D"], ["D"], { on: true, off: true, nosize: true }, { download: 300, free: 0, spacesOff: false, changed: true }],
    ["an unticked selected space", [], [], { ...base, on: false }, { download: 0, free: 0, spacesOff: true, changed: true }],
  ] as const)("%s", (_, initial, chosen, ticks, expected) => {
    const got = selection_change(view({ folders, spaces }), tree, new Set(initial), new Set(chosen), new Map(Object.entries(ticks)));
    expect(got).toEqual(expected);
  });
});

describe("merge_ticks", () => {
  it("ticks new spaces from the view and keeps the user's tick for known ones", () => {
    const held = new Map([["a", false]]);
    const got = merge_ticks(held, view({ spaces: [{ id: "a", selected: true }, { id: "b", selected: true }, { id: "c" }] }));
    expect([...got]).toEqual([["a", false], ["b", true], ["c", false]]);
  });
});
