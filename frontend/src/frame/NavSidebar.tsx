import type { AccountView, AppInfoView, WebLinkView } from "../bridge/views";
import { translate } from "../texts/translate";
import { AccountValueCell } from "./AccountValueCell";
import { Icon, type IconName } from "./Icon";
import { OrgBrand } from "./OrgBrand";
import { sidebar_account_rows } from "./status";
import { WebLinksBar } from "./WebLinksBar";

export type Section = "status" | "trash" | "settings" | "about";

export const sidebar_sections: readonly { id: Section; icon: IconName }[] = [
  { id: "status", icon: "status" },
  { id: "trash", icon: "trash" },
  { id: "settings", icon: "gear" },
  { id: "about", icon: "info" },
];

export interface NavSidebarProps {
  info: AppInfoView | null | undefined;
  account: AccountView | null | undefined;
  webLinks: WebLinkView[] | null | undefined;
  webCounts: Record<string, number> | null | undefined;
  trash: boolean | null | undefined;
  logo: string | null | undefined;
  logoDark: string | null | undefined;
  section: Section;
  onSection: (section: Section) => void;
  onLogout?: () => void;
}

export function NavSidebar(props: NavSidebarProps) {
  const { info, account, webLinks, webCounts, trash, logo, logoDark, section, onSection, onLogout } = props;
  // Without an account the sidebar is the product's: no organisation, no links, no account block.
  const signed_in = typeof info?.email === "string" && info.email !== "";
  const rows = signed_in ? sidebar_account_rows(info, account) : [];
  return (
    <nav className="sidebar" aria-label={translate("app.name")}>
      <OrgBrand
        logo={signed_in ? logo : null}
        logoDark={signed_in ? logoDark : null}
        organization={account?.organization}
      />
      {sidebar_sections
        // Only an archive that says it has no trash loses the entry; one that says nothing keeps it.
        .filter((entry) => !(entry.id === "trash" && trash === false))
        .map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={entry.id === section ? "nav-item active" : "nav-item"}
            aria-current={entry.id === section ? "page" : undefined}
            onClick={() => onSection(entry.id)}
          >
            <Icon name={entry.icon} />
            <span>{translate(`nav.${entry.id}`)}</span>
          </button>
        ))}
      {signed_in && <WebLinksBar links={webLinks} counts={webCounts} />}
      {rows.length > 0 && (
        <div className="who small">
          <dl>
            {rows.map((row) => (
              <div className="who-row" key={row.id}>
                <dt className="muted">{translate(row.labelKey)}</dt>
                {row.lines && row.lines.length > 1 && (
                  <dd className="who-short ellipsis" title={row.title}>
                    {row.value}
                  </dd>
                )}
                <AccountValueCell row={row} />
              </div>
            ))}
          </dl>
          {onLogout && (
            <button type="button" className="link who-logout" onClick={onLogout}>
              {translate("nav.logout")}
            </button>
          )}
        </div>
      )}
    </nav>
  );
}
