// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { apply_theme } from "./theme";

const root = () => document.documentElement;

describe("apply_theme", () => {
  afterEach(() => root().removeAttribute("data-theme"));

  it.each([
    ["light", "light"],
    ["dark", "dark"],
  ])("sets %s", (choice, attribute) => {
    apply_theme(choice);
    expect(root().getAttribute("data-theme")).toBe(attribute);
  });

  // Each starts from a forced theme, so a call that leaves the attribute alone fails.
  it.each([["system"], [null], [undefined], [""], ["DARK"], ["Light"], [" dark"], [1], [{}]])(
    "removes the attribute for %j",
    (choice) => {
      apply_theme("dark");
      apply_theme(choice);
      expect(root().hasAttribute("data-theme")).toBe(false);
    },
  );

  it("changes nothing but the attribute", () => {
    root().setAttribute("lang", "it");
    root().className = "keep";
    apply_theme("light");
    apply_theme("system");
    expect([...root().attributes].map((a) => `${a.name}=${a.value}`).sort()).toEqual([
      "class=keep",
      "lang=it",
    ]);
    root().removeAttribute("lang");
    root().className = "";
  });
});
