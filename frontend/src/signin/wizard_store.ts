// The sign-in and setup wizard's state and rules, kept apart from the drawing so they can be
// tested without a renderer. Nothing outlives the showing: unmount clears every timer and the
// base store refuses every later change, so a late answer cannot touch a wizard that is gone.
import { as_service_error, commands } from "../bridge/bridge";
import type { AppInfoView, ServerCheckView, ServiceErrorView } from "../bridge/views";
import { text_or_empty } from "../texts/account";
import { translate } from "../texts/translate";
import { WindowStore } from "../window_store";
import {
  check_sign_in_fields,
  is_legal_acceptance_error,
  looks_like_host,
  normalize_server_address,
  type SignInValidation,
} from "./fields";

export const PROBE_DELAY_MS = 1200;
export const LEGAL_FIRST_MS = 1_800_000;
export const LEGAL_FAST_RETRY_MS = 60_000;
export const LEGAL_SLOW_RETRY_MS = 900_000;
export const TOTP_MAX_LENGTH = 6;
export const RECOVERY_MAX_LENGTH = 64;

export type WizardStep = "login" | "two_factor" | "folder" | "summary";

// Where the native side asks the wizard to open: the sign-in step, with an address filled in.
export interface SetupPreset {
  step: "login";
  url?: string;
}
export type TwoFactorMethod = "totp" | "recovery_code";

export const step_number: Record<WizardStep, number> = { login: 1, two_factor: 1, folder: 2, summary: 3 };
export const STEP_TOTAL = 3;

export interface WizardState {
  step: WizardStep;
  address: string;
  server: ServerCheckView | null;
  email: string;
  password: string;
  challenge: string | null;
  method: TwoFactorMethod;
  code: string;
  folder: string | null;
  autostart: boolean;
  error: ServiceErrorView | null;
  missing: boolean;
  busy: boolean;
  folder_check: "ok" | "refused" | null;
  validation: SignInValidation | null;
  legal_deadline: number | null;
  legal_retried: boolean;
  browser_waiting: boolean;
  // The usual folder, when the proposal is another one because the usual one was refused: the
  // folder step says why it is not taken, and where it is.
  passed_over: PassedOver | null;
}

export interface PassedOver {
  path: string;
  kind: "folder_not_empty" | "folder_in_use";
}

const non_empty = (value: unknown): string | null => {
  const text = text_or_empty(value);
  return text === "" ? null : text;
};

export function initial_wizard_state(info: AppInfoView, preset?: SetupPreset): WizardState {
  return {
    step: "login",
    address: non_empty(preset?.url) ?? non_empty(info.server_url) ?? non_empty(info.last_server_url) ?? "",
    server: null,
    email: non_empty(info.email) ?? "",
    password: "",
    challenge: null,
    method: "totp",
    code: "",
    folder: non_empty(info.local_root),
    autostart: true,
    error: null,
    missing: false,
    busy: false,
    folder_check: null,
    validation: null,
    legal_deadline: null,
    legal_retried: false,
    browser_waiting: false,
    passed_over: null,
  };
}

// The configured folder cannot be kept: the wizard proposes the default one instead.
const folder_refused = (error: ServiceErrorView) => error.kind === "folder_in_use" || error.kind === "folder_not_empty";

const ignore = () => undefined;

export class WizardStore extends WindowStore<WizardState> {
  on_done: () => void;
  // The first values come from the info the wizard opened with; the renewed sign-in compares
  // with the info current when the sign-in answers.
  info: AppInfoView;
  private done_called = false;

  private probe_timer: ReturnType<typeof setTimeout> | null = null;
  private probe_generation = 0;
  private folder_generation = 0;
  private legal_timer: ReturnType<typeof setTimeout> | null = null;
  private legal_generation = 0;
  private seen: Pick<WizardState, "step" | "address" | "server" | "folder" | "error" | "legal_deadline"> | null = null;

  constructor(
    info: AppInfoView,
    preset: SetupPreset | undefined,
    on_done: () => void,
    private readonly now: () => number = Date.now,
  ) {
    super(initial_wizard_state(info, preset));
    this.on_done = on_done;
    this.info = info;
  }

  mount(): () => void {
    this.live = true;
    this.seen = null;
    this.changed();
    return () => this.unmount();
  }

  private unmount(): void {
    this.live = false;
    this.seen = null;
    this.clear_probe();
    this.clear_legal();
    this.folder_generation += 1;
  }

  // The automatic probe, the folder check and the legal loop follow the inputs they depend on.
  protected override changed(): void {
    const s = this.state_;
    const seen = this.seen;
    this.seen = { step: s.step, address: s.address, server: s.server, folder: s.folder, error: s.error, legal_deadline: s.legal_deadline };
    if (!seen || seen.step !== s.step || seen.address !== s.address || seen.server !== s.server) this.restart_probe();
    if (!seen || seen.error !== s.error || seen.legal_deadline !== s.legal_deadline) this.restart_legal_loop();
    if (!seen || seen.step !== s.step || seen.folder !== s.folder) this.restart_folder_check();
  }

