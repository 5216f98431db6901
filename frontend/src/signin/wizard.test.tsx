// The wizard's blocks drawn under jsdom, in both languages: LegalLinks' wait and key, the
// language choice, the focus rule, the two copies of each message and the fields it empties.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { use_fake_native_page } from "../../test/page_setup";
import { LanguagePicker } from "../frame/LanguagePicker";
import { LEGAL_LINKS_DELAY_MS, LegalLinks } from "../frame/LegalLinks";
import { stored_language, store_language, translate, type Language } from "../texts/translate";
import { SetupWizard } from "./SetupWizard";

use_fake_native_page();

const fake = () => window.__fake_native!;
const called = (command: string) => fake().calls.filter((call) => call.command === command);
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const LANGUAGES: Language[] = ["it", "en"];
const PAGES = { terms: "https://a.example/t", privacy: "https://a.example/p", cookie: "https://a.example/c", rules: "https://a.example/r" };

describe.each(LANGUAGES)("LegalLinks (%s)", (language) => {
  beforeEach(() => {
    store_language(language);
    vi.useFakeTimers();
    fake().answer("legal_pages", { value: PAGES });
  });

  it("asks 600 ms after the address settles and opens each kind", async () => {
    const { rerender } = render(<LegalLinks server="a.exam" />);
    await advance(LEGAL_LINKS_DELAY_MS - 1);
    rerender(<LegalLinks server="  a.example " />);
    await advance(LEGAL_LINKS_DELAY_MS - 1);
    expect(called("legal_pages")).toHaveLength(0);
    await advance(1);
    expect(called("legal_pages").map((c) => c.args)).toEqual([{ server: "a.example" }]);
    const nav = screen.getByRole("navigation", { name: translate("legal_links.label") });
    expect(nav.textContent).toBe(["terms", "privacy", "cookie", "rules"].map((k) => translate(`legal_links.${k}`)).join(" · "));
    fireEvent.click(screen.getByRole("button", { name: translate("legal_links.cookie") }));
    expect(called("open_legal_page").map((c) => c.args)).toEqual([{ url: PAGES.cookie }]);
  });

  it("shows nothing and calls nothing for a blank server, hides old pages at once", async () => {
    const { rerender, container } = render(<LegalLinks server="a.example" />);
    await advance(LEGAL_LINKS_DELAY_MS);
    expect(container.querySelector(".legal-links")).not.toBeNull();
    rerender(<LegalLinks server="   " />);
    expect(container.querySelector(".legal-links")).toBeNull();
    await advance(10 * LEGAL_LINKS_DELAY_MS);
    expect(called("legal_pages")).toHaveLength(1);
  });

  it("asks for the configured archive with a null server and drops a late answer", async () => {
    fake().delay("legal_pages", 1000);
    const { rerender, container } = render(<LegalLinks server={null} className="start" />);
    await advance(LEGAL_LINKS_DELAY_MS + 500);
    expect(called("legal_pages").map((c) => c.args)).toEqual([{ server: null }]);
    rerender(<LegalLinks server="b.example" className="start" />);
    await advance(600);
    expect(container.querySelector(".legal-links")).toBeNull();
    await advance(2000);
    expect(container.querySelector(".legal-links.start")).not.toBeNull();
    expect(called("legal_pages").at(-1)!.args).toEqual({ server: "b.example" });
  });

  it("shows only the kinds with a page, and with no page neither links nor their heading", async () => {
    fake().answer("legal_pages", { value: { terms: PAGES.terms, privacy: "", cookie: null } });
    const { rerender, container } = render(<LegalLinks server="a.example" heading="Documenti" />);
    await advance(LEGAL_LINKS_DELAY_MS);
    expect(screen.getByRole("heading", { name: "Documenti" })).toBeTruthy();
    expect(screen.getByRole("navigation").textContent).toBe(translate("legal_links.terms"));
    fake().answer("legal_pages", { value: {} });
    rerender(<LegalLinks server="b.example" heading="Documenti" />);
    await advance(LEGAL_LINKS_DELAY_MS);
    expect(container.innerHTML).toBe("");
  });

  it("shows nothing for a null answer", async () => {
    fake().answer("legal_pages", { value: null });
    const { container } = render(<LegalLinks server="a.example" />);
    await advance(LEGAL_LINKS_DELAY_MS);
    expect(container.innerHTML).toBe("");
  });
});

