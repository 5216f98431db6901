// The trash view's rules on the archive's answers: pages, restore outcomes, what leaves the list,
// and the lines under an item's name in both languages.
import { describe, expect, it } from "vitest";
import type { TrashItemView, TrashRestoreResult } from "../bridge/views";
import { format_bytes, format_date_time } from "../texts/format";
import { translate, type Language } from "../texts/translate";
import {
  all_selected,
  any_restored,
  deletion_line,
  folder_line,
  merge_items,
  page_has_more,
  page_items,
  restore_outcomes,
  settled_ids,
  type TrashItem,
} from "./trash";

const item = (id: string, patch: Partial<TrashItemView> = {}): TrashItem => ({ id, name: `${id}.txt`, ...patch });

describe("pages", () => {
  it("appends only the items not already listed, keeping the listed order", () => {
    const listed = [item("a"), item("b")];
    const merged = merge_items(listed, [item("b", { name: "changed" }), item("c"), item("c"), item("a")]);
    expect(merged.map((entry) => [entry.id, entry.name])).toEqual([
      ["a", "a.txt"],
      ["b", "b.txt"],
      ["c", "c.txt"],
    ]);
    expect(listed.map((entry) => entry.id)).toEqual(["a", "b"]);
  });

  it("lists only items that carry an id", () => {
    expect(page_items({ items: [item("a"), { name: "x" } as TrashItemView, null as unknown as TrashItemView] })).toEqual([item("a")]);
    expect(page_items(null)).toEqual([]);
    expect(page_items({ items: "x" as unknown as TrashItemView[] })).toEqual([]);
  });

  it.each([
    [{ has_more: true, next_cursor: "c2" }, true],
    [{ has_more: true, next_cursor: null }, false],
    [{ has_more: true }, false],
    [{ has_more: false, next_cursor: "c2" }, false],
    [null, false],
  ])("%j offers a further page: %s", (page, more) => {
    expect(page_has_more(page)).toBe(more);
  });
});

describe("restoring", () => {
  const listed = [item("r1", { name: "Contratti" }), item("g1", { name: "gone.txt" }), item("c1", { name: "bozza.docx" })];

  it("sums the restored items, drops the ones that left silently and marks the failure", () => {
    const results: TrashRestoreResult[] = [
      { id: "r1", status: "restored", error: null, restored_items: 12 },
      { id: "g1", status: "error", error: "not_in_trash" },
      { id: "c1", status: "error", error: "conflict" },
    ];
    expect(restore_outcomes(results, listed)).toEqual([
      { kind: "ok", key: "trash.result.restored", params: { count: 12 } },
      { kind: "error", key: "trash.result.failed", params: { name: "bozza.docx" } },
    ]);
    expect([...settled_ids(results)]).toEqual(["r1", "g1"]);
    expect(any_restored(results)).toBe(true);
  });

  it.each([
    ["0 items", 0, 1],
    ["no count", undefined, 1],
    ["a count that is not a number", "5" as unknown as number, 1],
    ["3 items", 3, 3],
  ])("counts a restored folder with %s as %d", (_, restored_items, count) => {
    const results: TrashRestoreResult[] = [{ id: "r1", status: "restored", restored_items }];
    const key = count === 1 ? "trash.result.restored_one" : "trash.result.restored";
    expect(restore_outcomes(results, listed)[0]).toEqual({ kind: "ok", key, params: { count } });
  });

  // [result, its notice (null for none)]; the name comes from the list, else from the entry.
  const notices: [TrashRestoreResult, [string, string, Record<string, string>] | null][] = [
    [{ id: "r1", status: "restored", relocated: true }, ["info", "trash.result.relocated", { name: "Contratti" }]],
    [{ id: "r1", status: "restored", renamed: true, entry: { name: "Contratti (2)" } }, ["info", "trash.result.renamed", { name: "Contratti", new_name: "Contratti (2)" }]],
    [{ id: "r1", status: "restored", renamed: true, entry: null }, null],
    [{ id: "zz", status: "restored", relocated: true, entry: { name: "altrove.pdf" } }, ["info", "trash.result.relocated", { name: "altrove.pdf" }]],
    [{ id: "r1", status: "error", error: "folder_too_deep" }, ["error", "trash.result.folder_too_deep", { name: "Contratti" }]],
    [{ id: "r1", status: "error", error: "not_found" }, null],
    [{ id: "r1", status: "error", error: null }, ["error", "trash.result.failed", { name: "Contratti" }]],
    [{ id: "zz", status: "error", error: "workspace_role_forbidden" }, ["error", "trash.result.failed", { name: "" }]],
  ];
  it.each(notices)("gives %j its notice", (result, notice) => {
    const given = restore_outcomes([result], listed).filter((outcome) => outcome.kind !== "ok");
    expect(given).toEqual(notice === null ? [] : [{ kind: notice[0], key: notice[1], params: notice[2] }]);
  });

  it("reads nothing again when nothing was restored", () => {
    const results: TrashRestoreResult[] = [{ id: "c1", status: "error", error: "conflict" }];
    expect(any_restored(results)).toBe(false);
    expect(settled_ids(results).size).toBe(0);
    expect(restore_outcomes(results, listed).map((outcome) => outcome.key)).toEqual(["trash.result.failed"]);
  });
});

