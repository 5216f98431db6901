// A path as text that a line breaks after a separator ("/" or "\") where it must break, and
// inside a name only when that name alone is wider than the line (the style sheet's `path`).
import { Fragment } from "react";

export function PathText({ path }: { path: string }) {
  const parts = path.split(/(?<=[/\\])/);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </>
  );
}
