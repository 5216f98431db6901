// The main window's one store: the data several screens show, which screen shows, and every
// reaction to a load, an event, the poll and the screens' callbacks. It is plain code so its rules
// run without a renderer; AppRoot only draws what it holds. One store per window, owned by the
// page's single thread. Reloads carry no sequence number: an older answer can replace a newer one
// until the next reload, as the poll corrects everything within one period; only the logos,
// which nothing else re-reads, drop late answers.
import { commands, load_app_info } from "../bridge/bridge";
import type { ActivityEntry, AppInfoView, EngineEventView, MassChangeView, StatusReply, UpdateStatus } from "../bridge/views";
import type { Section } from "../frame/NavSidebar";
import type { SetupPreset } from "../signin/wizard_store";
import { store_language, translate } from "../texts/translate";
import { apply_theme } from "../theme";
import { WindowStore } from "../window_store";

export const STATUS_POLL_MS = 10_000;
// How long after a retry time the status is read again: an attempt against an archive out of
// reach has failed by then and set its next time, which no event announces (the state stays).
export const RETRY_SETTLE_MS = 2_000;

export type ViewName = "loading" | "setup" | "shell" | "mass_change" | "upload_guard" | "panel";

export interface ViewRecord {
  name: ViewName;
  preset?: SetupPreset;
}

export interface AppState {
  info: AppInfoView | null;
  view: ViewRecord;
  section: Section;
  status: StatusReply | null;
  progress: EngineEventView | null;
  activity: ActivityEntry[];
  attention: ActivityEntry[];
  mass_changes: MassChangeView[];
  update_status: UpdateStatus | null;
  installing: boolean;
  install_failed: boolean;
  logo: string | null;
  logo_dark: string | null;
  welcome_requested: boolean;
  logout_open: boolean;
  // Raised by "title and redraw", so a language change draws every text again.
  redraw: number;
}

export const initial_state = (): AppState => ({
  info: null,
  view: { name: "loading" },
  section: "status",
  status: null,
  progress: null,
  activity: [],
  attention: [],
  mass_changes: [],
  update_status: null,
  installing: false,
  install_failed: false,
  logo: null,
  logo_dark: null,
  welcome_requested: false,
  logout_open: false,
  redraw: 0,
});

type Json = Record<string, unknown>;

function object_of(value: unknown): Json | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;
}

const list_or_empty = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// The update version the screens offer: only an available update has one.
export function update_version(status: UpdateStatus | null): string | null {
  return status?.result === "available" && typeof status.version === "string" ? status.version : null;
}

interface LogoWatch {
  trigger: string | undefined;
  asked: number;
}

export class AppStore extends WindowStore<AppState> {
  private started = false;
  private starting = false;
  private readonly logos: Record<"light" | "dark", LogoWatch> = {
    light: { trigger: undefined, asked: 0 },
    dark: { trigger: undefined, asked: 0 },
  };
  private last_wiped: unknown = undefined;
  private retry_watch: { due: number; timer: ReturnType<typeof setTimeout> } | null = null;

  constructor(private readonly set_title: (title: string) => void = (title) => (document.title = title)) {
    super(initial_state());
  }

  protected override changed(): void {
    this.watch_logos();
    this.watch_wipe();
    this.watch_retry();
  }

  // The countdown is only as good as the retry time it counts to: once that time has come, the
  // status is read again, so the next time shows at once instead of at the next poll.
  private watch_retry(): void {
    const due = this.state_.status?.status?.next_retry_at_ms;
    const wanted = this.live && typeof due === "number" && due > Date.now() ? due : null;
    if (this.retry_watch?.due === wanted) return;
    if (this.retry_watch !== null) clearTimeout(this.retry_watch.timer);
    this.retry_watch = null;
    if (wanted === null) return;
    const timer = setTimeout(() => {
      this.retry_watch = null;
      void this.reload_status();
    }, wanted - Date.now() + RETRY_SETTLE_MS);
    this.retry_watch = { due: wanted, timer };
  }

