// The screen that connects the computer to an archive and serves every later sign-in. The rules
// live in the wizard's store; this only draws its state and hands it the user's actions.
import { useEffect, useRef, useState, useSyncExternalStore, type FormEvent, type RefObject } from "react";
import type { AppInfoView } from "../bridge/views";
import { AppFooter } from "../frame/AppFooter";
import { ErrorNotice } from "../frame/ErrorNotice";
import { KeychainNotice } from "../frame/KeychainNotice";
import { LanguagePicker } from "../frame/LanguagePicker";
import { LegalLinks } from "../frame/LegalLinks";
import { PathText } from "../frame/PathText";
import { ProductLogo } from "../frame/ProductLogo";
import { translate } from "../texts/translate";
import { is_legal_acceptance_error } from "./fields";
import {
  RECOVERY_MAX_LENGTH,
  step_number,
  STEP_TOTAL,
  TOTP_MAX_LENGTH,
  WizardStore,
  type SetupPreset,
  type WizardState,
} from "./wizard_store";

export interface SetupWizardProps {
  info: AppInfoView;
  preset?: SetupPreset;
  onLanguageChange: () => void;
  onDone: () => void;
}

export function SetupWizard({ info, preset, onLanguageChange, onDone }: SetupWizardProps) {
  const [store] = useState(() => new WizardStore(info, preset, onDone));
  store.on_done = onDone;
  store.info = info;
  useEffect(() => store.mount(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  return (
    <div className="login">
      <div className="login-top">
        <ProductLogo className="logo" />
        <LanguagePicker compact onChange={onLanguageChange} />
      </div>
      <div className="login-main">
        <div className="card login-card">
          <div className="step">{translate("common.step", { n: step_number[state.step], total: STEP_TOTAL })}</div>
          {state.step === "login" && <LoginStep store={store} state={state} wiped={info.wiped === true} />}
          {state.step === "two_factor" && <TwoFactorStep store={store} state={state} />}
          {state.step === "folder" && <FolderStep store={store} state={state} />}
          {state.step === "summary" && <SummaryStep store={store} state={state} />}
        </div>
      </div>
      <AppFooter info={info} guideServer={state.address} />
    </div>
  );
}

interface StepProps {
  store: WizardStore;
  state: WizardState;
}

const submitted = (action: () => unknown) => (event: FormEvent) => {
  event.preventDefault();
  void action();
};

function LegalNotice({ store, state }: StepProps) {
  return (
    <div className="notice info stack" role="alert">
      <span>{translate("server_error.legal_acceptance_required")}</span>
      <p className="small muted">{translate("blocked.legal_note")}</p>
      {state.legal_retried && !state.busy && (
        <p className="small muted" role="status">
          {translate("blocked.legal_still_required")}
        </p>
      )}
      <div className="actions start">
        <button type="button" className="primary" onClick={() => store.open_legal_acceptance()}>
          {translate("blocked.legal_open")}
        </button>
        <button type="button" disabled={state.busy} onClick={() => void store.retry_legal()}>
          {translate("blocked.legal_retry")}
        </button>
      </div>
    </div>
  );
}

// The sign-in message: the first of these that applies.
function SignInMessage({ store, state }: StepProps) {
  const error = state.error;
  if (error?.kind === "client_too_old") {
    return (
      <div className="notice error" role="alert">
        <span>{translate("setup.client_too_old", { min_version: error.min_version })}</span>
        <button type="button" onClick={() => store.open_download_page()}>
          {translate("setup.download")}
        </button>
      </div>
    );
  }
  if (state.validation !== null) {
    return (
      <p className="muted" role="alert">
        {translate(`setup.${state.validation}`)}
      </p>
    );
  }
  if (state.missing) return <p className="muted">{translate("setup.missing_fields")}</p>;
  if (is_legal_acceptance_error(error)) return <LegalNotice store={store} state={state} />;
  if (error) return <ErrorNotice error={error} />;
  return null;
}

function WipedNotice({ wiped }: { wiped: boolean }) {
  if (!wiped) return null;
  return (
    <div className="notice info" role="status">
      {translate("setup.wiped")}
    </div>
  );
}

function LoginStep({ store, state, wiped }: StepProps & { wiped: boolean }) {
  const address = useRef<HTMLInputElement>(null);
  const email = useRef<HTMLInputElement>(null);
  const password = useRef<HTMLInputElement>(null);
  // Focus goes where the user has something left to type, once, at first showing.
  useEffect(() => {
    const first = store.state.address === "" ? address : store.state.email === "" ? email : password;
    first.current?.focus();
  }, []);
  const browser_error = state.error?.kind === "server" && state.error.code === "browser_login_required";
  const browser_offered = state.server?.browser_login === true || browser_error;
  return (
    <form className="login-form" noValidate onSubmit={submitted(() => store.submit_sign_in())}>
      <div className="login-text">
        <h1>{translate("setup.login_title")}</h1>
        <p className="muted">{translate("setup.login_intro")}</p>
        <div className="login-help">
          <button type="button" className="link" onClick={() => void store.forgot_password()}>
            {translate("login.forgot_password")}
          </button>
          <p className="small muted">{translate("setup.password_note")}</p>
        </div>
        <div className="login-msg-low">
          <div>
            <WipedNotice wiped={wiped} />
          </div>
          <div>
            <KeychainNotice where="login" />
          </div>
          <div>
            <SignInMessage store={store} state={state} />
          </div>
        </div>
      </div>
      <div className="login-fields">
        <div className="login-msg-wide">
          <div>
            <WipedNotice wiped={wiped} />
          </div>
          <div>
            <KeychainNotice where="login" />
          </div>
        </div>
        <div className="field">
          <label htmlFor="server-url">{translate("login.server_url")}</label>
          <input
            ref={address}
            id="server-url"
            type="url"
            value={state.address}
            aria-describedby="server-url-help"
            onChange={(event) => store.edit_address(event.target.value)}
          />
          <span id="server-url-help" className="field-help small muted">
            {translate("login.server_url_help")}
          </span>
        </div>
        <CredentialField label="login.email" type="email" autoComplete="username" inputRef={email} value={state.email} onEdit={(v) => store.edit("email", v)} />
        <CredentialField
          label="login.password"
          type="password"
          autoComplete="current-password"
          inputRef={password}
          value={state.password}
          onEdit={(v) => store.edit("password", v)}
        />
        <div className="login-msg-wide">
          <SignInMessage store={store} state={state} />
        </div>
        {state.browser_waiting ? (
          <div className="notice info stack login-browser" role="status">
            <span>{translate("browser_login.waiting")}</span>
            <div className="actions start">
              <button type="button" onClick={() => store.cancel_browser()}>
                {translate("common.cancel")}
              </button>
            </div>
          </div>
        ) : (
          <>
            <button type="submit" className="primary wide" disabled={state.busy}>
              {translate(state.busy ? "common.wait" : "common.continue")}
            </button>
            {browser_offered && (
              <div className="login-browser">
                <div className="login-browser-row">
                  <span className="small muted">{translate("browser_login.or")}</span>
                  <button
                    type="button"
                    className={browser_error ? "primary grow" : "grow"}
                    disabled={state.busy}
                    onClick={() => void store.browser_sign_in()}
                  >
                    {translate("browser_login.button")}
                  </button>
                </div>
                <p className="small muted login-browser-note">{translate("browser_login.note")}</p>
              </div>
            )}
          </>
        )}
        <LegalLinks server={state.address} />
      </div>
    </form>
  );
}

function CredentialField({
  label,
  type,
  autoComplete,
  inputRef,
  value,
  onEdit,
}: {
  label: string;
  type: "email" | "password";
  autoComplete: string;
  inputRef: RefObject<HTMLInputElement | null>;
  value: string;
  onEdit: (value: string) => void;
}) {
  return (
    <label className="field">
      {translate(label)}
      <input ref={inputRef} type={type} autoComplete={autoComplete} value={value} onChange={(event) => onEdit(event.target.value)} />
    </label>
  );
}

function TwoFactorStep({ store, state }: StepProps) {
  const totp = state.method === "totp";
  return (
    <form className="stack" noValidate onSubmit={submitted(() => store.submit_code())}>
      <h1>{translate("login.two_factor_title")}</h1>
      <p className="muted">{translate(totp ? "setup.two_factor_intro" : "setup.recovery_intro")}</p>
      <label className="field">
        {translate(totp ? "login.two_factor_code" : "login.recovery_code")}
        <input
          key={state.method}
          autoFocus
          type="text"
          autoComplete="one-time-code"
          className={totp ? "code" : undefined}
          inputMode={totp ? "numeric" : "text"}
          maxLength={totp ? TOTP_MAX_LENGTH : RECOVERY_MAX_LENGTH}
          value={state.code}
          onChange={(event) => store.edit("code", event.target.value)}
        />
      </label>
      <button type="button" className="link" onClick={() => store.switch_method()}>
        {translate(totp ? "login.use_recovery_code" : "login.use_authenticator")}
      </button>
      {state.missing ? (
        <p className="muted">{translate("setup.missing_fields")}</p>
      ) : is_legal_acceptance_error(state.error) ? (
        <LegalNotice store={store} state={state} />
      ) : (
        state.error && <ErrorNotice error={state.error} />
      )}
      <div className="actions spread">
        <button type="button" onClick={() => void store.go_to("login")}>
          {translate("common.back")}
        </button>
        <button type="submit" className="primary" disabled={state.busy}>
          {translate(state.busy ? "common.wait" : "login.verify")}
        </button>
      </div>
    </form>
  );
}

function FolderStep({ store, state }: StepProps) {
  const blocked = state.folder === null || state.folder_check !== "ok";
  return (
    <div className="stack">
      <h1>{translate("setup.folder_title")}</h1>
      <p className="muted">{translate("setup.folder_intro")}</p>
      <div className="path notice info">
        <PathText path={state.folder ?? ""} />
      </div>
      <button type="button" disabled={state.busy} onClick={() => void store.choose_folder()}>
        {translate("setup.folder_choose")}
      </button>
      {state.passed_over && (
        <p className="notice path">
          {translate(state.passed_over.kind === "folder_in_use" ? "setup.folder_passed_over_in_use" : "setup.folder_passed_over_not_empty", {
            path: state.passed_over.path,
          })}
        </p>
      )}
      <p className="small muted">{translate("setup.folder_note")}</p>
      {state.error && <ErrorNotice error={state.error} />}
      <div className="actions">
        <button type="button" className="primary" disabled={blocked} onClick={() => void store.continue_to_summary()}>
          {translate("common.continue")}
        </button>
      </div>
    </div>
  );
}

function SummaryStep({ store, state }: StepProps) {
  const tenant = state.server?.tenant_name;
  return (
    <div className="stack">
      <h1>{translate("setup.summary_title")}</h1>
      <p className="muted">{translate("setup.summary_intro")}</p>
      <dl className="kv">
        <div className="kv-row">
          <dt>{translate("setup.summary_archive")}</dt>
          <dd>
            {typeof tenant === "string" && tenant !== "" && <div>{tenant}</div>}
            <div className="small muted">{state.address}</div>
          </dd>
        </div>
        <div className="kv-row">
          <dt>{translate("setup.summary_account")}</dt>
          <dd>{state.email}</dd>
        </div>
        <div className="kv-row">
          <dt>{translate("setup.summary_folder")}</dt>
          <dd className="path">
            <PathText path={state.folder ?? ""} />
          </dd>
        </div>
      </dl>
      <label className="check">
        <input type="checkbox" checked={state.autostart} onChange={(event) => store.set_autostart(event.target.checked)} />
        <span>{translate("setup.autostart")}</span>
      </label>
      {state.error && <ErrorNotice error={state.error} />}
      <div className="actions spread">
        <button type="button" onClick={() => void store.go_to("folder")}>
          {translate("common.back")}
        </button>
        <button type="button" className="primary" disabled={state.busy} onClick={() => void store.start()}>
          {translate(state.busy ? "common.wait" : "setup.start")}
        </button>
      </div>
    </div>
  );
}
