import { commands } from "../bridge/bridge";
import type { AppInfoView } from "../bridge/views";
import { translate } from "../texts/translate";
import { InfoLink } from "./LinkButton";

// Without a server of its own the guide opens on the configured archive, which the native side
// picks.
export function AppFooter({
  info,
  guideServer,
}: {
  info: AppInfoView | null | undefined;
  guideServer?: string | null;
}) {
  const openGuide = () => {
    commands.openGuide(guideServer ?? null).catch(() => undefined);
  };
  return (
    <footer className="footer">
      <span>{translate("footer.service")}</span>
      <span className="links">
        <button type="button" className="link" onClick={openGuide}>
          {translate("footer.guide")}
        </button>
        <InfoLink info={info} name="website">
          {translate("footer.website")}
        </InfoLink>
        <InfoLink info={info} name="provider">
          {translate("footer.provider")}
        </InfoLink>
      </span>
    </footer>
  );
}