  private clear_probe(): void {
    if (this.probe_timer !== null) clearTimeout(this.probe_timer);
    this.probe_timer = null;
    this.probe_generation += 1;
  }

  private restart_probe(): void {
    this.clear_probe();
    const { step, server, address } = this.state_;
    if (step !== "login" || server !== null || !looks_like_host(address)) return;
    const generation = this.probe_generation;
    this.probe_timer = setTimeout(() => {
      this.probe_timer = null;
      commands.checkServer(address).then((answer) => {
        if (generation === this.probe_generation && answer !== null && typeof answer === "object") this.set({ server: answer });
      }, ignore);
    }, PROBE_DELAY_MS);
  }

  private restart_folder_check(): void {
    this.folder_generation += 1;
    const { step, folder } = this.state_;
    if (step !== "folder" || folder === null) return;
    const generation = this.folder_generation;
    this.set({ folder_check: null, error: null });
    commands.checkSetupFolder(folder).then(
      (answer) => {
        if (generation === this.folder_generation) this.set({ folder_check: answer === true ? "ok" : "refused" });
      },
      (error) => {
        if (generation === this.folder_generation) this.set({ folder_check: "refused", error: as_service_error(error) });
      },
    );
  }

  private clear_legal(): void {
    if (this.legal_timer !== null) clearTimeout(this.legal_timer);
    this.legal_timer = null;
    this.legal_generation += 1;
  }

  private restart_legal_loop(): void {
    this.clear_legal();
    if (is_legal_acceptance_error(this.state_.error) && this.state_.legal_deadline !== null) this.legal_round(this.legal_generation);
  }

  private legal_round(generation: number): void {
    const deadline = this.state_.legal_deadline ?? 0;
    const wait = this.now() < deadline ? LEGAL_FAST_RETRY_MS : LEGAL_SLOW_RETRY_MS;
    this.legal_timer = setTimeout(() => {
      this.legal_timer = null;
      this.resume().catch((rejection) => {
        if (generation !== this.legal_generation || !this.live) return;
        const error = as_service_error(rejection);
        if (is_legal_acceptance_error(error)) this.legal_round(generation);
        else this.set({ error });
      });
    }, wait);
  }

  private async run(steps: () => Promise<void>): Promise<void> {
    this.set({ busy: true, error: null });
    try {
      await steps();
    } catch (rejection) {
      this.set({ error: as_service_error(rejection) });
    } finally {
      // Once done, the wizard stays busy until the shell replaces it: its buttons must not offer
      // a second set-up of an account whose set-up went through.
      if (!this.done_called) this.set({ busy: false });
    }
  }

  private done(): void {
    if (this.done_called || !this.live) return;
    this.done_called = true;
    this.on_done();
  }

  // Field edits.
  edit_address(address: string): void {
    this.set({ address, server: null, validation: null, missing: false, error: null });
  }

  edit(field: "email" | "password" | "code", value: string): void {
    this.set({ [field]: value, validation: null, missing: false, error: null } as Partial<WizardState>);
  }

  set_autostart(autostart: boolean): void {
    this.set({ autostart });
  }

  private async propose_default_folder(): Promise<void> {
    let folder: string | null;
    try {
      folder = non_empty(await commands.defaultFolder());
    } catch {
      // Without a proposal the user chooses one.
      return;
    }
    if (folder === null) return;
    this.set({ folder, passed_over: null });
    await this.explain_passed_over(folder);
  }

  // The native side proposes the folder of the product's name in the home folder unless it is
  // refused for this account (the account's own folder of before a sign-out, whose saved state
  // went with it, holds files): then it proposes a variant beside it. The user is told which
  // folder was passed over and why, as the folder check answers for it.
  private async explain_passed_over(proposal: string): Promise<void> {
    const separator = proposal.lastIndexOf("/");
    if (separator < 0) return;
    const usual = `${proposal.slice(0, separator + 1)}${translate("setup.default_folder_name")}`;
    if (usual === proposal) return;
    try {
      await commands.checkSetupFolder(usual);
    } catch (rejection) {
      const error = as_service_error(rejection);
      if (!folder_refused(error) || this.state_.folder !== proposal) return;
      this.set({ passed_over: { path: usual, kind: error.kind as PassedOver["kind"] } });
    }
  }

  async go_to(step: WizardStep): Promise<void> {
    this.set({ error: null, missing: false, validation: null, step });
    if (step === "folder" && this.state_.folder === null) await this.propose_default_folder();
  }

  private async explicit_probe(address: string): Promise<boolean> {
    const answer = await commands.checkServer(address);
    if (answer?.client_supported === true) {
      this.set({ server: answer, address: normalize_server_address(address) });
      return true;
    }
    this.set({ error: { kind: "client_too_old", min_version: answer?.min_client_version ?? null } });
    return false;
  }

