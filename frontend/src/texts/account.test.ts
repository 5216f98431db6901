// @vitest-environment node
import { describe, expect, it } from "vitest";
import { account_rows, legal_page_kinds, quota_details, quota_text, role_text, same_text, server_display } from "./account";
import { translate } from "./translate";

describe("server_display", () => {
  it.each([
    ["https://archivio.example", "archivio.example"],
    ["  archivio.example/percorso  ", "archivio.example"],
    ["HTTPS://Archivio.EXAMPLE/", "archivio.example"],
    ["archivio.example:443", "archivio.example"],
    ["https://archivio.example:443/x", "archivio.example"],
    ["http://archivio.example:443", "archivio.example"],
    ["archivio.example:8443", "archivio.example:8443"],
    ["http://archivio.example:80", "archivio.example"],
    ["http://archivio.example:8080?x#y", "archivio.example:8080"],
    ["Ftp://host.example:21/file", "host.example"],
    ["", ""],
    ["   ", ""],
    // What no URL parser takes loses its scheme and all from the first "/", "?" or "#".
    ["https://bad host/percorso", "bad host"],
    ["bad host?x=1", "bad host"],
    ["https://[::1/x#y", "[::1"],
  ])("%j shows as %j", (address, shown) => {
    expect(server_display(address)).toBe(shown);
  });

  it("shows nothing for what is not a text", () => {
    expect(server_display(null)).toBe("");
    expect(server_display(42)).toBe("");
  });
});

describe("same_text", () => {
  it.each([
    [" Anna@Example.com ", "anna@example.com", true],
    ["Anna", "Anna B", false],
    ["", "  ", true],
    [null, "", true],
  ])("%j and %j: %s", (a, b, same) => {
    expect(same_text(a, b)).toBe(same);
  });
});

describe("account_rows", () => {
  const several = (first: string, count: number) => `${first} (+${count})`;

  it("gives every row in order, the groups summarised", () => {
    const rows = account_rows(
      {
        email: " anna@example.com ",
        display_name: " Anna Bianchi ",
        organization: " Studio Rossi ",
        groups: [{ name: " Soci " }, { name: "Amministrazione" }, { name: "   " }, { name: "Segreteria" }],
      },
      "other@example.com",
      " https://archivio.example:8443/app ",
      several,
    );
    expect(rows).toEqual([
      { id: "user", labelKey: "account.user", value: "Anna Bianchi", title: "Anna Bianchi" },
      { id: "org", labelKey: "account.org", value: "Studio Rossi", title: "Studio Rossi" },
      {
        id: "group",
        labelKey: "account.group",
        value: "Soci (+2)",
        title: "Soci, Amministrazione, Segreteria",
        lines: ["Soci", "Amministrazione", "Segreteria"],
      },
      { id: "email", labelKey: "account.email", value: "anna@example.com", title: "anna@example.com" },
      { id: "server", labelKey: "account.server", value: "archivio.example:8443", title: "https://archivio.example:8443/app" },
    ]);
  });

  it("leaves out a display name that is the e-mail in another case, and takes the given e-mail", () => {
    const rows = account_rows({ email: "", display_name: "ANNA@example.com", groups: [{ name: "Soci", role: "admin" }] }, " anna@example.com", "", several, (group) => `${group.name}/${group.role}`);
    expect(rows.map((row) => [row.id, row.value, row.lines])).toEqual([
      ["group", "Soci/admin", ["Soci/admin"]],
      ["email", "anna@example.com", undefined],
    ]);
  });

  it.each([[null], [undefined], ["testo"], [{ groups: "x", organization: 5, display_name: null }]])(
    "takes a missing or malformed account %j as none",
    (account) => {
      expect(account_rows(account as never, "a@b.example", "host.example", several).map((row) => row.id)).toEqual(["email", "server"]);
    },
  );

  it("skips groups that are not objects", () => {
    const rows = account_rows({ groups: [null, "x", { name: "Uno" }] as never }, "", "", several);
    expect(rows).toEqual([{ id: "group", labelKey: "account.group", value: "Uno", title: "Uno", lines: ["Uno"] }]);
  });
});

describe("quota_text", () => {
  it.each([
    [{ used: 1536, total: 10 * 1024 ** 3 }, "en", "quota.of", "1.5 KB", "10 GB", 1536 / (10 * 1024 ** 3)],
    [{ used: 1536, total: 10 * 1024 ** 3, scope: "organization" }, "it", "quota.of_organization", "1,5 KB", "10 GB", 1536 / (10 * 1024 ** 3)],
    [{ used: 5 * 1024 ** 3, total: 2 * 1024 ** 3, scope: "user" }, "en", "quota.of", "5 GB", "2 GB", 1],
    // Total given as 0: no share, and its size written.
    [{ used: 10, total: 0 }, "en", "quota.of", "10 B", "0 B", null],
    // Missing use reads as nothing used.
    [{ total: 1024 }, "en", "quota.of", "0 B", "1 KB", 0],
    [{ used: 1024, total: null }, "en", "quota.unlimited", "1 KB", "", null],
    [{ used: 1024, total: 2048, unlimited: true }, "en", "quota.unlimited", "1 KB", "", null],
    [{ used: 1024, total: 2048, configured: false }, "en", "quota.not_configured", "1 KB", "", null],
    // Only false means not configured.
    [{ used: 1024, total: 2048, configured: null }, "en", "quota.of", "1 KB", "2 KB", 0.5],
    [null, "it", "quota.unlimited", "0 B", "", null],
    [{ used: "molto", total: "tanto" }, "it", "quota.unlimited", "0 B", "", null],
  ] as const)("%j in %s gives %s", (quota, language, key, used, total, share) => {
    expect(quota_text(quota as never, language)).toEqual({ key, params: { used, total }, share });
  });

  it("keeps the share within 0 and 1", () => {
    expect(quota_text({ used: -50, total: 100 }, "en").share).toBe(0);
  });
});

describe("quota_details", () => {
  it("is null without any of files, versions and trash", () => {
    expect(quota_details({ used: 5, total: 10 }, "en")).toBeNull();
    expect(quota_details(null, "en")).toBeNull();
  });

  it.each([
    [{ used: 3072, files: 1536, versions: 1024, trash: 0 }, "it", { files: "1,5 KB", versions: "1 KB", trash: "0 B" }],
    // The use stands in for missing files; missing versions and trash are 0.
    [{ used: 3072, trash: 2048 }, "en", { files: "3 KB", versions: "0 B", trash: "2 KB" }],
    [{ versions: 1 }, "en", { files: "0 B", versions: "1 B", trash: "0 B" }],
  ] as const)("%j in %s", (quota, language, details) => {
    expect(quota_details(quota, language)).toEqual(details);
  });
});

describe("role_text and the legal pages", () => {
  it.each([
    ["admin", "ignorata", "it", "role.admin"],
    ["editor", null, "en", "role.editor"],
    ["contributor", "", "it", "role.contributor"],
  ] as const)("a named role %s uses its key", (role, label, language, key) => {
    expect(role_text(role, label, language)).toBe(translate(key, {}, language));
  });

  it("uses the trimmed label of another role, else the member text", () => {
    expect(role_text("custom", "  Revisore  ", "it")).toBe("Revisore");
    expect(role_text("custom", "   ", "en")).toBe(translate("role.member", {}, "en"));
    expect(role_text(undefined, undefined, "it")).toBe(translate("role.member", {}, "it"));
  });

  it("lists the legal pages in display order", () => {
    expect(legal_page_kinds).toEqual(["terms", "privacy", "cookie", "rules"]);
  });
});
