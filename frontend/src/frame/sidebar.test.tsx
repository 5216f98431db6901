import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { use_fake_native_page } from "../../test/page_setup";
import type { AccountView, AppInfoView } from "../bridge/views";
import { store_language, translate, type Language } from "../texts/translate";
import { AppFooter } from "./AppFooter";
import { NavSidebar, type NavSidebarProps } from "./NavSidebar";
import { OrgBrand } from "./OrgBrand";
import { sidebar_account_rows } from "./status";
import { WebLinksBar } from "./WebLinksBar";

use_fake_native_page();

const calls = () => window.__fake_native!.calls;
const LANGUAGES: Language[] = ["it", "en"];
const LOGO = "data:image/png;base64,iVBORw0KGgo=";
const LOGO_DARK = "data:image/svg+xml;base64,PHN2Zy8+";

const info: AppInfoView = {
  email: "anna@example.com",
  server_url: "https://archivio.example:8443/",
  links: { website: "https://velucarta.example/", provider: "https://ferrovane.example/" },
};
const account: AccountView = {
  email: "anna@example.com",
  display_name: "Anna Bianchi",
  organization: "Studio Rossi",
  groups: [{ name: "Soci", role: "admin" }, { name: "Revisione", role: "custom", role_label: "Revisore" }],
};

function sidebar(props: Partial<NavSidebarProps> = {}) {
  const all: NavSidebarProps = {
    info,
    account,
    webLinks: [{ kind: "activity", url: "https://a.example" }, { kind: "trash", url: "https://t.example" }],
    webCounts: { activity: 3, trash: 0 },
    trash: true,
    logo: LOGO,
    logoDark: null,
    section: "status",
    onSection: vi.fn(),
    onLogout: vi.fn(),
    ...props,
  };
  return { ...render(<NavSidebar {...all} />), props: all };
}

describe("NavSidebar", () => {
  it.each(LANGUAGES)("shows the organisation, the sections, the web links and the account (%s)", (language) => {
    store_language(language);
    const t = (key: string, params = {}) => translate(key, params, language);
    const { container, props } = sidebar();
    const nav = screen.getByRole("navigation", { name: t("app.name") });
    expect(nav.className).toBe("sidebar");
    expect(within(nav).getByRole("img", { name: "Studio Rossi" }).getAttribute("src")).toBe(LOGO);
    const items = [...container.querySelectorAll(".nav-item")];
    expect(items.map((b) => b.textContent)).toEqual(["nav.status", "nav.trash", "nav.settings", "nav.about"].map((k) => t(k)));
    expect(items.map((b) => b.getAttribute("aria-current"))).toEqual(["page", null, null, null]);
    expect(items[0].className).toBe("nav-item active");
    fireEvent.click(items[2]);
    expect(props.onSection).toHaveBeenCalledWith("settings");
    expect(screen.getByRole("region", { name: t("web_links.title") })).toBeTruthy();
    const rows = [...container.querySelectorAll(".who-row")].map((row) => [row.querySelector("dt")!.textContent, row.querySelector("dd:last-child")!.textContent]);
    const groups = [t("account.group_role", { name: "Soci", role: t("role.admin") }), t("account.group_role", { name: "Revisione", role: "Revisore" })];
    expect(rows).toEqual([
      [t("account.user"), "Anna Bianchi"],
      [t("account.org"), "Studio Rossi"],
      [t("account.group"), groups.join("")],
      [t("account.email"), "anna@example.com"],
      [t("account.server"), "archivio.example:8443"],
    ]);
    // Several groups: a one-line summary with the whole list as its tooltip.
    const short = container.querySelector(".who-short")!;
    expect(short.textContent).toBe(t("account.more_groups", { first: groups[0], count: 1 }));
    expect(short.getAttribute("title")).toBe(groups.join(", "));
    fireEvent.click(screen.getByRole("button", { name: t("nav.logout") }));
    expect(props.onLogout).toHaveBeenCalledTimes(1);
  });

  it("without an e-mail shows the product logo and the sections only", () => {
    const { container } = sidebar({ info: { ...info, email: "" } });
    expect([...container.querySelectorAll("img")].map((img) => img.className)).toEqual(["logo only-light", "logo only-dark"]);
    expect(container.querySelectorAll(".nav-item")).toHaveLength(4);
    expect(container.querySelector(".web-links")).toBeNull();
    expect(container.querySelector(".who")).toBeNull();
  });

  it.each([
    [false, 3],
    [undefined, 4],
    [null, 4],
    [true, 4],
  ])("with trash %j shows %i sections", (trash, count) => {
    const { container } = sidebar({ trash });
    const ids = [...container.querySelectorAll(".nav-item")].map((b) => b.textContent);
    expect(ids).toHaveLength(count);
    expect(ids.includes(translate("nav.trash"))).toBe(count === 4);
  });

  it("has no sign-out link without onLogout, and survives a malformed account", () => {
    const { container } = sidebar({ onLogout: undefined, account: { groups: "x", organization: 3 } as unknown as AccountView });
    expect(container.querySelector(".who-logout")).toBeNull();
    expect([...container.querySelectorAll(".who-row dt")].map((dt) => dt.textContent)).toEqual([
      translate("account.email"),
      translate("account.server"),
    ]);
  });
});

