// The selective-sync dialog's arithmetic, kept apart from its drawing so a 100,000-folder archive
// costs one pass per render and none of it depends on the renderer.
import type { SelectionSpaceView, SelectionView, TreeNodeView } from "../bridge/views";

// A chain of parent links deeper than this is cut: the folder beyond it no longer follows the
// ancestor. It keeps a malformed view from costing without bound.
export const ANCESTOR_STEPS = 4096;

export function amount(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

function known_amount(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

// The structure of the folder list, by position in `folders`. Folders that repeat an id after
// its first appearance are left out; folders whose parent links form a cycle (so no chain from
// them reaches the top) are placed at the top, the link that closed the cycle dropped, so every
// folder shows exactly once.
export interface FolderTree {
  ids: string[];
  index: Map<string, number>;
  parent: Int32Array; // -1 at the top
  children: number[][];
  top: number[];
  order: number[]; // parents before their children
}

function folder_id(folder: TreeNodeView | null | undefined): string | null {
  const id = folder?.id;
  return typeof id === "string" ? id : null;
}

function parent_id(folder: TreeNodeView | null | undefined): string | null {
  const parent = folder?.parent;
  return typeof parent === "string" ? parent : null;
}

export function build_tree(folders: readonly (TreeNodeView | null | undefined)[]): FolderTree {
  const n = folders.length;
  const ids: string[] = new Array<string>(n);
  const index = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    const id = folder_id(folders[i]);
    ids[i] = id ?? "";
    if (id !== null && !index.has(id)) index.set(id, i);
  }
  const parent = new Int32Array(n).fill(-1);
  const children: number[][] = Array.from({ length: n }, () => []);
  const top: number[] = [];
  const kept: boolean[] = new Array<boolean>(n);
  for (let i = 0; i < n; i++) {
    kept[i] = folder_id(folders[i]) !== null && index.get(ids[i]) === i;
    if (!kept[i]) continue;
    const p = index.get(parent_id(folders[i]) ?? "\u0000");
    if (p === undefined || parent_id(folders[i]) === null) top.push(i);
    else {
      parent[i] = p;
      children[p].push(i);
    }
  }
  const order: number[] = [];
  const reached = new Uint8Array(n);
  const visit = (root: number) => {
    const stack = [root];
    reached[root] = 1;
    while (stack.length > 0) {
      const i = stack.pop()!;
      order.push(i);
      for (const c of children[i]) {
        if (!reached[c]) {
          reached[c] = 1;
          stack.push(c);
        }
      }
    }
  };
  for (const i of top) visit(i);
  for (let i = 0; i < n; i++) {
    if (!kept[i] || reached[i]) continue;
    const p = parent[i];
    children[p] = children[p].filter((c) => c !== i);
    parent[i] = -1;
    top.push(i);
    visit(i);
  }
  return { ids, index, parent, children, top, order };
}

// The structure depends only on the ids and parents in order, so a poll that changed sizes and
// flags only keeps the index already built.
export function same_structure(
  a: readonly (TreeNodeView | null | undefined)[],
  b: readonly (TreeNodeView | null | undefined)[],
): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (folder_id(a[i]) !== folder_id(b[i]) || parent_id(a[i]) !== parent_id(b[i])) return false;
  }
  return true;
}

// Per folder position: 0 = kept locally, 1 = in the set itself, 2 = online-only through an
// ancestor. One pass in parent-first order.
export type OnlineState = Uint8Array;

export function online_states(tree: FolderTree, chosen: ReadonlySet<string>): OnlineState {
  const n = tree.parent.length;
  const state = new Uint8Array(n);
  const distance = new Int32Array(n).fill(-1); // steps up to the nearest folder in the set
  for (const i of tree.order) {
    if (chosen.has(tree.ids[i])) {
      state[i] = 1;
      distance[i] = 0;
      continue;
    }
    const p = tree.parent[i];
    if (p >= 0 && distance[p] >= 0 && distance[p] < ANCESTOR_STEPS) {
      state[i] = 2;
      distance[i] = distance[p] + 1;
    }
  }
  return state;
}

// A folder below an online-only one follows it, whether or not it carries a mark of its own: its
// own choice means nothing until the ancestor is kept again. Past the bounded chain a folder is
// kept and no longer follows, so it stays free.
export function follows_ancestor(tree: FolderTree, states: OnlineState, i: number): boolean {
  const p = tree.parent[i];
  return states[i] !== 0 && p >= 0 && states[p] !== 0;
}

