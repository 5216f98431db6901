// Numbers, sizes, dates and name order as the page writes them. Two byte formats on purpose:
// `format_size` is ours (units B to PB, the quota texts), `format_bytes` takes its unit names from
// the locale's data (events, lists and dialogs).
import { current_language, type Language } from "./translate";

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB", "PB"] as const;

// Formatters are costly to make and lists format many numbers: one per language and options.
const number_formats = new Map<string, Intl.NumberFormat>();

function number_format(language: Language, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${language} ${JSON.stringify(options)}`;
  let made = number_formats.get(key);
  if (!made) {
    made = new Intl.NumberFormat(language, options);
    number_formats.set(key, made);
  }
  return made;
}

export function format_size(bytes: unknown, digits: number, language: Language): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return "";
  if (bytes < 1) return `${bytes} B`;
  // A loop rather than log(bytes) / log(1024): the quotient of two logarithms lands just below a
  // whole number at exact powers of 1024.
  let index = 0;
  while (index < SIZE_UNITS.length - 1 && bytes >= 1024 ** (index + 1)) index += 1;
  const value = bytes / 1024 ** index;
  const whole = value >= 10 || Number.isInteger(value);
  const number = number_format(language, {
    maximumFractionDigits: whole ? 0 : Math.min(20, Math.max(0, Math.trunc(digits) || 0)),
  }).format(whole ? Math.round(value) : value);
  return `${number} ${SIZE_UNITS[index]}`;
}

const BYTE_UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte"] as const;

export function format_bytes(bytes: unknown, language: Language = current_language()): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return "";
  let index = 0;
  let value = bytes;
  while (value >= 1024 && index < BYTE_UNITS.length - 1) {
    value /= 1024;
    index += 1;
  }
  return number_format(language, {
    style: "unit",
    unit: BYTE_UNITS[index],
    unitDisplay: "short",
    maximumFractionDigits: index === 0 ? 0 : 1,
  }).format(value);
}

const DATE_LOCALES: Record<Language, string> = { it: "it-IT", en: "en-GB" };

// Milliseconds since 1970 or a date text; nothing for anything else.
function as_date(value: unknown): Date | null {
  if (typeof value !== "number" && typeof value !== "string") return null;
  if (value === "") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

// Nothing for what is not a date, so the caller shows nothing rather than "Invalid Date".
export function format_date(value: unknown, language: Language = current_language()): string | null {
  const date = as_date(value);
  if (date === null) return null;
  return new Intl.DateTimeFormat(DATE_LOCALES[language], {
    day: "numeric",
    month: "long",
    year: "numeric",
  }).format(date);
}

const date_time_formats = new Map<Language, Intl.DateTimeFormat>();

// A medium date and a short time in the language's own locale. Nothing for what does not read as
// a date: formatting an invalid date throws, and inside a rendering that takes the whole view
// down, so the caller decides what to show instead.
export function format_date_time(value: unknown, language: Language = current_language()): string | null {
  const date = as_date(value);
  if (date === null) return null;
  let made = date_time_formats.get(language);
  if (!made) {
    made = new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" });
    date_time_formats.set(language, made);
  }
  return made.format(date);
}

// Hour and minute, two digits each, as the language writes a time of day; nothing for what is not
// a time.
export function format_clock_time(ms: unknown, language: Language = current_language()): string {
  return format_time(ms, language, { hour: "2-digit", minute: "2-digit" });
}

// Day, short month and the time of day in local time, for an end a day or two ahead; nothing for
// what is not a time.
export function format_day_time(ms: unknown, language: Language = current_language()): string {
  return format_time(ms, language, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
}

function format_time(ms: unknown, language: Language, options: Intl.DateTimeFormatOptions): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return "";
  return new Intl.DateTimeFormat(DATE_LOCALES[language], options).format(date);
}

export function retry_countdown(due_ms: unknown, now_ms: number): string | null {
  if (typeof due_ms !== "number" || !Number.isFinite(due_ms) || !Number.isFinite(now_ms)) return null;
  const seconds = Math.ceil((due_ms - now_ms) / 1000);
  if (seconds <= 0) return null;
  if (seconds < 60) return `${seconds} s`;
  return `${Math.ceil(seconds / 60)} min`;
}

// Made once per language and kept: a collator is costly to build and lists sort often.
const collators = new Map<string, Intl.Collator>();

export function name_collator(language: string): Intl.Collator {
  let made = collators.get(language);
  if (!made) {
    made = new Intl.Collator(language, { numeric: true, sensitivity: "base" });
    collators.set(language, made);
  }
  return made;
}

// A sorted copy; the sort is stable, so names the collator finds equal keep their order.
export function collate_names(names: readonly string[], language: Language = "it"): string[] {
  const compare = name_collator(language).compare;
  return [...names].sort(compare);
}

export function sort_names(names: readonly string[]): string[] {
  return collate_names(names, current_language());
}