  // Start sequence, subscription, poll and logos; the answer stops them all.
  mount(): () => void {
    this.live = true;
    const release = this.listen({
      engine: (event) => this.on_engine_event(event),
      serviceChanged: () => this.on_service_changed(),
      navigate: (screen) => this.on_navigate(screen),
      updateAvailable: () => void this.reload_update_status(),
      updateStatus: () => void this.reload_update_status(),
    });
    const poll = setInterval(() => this.poll_tick(), STATUS_POLL_MS);
    this.watch_logos();
    void this.start();
    return () => {
      clearInterval(poll);
      release();
      this.live = false;
      this.watch_retry();
    };
  }

  // Reload operations.

  async reload_app_info(): Promise<AppInfoView | null> {
    let info: AppInfoView;
    try {
      info = await load_app_info();
    } catch {
      // The last settings stay: a window drawn from them beats an empty one.
      return null;
    }
    if (!this.live) return null;
    const next = object_of(info) ?? {};
    apply_theme(next.theme);
    this.set({ info: next as AppInfoView });
    return next as AppInfoView;
  }

  async reload_status(): Promise<void> {
    const status = await commands.status().then(
      (answer) => object_of(answer) as StatusReply | null,
      () => null,
    );
    this.set({ status });
  }

  async reload_activity_attention(): Promise<void> {
    const activity = await commands.recentActivity().then(list_or_empty<ActivityEntry>, () => []);
    this.set({ activity });
    const attention = await commands.attention().then(list_or_empty<ActivityEntry>, () => []);
    this.set({ attention });
  }

  async reload_update_status(): Promise<void> {
    const update_status = await commands.updateStatus().then(
      (answer) => object_of(answer) as UpdateStatus | null,
      () => null,
    );
    this.set({ update_status });
  }

  async load_mass_changes(): Promise<void> {
    const mass_changes = await commands.pendingMassChanges().then(list_or_empty<MassChangeView>, () => []);
    this.set(mass_changes.length > 0 ? { mass_changes, view: { name: "mass_change" } } : { mass_changes });
  }

  async signed_out(): Promise<void> {
    await this.reload_app_info();
    this.set({ activity: [], attention: [], status: null, view: { name: "setup" } });
  }

  title_and_redraw(): void {
    if (!this.live) return;
    this.set_title(translate("app.name"));
    this.set({ redraw: this.state_.redraw + 1 });
  }

  // The start sequence runs once. Its first step is tried again at every poll tick until an app
  // info has arrived: without it the window stays blank, and nothing else would start it again.
  private async start(): Promise<void> {
    if (this.started || this.starting) return;
    this.starting = true;
    const info = await this.reload_app_info();
    this.starting = false;
    if (info === null || this.started || !this.live) return;
    this.started = true;
    store_language(typeof info.language === "string" ? info.language : "system");
    this.title_and_redraw();
    await Promise.all([this.reload_status(), this.reload_activity_attention(), this.reload_update_status()]);
    if (!this.live) return;
    this.set({ view: { name: this.state_.status?.configured === true ? "shell" : "setup" } });
    const pending = this.state_.status?.status?.pending_mass_changes;
    if (typeof pending === "number" && pending > 0) await this.load_mass_changes();
  }

  poll_tick(): void {
    void this.reload_status();
    if (this.state_.info === null) void this.start();
  }

  // Events.

  on_engine_event(payload: unknown): void {
    const event = object_of(payload);
    switch (event?.type) {
      case "progress":
        this.set({ progress: event as EngineEventView });
        return;
      case "state_changed":
        void this.reload_status();
        break;
      case "mass_change_pending":
        void this.reload_status();
        void this.load_mass_changes();
        break;
      case "upload_guard_triggered":
        void this.reload_status().then(() => this.set({ view: { name: "upload_guard" } }));
        break;
    }
    void this.reload_activity_attention();
  }

  on_service_changed(): void {
    void this.reload_status();
    void this.reload_app_info();
    void this.reload_activity_attention();
  }

  // Read at arrival: a screen change since the subscription was made counts.
  on_navigate(screen: unknown): void {
    if (this.state_.view.name === "setup") return;
    switch (screen) {
      case "logout":
        this.set({ view: { name: "shell" }, logout_open: true });
        return;
      case "settings":
        this.set({ section: "settings", view: { name: "shell" } });
        return;
      case "mass_change":
        void this.load_mass_changes();
        return;
      case "upload_guard":
        void this.reload_status().then(() => this.set({ view: { name: "upload_guard" } }));
        return;
    }
  }

