// The blocked page, the status page and the tray panel drawn under jsdom, in both languages: which
// texts and buttons each case shows and which command each button sends.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { use_fake_native_page } from "../../test/page_setup";
import type { StatusReply } from "../bridge/views";
import { TrayPanelView } from "../panel/TrayPanelView";
import { StatusPage, type StatusPageProps } from "../status/StatusPage";
import { store_language, translate, type Language } from "../texts/translate";
import { BlockedPage, type BlockedPageProps } from "./BlockedPage";

use_fake_native_page();

const fake = () => window.__fake_native!;
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const LANGUAGES: Language[] = ["it", "en"];
const t = (key: string, params = {}) => translate(key, params);
const button_texts = () => screen.queryAllByRole("button").map((b) => [b.textContent, b.className]);

describe.each(LANGUAGES)("BlockedPage (%s)", (language) => {
  beforeEach(() => store_language(language));
  const props = (patch: Partial<BlockedPageProps>): BlockedPageProps => ({
    reason: "not_enabled",
    minVersion: null,
    newUrl: null,
    legalUrl: null,
    stateText: null,
    info: { version: "1.7.3" },
    updateVersion: null,
    onInstallUpdate: vi.fn(),
    onSettings: vi.fn(),
    onSignIn: vi.fn(),
    onSignInAt: vi.fn(),
    ...patch,
  });
  // [reason and inputs, buttons as [text key, primary], texts that show]
  const cases: [Partial<BlockedPageProps>, [string, boolean][], string[]][] = [
    [{ reason: "device_revoked" }, [["blocked.sign_in_again", true]], ["blocked.files_kept"]],
    [{ reason: "two_factor_setup_required" }, [["blocked.open_account_settings", true], ["common.retry", false]], ["blocked.files_kept"]],
    [{ reason: "email_not_verified" }, [["blocked.confirm_email", true], ["common.retry", false]], ["blocked.files_kept"]],
    [{ reason: "sync_unavailable" }, [["common.retry", true]], ["blocked.sync_unavailable", "blocked.files_kept"]],
    [{ reason: "archive_moved", newUrl: "https://nuovo.example" }, [["blocked.archive_moved_sign_in", true]], ["blocked.archive_moved_text", "blocked.archive_moved_note"]],
    [{ reason: "archive_moved" }, [], ["blocked.archive_moved_unknown", "blocked.archive_moved_note"]],
    [{ reason: "client_too_old" }, [["setup.download", true]], []],
    [{ reason: "client_too_old", updateVersion: "1.8.0" }, [["main.update_install", true], ["setup.download", false]], []],
    [{ reason: "local_root_unavailable" }, [["common.retry", true], ["blocked.choose_folder", false]], []],
    [{ reason: "legal_acceptance_required" }, [["blocked.legal_open", true], ["blocked.legal_retry", false]], ["blocked.legal_note", "blocked.files_kept"]],
    [{ reason: "device_wipe" }, [], ["blocked.device_wipe", "state.stopped.device_wipe"]],
  ];
  it.each(cases)("%j shows its buttons and texts", (given, buttons, texts) => {
    const { container } = render(<BlockedPage {...props(given)} />);
    expect(button_texts()).toEqual(buttons.map(([key, primary]) => [t(key), primary ? "primary" : ""]));
    for (const key of texts) expect(container.textContent).toContain(t(key));
    expect(container.querySelector(".status-title")!.textContent).toBe(t(`blocked.${given.reason}`));
  });

  it("writes the version line only with a minimum version", () => {
    const { container, rerender } = render(<BlockedPage {...props({ reason: "client_too_old", minVersion: "2.0.0" })} />);
    expect(container.textContent).toContain(t("blocked.client_too_old_version", { min_version: "2.0.0", version: "1.7.3" }));
    rerender(<BlockedPage {...props({ reason: "client_too_old" })} />);
    expect(container.textContent).not.toContain(t("blocked.client_too_old_version", { min_version: "", version: "1.7.3" }));
  });

  it("shows the state text of a server error in place of the stopped text", () => {
    const { container } = render(<BlockedPage {...props({ reason: "server_error", stateText: "Manutenzione in corso" })} />);
    expect(container.querySelector(".muted")!.textContent).toBe("Manutenzione in corso");
    expect(container.textContent).not.toContain(t("state.stopped.server_error"));
  });

  it("sends each button's command and keeps the still-required line after a retry", async () => {
    const onRetry = vi.fn();
    const onSignInAt = vi.fn();
    render(<BlockedPage {...props({ reason: "legal_acceptance_required", legalUrl: "https://a.example/t", onRetry })} />);
    expect(screen.queryByText(t("blocked.legal_still_required"))).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("blocked.legal_open") }));
    fireEvent.click(screen.getByRole("button", { name: t("blocked.legal_retry") }));
    await settle();
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("status").textContent).toBe(t("blocked.legal_still_required"));
    expect(fake().calls).toEqual([{ command: "open_legal_acceptance", args: { server: null, url: "https://a.example/t" } }]);
    cleanup();
    fake().calls.length = 0;
    // Without onRetry the legal retry restarts the service.
    render(<BlockedPage {...props({ reason: "legal_acceptance_required" })} />);
    fireEvent.click(screen.getByRole("button", { name: t("blocked.legal_retry") }));
    fireEvent.click(screen.getByRole("button", { name: t("blocked.legal_open") }));
    await settle();
    expect(fake().calls).toEqual([
      { command: "restart_service", args: {} },
      { command: "open_legal_acceptance", args: { server: null, url: null } },
    ]);
    cleanup();
    render(<BlockedPage {...props({ reason: "archive_moved", newUrl: "https://nuovo.example", onSignInAt })} />);
    fireEvent.click(screen.getByRole("button"));
    expect(onSignInAt).toHaveBeenCalledWith("https://nuovo.example");
  });
});

