// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native } from "./fake_native";

const invoke = (command: string, args: Record<string, unknown> = {}) =>
  window.__VELUCARTA_TRANSPORT__!.invoke(command, args);

describe("the fake native side", () => {
  afterEach(() => {
    delete window.__VELUCARTA_TRANSPORT__;
    delete window.__fake_native;
    vi.useRealTimers();
  });

  it("answers as a signed-out side with default settings", async () => {
    install_fake_native();
    const info = (await invoke("app_info")) as Record<string, unknown>;
    expect(info.version).toBe("1.7.3");
    expect(info.theme).toBeNull();
    expect(info.links).toHaveProperty("company");
    await expect(invoke("status")).resolves.toEqual({
      configured: false,
      starting: false,
      status: null,
      error: null,
    });
    await expect(invoke("set_theme", { theme: "dark" })).resolves.toBeNull();
    await expect(invoke("resume_login", { url: "u", email: "e" })).rejects.toEqual({
      kind: "login_required",
    });
    await expect(invoke("no_such_command")).rejects.toBe("unknown command no_such_command");
    const protection = (await invoke("get_protection")) as { default_exclusions: string[] };
    expect(protection.default_exclusions.at(-1)).toHaveLength(6);
  });

  it("takes answers and rejections of the test, and logs calls in order", async () => {
    install_fake_native({ answers: { status: { reject: null } } });
    window.__fake_native!.answer("check_server", { value: { client_supported: true } });
    window.__fake_native!.answer("login", { reject: { kind: "server", code: "invalid_credentials" } });
    window.__fake_native!.answer("set_language", { reject: "testo" });
    await expect(invoke("status")).rejects.toBeNull();
    await expect(invoke("check_server", { url: "a" })).resolves.toEqual({ client_supported: true });
    await expect(invoke("login", { url: "a" })).rejects.toEqual({ kind: "server", code: "invalid_credentials" });
    await expect(invoke("set_language", { language: "it" })).rejects.toBe("testo");
    expect(window.__fake_native!.calls).toEqual([
      { command: "status", args: {} },
      { command: "check_server", args: { url: "a" } },
      { command: "login", args: { url: "a" } },
      { command: "set_language", args: { language: "it" } },
    ]);
  });

  it("answers a caller's copy, so a page that changes it changes nothing else", async () => {
    install_fake_native();
    const first = (await invoke("app_info")) as { links: Record<string, string> };
    first.links.company = "changed";
    const second = (await invoke("app_info")) as { links: Record<string, string> };
    expect(second.links.company).toBe("https://brontel.example/");
  });

  it("resets to what it was installed with, keeping the page's listeners", async () => {
    install_fake_native({ answers: { status: { value: "installed" } }, delays_ms: { login: 60_000 } });
    const fake = window.__fake_native!;
    fake.answer("status", { value: "later" });
    fake.answer("pick_folder", { reject: "no" });
    fake.delay("login", 0);
    fake.delay("check_server", 60_000);
    const seen: unknown[] = [];
    window.__VELUCARTA_TRANSPORT__!.listen("service-changed", (p) => seen.push(p));
    await invoke("status");
    fake.reset();
    expect(fake.calls).toEqual([]);
    await expect(invoke("status")).resolves.toBe("installed");
    await expect(invoke("pick_folder")).resolves.toBeNull();
    // The default rejection comes at once: the delay given later is gone.
    await expect(invoke("check_server", { url: "a" })).rejects.toEqual({ kind: "network" });
    vi.useFakeTimers();
    let settled = false;
    void invoke("login").catch(() => (settled = true));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    fake.emit("service-changed", 1);
    expect(seen).toEqual([1]);
  });

  describe("delays", () => {
    beforeEach(() => vi.useFakeTimers());

    it("holds an answer back until its time has passed", async () => {
      install_fake_native({ delays_ms: { status: 500 } });
      let settled = false;
      const answer = invoke("status").then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(499);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await answer;
      expect(settled).toBe(true);
    });
  });

  it("holds a command's answers until released, while other commands answer; a reset lets them go", async () => {
    install_fake_native({ answers: { status: { value: "held" } } });
    const fake = window.__fake_native!;
    fake.hold("status");
    fake.hold("app_info");
    const settled: string[] = [];
    const status = invoke("status").then((value) => settled.push(`status ${value}`));
    const info = invoke("app_info").then(() => settled.push("app_info"));
    await expect(invoke("set_theme", { theme: "dark" })).resolves.toBeNull();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toEqual([]);
    fake.release("status");
    await status;
    expect(settled).toEqual(["status held"]);
    await expect(invoke("status")).resolves.toBe("held");
    fake.reset();
    await info;
    expect(settled).toEqual(["status held", "app_info"]);
    await expect(invoke("app_info")).resolves.toHaveProperty("version", "1.7.3");
  });

  it("emits events to the page's listeners", () => {
    install_fake_native({ label: "pannello" });
    const seen: unknown[] = [];
    const stop = window.__VELUCARTA_TRANSPORT__!.listen("engine-event", (p) => seen.push(p));
    window.__fake_native!.emit("engine-event", { type: "scanning", path: "a" });
    stop();
    window.__fake_native!.emit("engine-event", { type: "scanning", path: "b" });
    expect(seen).toEqual([{ type: "scanning", path: "a" }]);
    expect(window.__VELUCARTA_TRANSPORT__!.label).toBe("pannello");
  });
});
