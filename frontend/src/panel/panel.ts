// The tray panel's store and its status line. The panel reloads whole on every engine event but
// progress, on "service-changed" and when its window gains the focus; it runs no timer. Reloads
// may overlap and each stores its answers as they arrive. Owned by the page's single thread.
import { commands, load_app_info } from "../bridge/bridge";
import type { ActivityEntry, StatusReply, StatusView } from "../bridge/views";
import { format_bytes } from "../texts/format";
import { state_text } from "../texts/messages";
import { current_language, store_language, translate, translate_count, type Language } from "../texts/translate";
import { apply_theme } from "../theme";
import { WindowStore } from "../window_store";

export interface PanelState {
  status: StatusReply | null;
  activity: ActivityEntry[];
  pending_transfers: number;
  dismissed_at: number | null;
  redraw: number;
}

type Json = Record<string, unknown>;

function object_of(value: unknown): Json | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;
}

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export class PanelStore extends WindowStore<PanelState> {
  constructor() {
    super({ status: null, activity: [], pending_transfers: 0, dismissed_at: null, redraw: 0 });
  }

  mount(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
    this.live = true;
    const focus = () => void this.reload();
    void this.reload();
    const release = this.listen({
      engine: (event) => this.on_engine_event(event),
      serviceChanged: () => void this.reload(),
      navigate: () => undefined,
      updateAvailable: () => undefined,
    });
    target.addEventListener("focus", focus);
    return () => {
      target.removeEventListener("focus", focus);
      release();
      this.live = false;
    };
  }

  async reload(): Promise<void> {
    try {
      const info = object_of(await load_app_info());
      if (info !== null && this.live) {
        store_language(typeof info.language === "string" ? info.language : "system");
        apply_theme(info.theme);
        const dismissed = info.share_review_dismissed_ms;
        this.set({ dismissed_at: typeof dismissed === "number" ? dismissed : null });
      }
    } catch {
      // Language, theme and the dismissal stay as they were.
    }
    const status = await commands.status().then(
      (answer) => object_of(answer) as StatusReply | null,
      () => null,
    );
    this.set({ status });
    const activity = await commands.recentActivity().then(
      (answer) => (Array.isArray(answer) ? answer : []),
      () => [],
    );
    this.set({ activity, redraw: this.state_.redraw + 1 });
  }

  on_engine_event(payload: unknown): void {
    const event = object_of(payload);
    if (event?.type === "progress") {
      this.set({ pending_transfers: count(event.pending_uploads) + count(event.pending_downloads) });
      return;
    }
    void this.reload();
  }

  // The notice goes at once; the stored time replaces this one at the next reload.
  dismiss_share_review = (): void => {
    this.set({ dismissed_at: Date.now() });
    commands.dismissShareReview().catch(() => undefined);
  };
}

export interface StatusLine {
  text: string;
  screen: "upload_guard" | "mass_change" | null;
}

export function panel_status_line(
  status: StatusView | null,
  error: unknown,
  pending_transfers: number,
  language: Language = current_language(),
): StatusLine {
  const t = (key: string, params = {}) => translate(key, params, language);
  const line = (text: string, screen: StatusLine["screen"] = null): StatusLine => ({ text, screen });
  if (status === null) return line(t(object_of(error) !== null ? "main.not_running" : "state.syncing"));
  if (status.first_choice === true) return line(t("selection.title"));
  if (status.upload_guard) return line(t("status.upload_guard"), "upload_guard");
  if (count(status.pending_deletes) > 0) {
    return line(translate_count("status.deletes_pending", count(status.pending_deletes), {}, language), "mass_change");
  }
  if (count(status.pending_mass_changes) > 0) return line(t("status.mass_pending"), "mass_change");
  const plesk = status.plesk_backup;
  const no_space = object_of(plesk?.no_space);
  if (plesk?.available === true && plesk.selected === true && no_space !== null) {
    return line(
      t("status.plesk_backup_no_space", {
        required: format_bytes(count(no_space.required), language),
        available: format_bytes(count(no_space.available), language),
      }),
    );
  }
  const state = status.state;
  switch (state?.state) {
    case "idle":
      return line(t("panel.up_to_date"));
    case "syncing":
      return line(pending_transfers > 0 ? translate_count("panel.syncing_count", pending_transfers, {}, language) : t("state.syncing"));
    case "paused":
      return line(t("panel.paused_reason", { reason: state_text(state, language) }));
    default:
      return line(state_text(state, language));
  }
}
