// The deletion-protection block of the settings: the deletion threshold, whether the question is
// asked, and the exclusion rules. Every change is the native side's to accept; the pane shows
// what it answers.
import { useEffect, useRef, useState } from "react";
import { commands } from "../bridge/bridge";
import type { ProtectionView } from "../bridge/views";
import { Icon } from "../frame/Icon";
import { translate } from "../texts/translate";
import {
  can_switch_off,
  committed_threshold,
  protection_values,
  rules,
  stored_threshold,
  threshold_range,
  type ProtectionValues,
} from "./protection";

export interface ProtectionPaneProps {
  kind: string | null | undefined;
}

export function ProtectionPane({ kind }: ProtectionPaneProps) {
  const [view, setView] = useState<ProtectionView | null>(null);
  const [threshold, setThreshold] = useState("");
  const [rule, setRule] = useState("");
  const [invalid, setInvalid] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    commands.getProtection().then(
      (answer) => {
        if (!alive.current || answer === null || typeof answer !== "object") return;
        setView(answer);
        setThreshold(String(stored_threshold(answer)));
      },
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, []);

  if (view === null) return null;

  const save = (values: ProtectionValues): Promise<ProtectionView | null> =>
    commands.setProtection(values.deleteThreshold, values.confirmDeletes, values.exclusions).then(
      (answer) => {
        if (!alive.current || answer === null || typeof answer !== "object") return null;
        setView(answer);
        setThreshold(String(stored_threshold(answer)));
        return answer;
      },
      () => null,
    );

  const commit = () => {
    const value = committed_threshold(threshold, view);
    if (value === null) setThreshold(String(stored_threshold(view)));
    else void save(protection_values(view, { deleteThreshold: value }));
  };

  const add = () => {
    const text = rule.trim();
    if (text === "") return;
    const before = rules(view.exclusions).length;
    void commands
      .setProtection(stored_threshold(view), view.confirm_deletes !== false, [...rules(view.exclusions), text])
      .then(
        (answer) => {
          if (!alive.current || answer === null || typeof answer !== "object") return;
          if (rules(answer.exclusions).length === before) {
            setInvalid(true);
            return;
          }
          setInvalid(false);
          setView(answer);
          setThreshold(String(stored_threshold(answer)));
          setRule("");
        },
        () => {},
      );
  };

  const switchable = can_switch_off(kind);
  const [min, max] = threshold_range(view);
  const user_rules = rules(view.exclusions);
  return (
    <div className="stack protection-pane">
      <label className="check">
        <input
          type="checkbox"
          aria-label={translate("protection.confirm_before")}
          checked={switchable ? view.confirm_deletes !== false : true}
          disabled={!switchable}
          onChange={(e) => void save(protection_values(view, { confirmDeletes: e.target.checked }))}
        />
        <span>
          {translate("protection.confirm_before")}{" "}
          <input
            type="number"
            className="narrow"
            min={min}
            max={max}
            aria-label={translate("protection.threshold_label")}
            value={threshold}
            onChange={(e) => setThreshold(e.target.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === "Enter") commit();
            }}
          />{" "}
          {translate("protection.confirm_after")}
          {!switchable && <span className="muted small"> {translate("protection.always_on")}</span>}
        </span>
      </label>
      <h3>{translate("protection.exclusions_title")}</h3>
      <p className="muted small">{translate("protection.exclusions_intro")}</p>
      <ul className="list">
        {rules(view.default_exclusions).map((text, i) => (
          <li key={`d${i}`}>
            <code>{text}</code> <span className="muted small">{translate("protection.default_rule")}</span>
          </li>
        ))}
        {user_rules.map((text, i) => (
          <li key={`u${i}`}>
            <code>{text}</code>{" "}
            <button
              type="button"
              className="icon"
              title={translate("protection.remove_rule")}
              aria-label={translate("protection.remove_rule")}
              onClick={() =>
                void save(protection_values(view, { exclusions: user_rules.filter((_, j) => j !== i) }))
              }
            >
              <Icon name="close" size={16} />
            </button>
          </li>
        ))}
      </ul>
      <div className="row">
        <input
          type="text"
          placeholder={translate("protection.rule_placeholder")}
          aria-label={translate("protection.rule_placeholder")}
          value={rule}
          onChange={(e) => {
            setRule(e.target.value);
            setInvalid(false);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") add();
          }}
        />
        <button type="button" disabled={rule.trim() === ""} onClick={add}>
          {translate("protection.add_rule")}
        </button>
      </div>
      {invalid && <p className="small error-text">{translate("protection.rule_invalid")}</p>}
      <p className="muted small">{translate("protection.rule_note")}</p>
    </div>
  );
}
