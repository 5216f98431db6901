// What the three space cards of the sync tab share: reading a list that may be missing, the
// state a box shows, and a path on a line of its own.

export function list_of<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value.filter((item): item is T => item !== null && typeof item === "object") : [];
}

// The user's choice on this page wins over what the status says, until the page ends.
export function chosen(choices: ReadonlyMap<string, boolean>, id: string, selected: unknown): boolean {
  return choices.get(id) ?? selected === true;
}

export function OwnLine({ text }: { text: string }) {
  return (
    <>
      <br />
      <span className="small muted path">{text}</span>
    </>
  );
}