const reply = (status: Record<string, unknown> | null, error: Record<string, unknown> | null = null): StatusReply => ({
  configured: true,
  status: status === null ? null : ({ state: { state: "idle" }, paused: false, perimeters: [], ...status } as never),
  error: error as never,
});

describe.each(LANGUAGES)("StatusPage (%s)", (language) => {
  beforeEach(() => store_language(language));
  const page = (patch: Partial<StatusPageProps>) => (
    <StatusPage
      info={{ local_root: "/home/anna/Velucarta" }}
      status={reply({})}
      progress={null}
      activity={[]}
      attention={[]}
      updateVersion={null}
      onReviewUploadGuard={vi.fn()}
      onReviewMassChanges={vi.fn()}
      onAbout={vi.fn()}
      {...patch}
    />
  );

  it("shows the retry-uploads button for a pause for room not chosen by the user", async () => {
    const { rerender } = render(page({ status: reply({ state: { state: "paused", reason: "quota_full" } }) }));
    const retry = screen.getByRole("button", { name: t("status.retry_uploads") });
    fireEvent.click(retry);
    await settle();
    expect(fake().calls).toContainEqual({ command: "send_command", args: { command: { command: "retry_uploads" } } });
    rerender(page({ status: reply({ state: { state: "paused", reason: "quota_full" }, paused: true }) }));
    expect(screen.queryByRole("button", { name: t("status.retry_uploads") })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("status.resume") }));
    await settle();
    expect(fake().calls).toContainEqual({ command: "send_command", args: { command: { command: "resume" } } });
    rerender(page({ status: reply({ perimeters: [{ state: { state: "paused", reason: "storage_full" } }] }) }));
    expect(screen.getByRole("button", { name: t("status.retry_uploads") })).toBeTruthy();
  });

  it("without a status disables pause and shows the error with its retry", async () => {
    const { container } = render(page({ status: reply(null, { kind: "network" }) }));
    expect((screen.getByRole("button", { name: t("status.pause") }) as HTMLButtonElement).disabled).toBe(true);
    expect(container.querySelector(".status-title")!.textContent).toBe(t("main.not_running"));
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: t("common.retry") }));
    await settle();
    expect(fake().calls).toContainEqual({ command: "restart_service", args: {} });
    expect(container.textContent).toContain(t("status.quota_unknown"));
  });

  it("shows the perimeter card only for more than one space", () => {
    const one = [{ perimeter: "personal", state: { state: "idle" } }];
    const { rerender } = render(page({ status: reply({ perimeters: one }) }));
    expect(screen.queryByRole("region", { name: t("status.perimeters_title") })).toBeNull();
    rerender(page({ status: reply({ perimeters: [...one, { perimeter: "s1", name: "Bilanci", folder: "Condivisi/Bilanci", state: { state: "offline" } }] }) }));
    const card = screen.getByRole("region", { name: t("status.perimeters_title") });
    expect(within(card).getAllByRole("listitem")).toHaveLength(2);
    expect(card.textContent).toContain("Condivisi/Bilanci");
  });

  it("collapses a group behind its toggle and remembers it across new lists", () => {
    const locked = (path: string) => ({ at: 1, event: { type: "locked", path } });
    const entries = ["d/4", "a/1", "c/3", "b/2"].map(locked);
    const { rerender } = render(page({ attention: entries }));
    const card = screen.getByRole("region", { name: t("status.attention_title") });
    expect(within(card).getAllByRole("listitem")).toHaveLength(3);
    fireEvent.click(within(card).getByRole("button", { name: t("attention.show_all", { count: 4 }) }));
    expect(within(card).getAllByRole("listitem")).toHaveLength(4);
    rerender(page({ attention: [...entries, locked("e/5")] }));
    expect(within(card).getAllByRole("listitem")).toHaveLength(5);
    expect(within(card).getByRole("button", { name: t("attention.show_less") })).toBeTruthy();
  });

  it("opens the item's folder on the web and retries exhausted items", async () => {
    const attention = [
      { at: 1, event: { type: "incompatible_name", remote_path: "Doc/a?b", issue: { code: "forbidden_char", ch: "?" }, remote_parent_id: "77" } },
      { at: 1, event: { type: "item_error", path: "x", error: { source: "retries_exhausted", attempts: 5 } } },
    ];
    const { container } = render(page({ attention }));
    expect(container.textContent).toContain(t("attention.detail.forbidden_char", { ch: "?" }));
    fireEvent.click(within(screen.getByRole("region", { name: t("status.attention_title") })).getByRole("button", { name: t("attention.open_web") }));
    fireEvent.click(screen.getByRole("button", { name: t("status.retry_item") }));
    await settle();
    expect(fake().calls).toEqual(
      expect.arrayContaining([
        { command: "open_web_folder", args: { parentId: "77", webUrl: null } },
        { command: "send_command", args: { command: { command: "retry_failed_items" } } },
      ]),
    );
  });

  it("renews the countdown each second only while a retry time is set", () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
    const now = Date.UTC(2026, 11, 16, 9);
    vi.setSystemTime(now);
    const offline = (retry: number | null) => reply({ state: { state: "offline" }, next_retry_at_ms: retry });
    const { container, rerender } = render(page({ status: offline(now + 61_000) }));
    const subtitle = () => container.querySelector(".status-card .muted")!.textContent;
    // The keychain notice's poll runs beside the countdown's timer.
    const with_countdown = vi.getTimerCount();
    expect(subtitle()).toContain(t("status.retry_in", { time: "2 min" }));
    act(() => void vi.advanceTimersByTime(2_000));
    expect(subtitle()).toContain(t("status.retry_in", { time: "59 s" }));
    act(() => void vi.advanceTimersByTime(59_000));
    expect(subtitle()).toContain(t("status.retry_now"));
    rerender(page({ status: offline(null) }));
    expect(vi.getTimerCount()).toBe(with_countdown - 1);
  });

  it("cuts the activity to 50 rows and shows the notices under their conditions", () => {
    const activity = Array.from({ length: 120 }, (_, i) => ({ at: i * 60_000, event: { type: "full_resync" }, count: i === 0 ? 3 : 1 }));
    const status = reply({ pending_mass_changes: 2, pending_deletes: 4, upload_guard: { modified: 1 }, local_watch_limited: true, plesk_backup: { available: true, selected: true, no_space: { required: 10, available: 1 } } });
    const onReviewMassChanges = vi.fn();
    const onAbout = vi.fn();
    const { container } = render(page({ activity, status, updateVersion: "1.8.0", onReviewMassChanges, onAbout }));
    const card = screen.getByRole("region", { name: t("status.activity_title") });
    expect(within(card).getAllByRole("listitem")).toHaveLength(50);
    expect(within(card).getAllByRole("listitem")[0].textContent).toContain(t("status.activity_repeat", { text: t("event.full_resync"), count: 3 }));
    expect(container.textContent).toContain(t("status.deletes_pending", { count: 4 }));
    expect(container.textContent).toContain(t("status.upload_guard"));
    expect(container.querySelector(".watch-limited code.command")!.textContent).toBe(t("status.watch_limited_command"));
    fireEvent.click(screen.getByRole("button", { name: t("status.update_details") }));
    expect(onAbout).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getAllByRole("button", { name: t("status.review") })[1]);
    expect(onReviewMassChanges).toHaveBeenCalledTimes(1);
  });
});

