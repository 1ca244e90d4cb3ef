import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { isFailedFetch, PREVIEW_CHARS, useClipboardDB } from "../src/hooks/useClipboardDB";
import { useTags } from "../src/hooks/useTags";
import { deferred, installFakeShell } from "./support/fakeShell";
import { flush, page, usePageEnv } from "./support/env";

usePageEnv();

const db = () => renderHook(() => useClipboardDB()).result.current;

describe("useClipboardDB arguments", () => {
  it.each([
    { name: "limit 0 sends no key", run: (h: ReturnType<typeof db>) => h.getClipboardEntries(0), cmd: "get_my_entries", args: {} },
    { name: "limit default 100", run: (h: ReturnType<typeof db>) => h.getClipboardEntries(), cmd: "get_my_entries", args: { limit: 100 } },
    { name: "pinned clips asked for", run: (h: ReturnType<typeof db>) => h.getClipboardEntries(100, { withPinned: true }), cmd: "get_my_entries", args: { limit: 100, with_pinned: true } },
    { name: "search without a limit", run: (h: ReturnType<typeof db>) => h.searchEntries("a b"), cmd: "search_entries", args: { query: "a b" } },
    { name: "search with a limit", run: (h: ReturnType<typeof db>) => h.searchEntries("x", 20), cmd: "search_entries", args: { query: "x", limit: 20 } },
    { name: "search by a tag alone", run: (h: ReturnType<typeof db>) => h.searchEntries("", undefined, "work"), cmd: "search_entries", args: { query: "", tag: "work" } },
    { name: "hours 0 sends no key", run: (h: ReturnType<typeof db>) => h.getRecentEntries(0), cmd: "get_recent_entries", args: {} },
    { name: "delete of '42' sends 42", run: (h: ReturnType<typeof db>) => h.deleteEntry("42"), cmd: "delete_entry", args: { id: 42 } },
    { name: "delete of '4a' sends it as is", run: (h: ReturnType<typeof db>) => h.deleteEntry("4a"), cmd: "delete_entry", args: { id: "4a" } },
    { name: "content update", run: (h: ReturnType<typeof db>) => h.updateEntryContent(7, " x "), cmd: "update_entry_content", args: { id: 7, newContent: " x " } },
  ])("$name", async ({ run, cmd, args }) => {
    const shell = installFakeShell({ [cmd]: { ok: [] } });
    await run(db());
    expect(shell.callsOf(cmd)).toEqual([args]);
  });
});

describe("useClipboardDB fallbacks", () => {
  it.each([
    { op: "getClipboardEntries", call: (h: ReturnType<typeof db>) => h.getClipboardEntries(), fallback: [], line: "Failed to get clipboard entries:" },
    { op: "searchEntries", call: (h: ReturnType<typeof db>) => h.searchEntries("a"), fallback: [], line: "Failed to search entries:" },
    { op: "getEntryById", call: (h: ReturnType<typeof db>) => h.getEntryById(1), fallback: null, line: "Failed to get entry:" },
    { op: "updateEntry", call: (h: ReturnType<typeof db>) => h.updateEntry(1, { is_pinned: true }), fallback: null, line: "Failed to update entry:" },
    { op: "updateEntryContent", call: (h: ReturnType<typeof db>) => h.updateEntryContent(1, "x"), fallback: null, line: "Failed to update entry content:" },
    { op: "deleteEntry", call: (h: ReturnType<typeof db>) => h.deleteEntry(1), fallback: false, line: "Failed to delete entry:" },
  ])("$op answers its fallback and logs once", async ({ call, fallback, line }) => {
    installFakeShell({});
    const answer = await call(db());
    expect(answer).toEqual(fallback);
    expect(page.lines("error")).toEqual([line]);
  });

  it("a failed fetch is told from an empty answer; a real empty answer is not", async () => {
    const shell = installFakeShell({ get_my_entries: { fail: "User not logged in" } });
    const h = db();
    expect(isFailedFetch(await h.getClipboardEntries())).toBe(true);
    shell.answer("get_my_entries", { ok: [] });
    expect(isFailedFetch(await h.getClipboardEntries())).toBe(false);
  });

  it.each([
    { name: "a changed list", reply: { ok: { version: "v2", entries: [{ id: 1 }] } }, answer: { version: "v2", entries: [{ id: 1 }] }, line: [] },
    { name: "the held list is current", reply: { ok: { version: "v1", unchanged: true } }, answer: { version: "v1", entries: null }, line: [] },
    { name: "a plain list (no versions)", reply: { ok: [{ id: 1 }] }, answer: { version: null, entries: [{ id: 1 }] }, line: [] },
    { name: "a failure", reply: { fail: "User not logged in" }, answer: null, line: ["Failed to get clipboard entries:"] },
    { name: "an answer that is no list", reply: { ok: { version: "v3" } }, answer: null, line: ["Failed to get clipboard entries:"] },
  ])("a list fetch naming the version held: $name", async ({ reply, answer, line }) => {
    const shell = installFakeShell({ get_my_entries: reply });
    const { result } = renderHook(() => useClipboardDB());
    expect(await result.current.getChangedEntries(100, { withPinned: true }, "v1")).toEqual(answer);
    expect(shell.callsOf("get_my_entries")).toEqual([{ limit: 100, with_pinned: true, preview_chars: PREVIEW_CHARS, known_version: "v1" }]);
    expect(page.lines("error")).toEqual(line);
  });

  it.each([
    { name: "a changed answer", reply: { ok: { version: "s2", entries: [{ id: 1 }] } }, answer: { version: "s2", entries: [{ id: 1 }] }, line: [] },
    { name: "the held answer is current", reply: { ok: { version: "s1", unchanged: true } }, answer: { version: "s1", entries: null }, line: [] },
    { name: "a plain list (no versions)", reply: { ok: [{ id: 1 }] }, answer: { version: null, entries: [{ id: 1 }] }, line: [] },
    { name: "a failure", reply: { fail: "User not logged in" }, answer: null, line: ["Failed to search entries:"] },
    { name: "an answer that is no list", reply: { ok: { version: "s3" } }, answer: null, line: ["Failed to search entries:"] },
  ])("a search naming the version held: $name", async ({ reply, answer, line }) => {
    const shell = installFakeShell({ search_entries: reply });
    const { result } = renderHook(() => useClipboardDB());
    expect(await result.current.getChangedSearch("ap", undefined, "work", "s1")).toEqual(answer);
    expect(await result.current.getChangedSearch("ap", 5, undefined, null)).toEqual(answer);
    expect(shell.callsOf("search_entries")).toEqual([
      { query: "ap", tag: "work", preview_chars: PREVIEW_CHARS, known_version: "s1" },
      { query: "ap", limit: 5, preview_chars: PREVIEW_CHARS, known_version: "" },
    ]);
    expect(page.lines("error")).toEqual([...line, ...line]);
    expect(result.current.loading).toBe(false);
  });

  it("deleting a clip that is gone answers false without an error line", async () => {
    installFakeShell({ delete_entry: { ok: false } });
    expect(await db().deleteEntry(9)).toBe(false);
    expect(page.lines("error")).toEqual([]);
    expect(page.lines("log")).toEqual(["[useClipboardDB] deleteEntry called with id:", "[useClipboardDB] delete_entry result:"]);
  });

  it("the operations keep their identity across renders", () => {
    const { result, rerender } = renderHook(() => useClipboardDB());
    const first = result.current.startPolling;
    rerender();
    expect(result.current.startPolling).toBe(first);
  });
});

