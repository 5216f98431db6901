// What a typed threshold becomes, and what each change sends.
import { describe, expect, it } from "vitest";
import type { ProtectionView } from "../bridge/views";
import { can_switch_off, committed_threshold, protection_values } from "./protection";

const stored: ProtectionView = { delete_threshold: 10, confirm_deletes: true, exclusions: ["*.bak", "tmp/"], threshold_min: 5, threshold_max: 500 };

describe("committed_threshold", () => {
  it.each([
    ["7.5", 8],
    ["7.4", 7],
    [" 42 ", 42],
    ["0", 5],
    ["-3", 5],
    ["9999", 500],
    ["1e3", 500],
    ["", null],
    ["   ", null],
    ["abc", null],
    ["Infinity", null],
    ["12abc", null],
  ] as const)("%j gives %j", (text, expected) => {
    expect(committed_threshold(text, stored)).toBe(expected);
  });

  it("uses the range the native side gives", () => {
    expect(committed_threshold("3", { ...stored, threshold_min: 2, threshold_max: 20 })).toBe(3);
    expect(committed_threshold("30", { ...stored, threshold_min: 2, threshold_max: 20 })).toBe(20);
  });
});

describe("protection_values", () => {
  it("sends the stored values with the changed one replaced", () => {
    expect(protection_values(stored, { exclusions: ["tmp/"] })).toEqual({ deleteThreshold: 10, confirmDeletes: true, exclusions: ["tmp/"] });
    expect(protection_values(stored, { confirmDeletes: false })).toEqual({ deleteThreshold: 10, confirmDeletes: false, exclusions: ["*.bak", "tmp/"] });
  });

  it("only a personal account may switch the question off", () => {
    expect(["personal", "business", "public_admin", "organization", "unknown", undefined].map(can_switch_off)).toEqual([true, false, false, false, false, false]);
  });
});
