// Picks the window's view by its label: the tray panel window "pannello" gets the panel, every
// other window the main view. Both views here are the first, small forms that the screens of the
// main window and the panel replace.
import { useEffect, useState } from "react";
import { fetch_notices } from "../about/notices";
import { load_app_info } from "../bridge/bridge";
import { transport } from "../bridge/transport";
import { AppSymbol } from "../frame/AppSymbol";
import { CompanyLogos, type CompanyLinks } from "../frame/CompanyLogos";
import { ProductLogo } from "../frame/ProductLogo";
import { translate } from "../texts/translate";
import { apply_theme } from "../theme";

interface AppInfo {
  theme?: string | null;
  links?: CompanyLinks;
}

function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    load_app_info()
      .then((value) => {
        if (!live) return;
        const next = (value ?? {}) as AppInfo;
        apply_theme(next.theme);
        setInfo(next);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return info;
}

function PanelView() {
  useAppInfo();
  return (
    <div className="panel">
      <div className="head">
        <AppSymbol small />
        <strong className="grow">{translate("app.name")}</strong>
      </div>
    </div>
  );
}

function MainView() {
  const info = useAppInfo();
  const [notices, setNotices] = useState<string | null | undefined>(undefined);
  const showNotices = () => {
    fetch_notices().then((text) => setNotices(text));
  };
  return (
    <div className="login">
      <div className="login-top">
        <ProductLogo />
      </div>
      <div className="login-main">
        <div className="login-card card">
          <CompanyLogos links={info?.links ?? {}} />
          <button type="button" className="link" onClick={showNotices}>
            {translate("settings.third_party")}
          </button>
          {notices === null && <p className="error-text">{translate("settings.third_party_error")}</p>}
          {typeof notices === "string" && <pre className="pre">{notices}</pre>}
        </div>
      </div>
    </div>
  );
}

export function Root() {
  return transport().label === "pannello" ? <PanelView /> : <MainView />;
}