describe("selection", () => {
  it.each([
    [[], [], false],
    [["a", "b"], ["a", "b"], true],
    [["a", "b"], ["a"], false],
    [["a"], ["a", "x"], true],
  ])("with %j listed and %j selected, all are selected: %s", (ids, selected, all) => {
    expect(all_selected(ids.map((id) => item(id)), new Set(selected))).toBe(all);
  });
});

describe.each(["it", "en"] as Language[])("the item lines (%s)", (language) => {
  const t = (key: string, params = {}) => translate(key, params, language);
  const size = format_bytes(2048, language);

  it.each([
    [{ original_path: "Clienti/2026/offerta.pdf" }, "Clienti/2026"],
    [{ original_path: "offerta.pdf" }, null],
    [{ original_path: "/offerta.pdf" }, null],
    [{ original_path: "/Clienti/offerta.pdf" }, "/Clienti"],
    [{}, null],
  ])("writes the folder of %j", (patch, folder) => {
    const line = folder_line(item("a", { size: 2048, ...patch }), language);
    expect(line).toBe(`${t("trash.in_folder", { path: folder ?? t("trash.root") })} · ${size}`);
  });

  it("counts a folder's items when the archive gave them, else shows its size alone", () => {
    const folder = item("f", { kind: "folder", original_path: "A/B", size: 2048 });
    expect(folder_line({ ...folder, item_count: 7 }, language)).toBe(`${t("trash.in_folder", { path: "A" })} · ${t("trash.folder_items", { count: 7, size })}`);
    expect(folder_line({ ...folder, item_count: null }, language)).toBe(`${t("trash.in_folder", { path: "A" })} · ${size}`);
    expect(folder_line({ ...folder, kind: "file", item_count: 7 }, language)).toBe(`${t("trash.in_folder", { path: "A" })} · ${size}`);
  });

  const at = "2026-03-10T08:15:00Z";
  it.each([
    ["this_device", "trash.from.this_device"],
    ["web", "trash.from.web"],
    ["unknown", null],
    [undefined, null],
    ["satellite", null],
    ["constructor", null],
  ])("writes the deletion from %j", (deleted_from, from) => {
    const date = format_date_time(at, language)!;
    const line = deletion_line(item("a", { deleted_at: at, deleted_from }), language);
    expect(line).toBe(from === null ? t("trash.deleted_on", { date }) : t("trash.deleted", { date, from: t(from) }));
  });

  it.each([["ieri sera"], [""], [undefined]])("shows a date that does not read as one as it came: %j", (deleted_at) => {
    const line = deletion_line(item("a", { deleted_at, deleted_from: "web" }), language);
    expect(line).toBe(t("trash.deleted", { date: deleted_at ?? "", from: t("trash.from.web") }));
  });
});