describe("polling", () => {
  it("the next fetch is timed from the end of the previous one", async () => {
    const replies: ReturnType<typeof deferred<unknown>>[] = [];
    const shell = installFakeShell({
      get_my_entries: () => {
        const d = deferred();
        replies.push(d);
        return d.promise;
      },
    });
    const seen: unknown[] = [];
    const stop = db().startPolling((e) => seen.push(e), 3000);
    expect(shell.callsOf("get_my_entries")).toHaveLength(1); // the first tick starts at once
    await flush(5000);
    expect(shell.callsOf("get_my_entries")).toHaveLength(1); // no answer, no timer
    replies[0].resolve([{ id: 1 }]);
    await flush(2999);
    expect(shell.callsOf("get_my_entries")).toHaveLength(1);
    await flush(1);
    expect(shell.callsOf("get_my_entries")).toHaveLength(2);
    expect(seen).toEqual([[{ id: 1 }]]);
    stop();
  });

  it("stopped mid-fetch: the answer is dropped and no timer is armed", async () => {
    const reply = deferred();
    installFakeShell({ get_my_entries: () => reply.promise });
    const callback = vi.fn();
    const stop = db().startPolling(callback, 3000);
    stop();
    reply.resolve([]);
    await flush();
    expect(callback).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("polls the fetch it is given, in the same loop", async () => {
    const shell = installFakeShell({ search_entries: { ok: [{ id: 7 }] } });
    const h = db();
    const seen: unknown[] = [];
    const stop = h.startPolling((e) => seen.push(e), 3000, () => h.searchEntries("abc"));
    await flush(3000);
    expect(shell.callsOf("search_entries")).toEqual([{ query: "abc" }, { query: "abc" }]);
    expect(shell.callsOf("get_my_entries")).toEqual([]);
    expect(seen).toEqual([[{ id: 7 }], [{ id: 7 }]]);
    stop();
  });

  it("a callback that throws keeps the loop going, one line per tick", async () => {
    installFakeShell({ get_my_entries: { ok: [] } });
    const stop = db().startPolling(() => {
      throw new Error("boom");
    }, 1000);
    await flush(2500);
    expect(page.lines("error").filter((l) => l === "Polling error:")).toHaveLength(3);
    stop();
  });
});

describe("useTags", () => {
  it.each([
    { name: "getTags fails to an empty list", run: (t: ReturnType<typeof useTags>) => t.getTags(), answer: [], line: "Error fetching tags:" },
    { name: "createTag throws", run: (t: ReturnType<typeof useTags>) => t.createTag({ name: "x" }), answer: "throws", line: "Error creating tag:" },
    { name: "deleteTag throws", run: (t: ReturnType<typeof useTags>) => t.deleteTag(3), answer: "throws", line: "Error deleting tag:" },
  ])("$name", async ({ run, answer, line }) => {
    installFakeShell({});
    const tags = renderHook(() => useTags()).result.current;
    if (answer === "throws") await expect(run(tags)).rejects.toContain("not found");
    else expect(await run(tags)).toEqual(answer);
    expect(page.lines("error")).toEqual([line]);
  });

  it("a colour left out is left out of the command's arguments", async () => {
    const shell = installFakeShell({ create_tag: { ok: {} } });
    const tags = renderHook(() => useTags()).result.current;
    await tags.createTag({ name: "a" });
    await tags.createTag({ name: "b", color: "#112233" });
    expect(shell.callsOf("create_tag")).toEqual([{ name: "a" }, { name: "b", color: "#112233" }]);
  });
});
