// @vitest-environment node
// The wizard's rules without a renderer, against the fake native side on fake timers: the probes,
// the sign-in paths, the renewed sign-in, the folder steps, the legal loop and what stops when
// the wizard goes away.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, type FakeAnswer } from "../../test/fake_native";
import { reset_transport_for_tests } from "../bridge/transport";
import type { AppInfoView } from "../bridge/views";
import {
  initial_wizard_state,
  LEGAL_FAST_RETRY_MS,
  LEGAL_FIRST_MS,
  LEGAL_SLOW_RETRY_MS,
  PROBE_DELAY_MS,
  WizardStore,
  type SetupPreset,
} from "./wizard_store";

beforeEach(() => {
  vi.useFakeTimers();
  (globalThis as Record<string, unknown>).window = {};
  install_fake_native();
  reset_transport_for_tests();
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as Record<string, unknown>).window;
  reset_transport_for_tests();
});

const fake = () => window.__fake_native!;
const answer = (command: string, value: unknown) => fake().answer(command, { value });
const reject = (command: string, value: unknown) => fake().answer(command, { reject: value } as FakeAnswer);
const called = (command: string) => fake().calls.filter((call) => call.command === command);
const settle = async () => {
  for (let i = 0; i < 30; i += 1) await vi.advanceTimersByTimeAsync(0);
};

const SUPPORTED = { client_supported: true, browser_login: false, tenant_name: "Studio Rossi" };
const LEGAL = { kind: "server", code: "legal_acceptance_required", url: "https://archivio.example/accetta" };

function wizard(info: AppInfoView = {}, preset?: SetupPreset) {
  const done = vi.fn();
  const store = new WizardStore(info, preset, done);
  const unmount = store.mount();
  return { store, done, unmount };
}

// A wizard with its fields filled, ready to submit.
function filled(info: AppInfoView = {}, address = "archivio.example") {
  const w = wizard(info);
  w.store.edit_address(address);
  w.store.edit("email", "mario@studio.example");
  w.store.edit("password", "segreto");
  return w;
}

describe("the wizard's first values", () => {
  it.each([
    [{ server_url: "https://a.example", last_server_url: "https://b.example" }, { step: "login", url: "https://moved.example" }, "https://moved.example"],
    [{ server_url: "https://a.example", last_server_url: "https://b.example" }, undefined, "https://a.example"],
    [{ server_url: null, last_server_url: "https://b.example" }, undefined, "https://b.example"],
    [{}, undefined, ""],
  ] as [AppInfoView, SetupPreset | undefined, string][])("address from %j and %j", (info, preset, address) => {
    expect(initial_wizard_state(info, preset).address).toBe(address);
  });

  it("takes the e-mail and the folder of the configured account", () => {
    const state = initial_wizard_state({ email: "m@s.example", local_root: "/home/m/Archivio" });
    expect(state).toMatchObject({ step: "login", email: "m@s.example", folder: "/home/m/Archivio", autostart: true, method: "totp" });
    expect(initial_wizard_state({}).folder).toBeNull();
  });
});

