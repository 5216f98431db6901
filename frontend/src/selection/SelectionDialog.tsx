// The selective-sync dialog, in its first-choice form (laid over the shell until a choice is
// made) and its later-change form (opened from the settings, cancellable, confirmed first).
import { useEffect, useMemo, useRef, useState } from "react";
import { commands } from "../bridge/bridge";
import type { SelectionSpaceView, SelectionView, TreeNodeView } from "../bridge/views";
import { format_bytes } from "../texts/format";
import { translate } from "../texts/translate";
import {
  build_tree,
  folders_of,
  follows_ancestor,
  merge_ticks,
  needed_space,
  online_only_ids,
  online_states,
  same_structure,
  selection_change,
  space_id,
  spaces_of,
  toggle_folder,
  type Change,
  type FolderTree,
  type OnlineState,
} from "./tree";

export const SELECTION_POLL_MS = 1500;

export interface SelectionDialogProps {
  firstChoice?: boolean;
  onClose: () => void;
}

export function size_text(size: unknown, files: unknown): string {
  if (typeof size !== "number" || !Number.isFinite(size)) return translate("selection.size_unknown");
  const shown = format_bytes(Math.max(0, size));
  if (typeof files !== "number" || !Number.isFinite(files)) return shown;
  return translate("selection.size_files", { size: shown, count: files });
}

// The index of a folder list survives polls that changed only sizes and flags.
function useFolderTree(folders: TreeNodeView[]): FolderTree {
  const cache = useRef<{ folders: TreeNodeView[]; tree: FolderTree } | null>(null);
  const held = cache.current;
  if (held !== null && same_structure(held.folders, folders)) {
    held.folders = folders;
    return held.tree;
  }
  const tree = build_tree(folders);
  cache.current = { folders, tree };
  return tree;
}

