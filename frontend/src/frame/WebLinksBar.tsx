import { commands } from "../bridge/bridge";
import type { WebLinkView } from "../bridge/views";
import { translate } from "../texts/translate";
import { Icon } from "./Icon";

function count_of(counts: Record<string, unknown> | null | undefined, kind: string): number {
  const value = counts !== null && typeof counts === "object" ? counts[kind] : undefined;
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function WebLinksBar({
  links,
  counts,
  compact = false,
}: {
  links: WebLinkView[] | null | undefined;
  counts: Record<string, number> | null | undefined;
  compact?: boolean;
}) {
  const list = Array.isArray(links)
    ? links.filter((link) => link !== null && typeof link === "object" && typeof link.kind === "string")
    : [];
  if (list.length === 0) return null;
  const title = translate("web_links.title");
  return (
    <section className={compact ? "web-links compact" : "web-links"} aria-label={title}>
      <h2 className="web-links-title small muted">{title}</h2>
      {list.map((link, index) => {
        const kind = link.kind as string;
        const label = translate(`web_links.${kind}`);
        const count = count_of(counts, kind);
        return (
          <button
            key={`${kind}-${index}`}
            type="button"
            className="web-link small"
            aria-label={count > 0 ? translate("web_links.with_count", { page: label, count }) : undefined}
            onClick={() => {
              commands.openWebLink(kind).catch(() => undefined);
            }}
          >
            <Icon name="external" size={14} />
            <span>{label}</span>
            {count > 0 && (
              <span className="web-link-count" aria-hidden="true">
                {count}
              </span>
            )}
          </button>
        );
      })}
    </section>
  );
}