  private async after_sign_in(given_email?: string): Promise<void> {
    const email = (given_email ?? this.state_.email).trim();
    const root = non_empty(this.info.local_root);
    const renewed = root !== null && this.info.server_url === normalize_server_address(this.state_.address) && this.info.email === email;
    if (!renewed) {
      await this.go_to("folder");
      return;
    }
    try {
      await commands.finishSetup(root, null, false);
    } catch (rejection) {
      const error = as_service_error(rejection);
      if (!folder_refused(error)) throw rejection;
      this.set({ folder: null });
      await this.go_to("folder");
      this.set({ error });
      return;
    }
    this.done();
  }

  private async password_sign_in(address: string): Promise<void> {
    const { email, password } = this.state_;
    let answer;
    try {
      answer = await commands.login(address, email, password);
    } finally {
      this.set({ password: "" });
    }
    if (answer?.result === "two_factor_required") {
      const methods = Array.isArray(answer.methods) ? answer.methods : [];
      this.set({ challenge: non_empty(answer.challenge_id), method: methods.includes("totp") ? "totp" : "recovery_code" });
      await this.go_to("two_factor");
      return;
    }
    await this.after_sign_in();
  }

  private async resume(): Promise<void> {
    const { address, email } = this.state_;
    try {
      await commands.resumeLogin(address, email);
    } catch (rejection) {
      if (as_service_error(rejection).kind === "login_required" && this.state_.password !== "") {
        await this.password_sign_in(address);
        return;
      }
      throw rejection;
    }
    this.set({ password: "", legal_deadline: null });
    await this.after_sign_in();
  }

  submit_sign_in(): Promise<void> {
    const { address, email, password } = this.state_;
    const validation = check_sign_in_fields(address, email, password);
    this.set({ error: null, missing: false, validation });
    if (validation !== null) return Promise.resolve();
    return this.run(async () => {
      if (await this.explicit_probe(address)) await this.password_sign_in(address);
    });
  }

  submit_code(): Promise<void> {
    this.set({ error: null, missing: false });
    if (this.state_.code.trim() === "") {
      this.set({ missing: true });
      return Promise.resolve();
    }
    return this.run(async () => {
      const { address, email, challenge, method, code } = this.state_;
      try {
        await commands.verifyTwoFactor(address, email, challenge ?? "", method, code);
      } finally {
        this.set({ code: "" });
      }
      await this.after_sign_in();
    });
  }

  // The other kind of code is a new attempt: a refusal of the last code no longer applies to it.
  switch_method(): void {
    this.set({ code: "", method: this.state_.method === "totp" ? "recovery_code" : "totp", error: null, missing: false });
  }

  browser_sign_in(): Promise<void> {
    this.set({ error: null, missing: false, validation: null });
    const address = this.state_.address;
    if (address.trim() === "") {
      this.set({ missing: true });
      return Promise.resolve();
    }
    return this.run(async () => {
      if (!(await this.explicit_probe(address))) return;
      this.set({ browser_waiting: true });
      try {
        const account = await commands.browserLogin(address);
        const email = text_or_empty(account?.email);
        this.set({ email, password: "" });
        await this.after_sign_in(email);
      } catch (rejection) {
        if (as_service_error(rejection).kind !== "browser_login_cancelled") throw rejection;
      } finally {
        this.set({ browser_waiting: false });
      }
    });
  }

  cancel_browser(): void {
    commands.cancelBrowserLogin().catch(ignore);
  }

  forgot_password(): Promise<void> {
    return this.run(async () => {
      const address = this.state_.address;
      if (address.trim() === "") {
        this.set({ missing: true });
        return;
      }
      if (this.state_.server !== null || (await this.explicit_probe(address))) await commands.openPasswordReset();
    });
  }

  open_download_page(): void {
    commands.openDownloadPage().catch(ignore);
  }

  open_legal_acceptance(): void {
    const { address, error } = this.state_;
    const url = is_legal_acceptance_error(error) ? non_empty(error?.url) : null;
    commands.openLegalAcceptance(address, url).catch(ignore);
    this.set({ legal_deadline: this.now() + LEGAL_FIRST_MS });
  }

  retry_legal(): Promise<void> {
    this.set({ legal_retried: true });
    return this.run(() => this.resume());
  }

  choose_folder(): Promise<void> {
    return this.run(async () => {
      const folder = non_empty(await commands.pickFolder());
      if (folder !== null) this.set({ folder, passed_over: null });
    });
  }

  continue_to_summary(): Promise<void> {
    const { folder, folder_check } = this.state_;
    if (folder === null || folder_check !== "ok") return Promise.resolve();
    return this.go_to("summary");
  }

  start(): Promise<void> {
    return this.run(async () => {
      const { folder, autostart } = this.state_;
      if (folder === null) return;
      try {
        await commands.finishSetup(folder, autostart, false);
      } catch (rejection) {
        const error = as_service_error(rejection);
        if (!folder_refused(error)) throw rejection;
        await this.go_to("folder");
        await this.propose_default_folder();
        this.set({ error });
        return;
      }
      this.done();
    });
  }
}
