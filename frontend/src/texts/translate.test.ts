// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import en from "../../../ui_text/en.json";
import it_texts from "../../../ui_text/it.json";
import {
  catalogue_lookup,
  current_language,
  keychain_word,
  store_language,
  stored_language,
  system_language,
  translate,
} from "./translate";

afterEach(() => {
  window.localStorage.clear();
  vi.restoreAllMocks();
});

describe("translate", () => {
  it.each([
    ["it", "Accesso al portachiavi non disponibile"],
    ["en", "System keychain not available"],
  ] as const)("fills {keychain} with the word of %s", (language, text) => {
    expect(translate("state.keychain_unavailable", {}, language)).toBe(text);
    expect(keychain_word(language)).toBe(text.includes("portachiavi") ? "portachiavi" : "keychain");
  });

  it.each([
    // A missing parameter disappears, one of null counts as missing.
    [{}, "Problema con : "],
    [{ path: null, reason: undefined }, "Problema con : "],
    // 0, false and the empty text are written as they are.
    [{ path: 0, reason: false }, "Problema con 0: false"],
    [{ path: "", reason: "x" }, "Problema con : x"],
    // One pass: a value holding a placeholder is not filled again.
    [{ path: "{reason}", reason: "r" }, "Problema con {reason}: r"],
    // A given keychain parameter wins over the word.
    [{ path: "a", reason: "b", keychain: "K" }, "Problema con a: b"],
  ])("fills event.item_error with %j", (params, text) => {
    expect(translate("event.item_error", params, "it")).toBe(text);
  });

  it("takes a keychain parameter when the caller gives one", () => {
    expect(translate("state.keychain_unavailable", { keychain: "deposito" }, "it")).toBe(
      "Accesso al deposito non disponibile",
    );
  });

  it.each([
    ["no.such.key", "no.such.key"],
    // A section or a group is no text.
    ["state", "state"],
    ["state.paused", "state.paused"],
    ["", ""],
    ["state..idle", "state..idle"],
    [".state.idle", ".state.idle"],
    // Inherited members are no part of the catalogue.
    ["state.constructor", "state.constructor"],
    ["__proto__", "__proto__"],
    // A key that is not found still has its placeholders filled.
    ["{keychain}/{x}", "portachiavi/"],
  ])("gives the key %j back as %j when there is no text", (key, text) => {
    expect(translate(key, {}, "it")).toBe(text);
  });

  it("reads both catalogue copies", () => {
    expect(translate("state.idle", {}, "it")).toBe(it_texts.state.idle);
    expect(translate("state.idle", {}, "en")).toBe(en.state.idle);
    expect(catalogue_lookup("en", "state.paused.user")).toBe(en.state.paused.user);
    expect(catalogue_lookup("it", "state.paused")).toBeUndefined();
  });

  it("uses the current language when none is given", () => {
    store_language("en");
    expect(translate("state.idle")).toBe(en.state.idle);
    store_language("it");
    expect(translate("state.idle")).toBe(it_texts.state.idle);
  });
});

describe("the language choice", () => {
  const web_view_language = (value: string) => vi.spyOn(window.navigator, "language", "get").mockReturnValue(value);

  it.each([
    ["it", "it"],
    ["it-CH", "it"],
    ["IT-it", "it"],
    ["italian", "it"],
    ["en-GB", "en"],
    ["fr-FR", "en"],
    ["", "en"],
  ])("the web view language %j gives %s", (value, language) => {
    web_view_language(value);
    expect(system_language()).toBe(language);
  });

  it.each([
    [null, "system"],
    ["it", "it"],
    ["en", "en"],
    ["system", "system"],
    ["EN", "system"],
    ["de", "system"],
    ["", "system"],
  ])("a stored %j reads as %s", (stored, choice) => {
    if (stored !== null) window.localStorage.setItem("language", stored);
    expect(stored_language()).toBe(choice);
  });

  it("follows the web view unless Italian or English is stored", () => {
    web_view_language("it-IT");
    expect(current_language()).toBe("it");
    store_language("en");
    expect(window.localStorage.getItem("language")).toBe("en");
    expect(current_language()).toBe("en");
    store_language("system");
    expect(window.localStorage.getItem("language")).toBeNull();
    expect(current_language()).toBe("it");
    window.localStorage.setItem("language", "fr");
    expect(current_language()).toBe("it");
  });

  it("reads as system and writes nothing when the storage refuses", () => {
    web_view_language("en-US");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(stored_language()).toBe("system");
    expect(current_language()).toBe("en");
    expect(() => store_language("it")).not.toThrow();
    expect(set).toHaveBeenCalledWith("language", "it");
  });
});
