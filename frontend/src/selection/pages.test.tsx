// The selective-sync dialog, the protection pane and the two review pages under jsdom, in both
// languages, against the fake native: what each case shows and which commands go out, in order.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { use_fake_native_page } from "../../test/page_setup";
import type { MassChangeView, SelectionView } from "../bridge/views";
import { ProtectionPane } from "../protection/ProtectionPane";
import { MassChangeReview } from "../reviews/MassChangeReview";
import { UploadGuardReview } from "../reviews/UploadGuardReview";
import { format_bytes } from "../texts/format";
import { store_language, translate, type Language } from "../texts/translate";
import { SELECTION_POLL_MS, SelectionDialog } from "./SelectionDialog";

use_fake_native_page();

const fake = () => window.__fake_native!;
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const t = (key: string, params = {}) => translate(key, params);
const sent = (...names: string[]) => fake().calls.filter((c) => names.includes(c.command));
const box = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const LANGUAGES: Language[] = ["it", "en"];

const selection = (patch: Partial<SelectionView> = {}): SelectionView => ({
  first_choice: true,
  ready: true,
  folders: [
    { id: "a", parent: null, name: "Alpha", size: 100, files: 3, local_size: 100, online_only: false },
    { id: "b", parent: "a", name: "Beta", size: 60, files: 2, local_size: 60, online_only: false },
    { id: "c", parent: "b", name: "Gamma", size: 10, files: 1, local_size: 0, online_only: false },
    { id: "e", parent: null, name: "Empty", size: 0, files: 0, local_size: 0, online_only: false },
  ],
  total_size: 200,
  total_files: 9,
  total_local: 100,
  workspaces_available: true,
  spaces: [
    { id: "w1", name: "Soci", selected: true, size: 50, files: 4, freeing: false },
    { id: "w2", name: "Archivio", selected: false, size: null, files: null, freeing: true },
  ],
  free_disk: null,
  ...patch,
});

