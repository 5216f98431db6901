// The files that need the user, one block per cause. Which groups are open is kept for the list's
// whole life, by group key, so a reload that brings the same causes back keeps them open.
import { useState } from "react";
import { commands } from "../bridge/bridge";
import type { ActivityEntry } from "../bridge/views";
import { Icon } from "../frame/Icon";
import { name_collator } from "../texts/format";
import { current_language, translate } from "../texts/translate";
import { attention_detail, attention_hint, attention_title, group_attention, type AttentionGroup } from "./attention";
import { split_path } from "./status";

export const ATTENTION_ROWS = 3;

function Group({ group, expanded, onToggle }: { group: AttentionGroup; expanded: boolean; onToggle: () => void }) {
  const hint = attention_hint(group);
  const shown = expanded ? group.items : group.items.slice(0, ATTENTION_ROWS);
  return (
    <div className="attention-group">
      <div className="attention-head">
        <div className="stack grow">
          <div className="attention-count">{attention_title(group)}</div>
          {hint !== "" && <div className="small muted">{hint}</div>}
        </div>
        {group.action === "retry" && (
          <button type="button" onClick={() => void commands.send({ command: "retry_failed_items" }).catch(() => undefined)}>
            <Icon name="sync" size={15} />
            {translate("status.retry_item")}
          </button>
        )}
      </div>
      <ul className="list attention">
        {shown.map((item, index) => {
          const { name, dir } = split_path(item.path);
          const detail = attention_detail(item.event);
          const event = item.event as Record<string, unknown>;
          return (
            <li key={`${item.path}\u0000${index}`}>
              <Icon name="file" size={15} />
              <div className="attention-file grow">
                <span className="name ellipsis" title={item.path}>
                  {name}
                </span>
                {dir !== "" && <span className="small muted">{dir}</span>}
                {detail !== null && <span className="small muted">{detail}</span>}
              </div>
              {group.action === "open_web" && (
                <button
                  type="button"
                  className="link small"
                  onClick={() => {
                    const parent = typeof event.remote_parent_id === "string" ? event.remote_parent_id : null;
                    const url = typeof event.remote_parent_web_url === "string" ? event.remote_parent_web_url : null;
                    commands.openWebFolder(parent, url).catch(() => undefined);
                  }}
                >
                  <Icon name="external" size={14} />
                  {translate("attention.open_web")}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {group.items.length > ATTENTION_ROWS && (
        <button type="button" className="link small attention-more" onClick={onToggle}>
          {expanded ? translate("attention.show_less") : translate("attention.show_all", { count: group.items.length })}
        </button>
      )}
    </div>
  );
}

export function AttentionList({ attention }: { attention: ActivityEntry[] }) {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const events = (Array.isArray(attention) ? attention : []).map((entry) => entry?.event);
  const groups = group_attention(events, name_collator(current_language()).compare);
  const toggle = (key: string) =>
    setExpanded((open) => {
      const next = new Set(open);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  return (
    <section className="card" aria-labelledby="attention-title">
      <h2 id="attention-title">{translate("status.attention_title")}</h2>
      {groups.map((group) => (
        <Group key={group.key} group={group} expanded={expanded.has(group.key)} onToggle={() => toggle(group.key)} />
      ))}
    </section>
  );
}
