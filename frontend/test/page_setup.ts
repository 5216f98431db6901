// What every component test of the page does around each case: a fake native side and a fresh
// transport before it, and after it the rendered tree unmounted, real timers back, the stored
// language cleared and the transport dropped, so no case sees what the one before it left.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { reset_transport_for_tests } from "../src/bridge/transport";
import { install_fake_native } from "./fake_native";

export function use_fake_native_page(): void {
  beforeEach(() => {
    install_fake_native();
    reset_transport_for_tests();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    window.localStorage.clear();
    delete window.__VELUCARTA_TRANSPORT__;
    reset_transport_for_tests();
  });
}