describe("sidebar_account_rows", () => {
  it("uses the e-mail and server of app_info when the account has none", () => {
    store_language("en");
    const rows = sidebar_account_rows(info, { groups: [{ name: "Soci", role: "editor" }] });
    expect(rows.map((row) => [row.id, row.value])).toEqual([
      ["group", `Soci (${translate("role.editor", {}, "en")})`],
      ["email", "anna@example.com"],
      ["server", "archivio.example:8443"],
    ]);
  });
});

describe("WebLinksBar", () => {
  it("renders nothing without links", () => {
    expect(render(<WebLinksBar links={[]} counts={{}} />).container.innerHTML).toBe("");
    expect(render(<WebLinksBar links={null} counts={null} />).container.innerHTML).toBe("");
  });

  it.each(LANGUAGES)("labels each link, counts only above 0, and opens its kind (%s)", (language) => {
    store_language(language);
    const { container } = render(
      <WebLinksBar
        links={[{ kind: "approvals", url: "u" }, { kind: "devices", url: "u" }, { kind: "deadlines", url: "u" }]}
        counts={{ approvals: 2, devices: 0 }}
        compact
      />,
    );
    expect(container.firstElementChild!.className).toBe("web-links compact");
    const label = (kind: string) => translate(`web_links.${kind}`, {}, language);
    const approvals = screen.getByRole("button", { name: translate("web_links.with_count", { page: label("approvals"), count: 2 }, language) });
    expect(within(approvals).getByText("2").getAttribute("aria-hidden")).toBe("true");
    const devices = screen.getByRole("button", { name: label("devices") });
    expect(devices.querySelector(".web-link-count")).toBeNull();
    expect(screen.getByRole("button", { name: label("deadlines") }).className).toBe("web-link small");
    fireEvent.click(devices);
    expect(calls()).toEqual([{ command: "open_web_link", args: { kind: "devices" } }]);
  });
});

