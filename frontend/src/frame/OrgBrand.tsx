import { useState } from "react";
import { translate } from "../texts/translate";
import { ProductLogo } from "./ProductLogo";

// An organisation logo is only ever an <img> with its data: address: an SVG logo drawn inline
// could carry script.
function usable(address: unknown): address is string {
  return typeof address === "string" && address.startsWith("data:image/");
}

export function OrgBrand({
  logo,
  logoDark,
  organization,
}: {
  logo: string | null | undefined;
  logoDark: string | null | undefined;
  organization: string | null | undefined;
}) {
  // An image that failed once stays failed for the life of the block, so a broken logo does not
  // flicker back on every rendering.
  const [failed, setFailed] = useState<readonly string[]>([]);
  const fail = (address: string) => setFailed((list) => (list.includes(address) ? list : [...list, address]));
  const present = (address: unknown): address is string => usable(address) && !failed.includes(address);
  const name = typeof organization === "string" ? organization.trim() : "";
  const alt = name !== "" ? name : translate("app.org_logo");

  const image = (address: string, className: string) => (
    <img className={className} src={address} alt={alt} onError={() => fail(address)} />
  );
  const name_line = name !== "" && (
    <div className="org-name small muted" title={name}>
      {name}
    </div>
  );

  if (present(logoDark)) {
    return (
      <>
        {present(logo) ? (
          <div className="only-light org-brand">
            {image(logo, "org-logo")}
            {name_line}
          </div>
        ) : (
          // The wordmark pair inside a light-only holder: its dark-theme half never shows
          // beside the organisation's dark logo.
          <div className="only-light">
            <ProductLogo />
          </div>
        )}
        <div className="only-dark org-brand">
          {image(logoDark, "org-logo org-logo-dark")}
          {name_line}
        </div>
      </>
    );
  }
  if (present(logo)) {
    return (
      <div className="org-brand">
        {image(logo, "org-logo")}
        {name_line}
      </div>
    );
  }
  return <ProductLogo />;
}