describe.each(LANGUAGES)("SelectionDialog (%s)", (language) => {
  beforeEach(() => store_language(language));

  it("loads, polls while open, takes the choice from the first ready answer only", async () => {
    vi.useFakeTimers();
    fake().answer("selection_view", { value: { ...selection(), ready: false } });
    const view = render(<SelectionDialog firstChoice onClose={vi.fn()} />);
    await act(async () => {});
    expect(screen.getByText(t("selection.loading"))).toBeTruthy();
    expect(screen.queryByRole("button", { name: t("common.cancel") })).toBeNull();
    fake().answer("selection_view", { value: selection({ folders: [{ id: "a", parent: null, name: "Alpha", size: 5, online_only: true }] }) });
    await act(async () => vi.advanceTimersByTime(SELECTION_POLL_MS));
    expect(box("Alpha").checked).toBe(false);
    // A later answer refreshes sizes but never the user's choice.
    fake().answer("selection_view", { value: selection({ folders: [{ id: "a", parent: null, name: "Alpha", size: 7, online_only: false }] }) });
    await act(async () => vi.advanceTimersByTime(SELECTION_POLL_MS));
    expect(box("Alpha").checked).toBe(false);
    expect(sent("selection_view")).toHaveLength(3);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(5 * SELECTION_POLL_MS));
    expect(sent("selection_view")).toHaveLength(3);
  });

  it("asks again only a poll interval after the last answer arrived", async () => {
    vi.useFakeTimers();
    fake().answer("selection_view", { value: selection() });
    fake().delay("selection_view", 4 * SELECTION_POLL_MS);
    const view = render(<SelectionDialog firstChoice onClose={vi.fn()} />);
    await act(async () => vi.advanceTimersByTime(4 * SELECTION_POLL_MS - 1));
    expect(sent("selection_view")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(box("Alpha").checked).toBe(true);
    // A refused question is asked again all the same, a whole interval after its refusal.
    fake().answer("selection_view", { reject: "busy" });
    fake().delay("selection_view", 0);
    await act(async () => vi.advanceTimersByTime(SELECTION_POLL_MS - 1));
    expect(sent("selection_view")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(sent("selection_view")).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(SELECTION_POLL_MS));
    expect(sent("selection_view")).toHaveLength(3);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(5 * SELECTION_POLL_MS));
    expect(sent("selection_view")).toHaveLength(3);
  });

  it("expands a chain, unticks the top and disables the inner folders", async () => {
    fake().answer("selection_view", { value: selection() });
    render(<SelectionDialog firstChoice onClose={vi.fn()} />);
    await settle();
    expect(screen.queryByRole("checkbox", { name: "Beta" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("selection.expand", { name: "Alpha" }) }));
    fireEvent.click(screen.getByRole("button", { name: t("selection.expand", { name: "Beta" }) }));
    fireEvent.click(box("Alpha"));
    expect([box("Alpha"), box("Beta"), box("Gamma")].map((b) => [b.checked, b.disabled])).toEqual([
      [false, false],
      [false, true],
      [false, true],
    ]);
    expect(screen.getByText(t("selection.needed", { size: format_bytes(150) }))).toBeTruthy();
    fireEvent.click(box("Alpha"));
    expect([box("Alpha"), box("Beta"), box("Gamma")].every((b) => b.checked && !b.disabled)).toBe(true);
  });

  it("first choice: OK applies at once, download all sends nothing online-only, Escape does nothing", async () => {
    fake().answer("selection_view", { value: selection() });
    const onClose = vi.fn();
    render(<SelectionDialog firstChoice onClose={onClose} />);
    await settle();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: t("selection.download_all") }));
    await settle();
    expect(sent("set_selection").map((c) => c.args)).toEqual([{ onlineOnly: [], workspaces: { w1: true, w2: true } }]);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(box("Alpha"));
    fireEvent.click(screen.getByRole("button", { name: t("selection.ok") }));
    await settle();
    expect(sent("set_selection")[1].args).toEqual({ onlineOnly: ["a"], workspaces: { w1: true, w2: false } });
  });

  it("later change: no difference closes without a call; Escape closes over the confirmation", async () => {
    fake().answer("selection_view", { value: selection({ first_choice: false }) });
    const onClose = vi.fn();
    render(<SelectionDialog onClose={onClose} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: t("selection.ok") }));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(box("Empty"));
    fireEvent.click(screen.getByRole("button", { name: t("selection.ok") }));
    const confirm = screen.getByRole("dialog", { name: t("selection.confirm_title") });
    expect([...confirm.querySelectorAll("p")].map((p) => p.textContent)).toEqual([t("selection.confirm_safe")]);
    expect(document.activeElement?.textContent).toBe(t("common.cancel"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(sent("set_selection")).toHaveLength(0);
  });

  it("later change: the confirmation names the sizes; a failed apply keeps the dialog and the choice", async () => {
    fake().answer("selection_view", { value: selection({ first_choice: false }) });
    fake().answer("set_selection", { reject: { kind: "internal" } });
    const onClose = vi.fn();
    render(<SelectionDialog onClose={onClose} />);
    await settle();
    fireEvent.click(box("Alpha"));
    fireEvent.click(box("Soci"));
    fireEvent.click(screen.getByRole("button", { name: t("selection.ok") }));
    const texts = [...screen.getByRole("dialog", { name: t("selection.confirm_title") }).querySelectorAll("p")].map((p) => p.textContent);
    expect(texts).toEqual([
      t("selection.confirm_free", { size: format_bytes(100) }),
      t("selection.confirm_spaces"),
      t("selection.confirm_kept"),
      t("selection.confirm_safe"),
    ]);
    fireEvent.click(screen.getByRole("button", { name: t("selection.apply") }));
    await settle();
    expect(sent("set_selection").map((c) => c.args)).toEqual([{ onlineOnly: ["a"], workspaces: { w1: false, w2: false } }]);
    expect(onClose).not.toHaveBeenCalled();
    expect(box("Alpha").checked).toBe(false);
    expect(screen.getByRole("button", { name: t("selection.ok") }).hasAttribute("disabled")).toBe(false);
  });

  it("shows the needed space, the free disk and the warning", async () => {
    fake().answer("selection_view", { value: selection({ free_disk: 100, total_local: 100, spaces: [{ id: "w3", name: "X", selected: true, size: null }] }) });
    const { container } = render(<SelectionDialog firstChoice onClose={vi.fn()} />);
    await settle();
    const line = container.querySelector(".selection-needed")!.textContent;
    expect(line).toContain(t("selection.needed_unknown"));
    expect(line).toContain(t("selection.free_disk", { size: format_bytes(100) }));
    expect(screen.queryByText(t("selection.not_enough"))).toBeNull();
    fireEvent.click(box("X"));
    expect(screen.getByText(t("selection.online_only"), { selector: ".tag" })).toBeTruthy();
  });
});

