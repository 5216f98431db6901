// The page's command table and code lists against the native side's, as the application's tests
// write them into the build tree (app/view/page_tables_test.cpp). The test tree runs that writer
// first and names the file in VELUCARTA_PAGE_TABLES; run without it, there is nothing to compare.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { command_table } from "./bridge";
import * as codes from "./codes";

interface NativeTables {
  commands: Record<string, string[]>;
  codes: Record<string, string[]>;
}

const path = process.env.VELUCARTA_PAGE_TABLES;
const native: NativeTables = path ? JSON.parse(readFileSync(path, "utf8")) : { commands: {}, codes: {} };
// Read by the page at start through its own call rather than a wrapper.
const WITHOUT_WRAPPER = ["app_info"];

describe.skipIf(!path)("the native side's tables", () => {
  it("know every command a wrapper sends, with its arguments in the wrapper's order", () => {
    for (const [wrapper, entry] of Object.entries(command_table)) {
      expect(native.commands[entry.command], `${wrapper} sends ${entry.command}`).toEqual(entry.params);
    }
  });

  it("have a wrapper for every command but the ones the page calls itself", () => {
    const wrapped = new Set(Object.values(command_table).map((entry) => entry.command));
    const unwrapped = Object.keys(native.commands).filter((command) => !wrapped.has(command));
    expect(unwrapped).toEqual(WITHOUT_WRAPPER);
  });

  it("list each code in the order the page's lists do", () => {
    expect(Object.keys(native.codes).length).toBeGreaterThan(0);
    const page = codes as unknown as Record<string, readonly string[] | undefined>;
    for (const [name, list] of Object.entries(native.codes)) {
      expect(page[name], name).toEqual(list);
    }
  });
});