describe("OrgBrand", () => {
  const images = (container: HTMLElement) =>
    [...container.querySelectorAll("img")].map((img) => [img.closest("div")?.className ?? "", img.className, img.getAttribute("src")?.slice(0, 14)]);

  it("puts each theme's logo on its side, with the name under it", () => {
    const { container } = render(<OrgBrand logo={LOGO} logoDark={LOGO_DARK} organization=" Studio Rossi " />);
    expect(images(container)).toEqual([
      ["only-light org-brand", "org-logo", "data:image/png"],
      ["only-dark org-brand", "org-logo org-logo-dark", "data:image/svg"],
    ]);
    const names = [...container.querySelectorAll(".org-name")];
    expect(names.map((n) => [n.textContent, n.getAttribute("title"), n.className])).toEqual([
      ["Studio Rossi", "Studio Rossi", "org-name small muted"],
      ["Studio Rossi", "Studio Rossi", "org-name small muted"],
    ]);
  });

  it("falls back to the product logo on the light side without a light logo", () => {
    const { container } = render(<OrgBrand logo={null} logoDark={LOGO_DARK} organization="" />);
    expect(images(container)).toEqual([
      ["only-light", "logo only-light", expect.any(String)],
      ["only-light", "logo only-dark", expect.any(String)],
      ["only-dark org-brand", "org-logo org-logo-dark", "data:image/svg"],
    ]);
    // No name line without a name; the logo's alternative text says what it is.
    expect(container.querySelector(".org-name")).toBeNull();
    expect(container.querySelector(".org-logo")!.getAttribute("alt")).toBe(translate("app.org_logo"));
  });

  it("shows a light logo alone on both themes, and the product logo without any", () => {
    expect(images(render(<OrgBrand logo={LOGO} logoDark={undefined} organization="X" />).container)).toEqual([["org-brand", "org-logo", "data:image/png"]]);
    cleanup();
    expect(images(render(<OrgBrand logo={null} logoDark={null} organization="X" />).container).map((i) => i[1])).toEqual(["logo only-light", "logo only-dark"]);
  });

  it("remembers a logo that failed and takes the next choice", () => {
    const { container, rerender } = render(<OrgBrand logo={LOGO} logoDark={LOGO_DARK} organization="X" />);
    fireEvent.error(container.querySelector(".org-logo-dark")!);
    expect(images(container)).toEqual([["org-brand", "org-logo", "data:image/png"]]);
    // Given again, the failed address stays failed.
    rerender(<OrgBrand logo={LOGO} logoDark={LOGO_DARK} organization="X" />);
    expect(images(container)).toEqual([["org-brand", "org-logo", "data:image/png"]]);
    fireEvent.error(container.querySelector(".org-logo")!);
    expect(images(container).map((i) => i[1])).toEqual(["logo only-light", "logo only-dark"]);
    // A new logo is tried.
    rerender(<OrgBrand logo={"data:image/jpeg;base64,/9j/"} logoDark={LOGO_DARK} organization="X" />);
    expect(images(container)).toEqual([["org-brand", "org-logo", "data:image/jpe"]]);
  });

  it("shows only data: images, never another address", () => {
    const { container } = render(<OrgBrand logo="https://evil.example/logo.svg" logoDark="javascript:alert(1)" organization="X" />);
    expect(images(container).map((i) => i[1])).toEqual(["logo only-light", "logo only-dark"]);
  });
});

describe("AppFooter", () => {
  it.each(LANGUAGES)("opens the guide on the given server or the configured one, and the two sites (%s)", (language) => {
    store_language(language);
    const { container, rerender } = render(<AppFooter info={info} />);
    expect(container.querySelector("footer.footer > span")!.textContent).toBe(translate("footer.service", {}, language));
    const links = [...container.querySelectorAll(".links button")];
    expect(links.map((b) => b.textContent)).toEqual(["footer.guide", "footer.website", "footer.provider"].map((k) => translate(k, {}, language)));
    for (const link of links) fireEvent.click(link);
    rerender(<AppFooter info={info} guideServer="nuovo.example" />);
    fireEvent.click(screen.getByRole("button", { name: translate("footer.guide", {}, language) }));
    expect(calls()).toEqual([
      { command: "open_guide", args: { server: null } },
      { command: "open_link", args: { url: "https://velucarta.example/" } },
      { command: "open_link", args: { url: "https://ferrovane.example/" } },
      { command: "open_guide", args: { server: "nuovo.example" } },
    ]);
  });

  it("opens nothing for a missing link", () => {
    render(<AppFooter info={null} />);
    fireEvent.click(screen.getByRole("button", { name: translate("footer.website") }));
    expect(calls()).toEqual([]);
  });
});
