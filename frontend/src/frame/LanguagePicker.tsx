// The language choice. The page's own choice is stored first so the redraw the caller asks for
// already shows it; the native side hears of it without being waited for.
import { useState } from "react";
import { commands } from "../bridge/bridge";
import { Icon } from "./Icon";
import { store_language, stored_language, translate, type LanguageChoice } from "../texts/translate";

const choices: LanguageChoice[] = ["system", "it", "en"];

export function LanguagePicker({ compact = false, onChange }: { compact?: boolean; onChange: () => void }) {
  const [choice, setChoice] = useState<LanguageChoice>(() => stored_language());
  const change = (value: string) => {
    const next = choices.find((c) => c === value) ?? "system";
    store_language(next);
    setChoice(next);
    commands.setLanguage(next).catch(() => undefined);
    onChange();
  };
  const select = (
    <select
      value={choice}
      aria-label={compact ? translate("settings.language") : undefined}
      onChange={(event) => change(event.target.value)}
    >
      {choices.map((c) => (
        <option key={c} value={c}>
          {translate(`settings.language_${c}`)}
        </option>
      ))}
    </select>
  );
  if (compact) {
    return (
      <label className="lang-compact">
        <Icon name="globe" />
        {select}
      </label>
    );
  }
  return (
    <label className="field">
      {translate("settings.language")}
      {select}
    </label>
  );
}
