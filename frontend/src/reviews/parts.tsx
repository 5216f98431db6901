// The pieces both review pages draw alike: the heading row with its way back, and a list of paths.
import type { ReactNode } from "react";
import { Icon } from "../frame/Icon";
import { PathText } from "../frame/PathText";
import { translate } from "../texts/translate";

export function ReviewHeading({ title, onBack, children }: { title: string; onBack: () => void; children?: ReactNode }) {
  return (
    <div className="row">
      <button type="button" className="icon" title={translate("common.back")} aria-label={translate("common.back")} onClick={onBack}>
        <Icon name="back" size={20} />
      </button>
      <h1 className="page-title">{title}</h1>
      {children}
    </div>
  );
}

// Paths are shown as text only, whatever they hold.
export function PathList({ paths, others = 0 }: { paths: readonly string[]; others?: number }) {
  return (
    <>
      <ul className="list">
        {paths.map((path, i) => (
          <li key={i} className="path">
            <PathText path={path} />
          </li>
        ))}
      </ul>
      {others > 0 && <p className="muted small">{translate("mass_delete.and_others", { count: others })}</p>}
    </>
  );
}
