import type { InputHTMLAttributes } from "react";
import type { AppInfoView } from "../bridge/views";
import { ErrorNotice } from "../frame/ErrorNotice";
import { translate } from "../texts/translate";
import { proxy_modes, type Direction } from "./settings";
import type { ProxyField as Field, TabProps } from "./settings_store";

// The visible text of a limit doubles as its box's label for assistive technology.
const limit_rows: readonly { direction: Direction; label: string }[] = [
  { direction: "up", label: "settings.bandwidth_up" },
  { direction: "down", label: "settings.bandwidth_down" },
];

const proxy_labels = {
  system: "settings.proxy_system",
  none: "settings.proxy_none",
  manual: "settings.proxy_manual",
} as const;

export function NetworkTab({ store, state, info }: TabProps & { info: AppInfoView }) {
  return (
    <>
      <section className="card" aria-labelledby="settings-bandwidth-title">
        <h2 id="settings-bandwidth-title">{translate("settings.bandwidth_section")}</h2>
        {limit_rows.map(({ direction, label }) => {
          const value = direction === "up" ? state.up : state.down;
          return (
            <div className="row" key={direction}>
              <input
                type="checkbox"
                aria-label={translate(label)}
                checked={value > 0}
                onChange={(event) => store.tick_limit(direction, event.target.checked)}
              />
              <span aria-hidden="true">{translate(label)}</span>
              {value > 0 && (
                <>
                  <input
                    type="number"
                    className="narrow"
                    min={10}
                    aria-label={translate(label)}
                    value={value}
                    onChange={(event) => store.type_limit(direction, event.target.value)}
                    onBlur={() => store.leave_limit()}
                  />
                  <span>{translate("settings.kbps")}</span>
                </>
              )}
            </div>
          );
        })}
        <p className="small muted">{translate("settings.bandwidth_note")}</p>
      </section>
      <section className="card" aria-labelledby="settings-network-title">
        <h2 id="settings-network-title">{translate("settings.network_section")}</h2>
        <div className="stack" role="radiogroup" aria-labelledby="settings-network-title">
          {proxy_modes.map((mode) => (
            <label className="radio" key={mode}>
              <input
                type="radio"
                name="settings-proxy-mode"
                value={mode}
                checked={state.proxy_mode === mode}
                onChange={() => store.choose_proxy_mode(mode)}
              />
              <span>{translate(proxy_labels[mode])}</span>
            </label>
          ))}
        </div>
        {state.proxy_mode === "manual" && (
          <div className="stack">
            <ProxyField store={store} state={state} field="proxy_host" label="settings.proxy_host" type="text" />
            <ProxyField
              store={store}
              state={state}
              field="proxy_port"
              label="settings.proxy_port"
              type="number"
              className="narrow"
              min={1}
              max={65535}
            />
            <ProxyField store={store} state={state} field="proxy_user" label="settings.proxy_user" type="text" autoComplete="off" />
            <ProxyField
              store={store}
              state={state}
              field="proxy_password"
              label="settings.proxy_password"
              type="password"
              autoComplete="new-password"
              placeholder={info.proxy_has_password === true ? translate("settings.proxy_password_saved") : undefined}
            />
            <p className="small muted">{translate("settings.proxy_password_note")}</p>
          </div>
        )}
        <p className="small muted">{translate("settings.proxy_note")}</p>
        {state.proxy_saved && (
          <div className="notice ok" role="status">
            <span>{translate("settings.proxy_saved")}</span>
          </div>
        )}
        {state.test.state === "ok" && (
          <div className="notice ok" role="status">
            <span>{translate("settings.test_ok")}</span>
          </div>
        )}
        {state.test.state === "failed" && <ErrorNotice error={state.test.error} />}
        <div className="actions start">
          <button type="button" className="primary" disabled={!store.can_apply()} onClick={() => void store.apply_proxy()}>
            {translate("settings.proxy_apply")}
          </button>
          <button type="button" disabled={state.test.state === "running"} onClick={() => store.test_connection()}>
            {translate(state.test.state === "running" ? "settings.testing" : "settings.test_connection")}
          </button>
        </div>
      </section>
    </>
  );
}

function ProxyField({
  store,
  state,
  field,
  label,
  ...input
}: TabProps & { field: Field; label: string } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label className="field">
      {translate(label)}
      <input {...input} value={state[field]} onChange={(event) => store.edit_proxy(field, event.target.value)} />
    </label>
  );
}
