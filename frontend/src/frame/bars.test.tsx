import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { StatusView } from "../bridge/views";
import { store_language, translate, type Language } from "../texts/translate";
import { Icon, icon_paths } from "./Icon";
import { ProgressBar } from "./ProgressBar";
import { QuotaLine } from "./QuotaLine";
import { StatusIcon } from "./StatusIcon";
import { status_quota, uploads_waiting } from "./status";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("icons", () => {
  it("draw one stroked path, hidden from assistive technology", () => {
    const { container } = render(<Icon name="trash" size={14} />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("viewBox")]).toEqual(["14", "14", "0 0 24 24"]);
    expect([svg.getAttribute("fill"), svg.getAttribute("stroke"), svg.getAttribute("stroke-width")]).toEqual(["none", "currentColor", "2"]);
    expect([svg.getAttribute("stroke-linecap"), svg.getAttribute("stroke-linejoin"), svg.getAttribute("aria-hidden")]).toEqual(["round", "round", "true"]);
    expect(container.querySelector("path")!.getAttribute("d")).toBe(icon_paths.trash);
    expect(Object.keys(icon_paths)).toHaveLength(16);
  });

  it.each([
    ["idle", "check"],
    ["syncing", "sync"],
    ["offline", "offline"],
    ["paused", "pause"],
    ["error", "alert"],
  ] as const)("the %s look shows the %s icon at half its size", (look, icon) => {
    const { container } = render(<StatusIcon look={look} size={40} />);
    const box = container.firstElementChild as HTMLElement;
    expect(box.className).toBe(`status-icon ${look}`);
    expect([box.style.width, box.style.height]).toEqual(["40px", "40px"]);
    expect(box.querySelector("svg")!.getAttribute("width")).toBe("20");
    expect(box.querySelector("path")!.getAttribute("d")).toBe(icon_paths[icon]);
  });
});

describe("ProgressBar", () => {
  it.each([
    [-0.2, 0],
    [0, 0],
    [0.456, 46],
    [1, 100],
    [1.7, 100],
    [Number.NaN, 0],
  ])("a share of %d shows %i %", (share, percent) => {
    const { container } = render(<ProgressBar share={share} />);
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe(String(percent));
    expect([bar.getAttribute("aria-valuemin"), bar.getAttribute("aria-valuemax"), bar.className]).toEqual(["0", "100", "bar"]);
    expect((container.querySelector(".bar > div") as HTMLElement).style.width).toBe(`${percent}%`);
  });
});

describe("QuotaLine", () => {
  it.each([
    [979, false],
    [980, true],
    [1000, true],
  ])("draws %i of 1000 bytes as full: %s", (used, full) => {
    render(<QuotaLine quota={{ used, total: 1000 }} />);
    expect(screen.getByRole("progressbar").className).toBe(full ? "bar full" : "bar");
  });

  it.each(["it", "en"] as Language[])("writes the quota text, alone when compact or without a share (%s)", (language) => {
    store_language(language);
    const { container, rerender } = render(<QuotaLine quota={{ used: 1536, total: 1024 ** 3, scope: "organization" }} />);
    expect(container.textContent).toBe(
      translate("quota.of_organization", { used: language === "it" ? "1,5 KB" : "1.5 KB", total: "1 GB" }, language),
    );
    rerender(<QuotaLine quota={{ used: 1536, total: 1024 ** 3 }} compact />);
    expect(container.querySelector(".small.muted")).not.toBeNull();
    expect(container.querySelector(".bar")).toBeNull();
    rerender(<QuotaLine quota={{ used: 1, total: null }} />);
    expect(container.querySelector(".bar")).toBeNull();
    rerender(<QuotaLine quota={null} />);
    expect(container.textContent).toBe(translate("quota.unlimited", { used: "0 B" }, language));
  });
});

describe("status helpers", () => {
  it("take the account's quota, else the status's figures", () => {
    const quota = { used: 1, total: 2, scope: "organization" };
    expect(status_quota({ account: { quota }, quota_used: 9 })).toBe(quota);
    expect(status_quota({ account: { quota: null }, quota_used: 5, quota_total: null })).toEqual({ used: 5, total: null });
    expect(status_quota({ quota_used: 5, quota_total: 10 })).toEqual({ used: 5, total: 10 });
    expect(status_quota({ quota_total: 10 })).toBeNull();
    expect(status_quota(null)).toBeNull();
  });

  it.each<[StatusView | null, boolean]>([
    [{ state: { state: "paused", reason: "quota_full" } }, true],
    [{ state: { state: "paused", reason: "storage_full" } }, true],
    [{ state: { state: "paused", reason: "space_not_configured" } }, true],
    [{ state: { state: "paused", reason: "user" } }, false],
    [{ state: { state: "idle" }, perimeters: [{ state: { state: "idle" } }, { state: { state: "paused", reason: "quota_full" } }] }, true],
    [{ state: { state: "idle" }, perimeters: [{ state: null }, null as never] }, false],
    [{ state: { state: "stopped", reason: "quota_full" } }, false],
    [null, false],
  ])("uploads wait for room in %j: %s", (status, waiting) => {
    expect(uploads_waiting(status)).toBe(waiting);
  });
});
