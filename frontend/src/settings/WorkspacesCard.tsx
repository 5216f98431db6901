import type { WorkspacesBlock } from "../bridge/views";
import { role_text, text_or_empty } from "../texts/account";
import { translate } from "../texts/translate";
import { chosen, list_of, OwnLine } from "./spaces";
import type { TabProps } from "./settings_store";

const archived_reasons: Record<string, string> = {
  revoked: "settings.workspace_archived_reason.revoked",
  deselected: "settings.workspace_archived_reason.deselected",
};

export function WorkspacesCard({ store, state, workspaces }: TabProps & { workspaces: WorkspacesBlock | null | undefined }) {
  if (!workspaces || typeof workspaces !== "object") return null;
  const available = workspaces.available === true;
  const disabled = workspaces.disabled === true;
  const spaces = list_of(workspaces.spaces).filter((space) => typeof space.id === "string");
  // Last entry first: the most recent set-aside leads.
  const archived = list_of(workspaces.archived).reverse();
  if (!available && !disabled && archived.length === 0) return null;
  const folder_name = text_or_empty(workspaces.folder_name);
  return (
    <section className="card" id="settings-workspaces" aria-labelledby="settings-workspaces-title">
      <h2 id="settings-workspaces-title">{translate("settings.workspaces_section")}</h2>
      {disabled && (
        <div className="notice" role="status">
          <span>{translate("settings.workspaces_disabled")}</span>
        </div>
      )}
      {available && <p className="muted">{translate("settings.workspaces_intro")}</p>}
      {folder_name !== "" && (
        <p className="small">
          {translate("settings.workspaces_folder")} <span className="path">{folder_name}</span>
        </p>
      )}
      {available && spaces.length === 0 && <p className="muted">{translate("settings.workspaces_none")}</p>}
      {spaces.map((space) => {
        const id = space.id as string;
        const name = text_or_empty(space.name);
        const selected = chosen(state.workspace_choice, id, space.selected);
        const folder = text_or_empty(space.folder);
        return (
          <label className="check" key={id}>
            <input type="checkbox" checked={selected} onChange={(event) => store.choose_workspace(id, name, event.target.checked)} />
            <span>
              {name} · {role_text(space.role, space.role_label)}
              {!selected && (
                <>
                  {" "}
                  <span className="tag">{translate("selection.online_only")}</span>
                </>
              )}
              {selected && folder !== "" && <OwnLine text={folder} />}
            </span>
          </label>
        );
      })}
      {archived.length > 0 && (
        <>
          <h3>{translate("settings.workspaces_archived_title")}</h3>
          <p className="small muted">{translate("settings.workspaces_archived_note")}</p>
          <ul className="list">
            {archived.map((entry, index) => {
              const reason = typeof entry.reason === "string" ? archived_reasons[entry.reason] : undefined;
              return (
                <li key={index}>
                  <span>
                    {text_or_empty(entry.name)}
                    {reason !== undefined && ` · ${translate(reason)}`}
                    <OwnLine text={text_or_empty(entry.path)} />
                  </span>
                </li>
              );
            })}
          </ul>
        </>
      )}
    </section>
  );
}