describe.each(LANGUAGES)("LanguagePicker (%s)", (language) => {
  beforeEach(() => store_language(language));

  it("stores the choice, tells the native side and calls back; system removes the stored one", () => {
    const changed = vi.fn();
    render(<LanguagePicker compact onChange={changed} />);
    const select = screen.getByRole("combobox", { name: translate("settings.language") }) as HTMLSelectElement;
    expect(select.value).toBe(language);
    expect([...select.options].map((o) => o.value)).toEqual(["system", "it", "en"]);
    const other = language === "it" ? "en" : "it";
    fireEvent.change(select, { target: { value: other } });
    expect(window.localStorage.getItem("language")).toBe(other);
    fireEvent.change(select, { target: { value: "system" } });
    expect(window.localStorage.getItem("language")).toBeNull();
    expect(stored_language()).toBe("system");
    expect(called("set_language").map((c) => c.args)).toEqual([{ language: other }, { language: "system" }]);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it("keeps the choice when the native side refuses it", async () => {
    fake().answer("set_language", { reject: { kind: "internal" } });
    render(<LanguagePicker onChange={() => undefined} />);
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "en" } });
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(select.value).toBe("en");
    expect(stored_language()).toBe("en");
  });
});

describe.each(LANGUAGES)("SetupWizard (%s)", (language) => {
  beforeEach(() => store_language(language));
  const wizard = (info = {}) => render(<SetupWizard info={info} onLanguageChange={vi.fn()} onDone={vi.fn()} />);
  const input = (label: string) => screen.getByLabelText(translate(label)) as HTMLInputElement;

  it.each([
    [{}, "login.server_url"],
    [{ server_url: "https://a.example" }, "login.email"],
    [{ server_url: "https://a.example", email: "m@a.example" }, "login.password"],
  ])("with %j focuses %s", (info, label) => {
    wizard(info);
    expect(document.activeElement).toBe(input(label));
  });

  it("puts each message in both areas and empties the password after a sign-in", async () => {
    fake().answer("check_server", { value: { client_supported: true } });
    fake().answer("login", { reject: { kind: "server", code: "invalid_credentials" } });
    const { container } = wizard({ wiped: true });
    fireEvent.change(input("login.server_url"), { target: { value: "a.example" } });
    fireEvent.change(input("login.email"), { target: { value: "m@a.example" } });
    fireEvent.change(input("login.password"), { target: { value: "segreto" } });
    fireEvent.click(screen.getByRole("button", { name: translate("common.continue") }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(input("login.password").value).toBe("");
    expect(input("login.server_url").value).toBe("https://a.example");
    for (const area of [".login-msg-low", ".login-fields"]) {
      const text = container.querySelector(area)!.textContent!;
      expect(text).toContain(translate("setup.wiped"));
      expect(text).toContain(translate("server_error.invalid_credentials"));
    }
    expect(container.querySelector(".step")!.textContent).toBe(translate("common.step", { n: 1, total: 3 }));
  });
  it("leaves nothing running and sets nothing once it is replaced mid-retry", async () => {
    vi.useFakeTimers();
    const warnings = vi.spyOn(console, "error");
    const legal = { kind: "server", code: "legal_acceptance_required", url: "https://a.example/accetta" };
    fake().answer("check_server", { value: { client_supported: true, browser_login: true } });
    fake().answer("login", { reject: legal });
    fake().answer("resume_login", { reject: legal });
    fake().answer("legal_pages", { value: PAGES });
    fake().delay("resume_login", 120_000);
    fake().delay("legal_pages", 120_000);
    const { unmount } = wizard();
    fireEvent.change(input("login.server_url"), { target: { value: "a.example" } });
    fireEvent.change(input("login.email"), { target: { value: "m@a.example" } });
    fireEvent.change(input("login.password"), { target: { value: "segreto" } });
    fireEvent.click(screen.getByRole("button", { name: translate("common.continue") }));
    await advance(10);
    // The notice stands in both message areas: either button opens the page.
    fireEvent.click(screen.getAllByRole("button", { name: translate("blocked.legal_open") })[0]);
    // A retry round and a legal-pages question are both still on their way.
    await advance(60_000);
    expect(called("resume_login")).toHaveLength(1);
    expect(called("legal_pages")).toHaveLength(1);
    const calls = fake().calls.length;
    unmount();
    await advance(2_000_000);
    expect(fake().calls.length).toBe(calls);
    expect(vi.getTimerCount()).toBe(0);
    expect(warnings).not.toHaveBeenCalled();
    warnings.mockRestore();
  });
});