// A folder in the set leaves it; any other enters it and takes the place of every mark below it.
export function toggle_folder(tree: FolderTree, chosen: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(chosen);
  if (next.delete(id)) return next;
  const start = tree.index.get(id);
  if (start === undefined) return next;
  next.add(id);
  const stack = [...tree.children[start]];
  while (stack.length > 0) {
    const i = stack.pop()!;
    next.delete(tree.ids[i]);
    stack.push(...tree.children[i]);
  }
  return next;
}

export interface Needed {
  needed: number;
  unknown: boolean;
  short: boolean;
}

export function space_id(space: SelectionSpaceView | null | undefined): string {
  return typeof space?.id === "string" ? space.id : "";
}

export function spaces_of(view: SelectionView): SelectionSpaceView[] {
  return Array.isArray(view.spaces) ? view.spaces.filter((s) => s !== null && typeof s === "object") : [];
}

export function folders_of(view: SelectionView): TreeNodeView[] {
  return Array.isArray(view.folders) ? view.folders : [];
}

export function needed_space(
  view: SelectionView,
  tree: FolderTree,
  states: OnlineState,
  ticks: ReadonlyMap<string, boolean>,
): Needed {
  const folders = folders_of(view);
  let needed = amount(view.total_size);
  for (const i of tree.order) {
    if (states[i] === 1 && !follows_ancestor(tree, states, i)) needed -= amount(folders[i]?.size);
  }
  let unknown = false;
  for (const space of spaces_of(view)) {
    if (ticks.get(space_id(space)) !== true) continue;
    const size = known_amount(space.size);
    if (size === null) unknown = true;
    else needed += size;
  }
  const free = known_amount(view.free_disk);
  return { needed, unknown, short: free !== null && needed - amount(view.total_local) > free };
}

export interface Change {
  download: number;
  free: number;
  spacesOff: boolean;
  changed: boolean;
}

// What a later change would move, against the choice the dialog opened with. A folder counts
// only where its state flips and its parent's did not, so a subtree is counted once, at its top.
export function selection_change(
  view: SelectionView,
  tree: FolderTree,
  initial: ReadonlySet<string>,
  chosen: ReadonlySet<string>,
  ticks: ReadonlyMap<string, boolean>,
): Change {
  const folders = folders_of(view);
  const before = online_states(tree, initial);
  const now = online_states(tree, chosen);
  let download = 0;
  let free = 0;
  for (const i of tree.order) {
    const p = tree.parent[i];
    const was = before[i] !== 0;
    const is = now[i] !== 0;
    const parent_was = p >= 0 && before[p] !== 0;
    const parent_is = p >= 0 && now[p] !== 0;
    if (is && !was && !(parent_is && !parent_was)) free += amount(folders[i]?.local_size);
    if (was && !is && !(parent_was && !parent_is)) {
      download += Math.max(0, amount(folders[i]?.size) - amount(folders[i]?.local_size));
    }
  }
  let spacesOff = false;
  let ticks_differ = false;
  for (const space of spaces_of(view)) {
    const ticked = ticks.get(space_id(space)) === true;
    const selected = space.selected === true;
    if (ticked !== selected) ticks_differ = true;
    if (ticked && !selected) download += amount(space.size);
    if (selected && !ticked) spacesOff = true;
  }
  const sets_differ = initial.size !== chosen.size || [...chosen].some((id) => !initial.has(id));
  return { download, free, spacesOff, changed: download > 0 || free > 0 || spacesOff || sets_differ || ticks_differ };
}

export function online_only_ids(view: SelectionView): Set<string> {
  const set = new Set<string>();
  for (const folder of folders_of(view)) {
    const id = folder_id(folder);
    if (id !== null && folder?.online_only === true) set.add(id);
  }
  return set;
}

// Ticks for spaces seen for the first time come from the view; known ones keep the user's tick.
export function merge_ticks(ticks: ReadonlyMap<string, boolean>, view: SelectionView): Map<string, boolean> {
  const next = new Map(ticks);
  for (const space of spaces_of(view)) {
    const id = space_id(space);
    if (!next.has(id)) next.set(id, space.selected === true);
  }
  return next;
}
