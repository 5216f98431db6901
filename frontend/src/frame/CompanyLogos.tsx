import { translate } from "../texts/translate";
import { images } from "./images";
import { open_link as open } from "./LinkButton";

export interface CompanyLinks {
  company?: string | null;
  provider?: string | null;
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
