import type { AccountRow } from "../texts/account";

// The full text is always the tooltip, so a value cut short on one line can still be read.
export function AccountValueCell({ row, wrap = false }: { row: AccountRow; wrap?: boolean }) {
  if (row.lines) {
    return (
      <dd title={row.title}>
        {row.lines.map((line, index) => (
          <div key={index}>{line}</div>
        ))}
      </dd>
    );
  }
  return (
    <dd className={wrap ? "wrap" : "ellipsis"} title={row.title}>
      {row.value}
    </dd>
  );
}
