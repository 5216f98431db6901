// The main window: draws what the store holds and hands the screens their callbacks. The rules
// of which screen shows and what each callback reloads live in the store and in `choose_screen`.
import { useEffect, useState, useSyncExternalStore } from "react";
import { AboutPage } from "../about/AboutPage";
import { WelcomeTour } from "../about/WelcomeTour";
import { AppFooter } from "../frame/AppFooter";
import { LogoutDialog } from "../frame/LogoutDialog";
import { NavSidebar } from "../frame/NavSidebar";
import { TrayPanelView } from "../panel/TrayPanelView";
import { MassChangeReview } from "../reviews/MassChangeReview";
import { UploadGuardReview } from "../reviews/UploadGuardReview";
import { SelectionDialog } from "../selection/SelectionDialog";
import { SettingsPage } from "../settings/SettingsPage";
import { SetupWizard } from "../signin/SetupWizard";
import { StatusPage } from "../status/StatusPage";
import { TrashView } from "../trash/TrashView";
import { AppStore, update_version } from "./app_store";
import { BlockedPage } from "./BlockedPage";
import { LoadingScreen } from "./LoadingScreen";
import { choose_screen } from "./screen";

export function AppRoot() {
  const [store] = useState(() => new AppStore());
  useEffect(() => store.mount(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  const screen = choose_screen(state);
  const info = state.info;
  if (screen.kind === "nothing" || info === null) return <LoadingScreen />;
  if (screen.kind === "panel") return <TrayPanelView />;
  const redraw = () => store.title_and_redraw();
  if (screen.kind === "setup") {
    return <SetupWizard info={info} preset={state.view.preset} onLanguageChange={redraw} onDone={() => void store.setup_done()} />;
  }
  const status = state.status?.status ?? null;
  const capabilities = status?.capabilities ?? null;
  const version = update_version(state.update_status);
  const about = (embedded: boolean) => (
    <AboutPage
      info={info}
      updateStatus={state.update_status}
      installing={state.installing}
      installFailed={state.install_failed}
      embedded={embedded}
      onCheck={() => void store.check_updates()}
      onInstall={() => void store.install_update()}
    />
  );
  let page;
  switch (screen.page) {
    case "upload_guard":
      page = <UploadGuardReview guard={status!.upload_guard!} capabilities={capabilities} onClose={() => void store.upload_guard_closed()} />;
      break;
    case "mass_change":
      page = (
        <MassChangeReview
          changes={state.mass_changes}
          accountKind={status?.account_kind}
          onBack={store.mass_change_back}
          onResolved={() => void store.mass_change_resolved()}
        />
      );
      break;
    case "trash":
      page = <TrashView spaces={Array.isArray(status?.workspaces?.spaces) ? status.workspaces.spaces : []} />;
      break;
    case "settings":
      page = (
        <SettingsPage
          key={String(info.language ?? "system")}
          info={info}
          account={status?.account}
          status={status}
          about={about(true)}
          onLanguageChange={redraw}
          onChanged={store.settings_changed}
          onShowWelcome={store.show_welcome}
          onFolderChanged={() => void store.folder_changed()}
          onLoggedOut={() => void store.signed_out()}
        />
      );
      break;
    case "about":
      page = about(false);
      break;
    case "blocked": {
      const blocking = screen.blocking!;
      page = (
        <BlockedPage
          key={blocking.reason}
          {...blocking}
          info={info}
          updateVersion={version}
          onRetry={() => store.blocked_retry(blocking.atStart)}
          onInstallUpdate={() => void store.install_update()}
          onSettings={store.show_settings}
          onSignIn={store.sign_in}
          onSignInAt={store.sign_in_at}
        />
      );
      break;
    }
    default:
      page = (
        <StatusPage
          info={info}
          status={state.status}
          progress={state.progress}
          activity={state.activity}
          attention={state.attention}
          updateVersion={version}
          onReviewUploadGuard={store.review_upload_guard}
          onReviewMassChanges={store.review_mass_changes}
          onAbout={store.show_about}
        />
      );
  }
  const shares = status?.shares;
  const shared = typeof capabilities?.shared === "boolean" ? capabilities.shared : shares?.available === true;
  return (
    <div className="shell">
      <NavSidebar
        info={info}
        account={status?.account}
        webLinks={capabilities?.web_links}
        webCounts={capabilities?.module_counts}
        trash={capabilities?.trash}
        logo={state.logo}
        logoDark={state.logo_dark}
        section={state.section}
        onSection={store.on_section}
        onLogout={store.open_logout}
      />
      <main className="content">
        {page}
        <AppFooter info={info} />
      </main>
      {screen.logout && <LogoutDialog onCancel={store.close_logout} onLoggedOut={store.logged_out} />}
      {screen.selection && <SelectionDialog firstChoice onClose={store.selection_closed} />}
      {screen.welcome && <WelcomeTour localRoot={info.local_root} shared={shared} onClose={() => void store.welcome_closed()} />}
    </div>
  );
}
