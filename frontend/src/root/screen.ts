// Which screen the main window draws for a state: nothing until the settings have arrived, the
// wizard alone while signing in, else the shell with one page and its overlays.
import { blocking_reason, type Blocking } from "./blocking";
import type { AppState } from "./app_store";

export type ShellPage = "upload_guard" | "mass_change" | "trash" | "settings" | "about" | "blocked" | "status";

export type Screen =
  | { kind: "nothing" }
  | { kind: "panel" }
  | { kind: "setup" }
  | {
      kind: "shell";
      page: ShellPage;
      blocking: Blocking | null;
      logout: boolean;
      selection: boolean;
      welcome: boolean;
    };

export function choose_screen(state: AppState): Screen {
  const view = state.view.name;
  if (state.info === null || view === "loading") return { kind: "nothing" };
  if (view === "panel") return { kind: "panel" };
  if (view === "setup") return { kind: "setup" };
  const status = state.status?.status ?? null;
  const blocking = blocking_reason(state.status);
  let page: ShellPage;
  if (view === "upload_guard" && status?.upload_guard) page = "upload_guard";
  else if (view === "mass_change" && state.mass_changes.length > 0) page = "mass_change";
  else if (state.section === "trash" && status?.capabilities?.trash !== false) page = "trash";
  else if (state.section === "settings") page = "settings";
  else if (state.section === "about") page = "about";
  else if (blocking !== null) page = "blocked";
  else page = "status";
  const first_choice = status?.first_choice === true;
  const local_root = state.info.local_root;
  const welcome_due = state.info.welcome_shown === false && typeof local_root === "string" && local_root !== "";
  return {
    kind: "shell",
    page,
    blocking,
    logout: state.logout_open,
    selection: first_choice,
    welcome: !first_choice && (state.welcome_requested || welcome_due),
  };
}
