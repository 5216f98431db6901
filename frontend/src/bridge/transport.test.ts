// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { open_envelope, parse_payload, reset_transport_for_tests, transport } from "./transport";

describe("open_envelope", () => {
  it.each([
    [{ ok: true, value: { a: 1 } }, { a: 1 }],
    [{ ok: true, value: 0 }, 0],
    [{ ok: true, value: false }, false],
    [{ ok: true }, null],
    ['{"ok":true,"value":"x"}', "x"],
  ])("fulfils %j with %j", async (reply, value) => {
    await expect(open_envelope(reply)).resolves.toEqual(value);
  });

  it.each([
    [{ ok: false, error: { kind: "network" } }, { kind: "network" }],
    [{ ok: false, error: "testo" }, "testo"],
    [{ ok: false }, null],
    ['{"ok":false,"error":{"kind":"tls"}}', { kind: "tls" }],
    // A reply that is no envelope never counts as a success.
    [null, "malformed reply"],
    [42, "malformed reply"],
    [{ value: 1 }, "malformed reply"],
    [{ ok: "yes", value: 1 }, "malformed reply"],
    ["not json", "malformed reply"],
  ])("rejects %j with %j", async (reply, error) => {
    await expect(open_envelope(reply)).rejects.toEqual(error);
  });
});

describe("parse_payload", () => {
  it.each([
    ["", null],
    ['"settings"', "settings"],
    ['{"type":"progress","bytes_done":3}', { type: "progress", bytes_done: 3 }],
    ["1.7.4", "1.7.4"],
  ])("reads %j as %j", (text, payload) => {
    expect(parse_payload(text)).toEqual(payload);
  });
});

describe("the native transport", () => {
  const post = vi.fn();
  beforeEach(() => {
    reset_transport_for_tests();
    post.mockReset();
    window.webkit = { messageHandlers: { velucarta: { postMessage: post } } };
    window.__VELUCARTA_WINDOW__ = "pannello";
  });
  afterEach(() => {
    delete window.webkit;
    delete window.__VELUCARTA_WINDOW__;
    delete window.__velucarta_emit;
    reset_transport_for_tests();
  });

  it("posts the command with its arguments and opens the reply", async () => {
    post.mockResolvedValueOnce({ ok: true, value: { version: "1.7.3" } });
    post.mockResolvedValueOnce({ ok: false, error: { kind: "internal" } });
    const t = transport();
    expect(t.label).toBe("pannello");
    await expect(t.invoke("app_info", {})).resolves.toEqual({ version: "1.7.3" });
    await expect(t.invoke("set_theme", { theme: "dark" })).rejects.toEqual({ kind: "internal" });
    expect(post.mock.calls).toEqual([
      [{ command: "app_info", args: {} }],
      [{ command: "set_theme", args: { theme: "dark" } }],
    ]);
  });

  it("hands emitted events to their listeners until they unsubscribe", () => {
    const t = transport();
    const seen: unknown[] = [];
    const stop = t.listen("navigate", (payload) => seen.push(payload));
    t.listen("service-changed", (payload) => seen.push(["changed", payload]));
    window.__velucarta_emit!("navigate", '"settings"');
    window.__velucarta_emit!("service-changed", "");
    window.__velucarta_emit!("update-available", '"1.8.0"');
    stop();
    window.__velucarta_emit!("navigate", '"logout"');
    expect(seen).toEqual(["settings", ["changed", null]]);
  });

  it("defaults the label to main and rejects without a channel", async () => {
    delete window.webkit;
    delete window.__VELUCARTA_WINDOW__;
    const t = transport();
    expect(t.label).toBe("main");
    await expect(t.invoke("status", {})).rejects.toBe("no native channel");
  });

  it("prefers a transport a test installed before the page ran", () => {
    const installed = { label: "main", invoke: vi.fn(), listen: vi.fn() };
    window.__VELUCARTA_TRANSPORT__ = installed;
    expect(transport()).toBe(installed);
    delete window.__VELUCARTA_TRANSPORT__;
  });
});
