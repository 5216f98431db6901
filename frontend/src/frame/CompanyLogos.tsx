import { commands } from "../bridge/bridge";
import { translate } from "../texts/translate";
import { images } from "./images";

export interface CompanyLinks {
  company?: string | null;
  provider?: string | null;
}

function open(url: string | null | undefined) {
  // Fire and forget: the native side decides whether the address may be opened.
  if (url) commands.openLink(url).catch(() => undefined);
}

export function CompanyLogos({ links }: { links: CompanyLinks }) {
  const maker = translate("about.logo_brontel");
  return (
    <div className="company-logos">
      <button type="button" className="logo-link" onClick={() => open(links.company)}>
        <img className="logo-brontel only-light" src={images.brontel} alt={maker} />
        <img className="logo-brontel only-dark" src={images.brontelDark} alt={maker} />
      </button>
      <button type="button" className="logo-link" onClick={() => open(links.provider)}>
        <img className="logo-ferrovane" src={images.ferrovane} alt={translate("about.logo_ferrovane")} />
      </button>
    </div>
  );
}
