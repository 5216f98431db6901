import type { ReactNode } from "react";
import { translate } from "../texts/translate";
import type { TabProps } from "./settings_store";

export function AboutTab({ store, state, about, onShowWelcome }: TabProps & { about: ReactNode; onShowWelcome: () => void }) {
  return (
    <>
      {about}
      <section className="card" aria-labelledby="settings-support-title">
        <h2 id="settings-support-title">{translate("settings.support_section")}</h2>
        <p className="muted">{translate("settings.save_log_note")}</p>
        <div className="actions start">
          <button type="button" disabled={state.busy} onClick={() => void store.save_log()}>
            {translate("settings.save_log")}
          </button>
          {state.log_saved && <span className="ok-text">{translate("settings.saved")}</span>}
          <button type="button" onClick={onShowWelcome}>
            {translate("settings.show_welcome")}
          </button>
        </div>
      </section>
    </>
  );
}
