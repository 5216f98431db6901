// @vitest-environment node
// The English fallback, against an Italian copy that lacks a text, since the real catalogues hold
// the same keys.
import { describe, expect, it, vi } from "vitest";

vi.mock("../../../ui_text/it.json", () => ({ default: { state: { idle: "Tutto aggiornato" } } }));

describe("a key missing in Italian", () => {
  it("takes the English text with the Italian word for the keychain", async () => {
    const { translate } = await import("./translate");
    expect(translate("state.keychain_unavailable", {}, "it")).toBe("System portachiavi not available");
    expect(translate("state.idle", {}, "it")).toBe("Tutto aggiornato");
    expect(translate("state.idle", {}, "en")).toBe("Up to date");
  });
});