export function SelectionDialog({ firstChoice = false, onClose }: SelectionDialogProps) {
  const [view, setView] = useState<SelectionView | null>(null);
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const [initial, setInitial] = useState<Set<string>>(() => new Set());
  const [ticks, setTicks] = useState<Map<string, boolean>>(() => new Map());
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [confirmation, setConfirmation] = useState<Change | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  const taken = useRef(false);

  useEffect(() => {
    alive.current = true;
    // The next question waits for the answer to the last, then for the poll's interval: a large
    // tree takes the native side a while to write, and questions that overlap would only queue
    // behind each other there.
    // This effect's own flag: a mount that ends and starts again must not leave two chains.
    let stopped = false;
    let timer: number | undefined;
    const ask_later = () => {
      if (!stopped) timer = window.setTimeout(ask, SELECTION_POLL_MS);
    };
    const ask = () => {
      commands
        .selectionView()
        .then(
          (answer) => {
            if (!alive.current || answer === null || typeof answer !== "object") return;
            setView(answer);
            setTicks((held) => merge_ticks(held, answer));
            if (answer.ready === true && !taken.current) {
              taken.current = true;
              const ids = online_only_ids(answer);
              setInitial(ids);
              setChosen(new Set(ids));
            }
          },
          () => {},
        )
        .finally(ask_later);
    };
    ask();
    return () => {
      stopped = true;
      alive.current = false;
      window.clearTimeout(timer);
    };
  }, []);

  useEffect(() => {
    if (firstChoice) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [firstChoice, onClose]);

  const folders = view === null ? [] : folders_of(view);
  const tree = useFolderTree(folders);
  const states = useMemo(() => online_states(tree, chosen ?? new Set()), [tree, chosen]);

  const apply = (online: Set<string>, workspace_ticks: Map<string, boolean>) => {
    setBusy(true);
    commands
      .setSelection([...online], Object.fromEntries(workspace_ticks))
      .then(
        () => {
          if (alive.current) onClose();
        },
        () => {},
      )
      .finally(() => {
        if (alive.current) setBusy(false);
      });
  };

  if (view === null || view.ready !== true || chosen === null) {
    return (
      <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="selection-title">
        <div className="dialog wide">
          <h1 id="selection-title">{translate("selection.title")}</h1>
          <p className="muted">{translate("selection.loading")}</p>
          {!firstChoice && (
            <div className="actions">
              <button type="button" onClick={onClose}>
                {translate("common.cancel")}
              </button>
            </div>
          )}
        </div>
      </div>
    );
  }

  const spaces = spaces_of(view);
  const need = needed_space(view, tree, states, ticks);
  const known_free = typeof view.free_disk === "number" && Number.isFinite(view.free_disk);
  const toggle = (id: string) => setChosen((held) => toggle_folder(tree, held ?? new Set(), id));
  const flip = (id: string) =>
    setExpanded((held) => {
      const next = new Set(held);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const ok = () => {
    if (firstChoice) return apply(chosen, ticks);
    const change = selection_change(view, tree, initial, chosen, ticks);
    if (change.changed) setConfirmation(change);
    else onClose();
  };
  const download_all = () => {
    const all = new Map<string, boolean>();
    for (const space of spaces) all.set(space_id(space), true);
    apply(new Set(), all);
  };

  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="selection-title">
      <div className="dialog wide">
        <h1 id="selection-title">{translate("selection.title")}</h1>
        <p className="muted small">{translate(firstChoice ? "selection.first_intro" : "selection.intro")}</p>
        <div className="selection-list">
          <div className="selection-row">
            <input type="checkbox" checked disabled aria-label={translate("selection.my_files")} />
            <strong>{translate("selection.my_files")}</strong>
            <span className="muted small">{size_text(view.total_size, view.total_files)}</span>
          </div>
          <FolderRows
            rows={tree.top}
            depth={1}
            tree={tree}
            folders={folders}
            states={states}
            expanded={expanded}
            busy={busy}
            onToggle={toggle}
            onExpand={flip}
          />
          {view.workspaces_available === true && spaces.length > 0 && (
            <>
              <div className="selection-row">
                <strong>{translate("selection.workspaces")}</strong>
              </div>
              {spaces.map((space, position) => (
                <SpaceRow
                  key={`${position}:${space_id(space)}`}
                  space={space}
                  ticked={ticks.get(space_id(space)) === true}
                  busy={busy}
                  onChange={(value) => setTicks((held) => new Map(held).set(space_id(space), value))}
                />
              ))}
            </>
          )}
        </div>
        <p className="small selection-needed">
          {translate("selection.needed", { size: format_bytes(Math.max(0, need.needed)) })}
          {need.unknown && ` ${translate("selection.needed_unknown")}`}
          {known_free && ` · ${translate("selection.free_disk", { size: format_bytes(view.free_disk) })}`}
        </p>
        {need.short && (
          <div className="notice" role="status">
            {translate("selection.not_enough")}
          </div>
        )}
        <div className="actions">
          {firstChoice ? (
            <button type="button" disabled={busy} onClick={download_all}>
              {translate("selection.download_all")}
            </button>
          ) : (
            <button type="button" disabled={busy} onClick={onClose}>
              {translate("common.cancel")}
            </button>
          )}
          <button type="button" className="primary" disabled={busy} onClick={ok}>
            {translate("selection.ok")}
          </button>
        </div>
      </div>
      {confirmation !== null && (
        <SelectionConfirm
          change={confirmation}
          busy={busy}
          onCancel={() => setConfirmation(null)}
          onApply={() => {
            setConfirmation(null);
            apply(chosen, ticks);
          }}
        />
      )}
    </div>
  );
}

interface FolderRowsProps {
  rows: readonly number[];
  depth: number;
  tree: FolderTree;
  folders: TreeNodeView[];
  states: OnlineState;
  expanded: ReadonlySet<string>;
  busy: boolean;
  onToggle: (id: string) => void;
  onExpand: (id: string) => void;
}

// Only the rows of expanded folders are drawn, so a large archive costs what is open.
function FolderRows(props: FolderRowsProps) {
  const { rows, depth, tree, folders, states, expanded } = props;
  return (
    <>
      {rows.map((i) => {
        const id = tree.ids[i];
        const folder = folders[i];
        const name = typeof folder?.name === "string" ? folder.name : "";
        const has_children = tree.children[i].length > 0;
        const open = has_children && expanded.has(id);
        const online = states[i] !== 0;
        return (
          <div key={id} role="group">
            <div className="selection-row" style={{ paddingLeft: depth * 22 }} data-folder={id}>
              {has_children ? (
                <button
                  type="button"
                  className="selection-expand selection-toggle"
                  aria-expanded={open}
                  aria-label={translate(open ? "selection.collapse" : "selection.expand", { name })}
                  onClick={() => props.onExpand(id)}
                >
                  <span aria-hidden="true">{open ? "▾" : "▸"}</span>
                </button>
              ) : (
                <span className="selection-expand" />
              )}
              <input
                type="checkbox"
                checked={!online}
                disabled={props.busy || follows_ancestor(tree, states, i)}
                aria-label={name}
                onChange={() => props.onToggle(id)}
              />
              <span className="ellipsis">{name}</span>
              {online && <span className="tag">{translate("selection.online_only")}</span>}
              <span className="muted small">{size_text(folder?.size, folder?.files)}</span>
            </div>
            {open && <FolderRows {...props} rows={tree.children[i]} depth={depth + 1} />}
          </div>
        );
      })}
    </>
  );
}

function SpaceRow(props: { space: SelectionSpaceView; ticked: boolean; busy: boolean; onChange: (value: boolean) => void }) {
  const { space, ticked, busy } = props;
  const name = typeof space.name === "string" ? space.name : "";
  return (
    <div className="selection-row" style={{ paddingLeft: 22 }} data-space={space_id(space)}>
      <input type="checkbox" checked={ticked} disabled={busy} aria-label={name} onChange={(e) => props.onChange(e.target.checked)} />
      <span className="ellipsis">{name}</span>
      {!ticked && <span className="tag">{translate("selection.online_only")}</span>}
      {space.freeing === true && <span className="muted small">{translate("selection.freeing")}</span>}
      <span className="muted small">{size_text(space.size, space.files)}</span>
    </div>
  );
}

function SelectionConfirm(props: { change: Change; busy: boolean; onCancel: () => void; onApply: () => void }) {
  const { change, busy } = props;
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="selection-confirm-title">
      <div className="dialog">
        <h1 id="selection-confirm-title">{translate("selection.confirm_title")}</h1>
        {change.download > 0 && <p>{translate("selection.confirm_download", { size: format_bytes(change.download) })}</p>}
        {change.free > 0 && <p>{translate("selection.confirm_free", { size: format_bytes(change.free) })}</p>}
        {change.spacesOff && <p>{translate("selection.confirm_spaces")}</p>}
        {(change.free > 0 || change.spacesOff) && <p>{translate("selection.confirm_kept")}</p>}
        <p className="muted small">{translate("selection.confirm_safe")}</p>
        <div className="actions">
          <button type="button" ref={cancel} onClick={props.onCancel}>
            {translate("common.cancel")}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={props.onApply}>
            {translate("selection.apply")}
          </button>
        </div>
      </div>
    </div>
  );
}
