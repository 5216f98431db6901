// Stand-in for the about page: the version and the licence notices of the components.
import { useState } from "react";
import type { AppInfoView, UpdateStatus } from "../bridge/views";
import { CompanyLogos } from "../frame/CompanyLogos";
import { translate } from "../texts/translate";
import { fetch_notices } from "./notices";

export interface AboutPageProps {
  info: AppInfoView;
  updateStatus: UpdateStatus | null;
  installing: boolean;
  installFailed: boolean;
  embedded?: boolean;
  onCheck: () => void;
  onInstall: () => void;
}

export function AboutPage({ info, embedded = false }: AboutPageProps) {
  const [notices, setNotices] = useState<string | null | undefined>(undefined);
  const body = (
    <div className="card stack">
      <p>{translate("settings.version", { version: info.version ?? "" })}</p>
      <button type="button" className="link" onClick={() => void fetch_notices().then(setNotices)}>
        {translate("settings.third_party")}
      </button>
      {notices === null && <p className="error-text">{translate("settings.third_party_error")}</p>}
      {typeof notices === "string" && <pre className="pre">{notices}</pre>}
      <CompanyLogos links={info.links ?? {}} />
    </div>
  );
  if (embedded) return body;
  return (
    <section className="page">
      <h1 className="page-title">{translate("nav.about")}</h1>
      {body}
    </section>
  );
}
