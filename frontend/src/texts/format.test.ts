// @vitest-environment node
import { describe, expect, it } from "vitest";
import { collate_names, format_bytes, format_date, format_date_time, format_size, retry_countdown } from "./format";

describe("format_size", () => {
  it.each([
    // The language's decimal separator.
    [1536, 2, "1.5 KB", "1,5 KB"],
    [1536, 0, "2 KB", "2 KB"],
    [1024 + 1024 * 0.256, 2, "1.26 KB", "1,26 KB"],
    // Trailing zeros are dropped; ten and more has no decimals.
    [1024 * 2.5, 2, "2.5 KB", "2,5 KB"],
    [10.4 * 1024 * 1024, 2, "10 MB", "10 MB"],
    [9.96 * 1024 * 1024, 1, "10 MB", "10 MB"],
    // A whole value in its unit has no decimals, at every boundary.
    [1024, 2, "1 KB", "1 KB"],
    [1024 ** 2, 2, "1 MB", "1 MB"],
    [1024 ** 3, 2, "1 GB", "1 GB"],
    [1024 ** 4, 2, "1 TB", "1 TB"],
    [1024 ** 5, 2, "1 PB", "1 PB"],
    // Just below a boundary stays in the smaller unit, also when it rounds up to 1024.
    [1023, 2, "1,023 B", "1023 B"],
    [1023.6, 2, "1,024 B", "1024 B"],
    [1024 ** 2 - 1, 2, "1,024 KB", "1024 KB"],
    // PB is the last unit.
    [5 * 1024 ** 6, 2, "5,120 PB", "5120 PB"],
    // Below one byte: the number as it is.
    [0, 2, "0 B", "0 B"],
    [0.5, 2, "0.5 B", "0.5 B"],
    [1, 2, "1 B", "1 B"],
  ])("%d bytes with %d digits: %s in English, %s in Italian", (bytes, digits, english, italian) => {
    expect(format_size(bytes, digits, "en")).toBe(english);
    expect(format_size(bytes, digits, "it")).toBe(italian);
  });

  it.each([[undefined], [null], [Number.NaN], [Number.POSITIVE_INFINITY], ["1024"], [{}]])(
    "gives an empty text for %j",
    (value) => {
      expect(format_size(value, 2, "it")).toBe("");
    },
  );
});

describe("format_bytes", () => {
  const unit = (language: string, value: number, name: string, digits: number) =>
    new Intl.NumberFormat(language, { style: "unit", unit: name, unitDisplay: "short", maximumFractionDigits: digits }).format(
      value,
    );

  it.each(["it", "en"] as const)("takes the units and their place from the locale (%s)", (language) => {
    expect(format_bytes(0, language)).toBe(unit(language, 0, "byte", 0));
    expect(format_bytes(1023, language)).toBe(unit(language, 1023, "byte", 0));
    expect(format_bytes(1024, language)).toBe(unit(language, 1, "kilobyte", 1));
    expect(format_bytes(1536, language)).toBe(unit(language, 1.5, "kilobyte", 1));
    expect(format_bytes(1024 ** 2 * 3.25, language)).toBe(unit(language, 3.25, "megabyte", 1));
    expect(format_bytes(1024 ** 3, language)).toBe(unit(language, 1, "gigabyte", 1));
    // Terabytes are the last unit.
    expect(format_bytes(1024 ** 5 * 2, language)).toBe(unit(language, 2048, "terabyte", 1));
    expect(format_bytes(undefined, language)).toBe("");
  });
});

const NOT_DATES: [unknown][] = [[""], ["ieri"], [Number.NaN], [null], [undefined], [{}], [true]];

describe("format_date", () => {
  const long = (locale: string, date: Date) =>
    new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric" }).format(date);
  const day = Date.UTC(2026, 2, 14, 12);

  it("writes the long date of it-IT and en-GB, from milliseconds or a date text", () => {
    expect(format_date(day, "it")).toBe(long("it-IT", new Date(day)));
    expect(format_date(day, "en")).toBe(long("en-GB", new Date(day)));
    expect(format_date("2026-03-14T12:00:00Z", "en")).toBe(long("en-GB", new Date(day)));
    expect(format_date(day, "it")).toMatch(/2026/);
  });

  it.each(NOT_DATES)("gives nothing for %j", (value) => {
    expect(format_date(value, "it")).toBeNull();
  });
});

describe("format_date_time", () => {
  const medium = (language: string, date: Date) =>
    new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(date);
  const moment = Date.UTC(2026, 2, 14, 8, 5);

  it("writes a medium date and a short time in the language, from milliseconds or a date text", () => {
    expect(format_date_time(moment, "it")).toBe(medium("it", new Date(moment)));
    expect(format_date_time("2026-03-14T08:05:00Z", "en")).toBe(medium("en", new Date(moment)));
    expect(format_date_time(moment, "it")).not.toBe(format_date_time(moment, "en"));
  });

  // Formatting any of these as a date would throw a RangeError.
  it.each([...NOT_DATES, [8.64e15 + 1], ["+275760-09-13T00:00:00.001Z"]])("gives nothing for %j", (value) => {
    expect(format_date_time(value, "en")).toBeNull();
  });
});

describe("retry_countdown", () => {
  it.each([
    [44_200, "45 s"],
    [1, "1 s"],
    [59_000, "59 s"],
    // 59.5 seconds round up to 60, which is a minute.
    [59_500, "1 min"],
    [60_000, "1 min"],
    [61_000, "2 min"],
    [120_000, "2 min"],
    [3_600_001, "61 min"],
    [0, null],
    [-5_000, null],
  ])("%d ms ahead gives %j", (ahead, text) => {
    const now = 1_700_000_000_000;
    expect(retry_countdown(now + ahead, now)).toBe(text);
  });

  it("gives nothing without a due time", () => {
    expect(retry_countdown(null, 0)).toBeNull();
    expect(retry_countdown(undefined, 0)).toBeNull();
  });
});

describe("collate_names", () => {
  it("puts digit runs in numeric order", () => {
    expect(collate_names(["file 10", "file 2", "file 1"], "it")).toEqual(["file 1", "file 2", "file 10"]);
  });

  it("treats case and accents as equal and keeps their order", () => {
    expect(collate_names(["Perche", "b", "perché", "PERCHE", "a"], "it")).toEqual(["a", "b", "Perche", "perché", "PERCHE"]);
    expect(collate_names(["É", "e", "E"], "en")).toEqual(["É", "e", "E"]);
  });

  it("leaves the given list as it was", () => {
    const names = ["b", "a"];
    expect(collate_names(names, "en")).toEqual(["a", "b"]);
    expect(names).toEqual(["b", "a"]);
  });
});
