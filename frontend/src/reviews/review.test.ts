// @vitest-environment jsdom
// What the review pages list and count, in both languages' sort orders.
import { afterEach, describe, expect, it } from "vitest";
import type { MassChangeView, UploadGuardView } from "../bridge/views";
import { store_language, translate } from "../texts/translate";
import { change_paths, dont_ask_applies, guard_paths, restore_row, upload_guard_text } from "./review";

afterEach(() => window.localStorage.clear());

const numbered = (prefix: string, n: number, suffix = "") =>
  Array.from({ length: n }, (_, i) => `${prefix}${String(n - i).padStart(2, "0")}${suffix}`);

describe("change_paths", () => {
  it("the deletion page lists the first sorted files and counts files only", () => {
    const change: MassChangeView = { kind: "delete", direction: "upload", paths: [...numbered("f", 25, ".txt"), "a/", "b/", "c/"] };
    const got = change_paths(change);
    expect(got.total).toBe(25);
    expect(got.shown).toEqual(Array.from({ length: 10 }, (_, i) => `f${String(i + 1).padStart(2, "0")}.txt`));
    expect(got.others).toBe(15);
  });

  it.each([
    ["delete", "download"],
    ["modify", "upload"],
    ["modify", "download"],
  ])("a %s-%s change lists and counts every path, sorted", (kind, direction) => {
    const paths = [...numbered("f", 12), "z/", "b/", "b/"];
    const got = change_paths({ kind, direction, paths });
    expect(got.total).toBe(15);
    expect(got.shown).toEqual(["b/", "b/", ...numbered("f", 12).reverse(), "z/"]);
    expect(got.others).toBe(0);
  });

  it("the box to stop asking applies to a personal account without shared folders only", () => {
    expect(dont_ask_applies({ shared_folders: [] }, "personal")).toBe(true);
    expect(dont_ask_applies({}, "personal")).toBe(true);
    expect(dont_ask_applies({ shared_folders: ["Soci/"] }, "personal")).toBe(false);
    expect(dont_ask_applies({ shared_folders: [] }, "business")).toBe(false);
  });
});

describe("the upload guard", () => {
  it.each([
    ["it", { ransomware: 1, encrypted: 3 }, "event.upload_guard_ransomware"],
    ["en", { encrypted: 3 }, "event.upload_guard_encrypted"],
    ["en", { modified: 80 }, "event.upload_guard_triggered"],
    ["it", {}, "event.upload_guard_triggered"],
  ] as const)("(%s) %j shows %s", (language, guard, key) => {
    store_language(language);
    expect(upload_guard_text(guard)).toBe(translate(key, {}, language));
  });

  it("keeps the received order when a named cause fired", () => {
    const got = guard_paths({ ransomware: 1, encrypted: 3, paths: ["z.txt", "a.txt", "m.txt"] });
    expect(got).toEqual({ shown: ["z.txt", "a.txt", "m.txt"], others: 1, total: 4 });
  });

  it("sorts otherwise and counts the rest of the involved total", () => {
    const got = guard_paths({ modified: 80, paths: numbered("p", 20) });
    expect(got.shown).toEqual(numbered("p", 20).reverse().slice(0, 10));
    expect(got.others).toBe(70);
  });

  it("counts the paths when the counters say less", () => {
    expect(guard_paths({ modified: 1, paths: numbered("p", 12) }).others).toBe(2);
  });

  it.each([
    [{ restore_point_known: true, restore_point_url: "https://a.example/r" }, false, "dated"],
    [{ restore_point_known: true, restore_point_url: null }, true, null],
    [{ restore_point_known: false, restore_point_url: null }, true, "undated"],
    [{ restore_point_known: false, restore_point_url: null }, false, null],
    [{ restore_point_known: false, restore_point_url: "https://a.example/r" }, true, "dated"],
  ] as const)("restore row of %j with restore_point %s: %s", (guard: UploadGuardView, offered, expected) => {
    expect(restore_row(guard, { restore_point: offered })).toBe(expected);
  });
});
