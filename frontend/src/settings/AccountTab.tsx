import { commands } from "../bridge/bridge";
import type { AccountView, AppInfoView, StatusView } from "../bridge/views";
import { AccountValueCell } from "../frame/AccountValueCell";
import { QuotaLine } from "../frame/QuotaLine";
import { sidebar_account_rows, status_quota } from "../frame/status";
import { quota_details } from "../texts/account";
import { current_language, translate } from "../texts/translate";
import type { TabProps } from "./settings_store";

const account_kinds: Record<string, string> = {
  personal: "settings.account_kind_personal",
  business: "settings.account_kind_business",
  public_admin: "settings.account_kind_public_admin",
  organization: "settings.account_kind_organization",
};

export function account_kind_key(kind: unknown): string {
  return typeof kind === "string" && Object.hasOwn(account_kinds, kind) ? account_kinds[kind] : "settings.account_kind_unknown";
}

const ignore = (sent: Promise<unknown>) => void sent.catch(() => undefined);

interface AccountTabProps extends TabProps {
  info: AppInfoView;
  account: AccountView | null | undefined;
  status: StatusView | null | undefined;
}

export function AccountTab({ store, state, info, account, status }: AccountTabProps) {
  const capabilities = status?.capabilities;
  const quota = status_quota(status);
  const details = quota_details(quota, current_language());
  return (
    <section className="card" aria-labelledby="settings-account-title">
      <h2 id="settings-account-title">{translate("settings.account_section")}</h2>
      <dl className="kv">
        {sidebar_account_rows(info, account).map((row) => (
          <div className="kv-row" key={row.id}>
            <dt>{translate(row.labelKey)}</dt>
            <AccountValueCell row={row} wrap />
          </div>
        ))}
        {capabilities && (
          <div className="kv-row">
            <dt>{translate("settings.account_kind")}</dt>
            <dd>{translate(account_kind_key(capabilities.kind))}</dd>
          </div>
        )}
        <div className="kv-row">
          <dt>{translate("settings.account_device")}</dt>
          <dd>{typeof info.device_name === "string" ? info.device_name : ""}</dd>
        </div>
        {quota !== null && (
          <div className="kv-row">
            <dt>{translate("status.quota_title")}</dt>
            <dd>
              <QuotaLine quota={quota} />
              {details !== null && <div className="small muted">{translate("quota.details", { ...details })}</div>}
              {capabilities?.show_purchase === true && (
                <button type="button" className="link" onClick={() => ignore(commands.openPurchase())}>
                  {translate("settings.buy_space")}
                </button>
              )}
            </dd>
          </div>
        )}
      </dl>
      <p className="muted">{translate("settings.logout_explain")}</p>
      <div className="actions start">
        <button type="button" onClick={() => ignore(commands.openServerPage("devices"))}>
          {translate("settings.manage_devices")}
        </button>
        <button type="button" className="danger" disabled={state.busy} onClick={() => store.open_logout()}>
          {translate("settings.logout")}
        </button>
      </div>
    </section>
  );
}
