// The archive trash of the personal archive or of one workspace, with restoring from it. Deleting
// for good and emptying the trash are left to the website, which the page links to.
import { useEffect, useRef, useState } from "react";
import { as_service_error, commands } from "../bridge/bridge";
import type { ServiceErrorView, TrashPageView, WorkspaceView } from "../bridge/views";
import { ErrorNotice } from "../frame/ErrorNotice";
import { Icon } from "../frame/Icon";
import { translate } from "../texts/translate";
import {
  all_selected,
  any_restored,
  deletion_line,
  folder_line,
  is_feature_disabled,
  merge_items,
  page_cursor,
  page_has_more,
  page_items,
  restore_outcomes,
  restore_results,
  settled_ids,
  type Outcome,
  type TrashItem,
} from "./trash";

export interface TrashViewProps {
  spaces: WorkspaceView[];
}

// null is the personal archive.
type Scope = string | null;

export function TrashView({ spaces }: TrashViewProps) {
  const [scope, setScope] = useState<Scope>(null);
  // Each scope starts from nothing: a selection, a cursor or an answer of one space never
  // reaches another.
  return <ScopeTrash key={scope === null ? "personal" : `space:${scope}`} scope={scope} spaces={spaces} onScope={setScope} />;
}

interface State {
  available: boolean | null;
  items: TrashItem[];
  cursor: string | null;
  more: boolean;
  selection: ReadonlySet<string>;
  busy: null | "loading" | "restoring";
  outcomes: Outcome[];
  error: ServiceErrorView | null;
}

const START: State = {
  available: null,
  items: [],
  cursor: null,
  more: false,
  selection: new Set(),
  busy: null,
  outcomes: [],
  error: null,
};

// A further page joins the list; a first page replaces it and the selection with it.
function with_page(state: State, page: TrashPageView, further: boolean): State {
  const items = page_items(page);
  return {
    ...state,
    items: further ? merge_items(state.items, items) : merge_items([], items),
    selection: further ? state.selection : new Set(),
    cursor: page_cursor(page),
    more: page_has_more(page),
  };
}

// An archive that offers no trash to the application gets the web-only form, not an error.
function with_failure(state: State, failure: unknown): State {
  const error = as_service_error(failure);
  return is_feature_disabled(error) ? { ...state, available: false, busy: null } : { ...state, error, busy: null };
}

const t = translate;

