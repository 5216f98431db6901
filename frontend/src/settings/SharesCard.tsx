import { commands } from "../bridge/bridge";
import type { SharesBlock, ShareView } from "../bridge/views";
import { size_text } from "../selection/SelectionDialog";
import { text_or_empty } from "../texts/account";
import { format_date } from "../texts/format";
import { translate } from "../texts/translate";
import { chosen, list_of, OwnLine } from "./spaces";
import type { TabProps } from "./settings_store";

export function share_line(share: ShareView): string {
  const owner = text_or_empty(share.owner);
  const date = format_date(share.shared_at);
  let line = `${text_or_empty(share.name)} · `;
  line += date !== null ? translate("settings.share_owner_date", { owner, date }) : translate("settings.share_owner", { owner });
  if (share.edit === true) line += ` · ${translate("settings.share_can_edit")}`;
  return `${line} · ${size_text(share.size, share.files)}`;
}

export function SharesCard({ store, state, shares }: TabProps & { shares: SharesBlock | null | undefined }) {
  if (!shares || typeof shares !== "object" || shares.available !== true) return null;
  const list = list_of(shares.shares).filter((share) => typeof share.id === "string");
  const folder_name = text_or_empty(shares.folder_name);
  const aside = text_or_empty(shares.aside_folder);
  return (
    <section className="card" id="settings-shares" aria-labelledby="settings-shares-title">
      <h2 id="settings-shares-title">{translate("settings.shares_section")}</h2>
      <p className="muted">{translate("settings.shares_intro")}</p>
      {folder_name !== "" && (
        <p className="small">
          {translate("settings.shares_folder")} <span className="path">{folder_name}</span>
        </p>
      )}
      {list.length === 0 && <p className="muted">{translate("settings.shares_none")}</p>}
      {list.map((share) => {
        const id = share.id as string;
        const selected = chosen(state.share_choice, id, share.selected);
        const folder = text_or_empty(share.folder);
        return (
          <label className="check" key={id}>
            <input
              type="checkbox"
              checked={selected}
              onChange={(event) => store.choose_share(id, text_or_empty(share.name), event.target.checked)}
            />
            <span>
              {share_line(share)}
              {selected && folder !== "" && <OwnLine text={folder} />}
            </span>
          </label>
        );
      })}
      {aside !== "" && (
        <p className="small">
          {translate("settings.shares_aside")} <span className="path">{aside}</span>
        </p>
      )}
      <div>
        <button type="button" className="link" onClick={() => void commands.openSharedGuide().catch(() => undefined)}>
          {translate("settings.shares_guide")}
        </button>
      </div>
    </section>
  );
}
