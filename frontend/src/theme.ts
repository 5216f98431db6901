// The theme is one attribute on the document's root element; the style sheet does the rest,
// following the system's preference while the attribute is absent.
export function apply_theme(choice: unknown): void {
  const root = document.documentElement;
  if (choice === "light" || choice === "dark") {
    root.setAttribute("data-theme", choice);
  } else {
    root.removeAttribute("data-theme");
  }
}
