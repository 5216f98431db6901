import type { PleskBackupView } from "../bridge/views";
import { text_or_empty } from "../texts/account";
import { format_bytes } from "../texts/format";
import { translate } from "../texts/translate";
import type { TabProps } from "./settings_store";

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function PleskBackupCard({ store, state, backup }: TabProps & { backup: PleskBackupView | null | undefined }) {
  if (!backup || typeof backup !== "object" || backup.available !== true) return null;
  const selected = state.plesk_choice ?? backup.selected === true;
  const name = text_or_empty(backup.folder) || translate("settings.plesk_backup_name");
  const no_space = backup.no_space;
  const aside = text_or_empty(backup.aside_folder);
  return (
    <section className="card" id="settings-plesk-backup" aria-labelledby="settings-plesk-backup-title">
      <h2 id="settings-plesk-backup-title">{translate("settings.plesk_backup_section")}</h2>
      <p className="muted">{translate("settings.plesk_backup_intro")}</p>
      <label className="check">
        <input type="checkbox" checked={selected} onChange={(event) => store.choose_plesk_backup(event.target.checked)} />
        <span>
          {name} · {translate("settings.plesk_backup_size", { size: format_bytes(count(backup.size)), count: count(backup.files) })}
        </span>
      </label>
      {selected && no_space && typeof no_space === "object" && (
        <div className="notice" role="status">
          <span>
            {translate("settings.plesk_backup_no_space", {
              required: format_bytes(count(no_space.required)),
              available: format_bytes(count(no_space.available)),
            })}
          </span>
        </div>
      )}
      {aside !== "" && (
        <p className="small">
          {translate("settings.plesk_backup_aside")} <span className="path">{aside}</span>
        </p>
      )}
    </section>
  );
}
