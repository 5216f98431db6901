// Stand-in for the mass-change review: names what waits and leads back; it decides nothing.
import type { MassChangeView } from "../bridge/views";
import { translate } from "../texts/translate";

export interface MassChangeReviewProps {
  changes: MassChangeView[];
  accountKind: string | null | undefined;
  onBack: () => void;
  onResolved: () => void;
}

export function MassChangeReview({ changes, onBack }: MassChangeReviewProps) {
  const kind = changes[0]?.kind === "modify" ? "modify" : "delete";
  return (
    <section className="page">
      <h1 className="page-title">{translate(`mass_change.title.${kind}`)}</h1>
      <p>{translate("mass_change.position", { n: 1, total: changes.length })}</p>
      <div className="actions start">
        <button type="button" onClick={onBack}>
          {translate("common.back")}
        </button>
      </div>
    </section>
  );
}
