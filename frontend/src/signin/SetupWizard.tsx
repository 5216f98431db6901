// Stand-in for the sign-in and setup wizard: the sign-in frame with the step it would open on, so
// the window is never blank while the wizard is built elsewhere. It cannot sign in.
import type { AppInfoView } from "../bridge/views";
import { AppFooter } from "../frame/AppFooter";
import { ProductLogo } from "../frame/ProductLogo";
import type { SetupPreset } from "../root/app_store";
import { translate } from "../texts/translate";

export interface SetupWizardProps {
  info: AppInfoView;
  preset?: SetupPreset;
  onLanguageChange: () => void;
  onDone: () => void;
}

export function SetupWizard({ info, preset }: SetupWizardProps) {
  return (
    <div className="login">
      <div className="login-top">
        <ProductLogo />
      </div>
      <div className="login-main">
        <div className="login-card card">
          <h1>{translate(preset?.step === "login" ? "setup.credentials_title" : "setup.server_title")}</h1>
          {preset?.url !== undefined && <p className="path">{preset.url}</p>}
        </div>
      </div>
      <AppFooter info={info} />
    </div>
  );
}
