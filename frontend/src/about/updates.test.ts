// What the about page reads from the update status: which version to offer, whose notes, and
// when the last check ran.
import { describe, expect, it } from "vitest";
import type { UpdateStatus } from "../bridge/views";
import { format_date_time } from "../texts/format";
import { available_version, last_check_time, release_notes } from "./updates";

describe("the update status", () => {
  it.each([
    [{ result: "available", version: "1.8.0" }, "1.8.0"],
    [{ result: "available", version: null }, null],
    [{ result: "available", version: "" }, null],
    [{ result: "up_to_date", version: "1.8.0" }, null],
    [null, null],
  ])("%j offers the version %j", (status, version) => {
    expect(available_version(status as UpdateStatus | null)).toBe(version);
  });

  it.each([
    [{ it: "Novità", en: "News" }, "it", "Novità"],
    [{ it: "Novità", en: "News" }, "en", "News"],
    [{ it: "Novità" }, "en", "Novità"],
    [{ en: "News" }, "it", "News"],
    [{ it: "", en: "News" }, "it", "News"],
    [{ fr: "Nouveautés" }, "it", null],
    [null, "it", null],
    ["Novità", "it", null],
  ] as const)("takes from the notes %j in %s: %j", (notes, language, text) => {
    expect(release_notes({ notes } as unknown as UpdateStatus, language)).toBe(text);
  });

  it.each([
    [Date.UTC(2026, 11, 16, 9, 30), true],
    [0, false],
    [null, false],
    [undefined, false],
    [8.64e15 + 1, false],
    ["2026-12-16", false],
  ])("writes the last check at %j: %s", (last_check, written) => {
    expect(last_check_time(last_check, "en")).toBe(written ? format_date_time(last_check, "en") : null);
  });
});
