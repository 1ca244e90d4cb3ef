// The clip list's search through the native side: the pause before asking,
// only the latest text's answer kept, back to the plain list without a call,
// and the tabs, tag filter and pins over a search answer.
import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PREVIEW_CHARS } from "../src/hooks/useClipboardDB";
import { LIST_POLL_MS, SEARCH_DELAY_MS } from "../src/screens/Landing";
import { deferred } from "./support/fakeShell";
import { flush, usePageEnv } from "./support/env";
import { cardTexts, entry, mountLanding, openMenu } from "./support/landing";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

usePageEnv();

describe("search through the native side", () => {
  const listed = [entry({ id: 1, content: "new apple" }), entry({ id: 2, content: "new banana" })];
  const openSearch = () => fireEvent.click(screen.getByRole("button", { name: "Search clips" }));
  const type = (value: string) => fireEvent.change(screen.getByPlaceholderText("Search clips"), { target: { value } });
  const tabCounts = () => screen.getAllByRole("tab").map((t) => t.querySelector("[data-count]")?.textContent);

  it("asks once typing pauses for the search delay, with the trimmed text, and polls it while it stays", async () => {
    const shell = mountLanding({ get_my_entries: { ok: listed }, search_entries: { ok: [entry({ id: 9, content: "old apple" })] } });
    await flush();
    openSearch();
    type("a");
    await flush(SEARCH_DELAY_MS - 50);
    type("ap");
    await flush(SEARCH_DELAY_MS - 50);
    type(" apple ");
    await flush(SEARCH_DELAY_MS - 1);
    expect(shell.callsOf("search_entries")).toEqual([]);
    expect(cardTexts()).toEqual(["new apple"]); // meanwhile the fetched list is searched here
    await flush(1);
    expect(shell.callsOf("search_entries")).toEqual([{ query: "apple", preview_chars: PREVIEW_CHARS, known_version: "" }]);
    expect(cardTexts()).toEqual(["old apple"]);
    await flush(LIST_POLL_MS);
    expect(shell.callsOf("search_entries")).toEqual([{ query: "apple", preview_chars: PREVIEW_CHARS, known_version: "" }, { query: "apple", preview_chars: PREVIEW_CHARS, known_version: "" }]);
  });

  it("each poll names the version of the answer held: an unchanged one draws nothing, a changed one shows", async () => {
    let answer = [entry({ id: 9, content: "old apple" })];
    let version = "s1";
    const shell = mountLanding({
      get_my_entries: { ok: listed },
      search_entries: (a) => (a.known_version === version ? { version, unchanged: true } : { version, entries: answer }),
    });
    await flush();
    openSearch();
    type("apple");
    await flush(SEARCH_DELAY_MS);
    expect(cardTexts()).toEqual(["old apple"]);
    const card = document.querySelector("[data-clip-id]");
    await flush(2 * LIST_POLL_MS);
    expect(shell.callsOf("search_entries").map((a) => a.known_version)).toEqual(["", "s1", "s1"]);
    expect(document.querySelector("[data-clip-id]")).toBe(card);
    answer = [entry({ id: 10, content: "newer apple" }), ...answer];
    version = "s2";
    await flush(LIST_POLL_MS);
    expect(cardTexts()).toEqual(["newer apple", "old apple"]);
    await flush(LIST_POLL_MS);
    expect(shell.callsOf("search_entries").map((a) => a.known_version)).toEqual(["", "s1", "s1", "s1", "s2"]);
    // A new text starts from no version.
    type("pear");
    await flush(SEARCH_DELAY_MS);
    expect(shell.callsOf("search_entries").at(-1)).toEqual({ query: "pear", preview_chars: PREVIEW_CHARS, known_version: "" });
  });

  it("a late answer to an older text is dropped", async () => {
    const replies = new Map<string, ReturnType<typeof deferred<unknown>>>();
    mountLanding({
      get_my_entries: { ok: listed },
      search_entries: (a) => {
        const d = deferred();
        replies.set(String(a.query), d);
        return d.promise;
      },
    });
    await flush();
    openSearch();
    type("older");
    await flush(SEARCH_DELAY_MS);
    type("newer");
    await flush(SEARCH_DELAY_MS);
    expect([...replies.keys()]).toEqual(["older", "newer"]);
    replies.get("newer")!.resolve([entry({ id: 21, content: "the newer answer" })]);
    await flush();
    replies.get("older")!.resolve([entry({ id: 20, content: "the older answer" })]);
    await flush();
    expect(cardTexts()).toEqual(["the newer answer"]);
  });

  it("an answer from an earlier asking is not shown when its text comes back: the text waits for its own answer", async () => {
    let asked = 0;
    const later = deferred();
    mountLanding({
      get_my_entries: { ok: listed },
      search_entries: (a) => {
        asked += 1;
        if (a.query !== "apple") return later.promise;
        return [entry({ id: 70 + asked, content: `apple answer ${asked}` })];
      },
    });
    await flush();
    openSearch();
    type("apple");
    await flush(SEARCH_DELAY_MS);
    expect(cardTexts()).toEqual(["apple answer 1"]);
    type("apples");
    await flush(SEARCH_DELAY_MS);
    expect(cardTexts()).toEqual([]); // the fetched list holds no "apples"; its answer is under way
    type("apple");
    await flush();
    expect(cardTexts()).toEqual(["new apple"]);
    await flush(SEARCH_DELAY_MS);
    expect(cardTexts()).toEqual(["apple answer 3"]);
    later.resolve([entry({ id: 99, content: "apples, late" })]);
    await flush();
    expect(cardTexts()).toEqual(["apple answer 3"]);
    // Typed away from and back within the search delay, the text was never asked anew: its answer stays.
    type("apple pie");
    await flush(SEARCH_DELAY_MS - 50);
    type("apple");
    await flush(SEARCH_DELAY_MS);
    expect(cardTexts()).toEqual(["apple answer 3"]);
    expect(asked).toBe(3);
  });

  it("an empty text is the plain list at once, without a call; nothing found is 'No matching clips'", async () => {
    const shell = mountLanding({ get_my_entries: { ok: listed }, search_entries: { ok: [] } });
    await flush();
    openSearch();
    type("zzz");
    await flush(SEARCH_DELAY_MS);
    expect(screen.getByText("No matching clips")).toBeTruthy();
    type("   ");
    expect(cardTexts()).toEqual(["new apple", "new banana"]);
    await flush(3 * LIST_POLL_MS);
    expect(shell.callsOf("search_entries")).toEqual([{ query: "zzz", preview_chars: PREVIEW_CHARS, known_version: "" }]);
    expect(cardTexts()).toEqual(["new apple", "new banana"]);
  });

  it("tabs, counts and the tag filter apply to the search answer", async () => {
    mountLanding({
      get_my_entries: { ok: listed },
      get_organization_tags: { ok: [{ id: 1, name: "work", color: "#123456" }] },
      search_entries: {
        ok: [
          entry({ id: 30, content: "note one", tags: '["work"]' }),
          entry({ id: 31, content: "note two", is_pinned: true }),
          entry({ id: 32, content: "note three", is_pinned: true, tags: '["work"]' }),
        ],
      },
    });
    await flush();
    openSearch();
    type("note");
    await flush(SEARCH_DELAY_MS);
    expect(cardTexts()).toEqual(["note two", "note three", "note one"]);
    expect(tabCounts()).toEqual(["3", "2", "1"]);
    fireEvent.click(screen.getAllByRole("tab")[1]);
    expect(cardTexts()).toEqual(["note two", "note three"]);
    fireEvent.click(screen.getAllByRole("tab")[2]);
    expect(cardTexts()).toEqual(["note one"]);
    fireEvent.click(screen.getAllByRole("tab")[0]);
    fireEvent.click(screen.getByRole("button", { name: "Filter by tag" }));
    await flush();
    fireEvent.click(screen.getByRole("option", { name: /work/ }));
    await flush();
    expect(cardTexts()).toEqual(["note three", "note one"]);
    expect(tabCounts()).toEqual(["2", "1", "1"]);
  });

  it("a pin toggled on a found clip moves it at once", async () => {
    const shell = mountLanding({
      get_my_entries: { ok: listed },
      update_entry: { ok: {} },
      search_entries: { ok: [entry({ id: 40, content: "found first" }), entry({ id: 41, content: "found second" })] },
    });
    await flush();
    openSearch();
    type("found");
    await flush(SEARCH_DELAY_MS);
    fireEvent.click(within(await openMenu("found second")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    expect(shell.callsOf("update_entry")).toEqual([{ id: 41, updates: { is_pinned: true } }]);
    expect(cardTexts()).toEqual(["found second", "found first"]);
    expect(tabCounts()).toEqual(["2", "1", "1"]);
  });

  it("a pin toggled on a found clip stays until the search's own next answer: the list's answers do not settle it", async () => {
    const found = (pinned: boolean) => [entry({ id: 40, content: "found first" }), entry({ id: 41, content: "found second", is_pinned: pinned })];
    const next = deferred();
    let searches = 0;
    const shell = mountLanding({
      get_my_entries: { ok: listed },
      update_entry: { ok: {} },
      search_entries: () => (++searches === 1 ? found(false) : next.promise),
    });
    await flush();
    openSearch();
    type("found");
    await flush(SEARCH_DELAY_MS);
    fireEvent.click(within(await openMenu("found second")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    expect(cardTexts()).toEqual(["found second", "found first"]);
    const lists = shell.callsOf("get_my_entries").length;
    await flush(LIST_POLL_MS);
    expect(shell.callsOf("get_my_entries").length).toBeGreaterThan(lists); // the list answered after the toggle
    expect(shell.callsOf("search_entries")).toHaveLength(2); // the search's answer is under way
    expect(cardTexts()).toEqual(["found second", "found first"]);
    expect(tabCounts()).toEqual(["2", "1", "1"]);
    // Its own answer settles it: here the pin was undone elsewhere meanwhile.
    next.resolve(found(false));
    await flush();
    expect(cardTexts()).toEqual(["found first", "found second"]);
    expect(tabCounts()).toEqual(["2", "0", "2"]);
  });

  it("a pin undone elsewhere before the next search poll shows unpinned: the toggle drops the version held", async () => {
    // The stored answer is the same before the pin and after it is undone
    // elsewhere; only the organization's change number (in the version) moved.
    const found = [entry({ id: 40, content: "found first" }), entry({ id: 41, content: "found second" })];
    let version = "s1";
    const shell = mountLanding({
      get_my_entries: { ok: listed },
      update_entry: () => {
        version = "s3"; // pinned (s2), then unpinned elsewhere (s3)
        return {};
      },
      search_entries: (a) => (a.known_version === version ? { version, unchanged: true } : { version, entries: found }),
    });
    await flush();
    openSearch();
    type("found");
    await flush(SEARCH_DELAY_MS);
    await flush(LIST_POLL_MS);
    expect(shell.callsOf("search_entries").map((a) => a.known_version)).toEqual(["", "s1"]);
    fireEvent.click(within(await openMenu("found second")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    expect(cardTexts()).toEqual(["found second", "found first"]);
    await flush(2 * LIST_POLL_MS);
    expect(shell.callsOf("search_entries").map((a) => a.known_version).slice(2)).toEqual(["", "s3"]);
    expect(cardTexts()).toEqual(["found first", "found second"]);
    expect(tabCounts()).toEqual(["2", "0", "2"]);
  });
});

describe("the tag filter over the whole history", () => {
  const WORK = { id: 1, name: "work", color: "#123456" };
  const listed = [entry({ id: 1, content: "new work note", tags: '["work"]' }), entry({ id: 2, content: "new plain note" })];
  // The native side's answer: the newest clips holding the tag, narrowed by the text.
  const tagged = [
    entry({ id: 1, content: "new work note", tags: '["work"]' }),
    entry({ id: 50, content: "old work note", tags: '["work"]', is_pinned: true }),
    entry({ id: 60, content: "oldest work draft", tags: '["work","home"]' }),
  ];
  const answerFor = (a: Record<string, unknown>) =>
    tagged.filter((e) => (a.tag === undefined || e.tags?.includes(`"${String(a.tag)}"`)) && e.content!.includes(String(a.query)));
  const tabCounts = () => screen.getAllByRole("tab").map((t) => t.querySelector("[data-count]")?.textContent);
  const chooseFilter = async (name: string) => {
    fireEvent.click(screen.getByRole("button", { name: "Filter by tag" }));
    await flush();
    fireEvent.click(screen.getByRole("option", { name: new RegExp(name) }));
    await flush();
  };
  const mount = (extra = {}) =>
    mountLanding({ get_my_entries: { ok: listed }, get_organization_tags: { ok: [WORK] }, search_entries: answerFor, ...extra });

  it("lists the native answer for the tag, polled while it stays; clearing it is the list again without a call", async () => {
    const shell = mount();
    await flush();
    await chooseFilter("work");
    expect(shell.callsOf("search_entries")).toEqual([{ query: "", tag: "work", preview_chars: PREVIEW_CHARS, known_version: "" }]);
    expect(cardTexts()).toEqual(["old work note", "new work note", "oldest work draft"]);
    expect(tabCounts()).toEqual(["3", "1", "2"]);
    await flush(LIST_POLL_MS);
    expect(shell.callsOf("search_entries")).toEqual([{ query: "", tag: "work", preview_chars: PREVIEW_CHARS, known_version: "" }, { query: "", tag: "work", preview_chars: PREVIEW_CHARS, known_version: "" }]);
    fireEvent.click(document.querySelector<HTMLElement>('[data-tooltip="Clear tag filter"]')!);
    await flush();
    expect(cardTexts()).toEqual(["new work note", "new plain note"]);
    await flush(3 * LIST_POLL_MS);
    expect(shell.callsOf("search_entries")).toHaveLength(2);
  });

  it("a text and a tag are asked together, and narrow both", async () => {
    const shell = mount();
    await flush();
    await chooseFilter("work");
    fireEvent.click(screen.getByRole("button", { name: "Search clips" }));
    fireEvent.change(screen.getByPlaceholderText("Search clips"), { target: { value: " draft " } });
    await flush(SEARCH_DELAY_MS);
    expect(shell.callsOf("search_entries").at(-1)).toEqual({ query: "draft", tag: "work", preview_chars: PREVIEW_CHARS, known_version: "" });
    expect(cardTexts()).toEqual(["oldest work draft"]);
    expect(tabCounts()).toEqual(["1", "0", "1"]);
  });

  it("a pin toggled on a clip of the tag's answer moves it at once", async () => {
    const shell = mount({ update_entry: { ok: {} } });
    await flush();
    await chooseFilter("work");
    fireEvent.click(within(await openMenu("oldest work draft")).getByRole("menuitem", { name: "Pin" }));
    await flush();
    expect(shell.callsOf("update_entry")).toEqual([{ id: 60, updates: { is_pinned: true } }]);
    expect(cardTexts()).toEqual(["old work note", "oldest work draft", "new work note"]);
    expect(tabCounts()).toEqual(["3", "2", "1"]);
  });

  it("nothing is asked for the tag while the window is hidden; showing it asks at once", async () => {
    const setShown = async (shown: boolean) => {
      Object.defineProperty(document, "visibilityState", { value: shown ? "visible" : "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
      await flush();
    };
    try {
      const shell = mount();
      await flush();
      await chooseFilter("work");
      await setShown(false);
      const asked = shell.callsOf("search_entries").length;
      await flush(4 * LIST_POLL_MS);
      expect(shell.callsOf("search_entries")).toHaveLength(asked);
      await setShown(true);
      expect(shell.callsOf("search_entries")).toHaveLength(asked + 1);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });
});
