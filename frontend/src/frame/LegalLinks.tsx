// The archive's legal documents. Asked for only once the address has settled, and only for the
// address still shown: an answer for an earlier one is dropped.
import { Fragment, useEffect, useState } from "react";
import { commands } from "../bridge/bridge";
import type { LegalPages } from "../bridge/views";
import { legal_page_kinds } from "../texts/account";
import { translate } from "../texts/translate";

export const LEGAL_LINKS_DELAY_MS = 600;

const open_page = (url: string | undefined) => {
  if (url) commands.openLegalPage(url).catch(() => undefined);
};

const has_page = (url: unknown) => typeof url === "string" && url !== "";

// null stands for the configured archive. A heading goes with the links, never without them: an
// archive without legal pages shows neither.
export function LegalLinks({ server, className, heading }: { server: string | null; className?: string; heading?: string }) {
  const key = server === null ? null : server.trim();
  const [held, setHeld] = useState<{ key: string | null; pages: LegalPages } | null>(null);

  useEffect(() => {
    if (key === "") return;
    let current = true;
    const timer = setTimeout(() => {
      commands.legalPages(key).then(
        (pages) => {
          if (current && pages !== null && typeof pages === "object") setHeld({ key, pages });
        },
        () => undefined,
      );
    }, LEGAL_LINKS_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [key]);

  // Held pages belong to one key: a change of the address hides them at once.
  if (held === null || held.key !== key) return null;
  const pages = held.pages;
  const kinds = legal_page_kinds.filter((kind) => has_page(pages[kind]));
  if (kinds.length === 0) return null;
  const links = (
    <nav className={className ? `legal-links small ${className}` : "legal-links small"} aria-label={translate("legal_links.label")}>
      {kinds.map((kind, index) => (
        <Fragment key={kind}>
          {index > 0 && <span className="muted"> · </span>}
          <button type="button" className="link" onClick={() => open_page(pages[kind])}>
            {translate(`legal_links.${kind}`)}
          </button>
        </Fragment>
      ))}
    </nav>
  );
  if (heading === undefined) return links;
  return (
    <div className="stack">
      <h3 className="small muted">{heading}</h3>
      {links}
    </div>
  );
}
