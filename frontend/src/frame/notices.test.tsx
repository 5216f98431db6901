import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { use_fake_native_page } from "../../test/page_setup";
import type { ServiceErrorView } from "../bridge/views";
import { store_language, translate, type Language } from "../texts/translate";
import { ErrorNotice } from "./ErrorNotice";
import { KeychainNotice } from "./KeychainNotice";
import { PleskBackupPrompt } from "./PleskBackupPrompt";
import { ShareReviewNotice } from "./ShareReviewNotice";
import { share_review_due } from "./status";

use_fake_native_page();

const fake = () => window.__fake_native!;
const calls = () => fake().calls;
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const LANGUAGES: Language[] = ["it", "en"];

describe("ErrorNotice", () => {
  const cases: [ServiceErrorView, (l: Language) => string, string | null, boolean][] = [
    // [error, main text, detail element, diagnostics button]
    [{ kind: "server", code: "unknown", message: "Quota <b>superata</b>", http_status: 503, raw_code: "G7" }, () => "Quota <b>superata</b>", "(HTTP 503 · G7)", false],
    [{ kind: "server", code: "unknown", http_status: 503, raw_code: "G7" }, (l) => translate("server_error.unknown_detail", { detail: "HTTP 503 · G7" }, l), null, true],
    [{ kind: "server", code: "unknown", raw_code: "G7" }, (l) => translate("server_error.unknown_detail", { detail: "G7" }, l), null, true],
    [{ kind: "server", code: "unknown" }, (l) => translate("server_error.unknown", {}, l), null, true],
    [{ kind: "server", code: "rate_limited", message: "x" }, (l) => translate("server_error.rate_limited", {}, l), null, false],
    [{ kind: "network" }, (l) => translate("service_error.network", {}, l), null, false],
  ];

  it.each(LANGUAGES)("shows each error's text, detail and diagnostics button (%s)", (language) => {
    store_language(language);
    for (const [error, text, detail, diagnostics] of cases) {
      const { container, unmount } = render(
        <ErrorNotice error={error}>
          <button type="button">extra</button>
        </ErrorNotice>,
      );
      const alert = screen.getByRole("alert");
      expect(alert.className).toBe("notice error");
      const sentence = alert.querySelector(":scope > span")!;
      expect(sentence.firstChild!.textContent, JSON.stringify(error)).toBe(text(language));
      expect(container.querySelector(".error-code")?.textContent ?? null).toBe(detail);
      // The archive's words stay text.
      expect(container.querySelector("b")).toBeNull();
      const button = screen.queryByRole("button", { name: translate("about.diagnostics", {}, language) });
      expect(button !== null, JSON.stringify(error)).toBe(diagnostics);
      expect(screen.getByRole("button", { name: "extra" })).toBeTruthy();
      unmount();
    }
  });

  it("opens the diagnostics report from its button", async () => {
    render(<ErrorNotice error={{ kind: "server", code: "unknown" }} />);
    fireEvent.click(screen.getByRole("button", { name: translate("about.diagnostics") }));
    await settle();
    expect(screen.getByRole("dialog", { name: translate("about.diagnostics_title") })).toBeTruthy();
    expect(calls().map((c) => c.command)).toEqual(["diagnostics"]);
    fireEvent.click(screen.getByRole("button", { name: translate("common.close") }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("PleskBackupPrompt", () => {
  it.each(LANGUAGES)("asks, and keeps its buttons disabled after an answer (%s)", async (language) => {
    store_language(language);
    const { container } = render(<PleskBackupPrompt compact />);
    expect(container.firstElementChild!.className).toBe("notice info stack small");
    expect(screen.getByRole("status").textContent).toContain(translate("status.plesk_backup_choice", {}, language));
    const keep = screen.getByRole("button", { name: translate("status.plesk_backup_keep", {}, language) }) as HTMLButtonElement;
    const stop = screen.getByRole("button", { name: translate("status.plesk_backup_stop", {}, language) }) as HTMLButtonElement;
    expect(keep.className).toBe("primary");
    fireEvent.click(stop);
    fireEvent.click(keep);
    expect([keep.disabled, stop.disabled]).toEqual([true, true]);
    await settle();
    expect([keep.disabled, stop.disabled]).toEqual([true, true]);
    expect(calls()).toEqual([{ command: "plesk_backup_choice", args: { keep: false } }]);
  });

  it("enables its buttons again when the answer fails", async () => {
    fake().answer("plesk_backup_choice", { reject: { kind: "internal" } });
    render(<PleskBackupPrompt />);
    const [keep] = screen.getAllByRole("button") as HTMLButtonElement[];
    fireEvent.click(keep);
    expect(keep.disabled).toBe(true);
    await settle();
    expect(keep.disabled).toBe(false);
    expect(calls()).toEqual([{ command: "plesk_backup_choice", args: { keep: true } }]);
  });
});

describe("the share-link review", () => {
  const DAY = 86_400_000;
  const now = 1_800_000_000_000;

  it.each([
    [0, null, false],
    [undefined, null, false],
    [null, null, false],
    [-1, null, false],
    [2, null, true],
    [2, undefined, true],
    [2, now - (DAY - 1), false],
    [2, now - DAY, true],
    [1, now - 3 * DAY, true],
    [1, now, false],
  ])("%j old links dismissed at %j: due %s", (old, dismissed, due) => {
    expect(share_review_due(old, dismissed, now)).toBe(due);
  });

  it.each(LANGUAGES)("names one link or the count, opens the review and closes (%s)", (language) => {
    store_language(language);
    const onClose = vi.fn();
    const { rerender } = render(<ShareReviewNotice oldLinks={1} onClose={onClose} />);
    const notice = screen.getByRole("status");
    expect(notice.className).toBe("notice info share-review");
    expect(notice.textContent).toBe(translate("share_review.notice_one", {}, language));
    rerender(<ShareReviewNotice oldLinks={4} link={{ kind: "shared_by_me", url: "https://x.example" }} onClose={onClose} />);
    expect(screen.getByRole("status").textContent).toContain(translate("share_review.notice", { count: 4 }, language));
    fireEvent.click(screen.getByRole("button", { name: translate("share_review.open", {}, language) }));
    expect(calls()).toEqual([{ command: "open_web_link", args: { kind: "shared_by_me" } }]);
    const close = screen.getByRole("button", { name: translate("common.close", {}, language) });
    expect(close.getAttribute("title")).toBe(translate("common.close", {}, language));
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("KeychainNotice", () => {
  const status = (saved: boolean) => fake().answer("keychain_status", { value: { state: "ok", saved } });

  it.each(LANGUAGES)("shows its three forms (%s)", async (language) => {
    store_language(language);
    const t = (key: string) => translate(key, {}, language);
    // On the status page with a saved sign-in: nothing.
    status(true);
    const first = render(<KeychainNotice where="app" />);
    await settle();
    expect(first.container.innerHTML).toBe("");
    first.unmount();
    // In the sign-in places a sign-in kept only in memory shows nothing either.
    status(false);
    const login = render(<KeychainNotice where="login" />);
    await settle();
    expect(login.container.innerHTML).toBe("");
    login.unmount();
    // On the status page, kept only in memory: the warning and retry.
    const app = render(<KeychainNotice where="app" />);
    await settle();
    expect(screen.getByRole("status").className).toBe("notice info keychain-notice");
    expect(screen.getByText(t("keychain.not_saved"))).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([t("common.retry")]);
    app.unmount();
    // A stored sign-in that cannot be read: unlock and retry.
    status(true);
    render(<KeychainNotice where="login" unreadable />);
    await settle();
    expect(screen.getByText(t("keychain.unreadable"))).toBeTruthy();
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => [b.textContent, b.className])).toEqual([
      [t("keychain.unlock"), "primary"],
      [t("common.retry"), ""],
    ]);
  });

  it.each(LANGUAGES)("tells the sign-in form when no keyring would keep the sign-in (%s)", async (language) => {
    store_language(language);
    const t = (key: string) => translate(key, {}, language);
    fake().answer("keychain_status", { value: { state: "no_service", saved: true } });
    const login = render(<KeychainNotice where="login" />);
    await settle();
    expect(screen.getByText(t("keychain.no_service"))).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([t("common.retry")]);
    login.unmount();
    fake().answer("keychain_status", { value: { state: "locked", saved: true } });
    render(<KeychainNotice where="login" />);
    await settle();
    expect(screen.getByText(t("keychain.locked"))).toBeTruthy();
  });

  it("shows nothing before its first answer, then reads every 10 s and keeps the last answer", async () => {
    vi.useFakeTimers();
    status(false);
    fake().delay("keychain_status", 100);
    const { container, unmount } = render(<KeychainNotice where="app" />);
    expect(container.innerHTML).toBe("");
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(container.innerHTML).not.toBe("");
    const reads = () => calls().filter((c) => c.command === "keychain_status").length;
    expect(reads()).toBe(1);
    fake().answer("keychain_status", { reject: "errore" });
    // The reads run every 10 s from the placing.
    await act(() => vi.advanceTimersByTimeAsync(9_899));
    expect(reads()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(reads()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(100));
    // The failed read kept the notice.
    expect(container.innerHTML).not.toBe("");
    status(true);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(reads()).toBe(3);
    expect(container.innerHTML).toBe("");
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(reads()).toBe(3);
  });

  it.each([
    ["unlock", { value: "failed" }, true],
    ["unlock", { reject: "errore" }, true],
    ["retry", { value: "done" }, false],
    ["retry", { reject: { kind: "internal" } }, true],
  ] as const)("%s answered %j shows the failure: %s, and reads the state again", async (action, answer, failed) => {
    store_language("en");
    status(true);
    fake().answer("keychain_fix", answer);
    fake().delay("keychain_fix", 30);
    render(<KeychainNotice where="app" unreadable />);
    await settle();
    const button = screen.getByRole("button", { name: translate(action === "unlock" ? "keychain.unlock" : "common.retry", {}, "en") });
    fireEvent.click(button);
    expect(screen.getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.queryByText(translate("keychain.waiting", {}, "en")) !== null).toBe(action === "unlock");
    await act(() => new Promise((resolve) => setTimeout(resolve, 60)));
    expect(screen.queryByText(translate("keychain.outcome.failed", {}, "en")) !== null).toBe(failed);
    expect(screen.queryByText(translate("keychain.waiting", {}, "en"))).toBeNull();
    expect(screen.getAllByRole("button").some((b) => (b as HTMLButtonElement).disabled)).toBe(false);
    expect(calls().map((c) => c.command)).toEqual(["keychain_status", "keychain_fix", "keychain_status"]);
    expect(calls()[1].args).toEqual({ action });
  });
});
