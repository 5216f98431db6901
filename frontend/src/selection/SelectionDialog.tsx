// Stand-in for the selective-sync dialog in its first-choice form: it says a choice is due and
// closes; the choice itself is made by the real dialog.
import { translate } from "../texts/translate";

export interface SelectionDialogProps {
  firstChoice: boolean;
  onClose: () => void;
}

export function SelectionDialog({ onClose }: SelectionDialogProps) {
  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="selection-title">
      <div className="dialog">
        <h1 id="selection-title">{translate("selection.title")}</h1>
        <p>{translate("selection.first_intro")}</p>
        <div className="actions">
          <button type="button" className="primary" onClick={onClose}>
            {translate("selection.ok")}
          </button>
        </div>
      </div>
    </div>
  );
}
