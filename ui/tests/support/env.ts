// Per-test page state: fake timers, storage, alert and clipboard spies, console capture.
import { cleanup } from "@testing-library/react";
import { act } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import { identityFake } from "./fakeIdentity";

export const page = {
  alert: vi.fn(),
  clipboard: vi.fn<(text: string) => Promise<void>>(),
  logs: [] as { level: string; args: unknown[] }[],
  lines(level: string): string[] {
    return page.logs.filter((l) => l.level === level).map((l) => String(l.args[0]));
  },
};

export function usePageEnv() {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    sessionStorage.clear();
    identityFake.reset();
    page.logs = [];
    page.alert = vi.fn();
    page.clipboard = vi.fn(async () => undefined);
    vi.stubGlobal("alert", page.alert);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: (t: string) => page.clipboard(t) }, configurable: true });
    for (const level of ["log", "warn", "error"] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void page.logs.push({ level, args }));
    }
    window.location.hash = "";
  });
  afterEach(() => {
    cleanup();
    delete window.__SHELL__;
    vi.clearAllTimers();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });
}

// Lets pending promises and timers up to `ms` run, inside act.
export async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