describe.each(LANGUAGES)("ProtectionPane (%s)", (language) => {
  beforeEach(() => store_language(language));
  const stored = { delete_threshold: 10, confirm_deletes: false, exclusions: ["*.bak"], default_exclusions: ["*.tmp"], threshold_min: 5, threshold_max: 500 };

  it("draws nothing until the setting is read, and nothing when reading fails", async () => {
    fake().answer("get_protection", { reject: { kind: "internal" } });
    const { container } = render(<ProtectionPane kind="personal" />);
    await settle();
    expect(container.innerHTML).toBe("");
  });

  it.each([
    ["7.5", 8],
    ["0", 5],
    ["9999", 500],
    ["abc", null],
    ["  ", null],
  ] as const)("threshold %j", async (text, expected) => {
    fake().answer("get_protection", { value: stored });
    fake().answer("set_protection", { value: { ...stored, delete_threshold: expected ?? 10 } });
    render(<ProtectionPane kind="personal" />);
    await settle();
    const field = screen.getByRole("spinbutton", { name: t("protection.threshold_label") }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: text } });
    fireEvent.blur(field);
    await settle();
    const calls = sent("set_protection").map((c) => c.args);
    expect(calls).toEqual(expected === null ? [] : [{ deleteThreshold: expected, confirmDeletes: false, exclusions: ["*.bak"] }]);
    expect(field.value).toBe(String(expected ?? 10));
  });

  it("a business account sees the question ticked and fixed", async () => {
    fake().answer("get_protection", { value: stored });
    render(<ProtectionPane kind="business" />);
    await settle();
    const check = box(t("protection.confirm_before"));
    expect([check.checked, check.disabled]).toEqual([true, true]);
    expect(screen.getByText(t("protection.always_on"))).toBeTruthy();
  });

  it("a refused rule keeps its text and shows the error; an accepted one empties the field", async () => {
    fake().answer("get_protection", { value: stored });
    render(<ProtectionPane kind="personal" />);
    await settle();
    const field = screen.getByRole("textbox", { name: t("protection.rule_placeholder") }) as HTMLInputElement;
    const add = screen.getByRole("button", { name: t("protection.add_rule") });
    fireEvent.change(field, { target: { value: " *.BAK " } });
    fake().answer("set_protection", { value: stored });
    fireEvent.click(add);
    await settle();
    expect(sent("set_protection").map((c) => c.args.exclusions)).toEqual([["*.bak", "*.BAK"]]);
    expect(screen.getByText(t("protection.rule_invalid"))).toBeTruthy();
    expect(field.value).toBe(" *.BAK ");
    fireEvent.change(field, { target: { value: "*.tmp" } });
    expect(screen.queryByText(t("protection.rule_invalid"))).toBeNull();
    fake().answer("set_protection", { value: { ...stored, exclusions: ["*.bak", "*.tmp"] } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(field.value).toBe("");
    expect(screen.getAllByRole("button", { name: t("protection.remove_rule") })).toHaveLength(2);
  });

  it("removing a rule sends the others; a failed save keeps what is shown", async () => {
    fake().answer("get_protection", { value: { ...stored, exclusions: ["a", "b", "c"] } });
    fake().answer("set_protection", { reject: { kind: "internal" } });
    render(<ProtectionPane kind="personal" />);
    await settle();
    fireEvent.click(screen.getAllByRole("button", { name: t("protection.remove_rule") })[1]);
    await settle();
    expect(sent("set_protection").map((c) => c.args.exclusions)).toEqual([["a", "c"]]);
    expect(screen.getAllByRole("button", { name: t("protection.remove_rule") })).toHaveLength(3);
  });
});

const deletion = (id: string, patch: Partial<MassChangeView> = {}): MassChangeView => ({
  id,
  kind: "delete",
  direction: "upload",
  paths: ["b.txt", "a.txt", "cartella/"],
  perimeter: "personal",
  space: null,
  shared_folders: [],
  whole_folder: false,
  ...patch,
});