function ScopeTrash({ scope, spaces, onScope }: { scope: Scope; spaces: WorkspaceView[]; onScope: (scope: Scope) => void }) {
  const [state, setState] = useState<State>(START);
  // Answers that arrive after the page went away are dropped.
  const generation = useRef(0);
  const update = (since: number, change: (state: State) => State) => {
    if (generation.current === since) setState(change);
  };

  async function load(cursor: string | null): Promise<void> {
    const since = generation.current;
    update(since, (s) => ({ ...s, busy: "loading", error: null }));
    try {
      const page = await commands.trashList(cursor, scope);
      update(since, (s) => ({ ...with_page(s, page, cursor !== null), busy: null }));
    } catch (failure) {
      update(since, (s) => with_failure(s, failure));
    }
  }

  async function restore(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    const since = generation.current;
    update(since, (s) => ({ ...s, busy: "restoring", error: null }));
    let results;
    try {
      results = restore_results(await commands.trashRestore(ids, scope));
    } catch (failure) {
      update(since, (s) => with_failure(s, failure));
      return;
    }
    const settled = settled_ids(results);
    const reread = any_restored(results);
    update(since, (s) => ({
      ...s,
      outcomes: restore_outcomes(results, s.items),
      items: s.items.filter((item) => !settled.has(item.id)),
      selection: new Set([...s.selection].filter((id) => !settled.has(id))),
      busy: reread ? "restoring" : null,
    }));
    if (!reread) return;
    // What was restored may have taken other items along, or left them renamed: the first page
    // is read again as the archive now has it.
    try {
      const page = await commands.trashList(null, scope);
      update(since, (s) => ({ ...with_page(s, page, false), busy: null }));
    } catch (failure) {
      update(since, (s) => with_failure(s, failure));
    }
  }

  useEffect(() => {
    const since = ++generation.current;
    commands
      .trashAvailable(scope)
      .then(
        (answer) => answer === true,
        () => false,
      )
      .then((available) => {
        if (generation.current !== since) return;
        setState((s) => ({ ...s, available }));
        if (available) void load(null);
      });
    return () => {
      generation.current += 1;
    };
    // The page is made anew for each scope, so this runs once per scope.
  }, []);

  const listed = spaces.filter((space): space is WorkspaceView & { id: string } => typeof space?.id === "string");
  const space = scope === null ? null : (listed.find((entry) => entry.id === scope) ?? null);
  const allowed = space === null || space.can_restore === true;
  const busy = state.busy !== null;
  const open_web = () => void commands.openServerPage("trash").catch(() => undefined);

  const title = <h1 className="page-title">{t("trash.title")}</h1>;
  const picker = listed.length > 0 && (
    <label className="field">
      {t("trash.scope_label")}
      <select value={scope ?? ""} disabled={busy} onChange={(event) => onScope(event.target.value === "" ? null : event.target.value)}>
        <option value="">{t("status.perimeter_personal")}</option>
        {listed.map((entry) => (
          <option key={entry.id} value={entry.id}>
            {entry.name ?? ""}
          </option>
        ))}
      </select>
    </label>
  );
  const local_note = (
    <div className="card">
      <p className="muted">{t("trash.local_note")}</p>
    </div>
  );

  if (state.available === false) {
    return (
      <section className="page">
        {title}
        {picker}
        <div className="card">
          <p>{t("trash.intro")}</p>
          <p className="small muted">{t("trash.not_available")}</p>
          <div className="actions start">
            <button type="button" className="primary" onClick={open_web}>
              <Icon name="external" />
              {t("trash.open_web")}
            </button>
          </div>
        </div>
        {local_note}
      </section>
    );
  }

  const space_name = space?.name ?? "";
  const { items, selection } = state;
  const selected_ids = items.filter((item) => selection.has(item.id)).map((item) => item.id);
  const everything = all_selected(items, selection);
  const toggle = (id: string) =>
    setState((s) => {
      const next = new Set(s.selection);
      if (!next.delete(id)) next.add(id);
      return { ...s, selection: next };
    });
  const toggle_all = () =>
    setState((s) => ({ ...s, selection: all_selected(s.items, s.selection) ? new Set() : new Set(s.items.map((item) => item.id)) }));
  const loading = state.available === null || (state.busy === "loading" && items.length === 0);

  let list;
  if (loading) list = <p className="muted">{t("trash.loading")}</p>;
  else if (items.length === 0) list = <p className="muted">{t("trash.empty")}</p>;
  else {
    list = (
      <ul className="list trash-list">
        {items.map((item) => {
          const name = typeof item.name === "string" ? item.name : "";
          return (
            <li key={item.id} className="trash-item">
              <input type="checkbox" aria-label={name} checked={selection.has(item.id)} disabled={busy} onChange={() => toggle(item.id)} />
              <Icon name={item.kind === "folder" ? "folder" : "file"} />
              <div className="trash-text">
                <div className="ellipsis" title={name}>
                  <strong>{name}</strong>
                </div>
                <div className="small muted ellipsis" title={typeof item.original_path === "string" ? item.original_path : undefined}>
                  {folder_line(item)}
                </div>
                <div className="small muted">{deletion_line(item)}</div>
              </div>
              <button type="button" disabled={busy || !allowed} onClick={() => void restore([item.id])}>
                {t("trash.restore")}
              </button>
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <section className="page">
      {title}
      {picker}
      <div className="card">
        <p>{space ? t("trash.intro_workspace", { space: space_name }) : t("trash.intro_available")}</p>
        {!allowed && (
          <div className="notice" role="status">
            <span>{t("trash.role_no_restore", { space: space_name })}</span>
          </div>
        )}
        <p className="small muted">
          {t("trash.permanent_note")}{" "}
          <button type="button" className="link" onClick={open_web}>
            {t("trash.open_web")}
          </button>
        </p>
      </div>
      {state.error && <ErrorNotice error={state.error} />}
      {state.outcomes.map((outcome, index) => (
        <div key={index} className={`notice ${outcome.kind}`} role={outcome.kind === "error" ? "alert" : "status"}>
          <span>{t(outcome.key, outcome.params)}</span>
        </div>
      ))}
      <div className="card">
        <div className="row trash-toolbar">
          <label className="check">
            <input type="checkbox" checked={everything} disabled={items.length === 0 || busy} onChange={toggle_all} />
            {t("trash.select_all")}
          </label>
          <button type="button" disabled={busy} onClick={() => void load(null)}>
            <Icon name="sync" />
            {t("trash.refresh")}
          </button>
          <button type="button" className="primary" disabled={selected_ids.length === 0 || busy || !allowed} onClick={() => void restore(selected_ids)}>
            {state.busy === "restoring" ? t("trash.restoring") : t("trash.restore_selected", { count: selected_ids.length })}
          </button>
        </div>
        {list}
        {state.more && (
          <div className="actions start">
            <button type="button" disabled={busy} onClick={() => void load(state.cursor)}>
              {state.busy === "loading" ? t("trash.loading") : t("trash.load_more")}
            </button>
          </div>
        )}
      </div>
      {local_note}
    </section>
  );
}
