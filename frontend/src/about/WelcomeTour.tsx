// The short tour after the first setup: the synced folder, the tray icon and, when the account
// has folders shared with it, where they are. It ends only through its last button, so it cannot
// be dismissed by a stray key or click before it was read.
import { useState } from "react";
import { commands } from "../bridge/bridge";
import { Icon } from "../frame/Icon";
import { PathText } from "../frame/PathText";
import { ProductLogo } from "../frame/ProductLogo";
import { translate } from "../texts/translate";

export interface WelcomeTourProps {
  localRoot: string | null | undefined;
  shared: boolean;
  onClose: () => void;
}

// The tray of this desktop is the notification area, not a taskbar.
const steps = {
  folder: { title: "welcome.folder_title", text: "welcome.folder_text" },
  panel: { title: "welcome.panel_title_linux", text: "welcome.panel_text_linux" },
  shared: { title: "welcome.shared_title", text: "welcome.shared_text" },
} as const;

type Step = keyof typeof steps;

export function WelcomeTour({ localRoot, shared, onClose }: WelcomeTourProps) {
  const list: Step[] = shared ? ["folder", "panel", "shared"] : ["folder", "panel"];
  const [position, setPosition] = useState(0);
  // The list may shrink while the tour shows, when the status stops reporting shared folders.
  const at = Math.min(position, list.length - 1);
  const step = list[at];
  const last = at === list.length - 1;
  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="welcome-title">
      <div className="dialog">
        <ProductLogo className="logo welcome-logo" />
        <h1 id="welcome-title">{translate(steps[step].title)}</h1>
        <p>{translate(steps[step].text)}</p>
        {step === "folder" && localRoot && (
          <p className="path">
            <PathText path={localRoot} />
          </p>
        )}
        <div className="welcome-steps" role="img" aria-label={translate("welcome.step", { n: at + 1, total: list.length })}>
          {list.map((name, index) => (
            <span key={name} className={index === at ? "on" : undefined} />
          ))}
        </div>
        <div className="actions spread">
          {step === "folder" ? (
            <button type="button" onClick={() => void commands.openFolder().catch(() => undefined)}>
              <Icon name="folder" />
              {translate("status.open_folder")}
            </button>
          ) : (
            <button type="button" onClick={() => setPosition(at - 1)}>
              {translate("common.back")}
            </button>
          )}
          <button type="button" className="primary" onClick={last ? onClose : () => setPosition(at + 1)}>
            {translate(last ? "welcome.done" : "welcome.next")}
          </button>
        </div>
      </div>
    </div>
  );
}