describe.each(LANGUAGES)("MassChangeReview (%s)", (language) => {
  beforeEach(() => store_language(language));

  it("steps through the changes and reports once after the last", async () => {
    const onResolved = vi.fn();
    render(<MassChangeReview changes={[deletion("1"), deletion("2"), deletion("3", { kind: "modify", direction: "download" })]} accountKind="business" onBack={vi.fn()} onResolved={onResolved} />);
    expect(screen.getByText(t("mass_change.position", { n: 1, total: 3 }))).toBeTruthy();
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(document.activeElement?.textContent).toBe(t("mass_delete.restore"));
    fireEvent.click(screen.getByRole("button", { name: t("mass_delete.restore") }));
    await settle();
    expect(screen.getByText(t("mass_change.position", { n: 2, total: 3 }))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: t("mass_delete.delete_everywhere") }));
    await settle();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(t("mass_change.title.modify"));
    const confirm = screen.getByRole("button", { name: t("event.mass_change_pending.confirm") });
    expect(confirm.className).toBe("primary");
    fireEvent.click(confirm);
    await settle();
    expect(sent("send_command").map((c) => c.args.command)).toEqual([
      { command: "resolve_mass_change", id: "1", accept: false },
      { command: "resolve_mass_change", id: "2", accept: true },
      { command: "resolve_mass_change", id: "3", accept: true },
    ]);
    expect(onResolved).toHaveBeenCalledTimes(1);
  });

  it("a single change shows no position; a download deletion lists every path", () => {
    render(<MassChangeReview changes={[deletion("1", { direction: "download" })]} accountKind="personal" onBack={vi.fn()} onResolved={vi.fn()} />);
    expect(screen.queryByText(t("mass_change.position", { n: 1, total: 1 }))).toBeNull();
    expect(screen.getByRole("button", { name: t("event.mass_change_pending.confirm") }).className).toBe("danger solid");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["a.txt", "b.txt", "cartella/"]);
  });

  it("stopping the question writes the setting back before the decision goes", async () => {
    fake().answer("get_protection", { value: { delete_threshold: 40, confirm_deletes: true, exclusions: ["*.bak"], default_exclusions: [] } });
    const onResolved = vi.fn();
    render(<MassChangeReview changes={[deletion("9")]} accountKind="personal" onBack={vi.fn()} onResolved={onResolved} />);
    fireEvent.click(screen.getByRole("checkbox", { name: t("mass_delete.dont_ask") }));
    fireEvent.click(screen.getByRole("button", { name: t("mass_delete.delete_everywhere") }));
    await settle();
    expect(sent("get_protection", "set_protection", "send_command").map((c) => [c.command, c.args])).toEqual([
      ["get_protection", {}],
      ["set_protection", { deleteThreshold: 40, confirmDeletes: false, exclusions: ["*.bak"] }],
      ["send_command", { command: { command: "resolve_mass_change", id: "9", accept: true } }],
    ]);
    expect(onResolved).toHaveBeenCalledTimes(1);
  });

  it("a failure anywhere stays enabled on the same change", async () => {
    fake().answer("set_protection", { reject: { kind: "internal" } });
    const onResolved = vi.fn();
    render(<MassChangeReview changes={[deletion("1"), deletion("2")]} accountKind="personal" onBack={vi.fn()} onResolved={onResolved} />);
    fireEvent.click(screen.getByRole("checkbox", { name: t("mass_delete.dont_ask") }));
    fireEvent.click(screen.getByRole("button", { name: t("mass_delete.restore") }));
    await settle();
    expect(sent("send_command")).toHaveLength(0);
    fireEvent.click(screen.getByRole("checkbox", { name: t("mass_delete.dont_ask") }));
    fake().answer("send_command", { reject: { kind: "internal" } });
    fireEvent.click(screen.getByRole("button", { name: t("mass_delete.restore") }));
    await settle();
    expect(sent("send_command")).toHaveLength(1);
    expect(screen.getByText(t("mass_change.position", { n: 1, total: 2 }))).toBeTruthy();
    expect(screen.getByRole("button", { name: t("mass_delete.restore") }).hasAttribute("disabled")).toBe(false);
    expect(onResolved).not.toHaveBeenCalled();
  });

  it("a shared folder is named, and the box to stop asking is not offered", () => {
    render(<MassChangeReview changes={[deletion("1", { shared_folders: ["Clienti/Soci/"] })]} accountKind="personal" onBack={vi.fn()} onResolved={vi.fn()} />);
    expect(screen.getByText(t("mass_delete.shared_one", { name: "Soci" }))).toBeTruthy();
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(screen.getByText(t("mass_delete.question", { count: 2 }))).toBeTruthy();
  });
});

describe.each(LANGUAGES)("UploadGuardReview (%s)", (language) => {
  beforeEach(() => store_language(language));

  it.each([[null], [{ reject: { kind: "internal" } }]])("resume closes the page whatever the answer (%j)", async (answer) => {
    if (answer) fake().answer("send_command", answer);
    const onClose = vi.fn();
    render(<UploadGuardReview guard={{ modified: 3, paths: ["a"] }} capabilities={{ kind: "personal" }} onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: t("upload_guard.resume") }));
    await settle();
    expect(sent("send_command").map((c) => c.args.command)).toEqual([{ command: "resolve_upload_guard", resume: true }]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeping the pause sends nothing; the restore button opens the restore page", async () => {
    const onClose = vi.fn();
    render(<UploadGuardReview guard={{ restore_point_known: false, reported: true, paths: [] }} capabilities={{ kind: "business", restore_point: true }} onClose={onClose} />);
    expect(screen.getByText(t("upload_guard.restore_hint"))).toBeTruthy();
    expect(screen.getByText(t("upload_guard.reported"))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: t("upload_guard.open_site") }));
    fireEvent.click(screen.getByRole("button", { name: t("upload_guard.keep_paused") }));
    await settle();
    expect(fake().calls.map((c) => c.command)).toEqual(["open_restore_point"]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
