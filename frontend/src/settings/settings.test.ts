// @vitest-environment node
// The settings page's pure rules: starting values from an app info with gaps, the typed limit,
// the proxy Apply rule and payload, and the snooze ends in a local time zone with clock changes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { AppInfoView } from "../bridge/views";
import { manual_proxy, proxy_changed, snooze_end, start_values, typed_limit, type ProxyForm } from "./settings";

describe("start_values", () => {
  it("reads absent and null settings as the native defaults", () => {
    const nulls: AppInfoView = { theme: null, proxy_mode: null, bandwidth_up_kbps: null, notifications: null, notify_errors: null };
    for (const info of [{}, nulls]) {
      expect(start_values(info)).toEqual({
        autostart: false,
        theme: "system",
        up: 0,
        down: 0,
        proxy_mode: "system",
        proxy_host: "",
        proxy_port: "",
        proxy_user: "",
        proxy_password: "",
        notifications: true,
        notify: { shares: true, revoked: true, conflicts: true, errors: true },
        snooze_until: null,
      });
    }
  });

  it("takes the stored values, and nothing of a password", () => {
    const values = start_values({
      autostart: true,
      theme: "dark",
      bandwidth_up_kbps: 250,
      bandwidth_down_kbps: -4,
      proxy_mode: "manual",
      proxy_host: "proxy.example",
      proxy_port: 3128,
      proxy_user: "anna",
      proxy_has_password: true,
      notifications: false,
      notify_revoked: false,
      notify_snooze_until_ms: 1_800_000_000_000,
    });
    expect(values).toMatchObject({
      autostart: true,
      theme: "dark",
      up: 250,
      down: 0,
      proxy_mode: "manual",
      proxy_host: "proxy.example",
      proxy_port: "3128",
      proxy_user: "anna",
      proxy_password: "",
      notifications: false,
      notify: { shares: true, revoked: false, conflicts: true, errors: true },
      snooze_until: 1_800_000_000_000,
    });
  });

  it.each([["Dark"], ["SYSTEM"], [""], [7]])("reads the theme %j as the system's", (theme) => {
    expect(start_values({ theme } as AppInfoView).theme).toBe("system");
  });
});

describe("typed_limit", () => {
  it.each([
    ["5", 5],
    ["7.6", 8],
    ["0.4", 0],
    ["1500000", 1_500_000],
    ["", 0],
    ["   ", 0],
    ["-3", 0],
    ["-0.2", 0],
    ["abc", 0],
    ["Infinity", 0],
  ])("stores %j as %d", (typed, value) => {
    expect(typed_limit(typed)).toBe(value);
  });
});

const SAVED: AppInfoView = {
  proxy_mode: "manual",
  proxy_host: "proxy.example",
  proxy_port: 8080,
  proxy_user: "anna",
  proxy_has_password: true,
};
const SAME: ProxyForm = { proxy_mode: "manual", proxy_host: "proxy.example", proxy_port: "8080", proxy_user: "anna", proxy_password: "" };

describe("proxy_changed", () => {
  it.each<[string, Partial<ProxyForm>, AppInfoView, boolean]>([
    ["the saved manual form", {}, SAVED, false],
    ["a typed password", { proxy_password: "x" }, SAVED, true],
    ["another host", { proxy_host: "other.example" }, SAVED, true],
    ["another port", { proxy_port: "3128" }, SAVED, true],
    ["an emptied port", { proxy_port: "" }, SAVED, true],
    ["another user", { proxy_user: "" }, SAVED, true],
    ["another mode", { proxy_mode: "none" }, SAVED, true],
    ["system against a null mode", { proxy_mode: "system" }, { proxy_mode: null }, false],
    ["system against an absent mode", { proxy_mode: "system", proxy_password: "x" }, {}, false],
    ["manual against nothing saved, all empty", { proxy_host: "", proxy_port: "", proxy_user: "" }, { proxy_mode: "manual" }, false],
    ["manual against a null mode", {}, { proxy_mode: null }, true],
  ])("%s: %s", (_, form, saved, expected) => {
    expect(proxy_changed({ ...SAME, ...form }, saved)).toBe(expected);
  });
});

describe("manual_proxy", () => {
  it.each<[string, Partial<ProxyForm>, ReturnType<typeof manual_proxy>]>([
    ["all filled", { proxy_password: "pw" }, { host: "proxy.example", port: 8080, user: "anna", password: "pw" }],
    ["an empty port as 0", { proxy_port: "" }, { host: "proxy.example", port: 0, user: "anna", password: null }],
    ["an empty user and password as null", { proxy_user: "" }, { host: "proxy.example", port: 8080, user: null, password: null }],
    ["the host as typed", { proxy_host: " h " }, { host: " h ", port: 8080, user: "anna", password: null }],
  ])("%s", (_, form, expected) => {
    expect(manual_proxy({ ...SAME, ...form })).toEqual(expected);
  });
});

describe("snooze_end in Europe/Rome", () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Europe/Rome";
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ["23:30 in winter", "2026-12-16T22:30:00Z", "2026-12-17T07:00:00Z"],
    // Still the 16th in UTC, already the 17th here.
    ["00:10 in winter", "2026-12-16T23:10:00Z", "2026-12-18T07:00:00Z"],
    ["07:59 ends the next day, not today", "2026-12-17T06:59:00Z", "2026-12-18T07:00:00Z"],
    ["the evening before the clocks go forward", "2026-03-28T22:30:00Z", "2026-03-29T06:00:00Z"],
    ["the evening before the clocks go back", "2026-10-24T21:30:00Z", "2026-10-25T07:00:00Z"],
    ["the last day of a year", "2026-12-31T12:00:00Z", "2027-01-01T07:00:00Z"],
  ])("until tomorrow, pressed %s", (_, pressed, ends) => {
    expect(new Date(snooze_end("tomorrow", Date.parse(pressed))!).toISOString()).toBe(new Date(ends).toISOString());
  });

  it("gives one and eight hours from now, and null to turn back on", () => {
    const now = Date.parse("2026-12-16T22:30:00Z");
    expect(snooze_end("1h", now)).toBe(now + 3_600_000);
    expect(snooze_end("8h", now)).toBe(now + 28_800_000);
    expect(snooze_end("cancel", now)).toBeNull();
  });
});