describe("the address probes", () => {
  it.each([
    ["  archivio.studio.example//  ", "https://archivio.studio.example"],
    ["http://archivio.lan:8080/", "http://archivio.lan:8080"],
  ])("an explicit probe of %j shows %j and signs in with the typed text", async (typed, shown) => {
    answer("check_server", SUPPORTED);
    answer("login", { result: "logged_in" });
    const { store } = filled({}, typed);
    await store.submit_sign_in();
    await settle();
    expect(store.state.address).toBe(shown);
    expect(called("check_server").at(-1)!.args).toEqual({ url: typed });
    expect(called("login")[0]!.args).toEqual({ url: typed, email: "mario@studio.example", password: "segreto" });
    expect(store.state.step).toBe("folder");
  });

  it("stops with the download offer when the client is too old", async () => {
    answer("check_server", { client_supported: false, min_client_version: "3.2.0" });
    const { store } = filled();
    await store.submit_sign_in();
    expect(store.state.error).toEqual({ kind: "client_too_old", min_version: "3.2.0" });
    expect(called("login")).toHaveLength(0);
    expect(store.state.busy).toBe(false);
  });

  it("probes a host-like address once, 1200 ms after the last edit", async () => {
    answer("check_server", { client_supported: true, browser_login: true });
    const { store } = wizard();
    store.edit_address("archivio.exa");
    await vi.advanceTimersByTimeAsync(PROBE_DELAY_MS - 1);
    store.edit_address("archivio.example");
    await vi.advanceTimersByTimeAsync(PROBE_DELAY_MS - 1);
    expect(called("check_server")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(called("check_server").map((c) => c.args)).toEqual([{ url: "archivio.example" }]);
    expect(store.state.server?.browser_login).toBe(true);
    // Held server information stops further probing until the address changes again.
    await vi.advanceTimersByTimeAsync(10 * PROBE_DELAY_MS);
    expect(called("check_server")).toHaveLength(1);
  });

  it("probes the address the wizard opens with", async () => {
    wizard({ server_url: "https://archivio.example" });
    await vi.advanceTimersByTimeAsync(PROBE_DELAY_MS);
    expect(called("check_server").map((c) => c.args.url)).toEqual(["https://archivio.example"]);
  });

  it("never probes a bare host name on its own", async () => {
    const { store } = wizard();
    for (const address of ["archivio", "https://intranet", "192.168.1.10"]) {
      store.edit_address(address);
      await vi.advanceTimersByTimeAsync(5 * PROBE_DELAY_MS);
    }
    expect(called("check_server")).toHaveLength(0);
    expect(store.state.server).toBeNull();
  });

  it("drops an answer that arrives after the address changed, and ignores a rejection", async () => {
    answer("check_server", { client_supported: true, browser_login: true });
    fake().delay("check_server", 5000);
    const { store } = wizard();
    store.edit_address("vecchio.example");
    await vi.advanceTimersByTimeAsync(PROBE_DELAY_MS + 100);
    store.edit_address("vecchio.exampl");
    reject("check_server", { kind: "network" });
    fake().delay("check_server", 0);
    // The first answer arrives at 6200 ms, after the second probe's rejection at 2500 ms.
    await vi.advanceTimersByTimeAsync(10 * PROBE_DELAY_MS);
    expect(called("check_server").map((c) => c.args.url)).toEqual(["vecchio.example", "vecchio.exampl"]);
    expect(store.state.server).toBeNull();
    expect(store.state.error).toBeNull();
  });
});

describe("signing in", () => {
  it("checks the form before any command", async () => {
    const { store } = wizard();
    store.edit_address("archivio.example");
    store.edit("email", "mario");
    store.edit("password", "x");
    await store.submit_sign_in();
    expect(store.state.validation).toBe("invalid_email");
    store.edit("password", "");
    await store.submit_sign_in();
    expect(store.state.validation).toBe("missing_fields");
    expect(fake().calls.filter((c) => c.command !== "check_server")).toHaveLength(0);
    // An edit clears the message.
    store.edit("password", "   ");
    expect(store.state.validation).toBeNull();
  });

  it.each([
    [["totp", "recovery_code"], "totp"],
    [["recovery_code"], "recovery_code"],
    [[], "recovery_code"],
  ])("a second step with methods %j opens in %s mode", async (methods, method) => {
    answer("check_server", SUPPORTED);
    answer("login", { result: "two_factor_required", challenge_id: "ch-1", methods });
    const { store } = filled();
    await store.submit_sign_in();
    expect(store.state).toMatchObject({ step: "two_factor", method, challenge: "ch-1", password: "" });
  });

  it("empties the password after a refused sign-in too", async () => {
    answer("check_server", SUPPORTED);
    reject("login", { kind: "server", code: "invalid_credentials" });
    const { store } = filled();
    await store.submit_sign_in();
    expect(store.state).toMatchObject({ step: "login", password: "", busy: false, error: { kind: "server", code: "invalid_credentials" } });
  });

  it("verifies the code, shows a wrong one, and the method switch empties the field", async () => {
    answer("check_server", SUPPORTED);
    answer("login", { result: "two_factor_required", challenge_id: "ch-1", methods: ["totp", "recovery_code"] });
    const { store } = filled();
    await store.submit_sign_in();
    await store.submit_code();
    expect(store.state.missing).toBe(true);
    expect(called("verify_two_factor")).toHaveLength(0);

    reject("verify_two_factor", { kind: "server", code: "invalid_two_factor_code" });
    store.edit("code", "123456");
    await store.submit_code();
    expect(called("verify_two_factor")[0]!.args).toEqual({
      url: "https://archivio.example",
      email: "mario@studio.example",
      challengeId: "ch-1",
      method: "totp",
      code: "123456",
    });
    expect(store.state).toMatchObject({ step: "two_factor", code: "", error: { code: "invalid_two_factor_code" } });

    // Switching right after the refusal: the refusal was of the other kind of code.
    store.switch_method();
    expect(store.state).toMatchObject({ method: "recovery_code", code: "", error: null });
    answer("verify_two_factor", { email: "mario@studio.example" });
    store.edit("code", "abcd-efgh");
    await store.submit_code();
    await settle();
    expect(store.state.step).toBe("folder");
    expect(store.state.folder).toBe("/home/utente/Velucarta");
  });

  it("ends a cancelled browser sign-in with no message", async () => {
    answer("check_server", { ...SUPPORTED, browser_login: true });
    fake().delay("browser_login", 1000);
    const { store } = wizard();
    store.edit_address("archivio.example");
    const pending = store.browser_sign_in();
    await vi.advanceTimersByTimeAsync(10);
    expect(store.state.browser_waiting).toBe(true);
    store.cancel_browser();
    await vi.advanceTimersByTimeAsync(1000);
    await pending;
    expect(called("cancel_browser_login")).toHaveLength(1);
    expect(store.state).toMatchObject({ browser_waiting: false, busy: false, error: null, step: "login" });
  });

  it("takes the e-mail of a browser sign-in and asks for the address first", async () => {
    const { store } = wizard();
    await store.browser_sign_in();
    expect(store.state.missing).toBe(true);
    expect(fake().calls).toHaveLength(0);
    answer("check_server", SUPPORTED);
    answer("browser_login", { email: "anna@studio.example" });
    store.edit_address("archivio.example");
    await store.browser_sign_in();
    await settle();
    expect(store.state).toMatchObject({ email: "anna@studio.example", step: "folder", browser_waiting: false });
  });

  it("shows a browser-only account's error and the rest as they come", async () => {
    answer("check_server", SUPPORTED);
    reject("login", { kind: "server", code: "browser_login_required" });
    const { store } = filled();
    await store.submit_sign_in();
    expect(store.state.error).toEqual({ kind: "server", code: "browser_login_required" });
  });

  it("opens the password reset only for an address that passes a probe", async () => {
    const { store } = wizard();
    await store.forgot_password();
    expect(store.state.missing).toBe(true);
    store.edit_address("archivio.example");
    reject("check_server", { kind: "tls" });
    await store.forgot_password();
    expect(store.state.error).toEqual({ kind: "tls" });
    expect(called("open_password_reset")).toHaveLength(0);
    answer("check_server", SUPPORTED);
    await store.forgot_password();
    expect(called("open_password_reset")).toHaveLength(1);
  });
});

describe("the renewed sign-in of the configured account", () => {
  const configured = { server_url: "https://archivio.example", email: "mario@studio.example", local_root: "/home/m/Archivio" };

  it("is done at once when the configured folder is kept", async () => {
    answer("check_server", SUPPORTED);
    answer("login", { result: "logged_in" });
    const { store, done } = filled(configured, " archivio.example/ ");
    store.edit("email", " mario@studio.example ");
    await store.submit_sign_in();
    expect(called("finish_setup").map((c) => c.args)).toEqual([{ localRoot: "/home/m/Archivio", autostart: null, confirmUnknownOwner: false }]);
    expect(done).toHaveBeenCalledTimes(1);
    expect(store.state.step).toBe("login");
  });

  it.each(["folder_in_use", "folder_not_empty"])("goes to the folder step with the default when %s", async (kind) => {
    answer("check_server", SUPPORTED);
    answer("login", { result: "logged_in" });
    reject("finish_setup", { kind });
    const { store, done } = filled(configured);
    await store.submit_sign_in();
    await settle();
    expect(done).not.toHaveBeenCalled();
    expect(store.state).toMatchObject({ step: "folder", folder: "/home/utente/Velucarta", error: { kind }, busy: false });
  });

  it("shows any other refusal on the sign-in step", async () => {
    answer("check_server", SUPPORTED);
    answer("login", { result: "logged_in" });
    reject("finish_setup", { kind: "keychain" });
    const { store, done } = filled(configured);
    await store.submit_sign_in();
    expect(done).not.toHaveBeenCalled();
    expect(store.state).toMatchObject({ step: "login", error: { kind: "keychain" } });
  });

  it("is a new setup for another e-mail", async () => {
    answer("check_server", SUPPORTED);
    answer("login", { result: "logged_in" });
    const { store } = filled(configured);
    store.edit("email", "anna@studio.example");
    await store.submit_sign_in();
    await settle();
    expect(called("finish_setup")).toHaveLength(0);
    expect(store.state).toMatchObject({ step: "folder", folder: "/home/m/Archivio" });
  });
});

describe("the folder and summary steps", () => {
  async function at_folder() {
    answer("check_server", SUPPORTED);
    answer("login", { result: "logged_in" });
    const w = filled();
    await w.store.submit_sign_in();
    await settle();
    return w;
  }

  it("checks each folder and lets Continue on only after an accepted check", async () => {
    const { store } = await at_folder();
    expect(called("check_setup_folder").map((c) => c.args)).toEqual([{ localRoot: "/home/utente/Velucarta" }]);
    expect(store.state.folder_check).toBe("ok");

    reject("check_setup_folder", { kind: "folder_not_empty" });
    answer("pick_folder", "/home/utente/Pieno");
    await store.choose_folder();
    await settle();
    expect(store.state).toMatchObject({ folder: "/home/utente/Pieno", folder_check: "refused", error: { kind: "folder_not_empty" } });
    await store.continue_to_summary();
    expect(store.state.step).toBe("folder");
  });

  it.each([
    ["folder_not_empty", { path: "/home/utente/Velucarta", kind: "folder_not_empty" }],
    ["folder_in_use", { path: "/home/utente/Velucarta", kind: "folder_in_use" }],
    ["local_folder", null],
  ])("says why the usual folder was passed over when it is refused with %s", async (kind, passed_over) => {
    // The account's folder of before a sign-out: its saved state went with the sign-out, so the
    // native side proposes a variant beside it.
    answer("default_folder", "/home/utente/Velucarta - mario@studio.example");
    reject("check_setup_folder", { kind });
    const { store } = await at_folder();
    expect(called("check_setup_folder").map((c) => c.args)).toEqual([
      { localRoot: "/home/utente/Velucarta - mario@studio.example" },
      { localRoot: "/home/utente/Velucarta" },
    ]);
    expect(store.state.passed_over).toEqual(passed_over);
    // A folder the user picks is no proposal: the word about the usual one goes.
    answer("pick_folder", "/home/utente/Altro");
    await store.choose_folder();
    expect(store.state.passed_over).toBeNull();
  });

  it("drops a check answer for a folder no longer chosen", async () => {
    const { store } = await at_folder();
    reject("check_setup_folder", { kind: "local_folder" });
    fake().delay("check_setup_folder", 1000);
    answer("pick_folder", "/tmp/a");
    await store.choose_folder();
    await vi.advanceTimersByTimeAsync(500);
    answer("check_setup_folder", true);
    answer("pick_folder", "/tmp/b");
    await store.choose_folder();
    await vi.advanceTimersByTimeAsync(600);
    expect(store.state).toMatchObject({ folder: "/tmp/b", folder_check: null, error: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.state).toMatchObject({ folder_check: "ok", error: null });
  });

  it("keeps the folder when the dialog is cancelled and shows a failing dialog", async () => {
    const { store } = await at_folder();
    const before = fake().calls.length;
    await store.choose_folder();
    expect(store.state).toMatchObject({ folder: "/home/utente/Velucarta", folder_check: "ok", error: null });
    expect(fake().calls.slice(before).map((c) => c.command)).toEqual(["pick_folder"]);
    reject("pick_folder", { kind: "internal" });
    await store.choose_folder();
    expect(store.state.error).toEqual({ kind: "internal" });
  });

  it("starts with the autostart box and is done once", async () => {
    const { store, done } = await at_folder();
    await store.continue_to_summary();
    expect(store.state.step).toBe("summary");
    store.set_autostart(false);
    await store.start();
    expect(called("finish_setup").map((c) => c.args)).toEqual([{ localRoot: "/home/utente/Velucarta", autostart: false, confirmUnknownOwner: false }]);
    expect(done).toHaveBeenCalledTimes(1);
    // Until the shell takes over, Start stays busy: the account is set up already.
    expect(store.state.busy).toBe(true);
  });

  it("goes back with the default folder when Start is refused for the folder", async () => {
    const { store, done } = await at_folder();
    answer("pick_folder", "/home/utente/Altro");
    await store.choose_folder();
    await settle();
    await store.continue_to_summary();
    reject("finish_setup", { kind: "folder_not_empty" });
    await store.start();
    await settle();
    expect(done).not.toHaveBeenCalled();
    expect(store.state).toMatchObject({ step: "folder", folder: "/home/utente/Velucarta", error: { kind: "folder_not_empty" } });
  });

  it("shows any other refusal of Start on the summary", async () => {
    const { store } = await at_folder();
    await store.continue_to_summary();
    reject("finish_setup", { kind: "service_unavailable" });
    await store.start();
    expect(store.state).toMatchObject({ step: "summary", error: { kind: "service_unavailable" }, busy: false });
  });
});

describe("the legal-acceptance loop", () => {
  async function legal_error() {
    answer("check_server", SUPPORTED);
    reject("login", LEGAL);
    reject("resume_login", LEGAL);
    const w = filled();
    await w.store.submit_sign_in();
    expect(w.store.state.error).toEqual(LEGAL);
    return w;
  }
  const resumes = () => called("resume_login").length;

  it("does not retry before the acceptance page was opened", async () => {
    await legal_error();
    await vi.advanceTimersByTimeAsync(2 * LEGAL_SLOW_RETRY_MS);
    expect(resumes()).toBe(0);
  });

  it("retries every minute until the deadline, then every quarter hour", async () => {
    const { store } = await legal_error();
    store.open_legal_acceptance();
    expect(called("open_legal_acceptance")[0]!.args).toEqual({ server: "https://archivio.example", url: LEGAL.url });
    await vi.advanceTimersByTimeAsync(LEGAL_FAST_RETRY_MS - 1);
    expect(resumes()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(resumes()).toBe(1);
    await vi.advanceTimersByTimeAsync(LEGAL_FIRST_MS - LEGAL_FAST_RETRY_MS);
    expect(resumes()).toBe(LEGAL_FIRST_MS / LEGAL_FAST_RETRY_MS);
    // The round that starts at the deadline waits the longer interval.
    await vi.advanceTimersByTimeAsync(LEGAL_SLOW_RETRY_MS - 1);
    expect(resumes()).toBe(LEGAL_FIRST_MS / LEGAL_FAST_RETRY_MS);
    await vi.advanceTimersByTimeAsync(1);
    expect(resumes()).toBe(LEGAL_FIRST_MS / LEGAL_FAST_RETRY_MS + 1);
    expect(store.state).toMatchObject({ error: LEGAL, busy: false });
  });

  it("stops on another error and moves on when the terms are accepted", async () => {
    const { store } = await legal_error();
    store.open_legal_acceptance();
    reject("resume_login", { kind: "network" });
    await vi.advanceTimersByTimeAsync(LEGAL_FAST_RETRY_MS);
    expect(store.state.error).toEqual({ kind: "network" });
    await vi.advanceTimersByTimeAsync(10 * LEGAL_FAST_RETRY_MS);
    expect(resumes()).toBe(1);

    const second = await legal_error();
    second.store.open_legal_acceptance();
    answer("resume_login", { email: "mario@studio.example" });
    await vi.advanceTimersByTimeAsync(LEGAL_FAST_RETRY_MS);
    await settle();
    expect(second.store.state).toMatchObject({ step: "folder", legal_deadline: null, error: null });
    const after = resumes();
    await vi.advanceTimersByTimeAsync(10 * LEGAL_FAST_RETRY_MS);
    expect(resumes()).toBe(after);
  });

  it("keeps the still-required line after a manual retry and restarts the wait", async () => {
    const { store } = await legal_error();
    store.open_legal_acceptance();
    await vi.advanceTimersByTimeAsync(LEGAL_FAST_RETRY_MS - 1000);
    await store.retry_legal();
    expect(resumes()).toBe(1);
    expect(store.state).toMatchObject({ legal_retried: true, busy: false, error: LEGAL });
    await vi.advanceTimersByTimeAsync(LEGAL_FAST_RETRY_MS - 1);
    expect(resumes()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(resumes()).toBe(2);
  });

  it("signs in with the typed password when the stored sign-in is gone", async () => {
    const { store } = await legal_error();
    reject("resume_login", { kind: "login_required" });
    answer("login", { result: "logged_in" });
    store.edit("password", "nuova");
    await store.retry_legal();
    await settle();
    expect(called("login").at(-1)!.args.password).toBe("nuova");
    expect(store.state).toMatchObject({ step: "folder", password: "" });
  });
});

describe("a wizard that goes away", () => {
  it("calls nothing more and stores no late answer", async () => {
    answer("check_server", SUPPORTED);
    reject("login", LEGAL);
    reject("resume_login", LEGAL);
    const { store, unmount } = filled();
    await store.submit_sign_in();
    store.open_legal_acceptance();
    store.edit_address("altro.example");
    reject("login", LEGAL);
    fake().delay("login", 1000);
    const pending = store.submit_sign_in();
    await vi.advanceTimersByTimeAsync(10);
    const snapshot = store.state;
    const calls = fake().calls.length;
    unmount();
    await vi.advanceTimersByTimeAsync(2 * LEGAL_SLOW_RETRY_MS);
    await pending;
    expect(store.state).toBe(snapshot);
    expect(fake().calls.length).toBe(calls);
    expect(vi.getTimerCount()).toBe(0);
  });
});
