// The page's copy of the text catalogues: the same two files the native side compiles in,
// imported by the build, so both sides show the same words. The page's lookup is its own and
// differs from the native one on purpose: placeholders are filled in one pass, and one without a
// value becomes empty rather than staying in the text.
import en from "../../../ui_text/en.json";
import it from "../../../ui_text/it.json";

export type Language = "it" | "en";
export type LanguageChoice = Language | "system";

// Parameters fill the placeholders of the same name; whole JSON payloads are passed as they came.
export type Params = Readonly<Record<string, unknown>>;

const catalogues: Record<Language, unknown> = { it, en };

const STORAGE_KEY = "language";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The web view's language, which the window sets from the same list of preferred languages the
// native side reads.
export function system_language(): Language {
  const preferred = typeof navigator === "undefined" ? "" : String(navigator.language ?? "");
  return preferred.toLowerCase().startsWith("it") ? "it" : "en";
}

// A storage that refuses to be read counts as no choice at all.
export function stored_language(): LanguageChoice {
  let stored: string | null = null;
  try {
    stored = storage()?.getItem(STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  return stored === "it" || stored === "en" ? stored : "system";
}

export function store_language(choice: string): void {
  try {
    const store = storage();
    if (choice === "system") store?.removeItem(STORAGE_KEY);
    else store?.setItem(STORAGE_KEY, String(choice));
  } catch {
    // A web view without writable storage keeps following the system.
  }
}

// Read at every call, so a change of the stored choice shows at the next rendering.
export function current_language(): Language {
  const stored = stored_language();
  return stored === "system" ? system_language() : stored;
}

export function keychain_word(language: string): string {
  return language === "it" ? "portachiavi" : "keychain";
}

export function catalogue_lookup(language: Language, key: string): string | undefined {
  let node: unknown = catalogues[language];
  for (const part of key.split(".")) {
    if (node === null || typeof node !== "object" || !Object.hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

const PLACEHOLDER = /\{(\w+)\}/g;

export function translate(key: string, params: Params = {}, language: Language = current_language()): string {
  const template = catalogue_lookup(language, key) ?? catalogue_lookup("en", key) ?? key;
  return template.replace(PLACEHOLDER, (_, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    if (value !== undefined && value !== null) return String(value);
    // The requested language picks the word, also for a text that came from the English copy.
    return name === "keychain" ? keychain_word(language) : "";
  });
}

// A text that counts: the catalogue's "_one" form of the key for exactly one, the plural form
// with the count otherwise.
export function translate_count(key: string, count: number, params: Params = {}, language: Language = current_language()): string {
  return count === 1 ? translate(`${key}_one`, params, language) : translate(key, { ...params, count }, language);
}
