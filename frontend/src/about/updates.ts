// What the about page reads from the update status.
import type { UpdateStatus } from "../bridge/views";
import { format_date_time } from "../texts/format";
import { current_language, type Language } from "../texts/translate";

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

// A version to install only when the check found one and named it; otherwise the page offers
// another check.
export function available_version(status: UpdateStatus | null | undefined): string | null {
  return status?.result === "available" ? text(status.version) : null;
}

// The notes of the page's language, else English, else Italian: a release written up only in
// Italian still says what it brings.
export function release_notes(status: UpdateStatus | null | undefined, language: Language = current_language()): string | null {
  const notes = status?.notes;
  if (notes === null || typeof notes !== "object") return null;
  for (const code of [language, "en", "it"]) {
    const found = Object.hasOwn(notes, code) ? text(notes[code]) : null;
    if (found !== null) return found;
  }
  return null;
}

// Nothing when no check has run (null or 0), nor for a time that cannot be written as a date.
export function last_check_time(last_check: unknown, language: Language = current_language()): string | null {
  if (typeof last_check !== "number" || last_check === 0) return null;
  return format_date_time(last_check, language);
}
