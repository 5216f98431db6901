// Picks the window's view by its label: the tray panel window "pannello" gets the panel, every
// other window, and a window whose label cannot be read, the main view.
import { transport } from "../bridge/transport";
import { TrayPanelView } from "../panel/TrayPanelView";
import { AppRoot } from "./AppRoot";

export function window_label(): string | null {
  try {
    const label = transport().label;
    return typeof label === "string" ? label : null;
  } catch {
    return null;
  }
}

export function Root() {
  return window_label() === "pannello" ? <TrayPanelView /> : <AppRoot />;
}
