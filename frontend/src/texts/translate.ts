// The page's copy of the text catalogues: the same two files the native side compiles in,
// imported by the build, so both sides show the same words. Lookup by dotted key in the current
// language, then English, then the key itself.
import en from "../../../ui_text/en.json";
import it from "../../../ui_text/it.json";

export type Language = "it" | "en";

const catalogues: Record<Language, unknown> = { it, en };

// The choice kept under the local storage key "language", else the web view's language.
export function current_language(): Language {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem("language");
  } catch {
    stored = null;
  }
  if (stored === "it" || stored === "en") return stored;
  const preferred = (navigator.language || "").toLowerCase();
  return preferred === "it" || preferred.startsWith("it-") ? "it" : "en";
}

function find(catalogue: unknown, key: string): string | undefined {
  let node: unknown = catalogue;
  for (const part of key.split(".")) {
    if (node === null || typeof node !== "object" || !Object.hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

export function translate(key: string, params: Record<string, string | number> = {}): string {
  let text = find(catalogues[current_language()], key) ?? find(catalogues.en, key) ?? key;
  for (const [name, value] of Object.entries(params)) {
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}
