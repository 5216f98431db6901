// The catalogue texts as a browser test expects to see them: a dotted key looked up in one
// language's copy and its placeholders filled.
import en from "../../../ui_text/en.json";
import it_texts from "../../../ui_text/it.json";

export type Texts = typeof it_texts;

export const CATALOGUES: Record<"it" | "en", Texts> = { it: it_texts, en: en as unknown as Texts };

export const fill = (text: string, params: Record<string, string | number> = {}) =>
  text.replace(/\{(\w+)\}/g, (_, name: string) => String(params[name] ?? ""));

export const lookup = (texts: Texts, key: string): string => {
  let node: unknown = texts;
  for (const part of key.split(".")) node = (node as Record<string, unknown>)[part];
  if (typeof node !== "string") throw new Error(`no text for ${key}`);
  return node;
};