describe.each(LANGUAGES)("TrayPanelView (%s)", (language) => {
  beforeEach(() => store_language(language));

  it("disables a deleted item's row, reveals a conflict's copy and opens the line's screen", async () => {
    fake().answer("app_info", { value: { language } });
    fake().answer("status", {
      value: { configured: true, status: { state: { state: "idle" }, upload_guard: { modified: 1 }, pending_deletes: 3 } },
    });
    fake().answer("recent_activity", {
      value: [
        { at: 1, event: { type: "item_synced", direction: "download", action: "deleted", path: "via.txt" } },
        { at: 2, event: { type: "conflict", path: "a.txt", conflict_copy: "a (conflitto).txt" } },
      ],
    });
    render(<TrayPanelView />);
    await settle();
    const rows = screen.getAllByRole("listitem").map((item) => within(item).getByRole("button") as HTMLButtonElement);
    expect(rows[0].disabled).toBe(true);
    expect(rows[0].title).toBe(t("event.item_synced.download.deleted", { path: "via.txt" }));
    expect(rows[1].title).toBe(t("panel.reveal"));
    fake().calls.length = 0;
    fireEvent.click(rows[1]);
    fireEvent.click(screen.getByRole("button", { name: t("status.upload_guard") }));
    await settle();
    expect(fake().calls).toEqual([
      { command: "reveal_path", args: { path: "a (conflitto).txt" } },
      { command: "open_protection_dialog", args: { screen: "upload_guard" } },
    ]);
  });

  it("pauses or resumes from its head and offers retry only for a pause it did not choose", async () => {
    const quota = (paused: boolean) => ({ value: { configured: true, status: { state: { state: "paused", reason: "quota_full" }, paused } } });
    fake().answer("status", quota(false));
    render(<TrayPanelView />);
    await settle();
    expect(screen.getByRole("button", { name: t("panel.pause") })).toBeTruthy();
    expect(screen.getByRole("button", { name: t("status.retry_uploads") })).toBeTruthy();
    fake().answer("status", quota(true));
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: t("panel.resume") }));
    await settle();
    expect(screen.queryByRole("button", { name: t("status.retry_uploads") })).toBeNull();
    expect(fake().calls.at(-1)).toEqual({ command: "send_command", args: { command: { command: "resume" } } });
  });

  it("hides the share review at once when closed", async () => {
    fake().answer("status", { value: { configured: true, status: { state: { state: "idle" }, capabilities: { old_links: 2 } } } });
    fake().delay("dismiss_share_review", 60_000);
    render(<TrayPanelView />);
    await settle();
    expect(screen.getByText(t("share_review.notice", { count: 2 }), { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: t("common.close") }));
    expect(screen.queryByText(t("share_review.notice", { count: 2 }), { exact: false })).toBeNull();
  });
});
