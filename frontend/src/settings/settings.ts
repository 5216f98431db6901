// The settings page's rules that need no renderer: the controls' starting values read from the
// app info, what typing in a limit field stores, when the proxy form has something to apply and
// what Apply sends, and when a snooze ends. The app info may lack members or carry other types;
// an absent or null setting reads as the native side's default.
import type { AppInfoView } from "../bridge/views";

export type Theme = "system" | "light" | "dark";
export type ProxyMode = "system" | "none" | "manual";
export type Direction = "up" | "down";
export type NotifyKind = "shares" | "revoked" | "conflicts" | "errors";
export type SnoozeChoice = "1h" | "8h" | "tomorrow" | "cancel";

export const themes: readonly Theme[] = ["system", "light", "dark"];
export const proxy_modes: readonly ProxyMode[] = ["system", "none", "manual"];
export const notify_kinds: readonly NotifyKind[] = ["shares", "revoked", "conflicts", "errors"];

// What ticking a limit's box sets that direction to.
export const DEFAULT_LIMIT_KBPS = 500;
export const HOUR_MS = 3_600_000;
// The next-morning snooze ends at this hour of the local day after the press.
export const MORNING_HOUR = 8;

export interface ControlValues {
  autostart: boolean;
  theme: Theme;
  up: number;
  down: number;
  proxy_mode: ProxyMode;
  proxy_host: string;
  proxy_port: string;
  proxy_user: string;
  // As typed; never taken from the app info, which holds no password.
  proxy_password: string;
  notifications: boolean;
  notify: Record<NotifyKind, boolean>;
  snooze_until: number | null;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function limit_of(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

export function theme_of(value: unknown): Theme {
  return value === "light" || value === "dark" ? value : "system";
}

export function proxy_mode_of(value: unknown): ProxyMode {
  return value === "none" || value === "manual" ? value : "system";
}

function finite_or_null(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function port_text(value: unknown): string {
  const port = finite_or_null(value);
  return port === null ? "" : String(port);
}

export function start_values(info: AppInfoView): ControlValues {
  return {
    autostart: info.autostart === true,
    theme: theme_of(info.theme),
    up: limit_of(info.bandwidth_up_kbps),
    down: limit_of(info.bandwidth_down_kbps),
    proxy_mode: proxy_mode_of(info.proxy_mode),
    proxy_host: text(info.proxy_host),
    proxy_port: port_text(info.proxy_port),
    proxy_user: text(info.proxy_user),
    proxy_password: "",
    notifications: info.notifications !== false,
    notify: {
      shares: info.notify_shares !== false,
      revoked: info.notify_revoked !== false,
      conflicts: info.notify_conflicts !== false,
      errors: info.notify_errors !== false,
    },
    snooze_until: finite_or_null(info.notify_snooze_until_ms),
  };
}

// A limit as typed: rounded to a whole number; empty, not a number or below zero is no limit.
export function typed_limit(typed: string): number {
  if (typed.trim() === "") return 0;
  const value = Number(typed);
  if (!Number.isFinite(value) || value < 0) return 0;
  return Math.round(value);
}

export type ProxyForm = Pick<ControlValues, "proxy_mode" | "proxy_host" | "proxy_port" | "proxy_user" | "proxy_password">;

// Compared with the settings as last read, so a successful Apply followed by its reload leaves
// nothing to apply.
export function proxy_changed(form: ProxyForm, saved: AppInfoView): boolean {
  if (form.proxy_mode !== proxy_mode_of(saved.proxy_mode)) return true;
  if (form.proxy_mode !== "manual") return false;
  return (
    form.proxy_host !== text(saved.proxy_host) ||
    form.proxy_port !== port_text(saved.proxy_port) ||
    form.proxy_user !== text(saved.proxy_user) ||
    form.proxy_password !== ""
  );
}

export interface ManualProxy {
  host: string;
  port: number;
  user: string | null;
  password: string | null;
}

// An empty port goes as 0, which the native side refuses with its own error; a null password
// keeps the saved one unless the user is empty too.
export function manual_proxy(form: ProxyForm): ManualProxy {
  const port = form.proxy_port.trim() === "" ? 0 : Number(form.proxy_port);
  return {
    host: form.proxy_host,
    port: Number.isFinite(port) ? port : 0,
    user: form.proxy_user === "" ? null : form.proxy_user,
    password: form.proxy_password === "" ? null : form.proxy_password,
  };
}

// The next morning is a calendar day in local time, so a day that a clock change makes 23 or 25
// hours long still ends at the same hour.
export function snooze_end(choice: SnoozeChoice, now_ms: number): number | null {
  switch (choice) {
    case "1h":
      return now_ms + HOUR_MS;
    case "8h":
      return now_ms + 8 * HOUR_MS;
    case "tomorrow": {
      const now = new Date(now_ms);
      return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, MORNING_HOUR, 0, 0, 0).getTime();
    }
    case "cancel":
      return null;
  }
}
