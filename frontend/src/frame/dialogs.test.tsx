import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { use_fake_native_page } from "../../test/page_setup";
import { store_language, translate, type Language } from "../texts/translate";
import { ConfirmDialog } from "./ConfirmDialog";
import { DiagnosticsDialog } from "./DiagnosticsDialog";
import { LogoutDialog } from "./LogoutDialog";
import { TextDialog } from "./TextDialog";

use_fake_native_page();

const calls = () => window.__fake_native!.calls.map((call) => call.command);
const escape = () => fireEvent.keyDown(window, { key: "Escape" });
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("ConfirmDialog", () => {
  it.each(["it", "en"] as Language[])("is a modal dialog whose Escape cancels (%s)", (language) => {
    store_language(language);
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const { unmount } = render(<ConfirmDialog title="T" text="Testo" confirm="Sì" onConfirm={onConfirm} onCancel={onCancel} />);
    const dialog = screen.getByRole("dialog", { name: "T" });
    expect(dialog.className).toBe("overlay");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    const [cancel, confirm] = screen.getAllByRole("button");
    expect(cancel.textContent).toBe(translate("common.cancel", {}, language));
    expect(confirm.className).toBe("primary");
    // Not focused unless dangerous.
    expect(document.activeElement).not.toBe(cancel);
    fireEvent.click(dialog);
    expect(onCancel).not.toHaveBeenCalled();
    escape();
    expect(onCancel).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: "Enter" });
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    // Gone, it no longer listens.
    unmount();
    escape();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("focuses the cancel button of a dangerous confirmation", () => {
    render(<ConfirmDialog title="T" text="X" confirm="Elimina" cancel="No" danger onConfirm={() => {}} onCancel={() => {}} />);
    const cancel = screen.getByRole("button", { name: "No" });
    expect(document.activeElement).toBe(cancel);
    expect(screen.getByRole("button", { name: "Elimina" }).className).toBe("danger solid");
  });

  it("listens with the onCancel it has now", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<ConfirmDialog title="T" text="X" confirm="OK" onConfirm={() => {}} onCancel={first} />);
    rerender(<ConfirmDialog title="T" text="X" confirm="OK" onConfirm={() => {}} onCancel={second} />);
    escape();
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });
});

describe("LogoutDialog", () => {
  it.each(["it", "en"] as Language[])("signs out once however quickly confirm is pressed twice (%s)", async (language) => {
    store_language(language);
    window.__fake_native!.delay("logout", 30);
    const onLoggedOut = vi.fn();
    render(<LogoutDialog onCancel={() => {}} onLoggedOut={onLoggedOut} />);
    screen.getByRole("dialog", { name: translate("settings.logout_title", {}, language) });
    const confirm = screen.getByRole("button", { name: translate("settings.logout_confirm", {}, language) });
    expect(confirm.className).toBe("danger solid");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: translate("common.cancel", {}, language) }));
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    expect(onLoggedOut).not.toHaveBeenCalled();
    await act(() => new Promise((resolve) => setTimeout(resolve, 60)));
    fireEvent.click(confirm);
    await settle();
    expect(calls()).toEqual(["logout"]);
    expect(onLoggedOut).toHaveBeenCalledTimes(1);
  });

  it("ends in onLoggedOut after a failed sign-out too, and cancels on Escape", async () => {
    window.__fake_native!.answer("logout", { reject: { kind: "internal" } });
    const onLoggedOut = vi.fn();
    const onCancel = vi.fn();
    render(<LogoutDialog onCancel={onCancel} onLoggedOut={onLoggedOut} />);
    escape();
    expect(onCancel).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getAllByRole("button")[1]);
    await settle();
    expect(onLoggedOut).toHaveBeenCalledTimes(1);
  });
});

describe("TextDialog", () => {
  it("shows the text as preformatted, ignores Escape and closes on its button", () => {
    const onClose = vi.fn();
    const { container } = render(<TextDialog title="Titolo" intro="Intro" text={"riga 1\n<b>riga 2</b>"} onClose={onClose} />);
    expect(container.querySelector(".dialog.wide")).not.toBeNull();
    expect(container.querySelector("pre.pre")!.textContent).toBe("riga 1\n<b>riga 2</b>");
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("p.small.muted")!.textContent).toBe("Intro");
    escape();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: translate("common.close") }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the error instead of the text", () => {
    const { container } = render(<TextDialog title="T" text="nascosto" error="Errore" onClose={() => {}} />);
    expect(container.querySelector("pre")).toBeNull();
    expect(container.querySelector("p.error-text")!.textContent).toBe("Errore");
  });
});

describe("DiagnosticsDialog", () => {
  const save = (language: Language) => screen.getByRole("button", { name: translate("about.diagnostics_save", {}, language) });

  it.each(["it", "en"] as Language[])("shows the report, saves it and says so (%s)", async (language) => {
    store_language(language);
    window.__fake_native!.answer("diagnostics", { value: "Velucarta 1.7.3\n\nSistema: Debian" });
    window.__fake_native!.delay("diagnostics", 20);
    window.__fake_native!.answer("save_diagnostics", { value: true });
    const { container } = render(<DiagnosticsDialog onClose={() => {}} />);
    screen.getByRole("dialog", { name: translate("about.diagnostics_title", {}, language) });
    expect((save(language) as HTMLButtonElement).disabled).toBe(true);
    expect(container.querySelector("pre")!.textContent).toBe("");
    await act(() => new Promise((resolve) => setTimeout(resolve, 40)));
    expect(container.querySelector("pre")!.textContent).toBe("Velucarta 1.7.3\n\nSistema: Debian");
    expect(screen.queryByText(translate("settings.saved", {}, language))).toBeNull();
    fireEvent.click(save(language));
    await settle();
    expect(screen.getByText(translate("settings.saved", {}, language)).className).toBe("ok-text");
    expect(calls()).toEqual(["diagnostics", "save_diagnostics"]);
  });

  it("offers saving an empty report when it cannot be read, and clears the flag on a failed save", async () => {
    store_language("it");
    window.__fake_native!.answer("diagnostics", { reject: "errore" });
    window.__fake_native!.answer("save_diagnostics", { value: true });
    const { container } = render(<DiagnosticsDialog onClose={() => {}} />);
    await settle();
    expect(container.querySelector("pre")!.textContent).toBe("");
    expect((save("it") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(save("it"));
    await settle();
    expect(screen.queryByText(translate("settings.saved"))).not.toBeNull();
    window.__fake_native!.answer("save_diagnostics", { reject: "disco pieno" });
    fireEvent.click(save("it"));
    await settle();
    expect(screen.queryByText(translate("settings.saved"))).toBeNull();
  });
});
