// Stand-in for the welcome tour: its first step, closed by its button.
import { translate } from "../texts/translate";

export interface WelcomeTourProps {
  localRoot: string | null | undefined;
  shared: boolean;
  onClose: () => void;
}

export function WelcomeTour({ localRoot, onClose }: WelcomeTourProps) {
  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="welcome-title">
      <div className="dialog">
        <h1 id="welcome-title">{translate("welcome.folder_title")}</h1>
        <p>{translate("welcome.folder_text")}</p>
        {localRoot && <p className="path">{localRoot}</p>}
        <div className="actions">
          <button type="button" className="primary" onClick={onClose}>
            {translate("welcome.done")}
          </button>
        </div>
      </div>
    </div>
  );
}
