import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App, AUTH_CHECK_TIMEOUT_MS, applyAutostartDefault } from "../src/App";
import { Root } from "../src/root/Root";
import { identityFake, user } from "./support/fakeIdentity";
import { deferred, installFakeShell, type Answer } from "./support/fakeShell";
import { flush, page, usePageEnv } from "./support/env";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

usePageEnv();

const ORG_REPLY = { id: 1, firebase_uid: "uid-1", email: "ada@example.org", organization_id: "org_uid-1" };
const baseAnswers = (): Record<string, Answer> => ({
  get_autostart: { ok: true },
  login_user: { ok: ORG_REPLY },
  logout_user: { ok: "User logged out" },
  get_my_entries: { ok: [] },
  get_organization_tags: { ok: [] },
});

async function settle() {
  await import("../src/screens/Landing");
  for (let i = 0; i < 5; i++) await flush();
}

describe("App start", () => {
  it("without a persisted user: the first report names nobody, 'user' goes, login shows after the overlay", async () => {
    const shell = installFakeShell(baseAnswers());
    localStorage.setItem("user", JSON.stringify({ uid: "old" }));
    render(<Root label="main" />);
    expect(screen.getByText("Loading Korvanta...")).toBeTruthy();
    identityFake.report(null);
    await settle();
    expect(localStorage.getItem("user")).toBeNull();
    expect(screen.getByText("Welcome back")).toBeTruthy();
    expect(screen.getByText("Loading...")).toBeTruthy(); // the path-change overlay of the redirect
    await flush(400);
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(shell.callsOf("login_user")).toEqual([]);
  });

  it("with a persisted user and login_user answering: the loading screen stays until the sync, then the list", async () => {
    const shell = installFakeShell(baseAnswers());
    const sync = deferred<unknown>();
    shell.answer("login_user", () => sync.promise);
    identityFake.current = user({ displayName: null });
    render(<App />);
    identityFake.report();
    await flush();
    expect(screen.getByText("Loading Korvanta...")).toBeTruthy();
    expect(shell.callsOf("login_user")).toEqual([{ firebaseToken: "token-1", displayName: "ada@example.org" }]);
    sync.resolve(ORG_REPLY);
    await settle();
    expect(JSON.parse(localStorage.getItem("user")!)).toEqual({
      uid: "uid-1", email: "ada@example.org", displayName: null, photoURL: null, organizationId: "org_uid-1",
    });
    expect(screen.getByRole("tablist")).toBeTruthy();
  });

  it("with a persisted user and login_user refused: signs out everywhere and shows login", async () => {
    const shell = installFakeShell(baseAnswers());
    shell.answer("login_user", { fail: "Token validation failed: expired" });
    identityFake.current = user();
    render(<App />);
    identityFake.report();
    await settle();
    expect(page.lines("error")).toContain("Backend session sync failed — signing out:");
    expect(shell.callsOf("logout_user")).toHaveLength(1);
    expect(identityFake.current).toBeNull();
    expect(localStorage.getItem("user")).toBeNull();
    expect(screen.getByText("Welcome back")).toBeTruthy();
  });

  it("a stale redirect marker is consumed at the first report and the start goes on", async () => {
    installFakeShell(baseAnswers());
    localStorage.setItem("google_auth_started", "1");
    localStorage.setItem("google_auth_timestamp", "123");
    render(<App />);
    identityFake.report(null);
    await settle();
    expect(localStorage.getItem("google_auth_started")).toBeNull();
    expect(localStorage.getItem("google_auth_timestamp")).toBeNull();
    expect(page.lines("log")).toContain("🔄 Checking for redirect result...");
    expect(page.lines("error")).toContain("❌ Redirect result error:");
    expect(page.lines("warn")).toContain("Redirect result check failed:");
    expect(screen.getByText("Welcome back")).toBeTruthy();
  });

  it("no report within the time-out: signs out and shows login; a later report is handled as usual", async () => {
    const shell = installFakeShell(baseAnswers());
    render(<App />);
    await flush(AUTH_CHECK_TIMEOUT_MS - 1);
    expect(screen.getByText("Loading Korvanta...")).toBeTruthy();
    await flush(1);
    await settle();
    expect(page.lines("warn")).toContain("Auth check timed out — signing out and showing login");
    expect(shell.callsOf("logout_user")).toHaveLength(1);
    expect(screen.getByText("Welcome back")).toBeTruthy();
    identityFake.report(user());
    await settle();
    expect(shell.callsOf("login_user")).toHaveLength(1);
  });

  it("the time-out does nothing once a report has passed the redirect check, even with its sync still running", async () => {
    const shell = installFakeShell(baseAnswers());
    shell.answer("login_user", () => new Promise(() => {}));
    identityFake.current = user();
    render(<App />);
    identityFake.report();
    await flush(AUTH_CHECK_TIMEOUT_MS + 1000);
    expect(page.lines("warn")).not.toContain("Auth check timed out — signing out and showing login");
    expect(shell.callsOf("logout_user")).toEqual([]);
    expect(screen.getByText("Loading Korvanta...")).toBeTruthy();
  });

  it("a report arriving during a sync is dropped, and still ends the loading screen", async () => {
    const shell = installFakeShell(baseAnswers());
    const sync = deferred<unknown>();
    shell.answer("login_user", () => sync.promise);
    identityFake.current = user();
    render(<App />);
    identityFake.report();
    identityFake.report(user({ uid: "uid-2" }));
    await flush();
    expect(shell.callsOf("login_user")).toHaveLength(1);
    // The dropped report's handling ends the loading screen; the sync still runs.
    expect(screen.queryByText("Loading Korvanta...")).toBeNull();
    expect(screen.queryByRole("tablist")).toBeNull();
    sync.resolve(ORG_REPLY);
    await settle();
    expect(screen.getByRole("tablist")).toBeTruthy();
  });

  it("in strict mode one subscription remains and unmounting leaves no timer", async () => {
    installFakeShell(baseAnswers());
    const { unmount } = render(<Root label="main" />);
    await flush();
    expect(identityFake.listeners.size).toBe(1);
    expect(vi.getTimerCount()).toBe(1); // the sign-in time-out
    unmount();
    await flush();
    expect(identityFake.listeners.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("launch-at-login default", () => {
  it.each([
    { name: "off: switched on, then done", autostart: { ok: false } as Answer, stored: null, gets: 1, sets: [{ enabled: true }], after: "done" },
    { name: "already on: only asked", autostart: { ok: true } as Answer, stored: null, gets: 1, sets: [], after: "done" },
    { name: "done before: nothing asked", autostart: { ok: false } as Answer, stored: "done", gets: 0, sets: [], after: "done" },
    { name: "a failure: logged, retried next load", autostart: { fail: "no config dir" } as Answer, stored: null, gets: 1, sets: [], after: null },
  ])("$name", async ({ autostart, stored, gets, sets, after }) => {
    const shell = installFakeShell({ get_autostart: autostart, set_autostart: (a) => a.enabled });
    if (stored) localStorage.setItem("korvanta_autostart_setup", stored);
    await applyAutostartDefault();
    expect(shell.callsOf("get_autostart")).toHaveLength(gets);
    expect(shell.callsOf("set_autostart")).toEqual(sets);
    expect(localStorage.getItem("korvanta_autostart_setup")).toBe(after);
    if (after === null) expect(page.lines("error")).toContain("Autostart default setup failed:");
  });

  it("outside the shell: no calls and no login_user, the identity sign-in alone counts", async () => {
    identityFake.current = user();
    render(<App />);
    identityFake.report();
    await settle();
    expect(localStorage.getItem("korvanta_autostart_setup")).toBeNull();
    expect(localStorage.getItem("user")).toBeNull();
    expect(screen.getByRole("tablist")).toBeTruthy();
  });

  it("App mounted in strict mode asks once", async () => {
    const shell = installFakeShell({ get_autostart: { ok: true } });
    render(<Root label="main" />);
    await flush();
    expect(shell.callsOf("get_autostart")).toHaveLength(1);
  });
});
