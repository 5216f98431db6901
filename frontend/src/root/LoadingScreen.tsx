// What the main window shows from its first paint until the application's facts have come: the
// wordmark and a line saying that the program is starting. It asks the native side nothing, so
// the window is never blank, whatever the service is doing.
import { ProductLogo } from "../frame/ProductLogo";
import { translate } from "../texts/translate";

export function LoadingScreen() {
  return (
    <div className="loading" role="status" aria-busy="true">
      <ProductLogo className="logo loading-logo" />
      <p className="muted">{translate("app.loading")}</p>
    </div>
  );
}
