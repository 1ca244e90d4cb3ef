import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PREVIEW_CHARS, type ClipboardEntry } from "../src/hooks/useClipboardDB";
import { Profiler } from "react";
import { tooltipText } from "../src/layout/Tooltips";
import { deriveList, emptyStateFor, LIST_POLL_MS } from "../src/screens/Landing";
import { AGE_TICK_MS } from "../src/screens/clips/ageClock";
import { ClipCard, menuTop } from "../src/screens/clips/ClipCard";
import type { ClipItem } from "../src/screens/clips/clipItem";
import { identityFake, user } from "./support/fakeIdentity";
import { deferred, installFakeShell, type Answer } from "./support/fakeShell";
import { flush, page, usePageEnv } from "./support/env";
import { entry, LandingRoutes, mountLanding, openMenu } from "./support/landing";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

usePageEnv();

// What the web view reports for a window hidden to the tray or shown again.
async function setShown(shown: boolean) {
  Object.defineProperty(document, "visibilityState", { value: shown ? "visible" : "hidden", configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
  await flush();
}
afterEach(() => {
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe("list derivation", () => {
  const a = entry({ id: 1, content: "Alpha PNG", is_pinned: true, tags: '["work"]' });
  const b = entry({ id: 2, content: "beta", tags: '["Work"]' });
  const c = entry({ id: 3, content: "gamma png", content_type: "image" });
  const all = [a, b, c];
  it.each([
    { name: "all: pinned first, fetched order", search: "", filter: "all", tab: "all" as const, shown: [1, 2, 3], counts: [3, 1, 2], filtering: false },
    { name: "pinned tab", search: "", filter: "all", tab: "pinned" as const, shown: [1], counts: [3, 1, 2], filtering: false },
    { name: "recent tab is the unpinned group", search: "", filter: "all", tab: "recent" as const, shown: [2, 3], counts: [3, 1, 2], filtering: false },
    { name: "search ignores case, counts follow", search: " alpha ", filter: "all", tab: "all" as const, shown: [1], counts: [1, 1, 0], filtering: true },
    { name: "an image is not found by its storage key", search: "png", filter: "all", tab: "all" as const, shown: [1], counts: [1, 1, 0], filtering: true },
    { name: "an image is found by what it is", search: "IMAGE", filter: "all", tab: "all" as const, shown: [3], counts: [1, 0, 1], filtering: true },
    { name: "spaces only do not filter", search: "   ", filter: "all", tab: "all" as const, shown: [1, 2, 3], counts: [3, 1, 2], filtering: false },
    { name: "tag filter is case-sensitive", search: "", filter: "work", tab: "all" as const, shown: [1], counts: [1, 1, 0], filtering: true },
  ])("$name", ({ search, filter, tab, shown, counts, filtering }) => {
    const view = deriveList(all, new Map(), search, filter, tab);
    expect(view.shown.map((i) => i.id)).toEqual(shown);
    expect([view.items.length, view.pinned.length, view.unpinned.length]).toEqual(counts);
    expect(view.filtering).toBe(filtering);
  });

  it("a pin override wins over the stored state", () => {
    const view = deriveList(all, new Map([[1, false], [2, true]]), "", "all", "all");
    expect(view.shown.map((i) => [i.id, i.pinned])).toEqual([[2, true], [1, false], [3, false]]);
  });

  it.each([
    { filtering: true, tab: "pinned" as const, synced: true, heading: "No matching clips" },
    { filtering: false, tab: "pinned" as const, synced: true, heading: "No pinned clips yet" },
    { filtering: false, tab: "recent" as const, synced: true, heading: "No recent clips" },
    { filtering: false, tab: "all" as const, synced: true, heading: "No clips yet" },
    { filtering: false, tab: "all" as const, synced: false, heading: "Not synced yet" },
  ])("empty state: $heading", ({ filtering, tab, synced, heading }) => {
    expect(emptyStateFor(filtering, tab, synced).heading).toBe(heading);
  });
});

const cardTexts = () => Array.from(document.querySelectorAll("[data-clip-id] p")).map((p) => p.textContent);
// The sync button's tooltip as it would open now: how long ago the list was fetched is told at that moment.
const syncTitle = () => tooltipText(screen.getByRole("button", { name: "Sync now" }));

// A native side that versions the list (here the version is the list's text):
// the list and its version, or only the version when the caller holds it.
function versionedAnswer(list: ClipboardEntry[], args: Record<string, unknown>) {
  const version = JSON.stringify(list);
  if (args.known_version === undefined) return list;
  return args.known_version === version ? { version, unchanged: true } : { version, entries: list };
}
function installVersioned(list: () => ClipboardEntry[], more: Record<string, Answer> = {}) {
  return installFakeShell({
    get_organization_tags: { ok: [] },
    get_my_entries: (args) => versionedAnswer(list(), args),
    ...more,
  });
}

describe("clip list screen", () => {
  it("opening: two fetches at once, then one 3 s after each answer, and one on focus", async () => {
    const shell = mountLanding({ get_my_entries: { ok: [entry({ content: "first" })] } });
    const opening = { limit: 100, with_pinned: true, preview_chars: PREVIEW_CHARS, known_version: "" };
    expect(shell.callsOf("get_my_entries")).toEqual([opening, opening]);
    await flush();
    expect(cardTexts()).toEqual(["first"]);
    await flush(LIST_POLL_MS);
    expect(shell.callsOf("get_my_entries")).toHaveLength(3);
    fireEvent.focus(window);
    await flush();
    expect(shell.callsOf("get_my_entries")).toHaveLength(4);
  });

  describe("only while the window is shown", () => {
    it.each([
      { name: "opened shown, hidden for 20 s, shown again", openShown: true, afterOpening: 2, hiddenFor: 20_000, onShow: 1 },
      { name: "opened hidden: nothing until shown", openShown: false, afterOpening: 0, hiddenFor: 20_000, onShow: 1 },
    ])("$name", async ({ openShown, afterOpening, hiddenFor, onShow }) => {
      if (!openShown) await setShown(false);
      const shell = mountLanding({ get_my_entries: { ok: [entry({ content: "first" })] } });
      expect(shell.callsOf("get_my_entries")).toHaveLength(afterOpening);
      await flush();
      if (openShown) await setShown(false);
      await flush(hiddenFor);
      expect(shell.callsOf("get_my_entries")).toHaveLength(afterOpening);
      await setShown(true);
      expect(shell.callsOf("get_my_entries")).toHaveLength(afterOpening + onShow);
      for (let poll = 1; poll <= 3; poll++) {
        await flush(LIST_POLL_MS);
        expect(shell.callsOf("get_my_entries")).toHaveLength(afterOpening + onShow + poll);
      }
    });

    it("a clip announced by capture is fetched at once while shown; a hidden window only listens again once shown", async () => {
      let list = [entry({ content: "older" })];
      const shell = mountLanding({ get_my_entries: () => list });
      await flush();
      expect(shell.listeners("clipboard-update")).toBe(1);
      const before = shell.callsOf("get_my_entries").length;
      list = [entry({ content: "just copied" }), ...list];
      shell.emit("clipboard-update", { text: "just copied", content_type: "text" });
      await flush();
      expect(shell.callsOf("get_my_entries")).toHaveLength(before + 1);
      expect(cardTexts()).toEqual(["just copied", "older"]);
      await setShown(false);
      expect(shell.listeners("clipboard-update")).toBe(0);
      await setShown(true);
      expect(shell.listeners("clipboard-update")).toBe(1);
    });

    it("a fetch still out when the window hides arms no further poll", async () => {
      const reply = deferred<ClipboardEntry[]>();
      const shell = mountLanding({ get_my_entries: () => reply.promise });
      expect(shell.callsOf("get_my_entries")).toHaveLength(2);
      await setShown(false);
      reply.resolve([entry({ content: "late" })]);
      await flush(30_000);
      expect(shell.callsOf("get_my_entries")).toHaveLength(2);
      expect(cardTexts()).toEqual(["late"]);
    });
  });

  it("a failed fetch keeps the cards, the pin overrides and the sync time (mend)", async () => {
    const shell = mountLanding({ get_my_entries: { ok: [entry({ id: 50, content: "kept" })] }, update_entry: { ok: {} } });
    await flush();
    shell.answer("get_my_entries", { fail: "Database connection failed: gone" });
    await flush(30_000);
    // pin through the menu, then a failing poll: the override stays
    fireEvent.click(within(await openMenu("kept")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    await flush(LIST_POLL_MS);
    expect(cardTexts()).toEqual(["kept"]);
    expect(within(screen.getAllByRole("tab")[1]).getByText("1")).toBeTruthy();
    expect(syncTitle()).toMatch(/^Sync now · Last synced 3\ds ago$/);
    expect(screen.queryByText("No clips yet")).toBeNull();
  });

  it("a signed-out native side answers failures from the start: no 'No clips yet'", async () => {
    mountLanding({ get_my_entries: { fail: "User not logged in" } });
    await flush();
    expect(screen.getByText("Not synced yet")).toBeTruthy();
    expect(syncTitle()).toBe("Sync now · Not synced yet");
  });

  it("an empty answer is a sync: 'No clips yet', synced just now", async () => {
    mountLanding({ get_my_entries: { ok: [] } });
    await flush();
    expect(screen.getByText("No clips yet")).toBeTruthy();
    expect(syncTitle()).toBe("Sync now · Last synced just now");
  });

  it("a poll of a list that has not changed names the version held and draws nothing; a change is drawn", async () => {
    let list = [entry({ id: 1, content: "one" })];
    const shell = installVersioned(() => list);
    let commits = 0;
    render(
      <Profiler id="list" onRender={() => void commits++}>
        <LandingRoutes />
      </Profiler>,
    );
    await flush();
    expect(cardTexts()).toEqual(["one"]);
    const held = shell.callsOf("get_my_entries").at(-1)!;
    commits = 0;
    await flush(3 * LIST_POLL_MS); // three polls, within one tick of the ages
    const polls = shell.callsOf("get_my_entries").slice(-3);
    expect(polls).toHaveLength(3);
    for (const args of polls) expect(args.known_version).toBe(JSON.stringify(list));
    expect(held.known_version).toBe("");
    expect(commits).toBe(0);
    list = [entry({ id: 2, content: "two" }), ...list];
    await flush(LIST_POLL_MS);
    expect(cardTexts()).toEqual(["two", "one"]);
    expect(syncTitle()).toBe("Sync now · Last synced just now");
  });

  // A pin lasts until the native side answers a fetch made after the toggle completed.
  it("a pin undone elsewhere before the next poll: within two polls the stored state shows", async () => {
    const list = [entry({ id: 1, content: "one" }), entry({ id: 2, content: "two" })];
    // Pinned, and unpinned elsewhere before the page asks again: the stored list is the one held.
    installVersioned(() => list, { update_entry: (a) => ({ ...list.find((e) => e.id === a.id), is_pinned: true }) });
    render(<LandingRoutes />);
    await flush();
    fireEvent.click(within(await openMenu("two")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    expect(cardTexts()).toEqual(["two", "one"]);
    await flush(2 * LIST_POLL_MS);
    expect(cardTexts()).toEqual(["one", "two"]);
    expect(within(screen.getAllByRole("tab")[1]).getByText("0")).toBeTruthy();
  });

  it("an answer to a fetch that started before the toggle completed keeps the pin shown", async () => {
    let list = [entry({ id: 1, content: "one" }), entry({ id: 2, content: "two" })];
    let gate: ReturnType<typeof deferred> | null = null;
    installVersioned(() => list, {
      // The answer is what the store held when the fetch came in.
      get_my_entries: async (args) => {
        const answer = versionedAnswer(list, args);
        if (gate) await gate.promise;
        return answer;
      },
      update_entry: (a) => {
        list = list.map((e) => (e.id === a.id ? { ...e, is_pinned: true } : e));
        return list.find((e) => e.id === a.id);
      },
    });
    render(<LandingRoutes />);
    await flush();
    gate = deferred();
    list = [entry({ id: 3, content: "three" }), ...list];
    await flush(LIST_POLL_MS); // a poll is under way
    fireEvent.click(within(await openMenu("two")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    gate.resolve(undefined);
    gate = null;
    await flush();
    expect(cardTexts()).toEqual(["two", "three", "one"]);
    await flush(LIST_POLL_MS);
    expect(cardTexts()).toEqual(["two", "three", "one"]);
  });

  it("the cards' ages move on while nothing changes", async () => {
    const aging = [entry({ id: 1, content: "aging", timestamp: new Date(Date.now() - 50_000).toISOString() })];
    installVersioned(() => aging);
    render(<LandingRoutes />);
    await flush();
    const age = () => screen.getByText(/min ago$/).textContent;
    expect(age()).toBe("0 min ago");
    await flush(AGE_TICK_MS);
    expect(age()).toBe("1 min ago");
  });

  it("pin moves the card at once; a failed toggle only logs and closes the menu", async () => {
    const shell = mountLanding({
      get_my_entries: { ok: [entry({ id: 1, content: "one" }), entry({ id: 2, content: "two" })] },
      update_entry: { ok: {} },
    });
    await flush();
    fireEvent.click(within(await openMenu("two")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    expect(shell.callsOf("update_entry")).toEqual([{ id: 2, updates: { is_pinned: true } }]);
    expect(cardTexts()).toEqual(["two", "one"]);
    expect(screen.queryByRole("menu")).toBeNull();
    shell.answer("update_entry", { fail: "no rows" });
    fireEvent.click(within(await openMenu("one")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    expect(page.lines("error")).toContain("Failed to update pin state:");
    expect(cardTexts()).toEqual(["two", "one"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    { name: "a changed text is stored, shown, copied and announced", reply: "edited text", stored: true },
    { name: "only white space differs: nothing", reply: "  original \n", stored: false },
    { name: "an empty answer: nothing", reply: "", stored: false },
  ])("edit: $name", async ({ reply, stored }) => {
    const shell = mountLanding({
      get_my_entries: { ok: [entry({ id: 5, content: "original" })] },
      open_in_notepad_and_wait: { ok: reply },
      update_entry_content: (a) => entry({ id: 5, content: String(a.newContent) }),
    });
    await flush();
    fireEvent.click(within(await openMenu("original")).getByRole("menuitem", { name: "Edit" }));
    await flush();
    expect(shell.callsOf("open_in_notepad_and_wait")).toEqual([{ content: "original" }]);
    expect(shell.callsOf("update_entry_content")).toEqual(stored ? [{ id: 5, newContent: reply }] : []);
    expect(page.clipboard.mock.calls).toEqual(stored ? [[reply]] : []);
    expect(page.alert.mock.calls).toEqual(stored ? [["✅ Edited content updated!"]] : []);
    expect(cardTexts()).toEqual([stored ? reply : "original"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each<{ name: string; answers: Record<string, Answer>; alerted: string; stores: unknown[] }>([
    {
      name: "no editor could be started",
      answers: { open_in_notepad_and_wait: { fail: "Failed to open Notepad: no application is set to open text files (text/plain)" } },
      alerted: "Error editing content: Failed to open Notepad: no application is set to open text files (text/plain)",
      stores: [],
    },
    {
      name: "another clip holds the text",
      answers: { open_in_notepad_and_wait: { ok: "taken text" }, update_entry_content: { fail: "Another clip already holds this text" } },
      alerted: "Error editing content: Another clip already holds this text",
      stores: [{ id: 5, newContent: "taken text" }],
    },
  ])("edit: a failure shows in the alert box ($name) and changes nothing", async ({ answers, alerted, stores }) => {
    const shell = mountLanding({ get_my_entries: { ok: [entry({ id: 5, content: "original" })] }, ...answers });
    await flush();
    fireEvent.click(within(await openMenu("original")).getByRole("menuitem", { name: "Edit" }));
    await flush();
    expect(shell.callsOf("update_entry_content")).toEqual(stores);
    expect(page.lines("error")).toContain("Error editing content:");
    expect(page.alert.mock.calls).toEqual([[alerted]]);
    expect(page.clipboard).not.toHaveBeenCalled();
    expect(cardTexts()).toEqual(["original"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  // A listed long text is only its first characters: Edit and Copy ask for it whole by id.
  describe("a clip listed by its preview", () => {
    const whole = `${"long line\n".repeat(3000)}the end 😀`;
    const listed = () => entry({ id: 7, content: whole.slice(0, PREVIEW_CHARS), content_cut: true, content_length: whole.length + 3 });
    const editIt = async () => {
      fireEvent.click(within(document.querySelector<HTMLElement>('[data-clip-id="7"]')!).getByRole("button", { name: "Clip menu" }));
      await flush();
      fireEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Edit" }));
      await flush();
    };

    it("edit gives the editor the whole text and shows the edited one by its preview", async () => {
      const edited = `${whole} and more`;
      const shell = mountLanding({
        get_my_entries: { ok: [listed()] },
        get_entry_by_id: { ok: entry({ id: 7, content: whole }) },
        open_in_notepad_and_wait: { ok: edited },
        update_entry_content: (a) => entry({ id: 7, content: String(a.newContent) }),
      });
      await flush();
      await editIt();
      expect(shell.callsOf("get_entry_by_id")).toEqual([{ id: 7 }]);
      expect(shell.callsOf("open_in_notepad_and_wait")).toEqual([{ content: whole }]);
      expect(shell.callsOf("update_entry_content")).toEqual([{ id: 7, newContent: edited }]);
      expect(page.clipboard.mock.calls).toEqual([[edited]]);
      expect(cardTexts()[0]!.length).toBeLessThanOrEqual(PREVIEW_CHARS);
    });

    it("edit of a clip gone meanwhile: the alert says so and nothing opens", async () => {
      const shell = mountLanding({ get_my_entries: { ok: [listed()] }, get_entry_by_id: { ok: null } });
      await flush();
      await editIt();
      expect(shell.callsOf("open_in_notepad_and_wait")).toEqual([]);
      expect(page.alert.mock.calls).toEqual([["Error editing content: the clip is no longer stored"]]);
    });

    it("a click copies the whole text", async () => {
      const shell = mountLanding({ get_my_entries: { ok: [listed()] }, get_entry_by_id: { ok: entry({ id: 7, content: whole }) } });
      await flush();
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
      await flush();
      expect(shell.callsOf("get_entry_by_id")).toEqual([{ id: 7 }]);
      expect(page.clipboard.mock.calls).toEqual([[whole]]);
      expect(screen.getByText("Copied!")).toBeTruthy();
    });
  });

  it("edit: a refused clipboard write only logs", async () => {
    mountLanding({
      get_my_entries: { ok: [entry({ id: 5, content: "original" })] },
      open_in_notepad_and_wait: { ok: "new" },
      update_entry_content: { ok: entry({ id: 5 }) },
    });
    page.clipboard.mockRejectedValue(new DOMException("Write permission denied.", "NotAllowedError"));
    await flush();
    fireEvent.click(within(await openMenu("original")).getByRole("menuitem", { name: "Edit" }));
    await flush();
    expect(page.lines("error")).toContain("Error editing content:");
    expect(page.alert).not.toHaveBeenCalled();
  });

  it("delete removes the card when a row went, keeps it otherwise", async () => {
    const shell = mountLanding({
      get_my_entries: { ok: [entry({ id: 1, content: "one" }), entry({ id: 2, content: "two" })] },
      delete_entry: { ok: true },
    });
    await flush();
    fireEvent.click(within(await openMenu("one")).getByRole("menuitem", { name: "Delete" }));
    await flush();
    expect(cardTexts()).toEqual(["two"]);
    shell.answer("delete_entry", { ok: false });
    fireEvent.click(within(await openMenu("two")).getByRole("menuitem", { name: "Delete" }));
    await flush();
    expect(cardTexts()).toEqual(["two"]);
  });

  it("search filters on every keystroke; Escape in the field clears and closes; Escape elsewhere keeps the text", async () => {
    mountLanding({ get_my_entries: { ok: [entry({ content: "apple" }), entry({ content: "banana" })] } });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Search clips" }));
    const field = screen.getByPlaceholderText("Search clips");
    fireEvent.change(field, { target: { value: "APP" } });
    expect(cardTexts()).toEqual(["apple"]);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByPlaceholderText("Search clips")).toBeNull();
    expect(cardTexts()).toEqual(["apple"]);
    fireEvent.click(screen.getByRole("button", { name: "Search clips" }));
    fireEvent.change(screen.getByPlaceholderText("Search clips"), { target: { value: "zzz" } });
    expect(screen.getByText("No matching clips")).toBeTruthy();
    fireEvent.keyDown(screen.getByPlaceholderText("Search clips"), { key: "Escape" });
    expect(cardTexts()).toEqual(["apple", "banana"]);
  });

  it("logout: identity sign-out, logout_user, storage cleared, then login", async () => {
    identityFake.current = user();
    localStorage.setItem("user", "{}");
    sessionStorage.setItem("x", "1");
    const shell = mountLanding({ get_my_entries: { ok: [] }, logout_user: { ok: "User logged out" } });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Logout" }));
    await flush();
    expect(identityFake.current).toBeNull();
    expect(shell.callsOf("logout_user")).toHaveLength(1);
    expect(page.logs.some((l) => l.args[0] === "User logged out")).toBe(true);
    expect([localStorage.getItem("user"), sessionStorage.length]).toEqual([null, 0]);
    expect(screen.getByText("LOGIN")).toBeTruthy();
  });

  it("logout failure: console line and alert", async () => {
    mountLanding({ get_my_entries: { ok: [] }, logout_user: { fail: "boom" } });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Logout" }));
    await flush();
    expect(page.lines("error")).toContain("Logout failed:");
    expect(page.alert).toHaveBeenCalledWith("Logout failed. Please try again.");
  });

  it("unmounting stops the poll loop and the ages' clock: no timer left", async () => {
    mountLanding({ get_my_entries: { ok: [] } });
    await flush();
    expect(vi.getTimerCount()).toBe(2);
    cleanup();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("clip card", () => {
  const item = (over: Partial<ClipItem> = {}): ClipItem => ({
    id: 1, content: "some text", timestamp: new Date().toISOString(), content_type: "text",
    source_app: "x", source_window: "", pinned: false, tags: [], cut: false, ...over,
  });
  function card(it: ClipItem, onCopy: (t: string) => Promise<void> | void = () => page.clipboard(it.content)) {
    const onMenuOpen = vi.fn();
    render(<ClipCard item={it} tags={[{ id: 1, name: "work", color: "#112233" }, { id: 2, name: "bad", color: "red;x" }]} onCopy={onCopy} onMenuOpen={onMenuOpen} formatTime={() => "5 min ago"} />);
    return { onMenuOpen };
  }

  it("draws at most the preview's characters of a text however long, and copies a whole one as held", async () => {
    const long = "word ".repeat(40_000);
    const copied = vi.fn();
    card(item({ content: long }), copied);
    expect(document.querySelector("[data-clip-id] p")!.textContent!.length).toBeLessThanOrEqual(PREVIEW_CHARS);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await flush();
    expect(copied.mock.calls).toEqual([[long]]);
  });

  it("'Copied!' only once the text write has resolved; 1200 ms from the first of two copies", async () => {
    const write = deferred<void>();
    card(item(), () => write.promise);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await flush();
    expect(screen.queryByText("Copied!")).toBeNull();
    write.resolve();
    await flush();
    expect(screen.getByText("Copied!")).toBeTruthy();
    await flush(1000);
    fireEvent.click(screen.getByText("Copied!"));
    await flush(200);
    expect(screen.getByText("Copy")).toBeTruthy();
  });

  it.each([
    { kind: "text", it: item(), answers: {}, text: "Failed to copy text: Write permission denied." },
    { kind: "image", it: item({ content_type: "image", content: "org/a.png" }), answers: { get_image_url: { ok: "http://x/a.png" }, copy_image: { fail: "Failed to decode image: bad" } }, text: "Failed to copy image: Failed to decode image: bad" },
  ])("a failed $kind copy: console line and alert, 'Copy' stays", async ({ it: clip, answers, text }) => {
    installFakeShell(answers as Record<string, Answer>);
    card(clip, () => Promise.reject(new Error("Write permission denied.")));
    fireEvent.click(document.querySelector("[data-clip-id]")!);
    await flush();
    expect(page.lines("error")).toContain("Failed to copy:");
    expect(page.alert).toHaveBeenCalledWith(text);
    expect(screen.getByText("Copy")).toBeTruthy();
  });

  it("an image copy waits for copy_image", async () => {
    const done = deferred();
    const shell = installFakeShell({ get_image_url: { ok: "http://x/a.png" }, copy_image: () => done.promise });
    card(item({ content_type: "image", content: "org/a.png" }));
    await flush();
    expect(screen.getByAltText("Clipboard image").getAttribute("src")).toBe("http://x/a.png");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await flush();
    expect(shell.callsOf("copy_image")).toEqual([{ key: "org/a.png" }]);
    expect(screen.queryByText("Copied!")).toBeNull();
    done.resolve(null);
    await flush();
    expect(screen.getByText("Copied!")).toBeTruthy();
  });

  it.each([
    { name: "address refused", answers: { get_image_url: { fail: "NoSuchKey" } }, content: "k", text: "Image unavailable", calls: 1 },
    { name: "empty key asks nothing", answers: {}, content: "", text: "Loading image…", calls: 0 },
  ])("image: $name", async ({ answers, content, text, calls }) => {
    const shell = installFakeShell(answers as Record<string, Answer>);
    card(item({ content_type: "image", content }));
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
    expect(shell.callsOf("get_image_url")).toHaveLength(calls);
  });

  it("an image let go after 30 s hidden comes back when shown, in the same room, without asking again", async () => {
    const shell = installFakeShell({ get_image_url: { ok: "http://x/a.png" } });
    card(item({ content_type: "image", content: "org/a.png" }));
    await flush();
    const img = screen.getByAltText<HTMLImageElement>("Clipboard image");
    Object.defineProperty(img, "naturalWidth", { value: 3840 });
    Object.defineProperty(img, "naturalHeight", { value: 2160 });
    fireEvent.load(img);
    await setShown(false);
    await flush(29_000);
    expect(screen.getByAltText("Clipboard image")).toBeTruthy();
    await flush(1_000);
    expect(screen.queryByAltText("Clipboard image")).toBeNull();
    expect(document.querySelector<HTMLElement>("[data-image-released]")!.style.aspectRatio).toBe("3840 / 2160");
    await setShown(true);
    const back = screen.getByAltText<HTMLImageElement>("Clipboard image");
    expect([back.getAttribute("src"), back.style.aspectRatio]).toEqual(["http://x/a.png", "3840 / 2160"]);
    expect(shell.callsOf("get_image_url")).toHaveLength(1);
  });

  it("chips: known colour by style, unknown or invalid colour as the unknown grey, names as text", () => {
    card(item({ tags: ["work", "gone", "bad", "<b>x</b>"] }));
    const chips = Array.from(document.querySelectorAll<HTMLElement>("[data-tag-chip]"));
    expect(chips.map((c) => c.textContent)).toEqual(["work", "gone", "bad", "<b>x</b>"]);
    const rgb = (c: HTMLElement) => c.style.borderColor.replace(/, [\d.]+\)$/, "");
    expect(chips.map(rgb)).toEqual(["rgba(17, 34, 51", ...Array(3).fill("rgba(148, 163, 184")]);
    expect(chips[0].style.color).toBe("rgb(17, 34, 51)");
    expect(document.querySelector("b")).toBeNull();
  });

  it("the menu button opens the menu 120 px left of its right edge, 4 px under it, without copying", () => {
    const { onMenuOpen } = card(item({ id: 7 }));
    const button = screen.getByRole("button", { name: "Clip menu" });
    button.getBoundingClientRect = () => ({ right: 400, bottom: 100, top: 76 }) as DOMRect;
    fireEvent.click(button);
    expect(onMenuOpen).toHaveBeenCalledWith({ id: 7, x: 280, y: 104, top: 76 });
    expect(page.clipboard).not.toHaveBeenCalled();
  });
});


describe("clip menu placement", () => {
  // A 24 px menu button whose bottom edge is at `bottom`; the menu is 120 px tall.
  const at = (bottom: number) => ({ y: bottom + 4, top: bottom - 24 });
  it.each([
    { case: "room below: under the button", bottom: 200, height: 560, top: 204 },
    { case: "exactly fits below", bottom: 432, height: 560, top: 436 },
    { case: "no room below: above the button", bottom: 540, height: 560, top: 392 },
    { case: "no room either way: as low as fits", bottom: 100, height: 130, top: 6 },
  ])("$case", ({ bottom, height, top }) => {
    expect(menuTop(at(bottom), 120, height)).toBe(top);
  });

  it("a menu on a card near the window's bottom opens upward and keeps Delete inside the window", async () => {
    vi.stubGlobal("innerHeight", 560);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.getAttribute("role") === "menu" ? 118 : 0;
    });
    mountLanding({ get_my_entries: { ok: [entry({ content: "lowest" })] } });
    await flush();
    const button = within(screen.getByText("lowest").closest("[data-clip-id]") as HTMLElement).getByRole("button", { name: "Clip menu" });
    button.getBoundingClientRect = () => ({ right: 440, bottom: 548, top: 524 }) as DOMRect;
    fireEvent.click(button);
    await flush();
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["320px", `${524 - 4 - 118}px`]);
  });
});
