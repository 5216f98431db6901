// The native side, faked for the page's tests. Installed as window.__VELUCARTA_TRANSPORT__
// before the bundle runs, it answers every application command with what a signed-out native
// side with default settings sends, in the forms it sends them (null for absent settings,
// "system" folded to null, true for absent switches where the command says so), unless a test
// gave an answer, a rejection or a delay of its own. It logs every call in order and lets the
// test emit events into the page.
//
// `install_fake_native` must stay self-contained: Playwright hands its source text to the page,
// so it may use nothing from outside its own body.
//
// Where it differs from the real native side: it keeps no state (a setter does not change what
// a later read answers), checks no argument, and never opens windows, links or dialogs.

export type FakeAnswer = { value: unknown } | { reject: unknown };

export interface FakeNativeConfig {
  // null: a window that gives no label at all.
  label?: string | null;
  answers?: Record<string, FakeAnswer>;
  delays_ms?: Record<string, number>;
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeNative {
  calls: FakeCall[];
  answer(command: string, answer: FakeAnswer): void;
  delay(command: string, ms: number): void;
  // Keeps every answer to `command` back until `release`, so a case sees the page while the
  // command runs for as long as it needs, however slow the machine.
  hold(command: string): void;
  // Lets the held answers to `command` go, and later calls answer as before.
  release(command: string): void;
  emit(event: string, payload?: unknown): void;
  // Back to the answers and delays it was installed with, nothing held, the call log emptied;
  // the page's listeners stay. Cases that share one page start from the same native side
  // without a reload.
  reset(): void;
}

declare global {
  interface Window {
    __fake_native?: FakeNative;
  }
}

export function install_fake_native(config: FakeNativeConfig = {}): void {
  const links = {
    website: "https://velucarta.example/",
    guide: "https://velucarta.example/guida",
    troubleshooting: "https://velucarta.example/problemi",
    support: "https://velucarta.example/assistenza",
    privacy: "https://velucarta.example/privacy",
    provider: "https://ferrovane.example/",
    company: "https://brontel.example/",
  };
  const update_status = {
    enabled: false,
    checking: false,
    last_check: null,
    result: "never",
    version: null,
    notes: null,
    channel: "stable",
    manual: false,
  };
  const empty_selection = {
    first_choice: false,
    ready: false,
    folders: [],
    root_files_size: 0,
    root_files: 0,
    total_size: 0,
    total_files: 0,
    total_local: 0,
    workspaces_available: false,
    spaces: [],
    free_disk: null,
  };
  const protection = {
    delete_threshold: 10,
    confirm_deletes: true,
    exclusions: [],
    default_exclusions: [
      "~$*",
      ".~lock.*#",
      ".DS_Store",
      "Thumbs.db",
      "desktop.ini",
      "*.tmp",
      "*.part",
      "*.crdownload",
      ".Trash*",
      "$RECYCLE.BIN",
      "Icon\\r",
    ],
    threshold_min: 5,
    threshold_max: 500,
  };
  const defaults: Record<string, unknown> = {
    app_info: {
      version: "1.7.3",
      channel: "stable",
      language: null,
      theme: null,
      server_url: null,
      email: null,
      local_root: null,
      last_server_url: null,
      autostart: false,
      update_version: null,
      device_name: "computer",
      notifications: null,
      notify_shares: null,
      notify_revoked: null,
      notify_conflicts: null,
      notify_errors: null,
      notify_snooze_until_ms: null,
      proxy_mode: null,
      proxy_url: null,
      proxy_host: null,
      proxy_user: null,
      proxy_port: null,
      proxy_has_password: false,
      bandwidth_up_kbps: null,
      bandwidth_down_kbps: null,
      welcome_shown: null,
      wiped: false,
      share_review_dismissed_ms: null,
      links,
    },
    status: { configured: false, starting: false, status: null, error: null },
    keychain_status: { state: "ok", saved: true },
    keychain_fix: "done",
    legal_pages: null,
    default_folder: "/home/utente/Velucarta",
    check_setup_folder: true,
    check_change_folder: true,
    pick_folder: null,
    get_protection: protection,
    set_protection: protection,
    pending_mass_changes: [],
    set_autostart: false,
    recent_activity: [],
    attention: [],
    update_status,
    check_updates: update_status,
    diagnostics: "Velucarta 1.7.3\n",
    save_log: false,
    save_diagnostics: false,
    trash_available: false,
    trash_list: { items: [], next_cursor: null, has_more: false },
    trash_restore: [],
    selection_view: empty_selection,
    account_logo: null,
    open_web_link: false,
    open_restore_point: false,
    open_web_folder: false,
    open_link: true,
    open_server_page: false,
    open_legal_page: true,
    open_legal_acceptance: false,
    open_shared_guide: true,
    open_account_settings: false,
    open_guide: true,
  };
  // Commands that answer null: every setter and every action without a result.
  for (const command of [
    "set_language", "cancel_browser_login", "finish_setup", "change_folder", "restart_service",
    "test_notification", "send_command", "set_theme", "set_bandwidth", "set_proxy_manual",
    "test_connection", "set_notify_prefs", "snooze_notifications", "set_welcome_shown",
    "dismiss_share_review", "reveal_path", "open_purchase", "open_protection_dialog", "logout",
    "open_folder", "open_web", "open_password_reset", "open_download_page", "set_notifications",
    "set_proxy", "open_settings", "set_selection", "set_workspace_selected",
    "set_share_selected", "set_plesk_backup_selected", "plesk_backup_choice",
  ]) {
    defaults[command] = null;
  }
  // Commands that need a signed-in or reachable archive reject as a signed-out side does.
  const rejected: Record<string, unknown> = {
    check_server: { kind: "network" },
    login: { kind: "network" },
    verify_two_factor: { kind: "network" },
    browser_login: { kind: "browser_login_cancelled" },
    resume_login: { kind: "login_required" },
    install_update: "nessun aggiornamento da installare",
  };

  const answers: Record<string, FakeAnswer> = {};
  const delays: Record<string, number> = {};
  // The calls waiting for each held command.
  const held = new Map<string, (() => void)[]>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: FakeCall[] = [];
  const copy = (value: unknown) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const fake: FakeNative = {
    calls,
    answer(command, answer) {
      answers[command] = answer;
    },
    delay(command, ms) {
      delays[command] = ms;
    },
    hold(command) {
      if (!held.has(command)) held.set(command, []);
    },
    release(command) {
      const waiting = held.get(command) ?? [];
      held.delete(command);
      for (const go of waiting) go();
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(copy(payload));
    },
    reset() {
      for (const command of [...held.keys()]) fake.release(command);
      for (const command of Object.keys(answers)) delete answers[command];
      for (const command of Object.keys(delays)) delete delays[command];
      Object.assign(answers, config.answers ?? {});
      Object.assign(delays, config.delays_ms ?? {});
      calls.length = 0;
    },
  };
  fake.reset();
  window.__fake_native = fake;
  window.__VELUCARTA_TRANSPORT__ = {
    label: (config.label === null ? undefined : (config.label ?? "main")) as string,
    invoke(command, args) {
      calls.push({ command, args: copy(args) });
      const given = answers[command];
      let settle: () => unknown;
      if (given && "reject" in given) {
        const value = copy(given.reject);
        settle = () => Promise.reject(value);
      } else if (given) {
        const value = copy(given.value);
        settle = () => value;
      } else if (command in rejected) {
        const value = copy(rejected[command]);
        settle = () => Promise.reject(value);
      } else if (command in defaults) {
        const value = copy(defaults[command]);
        settle = () => value;
      } else {
        settle = () => Promise.reject(`unknown command ${command}`);
      }
      const waiting = held.get(command);
      if (waiting) return new Promise<void>((go) => waiting.push(go)).then(settle);
      const ms = delays[command] ?? 0;
      if (ms <= 0) return Promise.resolve().then(settle);
      return new Promise((resolve) => setTimeout(resolve, ms)).then(settle);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };
}
