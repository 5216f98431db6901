import { LanguagePicker } from "../frame/LanguagePicker";
import { translate } from "../texts/translate";
import { theme_of, themes } from "./settings";
import type { TabProps } from "./settings_store";

const theme_labels = {
  system: "settings.theme_system",
  light: "settings.theme_light",
  dark: "settings.theme_dark",
} as const;

export function GeneralTab({ store, state, onLanguageChange }: TabProps & { onLanguageChange: () => void }) {
  return (
    <section className="card" aria-labelledby="settings-general-title">
      <h2 id="settings-general-title">{translate("settings.general")}</h2>
      <label className="check">
        <input type="checkbox" checked={state.autostart} onChange={(event) => store.set_autostart(event.target.checked)} />
        <span>{translate("settings.autostart")}</span>
      </label>
      <LanguagePicker onChange={onLanguageChange} />
      <label className="field">
        {translate("settings.theme")}
        <select value={state.theme} onChange={(event) => store.set_theme(theme_of(event.target.value))}>
          {themes.map((theme) => (
            <option key={theme} value={theme}>
              {translate(theme_labels[theme])}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}