  // Logos: asked at mount and whenever what they depend on changes; an answer for a trigger that
  // has changed since is dropped.
  private watch_logos(): void {
    const email = this.state_.info?.email ?? null;
    const status = this.state_.status?.status;
    this.watch_logo("light", JSON.stringify([status?.logo ?? null, email]), false);
    this.watch_logo("dark", JSON.stringify([status?.logo_dark ?? null, email]), true);
  }

  private watch_logo(which: "light" | "dark", trigger: string, dark: boolean): void {
    const watch = this.logos[which];
    if (watch.trigger === trigger) return;
    watch.trigger = trigger;
    const asked = ++watch.asked;
    commands
      .accountLogo(dark)
      .then(
        (answer) => (typeof answer === "string" ? answer : null),
        () => null,
      )
      .then((logo) => {
        if (watch.asked !== asked) return;
        this.set(dark ? { logo_dark: logo } : { logo });
      });
  }

  // A wipe the archive asked for, noticed while the shell shows, sends the user to sign in again.
  private watch_wipe(): void {
    const wiped = this.state_.info?.wiped;
    if (wiped === this.last_wiped) return;
    this.last_wiped = wiped;
    const view = this.state_.view.name;
    if (wiped !== true || view === "setup" || view === "loading") return;
    this.set({ status: null, activity: [], attention: [], view: { name: "setup", preset: { step: "login" } } });
  }

  // The screens' callbacks.

  on_section = (section: Section): void => this.set({ section, view: { name: "shell" } });
  open_logout = (): void => this.set({ logout_open: true });
  close_logout = (): void => this.set({ logout_open: false });
  logged_out = (): void => {
    this.set({ logout_open: false });
    void this.signed_out();
  };

  setup_done = async (): Promise<void> => {
    await this.reload_app_info();
    await this.reload_status();
    this.set({ section: "status", view: { name: "shell" } });
  };

  upload_guard_closed = async (): Promise<void> => {
    await this.reload_status();
    this.set({ view: { name: "shell" } });
  };

  mass_change_back = (): void => this.set({ view: { name: "shell" } });

  mass_change_resolved = async (): Promise<void> => {
    this.set({ mass_changes: [] });
    await this.reload_status();
    this.set({ view: { name: "shell" } });
  };

  review_mass_changes = (): void => void this.load_mass_changes();
  review_upload_guard = (): void => this.set({ view: { name: "upload_guard" } });
  show_about = (): void => this.set({ section: "about" });
  show_settings = (): void => this.set({ section: "settings" });
  sign_in = (): void => this.set({ view: { name: "setup", preset: { step: "login" } } });
  sign_in_at = (url: string): void => this.set({ view: { name: "setup", preset: { step: "login", url } } });

  // A start that failed is started again; a running service is asked for a cycle.
  blocked_retry = (at_start: boolean): void => {
    const sent = at_start ? commands.restartService() : commands.send({ command: "sync_now" });
    sent.catch(() => undefined);
  };

  settings_changed = (): void => void this.reload_app_info();
  show_welcome = (): void => this.set({ welcome_requested: true });

  folder_changed = async (): Promise<void> => {
    await this.reload_app_info();
    await this.reload_activity_attention();
    this.set({ section: "status" });
  };

  selection_closed = (): void => void this.reload_status();

  welcome_closed = async (): Promise<void> => {
    this.set({ welcome_requested: false });
    try {
      await commands.setWelcomeShown(true);
    } catch {
      return;
    }
    await this.reload_app_info();
  };

  check_updates = async (): Promise<void> => {
    if (this.state_.update_status !== null) this.set({ update_status: { ...this.state_.update_status, checking: true } });
    try {
      const answer = await commands.checkUpdates();
      this.set({ update_status: object_of(answer) as UpdateStatus | null });
    } catch {
      await this.reload_update_status();
    }
  };

  install_update = async (): Promise<void> => {
    this.set({ installing: true, install_failed: false });
    try {
      await commands.installUpdate();
    } catch {
      this.set({ installing: false, install_failed: true });
    }
  };
}
