import { commands } from "../bridge/bridge";
import { format_day_time } from "../texts/format";
import { translate } from "../texts/translate";
import { notify_kinds, type SnoozeChoice } from "./settings";
import type { TabProps } from "./settings_store";

const kind_labels = {
  shares: "settings.notify_shares",
  revoked: "settings.notify_revoked",
  conflicts: "settings.notify_conflicts",
  errors: "settings.notify_errors",
} as const;

const snooze_buttons: readonly { choice: SnoozeChoice; label: string }[] = [
  { choice: "1h", label: "settings.snooze_1h" },
  { choice: "8h", label: "settings.snooze_8h" },
  { choice: "tomorrow", label: "settings.snooze_tomorrow" },
];

export function NotificationsTab({ store, state }: TabProps) {
  return (
    <section className="card" aria-labelledby="settings-notifications-title">
      <h2 id="settings-notifications-title">{translate("settings.notifications_section")}</h2>
      <label className="check">
        <input type="checkbox" checked={state.notifications} onChange={(event) => store.set_notifications(event.target.checked)} />
        <span>{translate("settings.notifications")}</span>
      </label>
      {notify_kinds.map((kind) => (
        <label className="check" key={kind}>
          <input
            type="checkbox"
            checked={state.notify[kind]}
            disabled={!state.notifications}
            onChange={(event) => store.set_notify_kind(kind, event.target.checked)}
          />
          <span>{translate(kind_labels[kind])}</span>
        </label>
      ))}
      <p className="small muted">{translate("settings.notify_security_note")}</p>
      <div className="actions start">
        <button type="button" onClick={() => void commands.testNotification().catch(() => undefined)}>
          {translate("settings.notify_test")}
        </button>
      </div>
      <h3>{translate("settings.snooze_title")}</h3>
      {state.snooze_until !== null ? (
        <div className="row wrap">
          <span>{translate("settings.snoozed_until", { time: format_day_time(state.snooze_until) })}</span>
          <button type="button" onClick={() => store.snooze("cancel")}>
            {translate("settings.snooze_cancel")}
          </button>
        </div>
      ) : (
        <div className="actions start">
          {snooze_buttons.map(({ choice, label }) => (
            <button type="button" key={choice} onClick={() => store.snooze(choice)}>
              {translate(label)}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
