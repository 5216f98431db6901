import type { ReactNode } from "react";
import { translate } from "../texts/translate";

// A block of text to read or copy; only its close button ends it, not Escape.
export function TextDialog({
  title,
  intro,
  text,
  error,
  extra,
  onClose,
}: {
  title: ReactNode;
  intro?: ReactNode;
  text?: string | null;
  error?: ReactNode;
  extra?: ReactNode;
  onClose: () => void;
}) {
  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="text-dialog-title">
      <div className="dialog wide">
        <h1 id="text-dialog-title">{title}</h1>
        {intro && <p className="small muted">{intro}</p>}
        {error ? <p className="error-text">{error}</p> : <pre className="pre">{text ?? ""}</pre>}
        <div className="actions">
          {extra}
          <button type="button" className="primary" onClick={onClose}>
            {translate("common.close")}
          </button>
        </div>
      </div>
    </div>
  );
}
