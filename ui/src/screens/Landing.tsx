import { Copy, LogOut, Minus, Pin, RefreshCw, Search, Settings as SettingsIcon, X, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate } from "react-router-dom";
import { signOutUser, STORAGE_USER } from "../auth/session";
import { useClipboardDB, type ClipboardEntry, type ListAnswer } from "../hooks/useClipboardDB";
import { liveTooltip } from "../layout/Tooltips";
import { errorText } from "../root/ErrorBoundary";
import { useTags, type Tag } from "../hooks/useTags";
import { isWindowShown, useWindowShown } from "../hooks/useWindowShown";
import { markOnce } from "../perfMarks";
import { invoke, isInShell } from "../shell/bridge";
import { useAgeClock } from "./clips/ageClock";
import { ClipCard, menuTop, type MenuRequest } from "./clips/ClipCard";
import { AssignTagsDialog, assignDialogPoint, ManageTagsDialog, randomTagColor, type AssignRow } from "./clips/TagDialogs";
import { TagFilter } from "./clips/TagFilter";
import { asListed, toClipItem, wholeText, type ClipItem } from "./clips/clipItem";
import { NO_PINS, pinStates, settleView, withToggle, type PinView, type Stamped, type ViewPins } from "./clips/pinOverrides";
import { formatLastSynced, formatTime } from "./clips/format";

export const LIST_POLL_MS = 3000;
// The pause after the last keystroke before the search text is asked for.
export const SEARCH_DELAY_MS = 150;

export type Tab = "all" | "pinned" | "recent";

export interface ListView {
  all: ClipItem[];
  items: ClipItem[];
  pinned: ClipItem[];
  unpinned: ClipItem[];
  shown: ClipItem[];
  filtering: boolean;
}

// How the native search matches a clip: a text by its text, an image by what it is.
export function matchesSearch(item: ClipItem, query: string): boolean {
  const text = item.content_type === "image" ? "image" : item.content;
  return text.toLowerCase().includes(query.toLowerCase());
}

// What the list shows, derived on every render from the screen's state. With
// the native answer for the search text and tag filter, that answer is the
// list; until it comes, the fetched list is searched here. The tag filter also
// applies to the answer, so a tag taken off a clip here hides it at once.
export function deriveList(
  entries: ClipboardEntry[],
  pinOverrides: ReadonlyMap<number, boolean>,
  searchText: string,
  tagFilter: string,
  tab: Tab,
  searchAnswer: ClipboardEntry[] | null = null,
): ListView {
  const query = searchText.trim();
  const source = searchAnswer ?? entries;
  const items = source.map((e) => toClipItem(e, undefined, pinOverrides.get(e.id) ?? e.is_pinned === true));
  const kept = items.filter(
    (item) =>
      (query === "" || source === searchAnswer || matchesSearch(item, query)) &&
      (tagFilter === "all" || item.tags.includes(tagFilter)),
  );
  const pinned = kept.filter((i) => i.pinned);
  const unpinned = kept.filter((i) => !i.pinned);
  const shown = tab === "pinned" ? pinned : tab === "recent" ? unpinned : [...pinned, ...unpinned];
  return { all: items, items: kept, pinned, unpinned, shown, filtering: query !== "" || tagFilter !== "all" };
}

interface EmptyState {
  icon: LucideIcon;
  heading: string;
  line: string;
}

export function emptyStateFor(filtering: boolean, tab: Tab, synced: boolean): EmptyState {
  if (filtering) return { icon: Search, heading: "No matching clips", line: "Try a different search or tag filter" };
  // Until a fetch has answered, an empty list says nothing about the history.
  if (!synced) return { icon: RefreshCw, heading: "Not synced yet", line: "Your clips show here once they load" };
  if (tab === "pinned") return { icon: Pin, heading: "No pinned clips yet", line: "Open a clip’s ⋯ menu and choose “Pin”" };
  if (tab === "recent") return { icon: Copy, heading: "No recent clips", line: "Copy text or an image to see it here" };
  return { icon: Copy, heading: "No clips yet", line: "Copy text or an image to see it here" };
}

const iconButton = "rounded-md p-1.5 text-gray-500 hover:bg-gray-100 hover:text-gray-700 disabled:opacity-50";

export default function Landing() {
  const navigate = useNavigate();
  const { getChangedEntries, getChangedSearch, startPolling, deleteEntry } = useClipboardDB();
  const { getTags, createTag, deleteTag, loading: tagsLoading, error: tagsError } = useTags();

  const [entries, setEntries] = useState<ClipboardEntry[]>([]);
  // When the list was last fetched; read by the sync button's tooltip as it opens.
  const lastSynced = useRef<Date | null>(null);
  const [synced, setSynced] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [loggingOut, setLoggingOut] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState("");
  // The trimmed search text once typing has paused, and the answer to it and the tag filter.
  const [searchQuery, setSearchQuery] = useState("");
  // `text`: the answer as sent, so that an answer like the one shown draws nothing again.
  const [found, setFound] = useState<{ query: string; tag: string | null; text: string; entries: ClipboardEntry[] } | null>(null);
  const [tab, setTab] = useState<Tab>("all");
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [pinOverrides, setPinOverrides] = useState<ViewPins>(NO_PINS);
  // Pin toggles completed in this screen, counted, and the overrides of each
  // view as last set (see pinOverrides.ts): an answer that settles none draws nothing.
  const toggles = useRef(0);
  const overrides = useRef<ViewPins>(pinOverrides);
  const changePins = useCallback((next: ViewPins) => {
    if (next === overrides.current) return;
    overrides.current = next;
    setPinOverrides(next);
  }, []);
  const settle = useCallback(
    (view: PinView, since: number) => changePins(settleView(overrides.current, view, since)),
    [changePins],
  );
  const [tags, setTags] = useState<Tag[]>([]);
  const [tagFilter, setTagFilter] = useState("all");
  const [filterOpen, setFilterOpen] = useState(false);
  const [menuAt, setMenuAt] = useState<number | null>(null);
  const [tagDialog, setTagDialog] = useState<{ id: number; x: number; y: number } | null>(null);
  const [manageOpen, setManageOpen] = useState(false);
  const [newTagName, setNewTagName] = useState("");
  const menuRef = useRef<HTMLDivElement>(null);
  const filterRef = useRef<HTMLDivElement>(null);
  const assignRef = useRef<HTMLDivElement>(null);
  const manageRef = useRef<HTMLDivElement>(null);

  // A failed fetch is not a sync: the cards, pin overrides and sync time stay.
  // The fetch names the version of the list held, and a list that has not
  // changed is not sent again: such a poll changes nothing the screen draws.
  // A plain list (a native side without versions) equal to the last one keeps
  // that same list, so it rebuilds no card either.
  const held = useRef<{ version: string | null; text: string | null } | null>(null);
  const takeAnswer = useCallback(({ since, answer }: Stamped<ListAnswer | null>) => {
    if (answer === null) return;
    settle("list", since);
    markOnce("first-fetch");
    if (lastSynced.current === null) setSynced(true);
    lastSynced.current = new Date();
    if (answer.entries === null) return;
    const text = answer.version === null ? JSON.stringify(answer.entries) : null;
    const same = held.current !== null && (answer.version !== null ? held.current.version === answer.version : held.current.text === text);
    if (same) return;
    held.current = { version: answer.version, text };
    setEntries(answer.entries);
  }, [settle]);

  // A fetch's answer with the toggle count at its start.
  const stamped = useCallback(async <T,>(fetch: () => Promise<T>): Promise<Stamped<T>> => {
    const since = toggles.current;
    return { since, answer: await fetch() };
  }, []);

  // The newest 100 clips and every pinned clip older than them.
  const fetchList = useCallback(
    () => stamped(() => getChangedEntries(100, { withPinned: true }, held.current?.version ?? null)),
    [getChangedEntries, stamped],
  );
  const load = useCallback(async () => takeAnswer(await fetchList()), [fetchList, takeAnswer]);

  // Opening in a shown window loads at once; every focus loads again.
  useEffect(() => {
    if (!isInShell()) return;
    if (isWindowShown()) void load();
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [load]);

  // Nobody sees the list of a hidden window: the poller runs only while it is
  // shown, and each start (opening, or showing it again) fetches at once.
  const shown = useWindowShown();
  useEffect(() => {
    if (!isInShell() || !shown) return;
    return startPolling(takeAnswer, LIST_POLL_MS, fetchList);
  }, [shown, fetchList, startPolling, takeAnswer]);

  // A clip stored by capture is announced ("clipboard-update"): a shown list
  // fetches at once instead of at its next poll.
  useEffect(() => {
    const events = window.__SHELL__?.event;
    if (!isInShell() || !shown || !events) return;
    let stop: (() => void) | undefined;
    let ended = false;
    events
      .listen("clipboard-update", () => void load())
      .then((unlisten) => {
        if (ended) unlisten();
        else stop = unlisten;
      })
      .catch((error) => console.warn("clipboard-update subscription refused:", error));
    return () => {
      ended = true;
      stop?.();
    };
  }, [shown, load]);

  // A poll that brings nothing new draws nothing: the cards' ages move on by a clock of their own.
  useAgeClock(shown);

  // An empty text is the plain list at once; any other is asked for once typing pauses.
  const trimmedSearch = searchText.trim();
  useEffect(() => {
    if (trimmedSearch === "") {
      setSearchQuery("");
      setFound(null);
      return;
    }
    const timer = setTimeout(() => setSearchQuery(trimmedSearch), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [trimmedSearch]);

  // Polled like the list while the text or the tag filter stays and the window
  // is shown; a new text or tag stops the old loop, so an answer to an older
  // one arriving late is dropped. A tag alone lists the newest clips holding it.
  // Each poll names the version of the answer held: while no clip changed, the
  // native side answers that alone. An answer is shown only from the asking that
  // runs: asking another text or tag lets the one shown go, so a text typed away
  // from and back to waits for its own new answer.
  const filterTag = tagFilter === "all" ? null : tagFilter;
  const heldSearch = useRef<string | null>(null);
  const asked = useRef<{ query: string; tag: string | null } | null>(null);
  useEffect(() => {
    if (!isInShell() || (searchQuery === "" && filterTag === null) || !shown) return;
    if (asked.current?.query !== searchQuery || asked.current?.tag !== filterTag) setFound(null);
    asked.current = { query: searchQuery, tag: filterTag };
    heldSearch.current = null;
    return startPolling(
      ({ since, answer }: Stamped<ListAnswer | null>) => {
        if (answer === null) return;
        settle("search", since);
        heldSearch.current = answer.version;
        if (answer.entries === null) return;
        // An answer like the one shown keeps the list shown: nothing is drawn again.
        const text = JSON.stringify(answer.entries);
        const entries = answer.entries;
        setFound((f) =>
          f !== null && f.query === searchQuery && f.tag === filterTag && f.text === text
            ? f
            : { query: searchQuery, tag: filterTag, text, entries },
        );
      },
      LIST_POLL_MS,
      () => stamped(() => getChangedSearch(searchQuery, undefined, filterTag ?? undefined, heldSearch.current)),
    );
  }, [searchQuery, filterTag, getChangedSearch, shown, startPolling, stamped, settle]);

  useEffect(() => {
    let current = true;
    getTags().then((answer) => {
      if (current && Array.isArray(answer)) setTags(answer);
    });
    return () => {
      current = false;
    };
  }, [getTags]);

  // Escape closes every popup and hides the search row; a press outside a popup closes that one.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setMenu(null);
      setFilterOpen(false);
      setTagDialog(null);
      setManageOpen(false);
      setSearchOpen(false);
    };
    const popups: [React.RefObject<HTMLDivElement | null>, () => void][] = [
      [menuRef, () => setMenu(null)],
      [filterRef, () => setFilterOpen(false)],
      [assignRef, () => setTagDialog(null)],
      [manageRef, () => setManageOpen(false)],
    ];
    const onPress = (e: globalThis.MouseEvent) => {
      for (const [ref, close] of popups) if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onPress);
    };
  }, []);

  // A menu is measured before it is painted: with no room below its button it opens upward.
  useLayoutEffect(() => {
    if (!menu || !menuRef.current) return setMenuAt(null);
    setMenuAt(menuTop(menu, menuRef.current.offsetHeight, window.innerHeight));
  }, [menu]);

  // The first non-empty list on screen: marked after the browser has painted it.
  useEffect(() => {
    if (entries.length === 0) return;
    requestAnimationFrame(() => setTimeout(() => markOnce("list-painted"), 0));
  }, [entries]);

  const searchAnswer = found !== null && found.query === trimmedSearch && found.tag === filterTag ? found.entries : null;
  // Kept while its inputs stay: a poll that brings nothing new redraws no card.
  const view = useMemo(
    () => deriveList(entries, pinStates(searchAnswer ? pinOverrides.search : pinOverrides.list), searchText, tagFilter, tab, searchAnswer),
    [entries, pinOverrides, searchText, tagFilter, tab, searchAnswer],
  );
  const copyText = useCallback((text: string) => navigator.clipboard.writeText(text), []);
  const syncTooltip = useMemo(() => liveTooltip(() => `Sync now · ${formatLastSynced(lastSynced.current)}`), []);
  const menuItem = menu ? view.all.find((i) => i.id === menu.id) : undefined;
  const dialogItem = tagDialog ? view.all.find((i) => i.id === tagDialog.id) : undefined;

  // A local change of clips shows in the fetched list and in the search answer alike.
  const changeClips = (change: (list: ClipboardEntry[]) => ClipboardEntry[]) => {
    setEntries(change);
    setFound((f) => {
      if (f === null) return f;
      const changed = change(f.entries);
      return { ...f, text: JSON.stringify(changed), entries: changed };
    });
  };

  // A tag reply carries the clip's stored tags text: the card and the dialog follow it.
  const takeTagsReply = (id: number, reply: { tags?: string | null } | null) =>
    changeClips((list) => list.map((e) => (e.id === id ? { ...e, tags: reply?.tags ?? null } : e)));

  const assignTag = async (clipId: number, tagId: number) => {
    const tag = tags.find((t) => t.id === tagId);
    if (!tag) {
      console.error("Tag not found with ID:", tagId);
      return;
    }
    try {
      takeTagsReply(clipId, await invoke<ClipboardEntry>("assign_tag_to_entry", { clipboardEntryId: Math.trunc(clipId), tagName: tag.name }));
    } catch (error) {
      console.error("Failed to assign tag:", error);
      alert(`Failed to assign tag: ${errorText(error)}`);
    }
  };

  const removeTag = async (clipId: number, tagName: string) => {
    console.log("🔴 REMOVING tag:", tagName, "from item:", clipId);
    try {
      const reply = await invoke<ClipboardEntry>("remove_tag_from_entry", { clipboardEntryId: Math.trunc(clipId), tagName });
      console.log("✅ Remove response:", reply);
      takeTagsReply(clipId, reply);
    } catch (error) {
      console.error("❌ Failed to remove tag:", error);
    }
  };

  const changeClipTag = (clipId: number, row: AssignRow, checked: boolean) => {
    console.log("🔄 Checkbox changed:", { checked, tagName: row.name, itemId: clipId });
    if (!checked) void removeTag(clipId, row.name);
    else if (row.tag) void assignTag(clipId, row.tag.id);
  };

  // "Assign Tags" shows over the card whose menu asked for it.
  const openAssign = (id: number) => {
    const card = document.querySelector(`[data-clip-id="${id}"]`)?.getBoundingClientRect();
    setTagDialog({ id, ...assignDialogPoint(window.innerWidth, window.innerHeight, card) });
  };

  const createManagedTag = async () => {
    const name = newTagName.trim();
    if (name === "") return;
    try {
      const tag = await createTag({ name, color: randomTagColor() });
      setTags((list) => [...list, tag]);
      setNewTagName("");
      setManageOpen(false);
    } catch (error) {
      console.error("Failed to create tag:", error);
      alert(`Failed to create tag: ${errorText(error)}`);
    }
  };

  const deleteManagedTag = async (tag: Tag) => {
    try {
      if ((await deleteTag(tag.id)) !== true) return;
      setTags((list) => list.filter((t) => t.id !== tag.id));
      setTagFilter((f) => (f === tag.name ? "all" : f));
    } catch (error) {
      console.error("Failed to delete tag:", error);
      alert(`Failed to delete tag: ${errorText(error)}`);
    }
  };

  const openManage = () => {
    setFilterOpen(false);
    setTagDialog(null);
    setManageOpen(true);
  };

  const manualSync = async () => {
    if (syncing) return;
    setSyncing(true);
    try {
      await load();
    } finally {
      setSyncing(false);
    }
  };

  const togglePin = async (id: number, currentlyPinned: boolean) => {
    const next = !currentlyPinned;
    try {
      await invoke("update_entry", { id, updates: { is_pinned: next } });
      // The held lists are stale now: the next fetch brings the stored one.
      const toggle = ++toggles.current;
      held.current = null;
      heldSearch.current = null;
      changePins(withToggle(overrides.current, id, { pinned: next, toggle }));
    } catch (error) {
      console.error("Failed to update pin state:", error);
    } finally {
      setMenu(null);
    }
  };

  // A user who clicked Edit learns why nothing opened or nothing was stored; once
  // the text is stored, a refused clipboard write is only logged. The editor is
  // given the whole text (a listed long text is only its start).
  const edit = async (item: ClipItem) => {
    let stored = false;
    try {
      const original = await wholeText(item);
      const answer = await invoke<string>("open_in_notepad_and_wait", { content: original });
      if (typeof answer === "string" && answer !== "" && answer.trim() !== original.trim()) {
        await invoke<ClipboardEntry>("update_entry_content", { id: item.id, newContent: answer });
        stored = true;
        const listed = asListed(answer);
        changeClips((list) => list.map((e) => (e.id === item.id ? { ...e, ...listed } : e)));
        await navigator.clipboard.writeText(answer);
        alert("✅ Edited content updated!");
      }
    } catch (error) {
      console.error("Error editing content:", error);
      if (!stored) alert(`Error editing content: ${errorText(error)}`);
    } finally {
      setMenu(null);
    }
  };

  const remove = async (id: number) => {
    const deleted = await deleteEntry(id);
    if (deleted === true) changeClips((list) => list.filter((e) => e.id !== id));
    setMenu(null);
  };

  const minimize = () => {
    if (!isInShell()) return;
    invoke("hide_window").catch((error) => console.error("Failed to hide window:", error));
  };

  const logout = async () => {
    setLoggingOut(true);
    try {
      await signOutUser();
      console.log(await invoke("logout_user"));
      localStorage.removeItem(STORAGE_USER);
      sessionStorage.clear();
      navigate("/login");
    } catch (error) {
      console.error("Logout failed:", error);
      alert("Logout failed. Please try again.");
    } finally {
      setLoggingOut(false);
    }
  };

  const closeSearch = () => {
    setSearchText("");
    setSearchOpen(false);
  };

  const tabs: { id: Tab; label: string; count: number }[] = [
    { id: "all", label: "All", count: view.items.length },
    { id: "pinned", label: "Pinned", count: view.pinned.length },
    { id: "recent", label: "Recent", count: view.unpinned.length },
  ];
  const empty = emptyStateFor(view.filtering, tab, synced);

  return (
    <div className="relative flex h-full w-full flex-col overflow-hidden rounded-[inherit] bg-white">
      <header className="border-b border-gray-100 bg-white p-3">
        {searchOpen ? (
          <div className="flex items-center gap-2">
            <div className="relative flex-1">
              <Search size={14} className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-gray-400" />
              <input
                autoFocus
                type="text"
                placeholder="Search clips"
                value={searchText}
                onChange={(e) => setSearchText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") {
                    e.stopPropagation();
                    closeSearch();
                  }
                }}
                onBlur={() => {
                  if (searchText.trim() === "") setSearchOpen(false);
                }}
                className="h-9 w-full rounded-lg border border-gray-200 bg-gray-50 pr-3 pl-9 text-sm text-gray-800 outline-none focus:border-blue-400 focus:ring-2 focus:ring-blue-100"
              />
            </div>
            <button type="button" data-tooltip="Close search" aria-label="Close search" onClick={closeSearch} className={iconButton}>
              <X size={18} />
            </button>
          </div>
        ) : (
          <div data-drag-region="true" className="flex cursor-grab items-center justify-between active:cursor-grabbing">
            <div className="flex min-w-0 items-center gap-2">
              <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-lg bg-linear-to-r from-blue-500 to-blue-400 text-xs font-bold text-white">
                ⌘
              </div>
              <span className="truncate text-base font-semibold text-gray-900">
                Korvanta <span className="text-xs font-normal text-gray-400">1.0</span>
              </span>
            </div>
            <div className="flex items-center gap-0.5">
              <button type="button" data-tooltip="Search clips" aria-label="Search clips" onClick={() => setSearchOpen(true)} className={iconButton}>
                <Search size={18} />
              </button>
              <button
                type="button"
                data-tooltip="Sync now"
                ref={syncTooltip}
                aria-label="Sync now"
                onClick={() => void manualSync()}
                disabled={syncing}
                className="rounded-md p-1.5 text-sky-600 hover:bg-sky-50 hover:text-sky-700 disabled:opacity-50"
              >
                <RefreshCw size={18} className={syncing ? "animate-spin" : ""} />
              </button>
              <Link to="/settings" data-tooltip="Settings" aria-label="Settings" className={iconButton}>
                <SettingsIcon size={18} />
              </Link>
              <button type="button" data-tooltip="Minimize to tray" aria-label="Minimize to tray" onClick={minimize} className={iconButton}>
                <Minus size={18} />
              </button>
              <button type="button" data-tooltip="Logout" aria-label="Logout" onClick={() => void logout()} disabled={loggingOut} className={iconButton}>
                {loggingOut ? (
                  <span className="block h-3.5 w-3.5 animate-spin rounded-full border-2 border-gray-400 border-t-transparent" />
                ) : (
                  <LogOut size={18} />
                )}
              </button>
            </div>
          </div>
        )}
      </header>

      <div className="border-b border-gray-100 bg-white px-3 py-2">
        {/* In a window narrower than the tabs and the filter (the settings window) the filter wraps. */}
        <div className="flex flex-wrap items-center gap-2">
          <div role="tablist" className="flex gap-0.5 rounded-lg bg-gray-100 p-0.5">
            {tabs.map((t) => {
              const active = tab === t.id;
              return (
                <button
                  key={t.id}
                  type="button"
                  role="tab"
                  aria-selected={active}
                  onClick={() => setTab(t.id)}
                  className={`flex items-center gap-1.5 rounded-md px-2.5 py-1 text-xs font-semibold ${active ? "bg-white text-blue-600 shadow-sm" : "text-gray-500 hover:text-gray-700"}`}
                >
                  {t.label}
                  <span
                    data-count
                    className={`rounded-full px-1.5 text-[10px] leading-4 font-semibold ${active ? "bg-blue-50 text-blue-600" : "bg-gray-200 text-gray-500"}`}
                  >
                    {t.count}
                  </span>
                </button>
              );
            })}
          </div>
          <TagFilter
            areaRef={filterRef}
            tags={tags}
            filter={tagFilter}
            open={filterOpen}
            loading={tagsLoading}
            onToggle={() => setFilterOpen((o) => !o)}
            onChoose={(f) => {
              setTagFilter(f);
              setFilterOpen(false);
            }}
            onManage={openManage}
          />
        </div>
        {tagFilter !== "all" && (
          <div className="mt-1.5 flex">
            <button
              type="button"
              data-tooltip="Clear tag filter"
              onClick={() => setTagFilter("all")}
              className="flex items-center gap-1 rounded-full border border-gray-200 bg-gray-50 px-2 py-0.5 text-[11px] text-gray-600 hover:bg-gray-100"
            >
              Tag: {tagFilter}
              <X size={11} />
            </button>
          </div>
        )}
        {tagsError && <p className="mt-1 text-xs text-red-500">{tagsError}</p>}
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2">
        {view.shown.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center px-6 text-center">
            <div className="flex h-12 w-12 items-center justify-center rounded-full bg-gray-100">
              <empty.icon size={20} className="text-gray-400" />
            </div>
            <p className="mt-3 text-sm font-medium text-gray-600">{empty.heading}</p>
            <p className="mt-1 text-xs text-gray-400">{empty.line}</p>
          </div>
        ) : (
          <div className="flex flex-col gap-2 pr-1">
            {view.shown.map((item) => (
              <ClipCard
                key={item.id}
                item={item}
                tags={tags}
                onCopy={copyText}
                onMenuOpen={setMenu}
                formatTime={formatTime}
              />
            ))}
          </div>
        )}
      </div>

      {menu && (
        <div
          ref={menuRef}
          role="menu"
          className="fixed z-50 min-w-[120px] rounded-lg bg-white p-1.5 shadow-lg"
          style={{ left: menu.x, top: menuAt ?? menu.y }}
        >
          <MenuButton onClick={() => void togglePin(menu.id, menuItem?.pinned ?? false)}>
            {menuItem?.pinned ? "Unpin" : "Pin"}
          </MenuButton>
          {menuItem?.content_type !== "image" && (
            <MenuButton onClick={() => menuItem && void edit(menuItem)}>Edit</MenuButton>
          )}
          <MenuButton onClick={() => openAssign(menu.id)}>
            Tags
          </MenuButton>
          <div className="my-1 h-px bg-gray-200" />
          <MenuButton danger onClick={() => void remove(menu.id)}>
            Delete
          </MenuButton>
        </div>
      )}

      {tagDialog && (
        <AssignTagsDialog
          dialogRef={assignRef}
          point={tagDialog}
          tags={tags}
          clipTags={dialogItem?.tags ?? []}
          onChange={(row, checked) => changeClipTag(tagDialog.id, row, checked)}
          onClose={() => setTagDialog(null)}
          onCreateNew={openManage}
        />
      )}

      {manageOpen && (
        <ManageTagsDialog
          panelRef={manageRef}
          tags={tags}
          name={newTagName}
          loading={tagsLoading}
          onName={setNewTagName}
          onCreate={() => void createManagedTag()}
          onDelete={(tag) => void deleteManagedTag(tag)}
          onClose={() => setManageOpen(false)}
        />
      )}
    </div>
  );
}

function MenuButton({ children, onClick, danger = false }: { children: React.ReactNode; onClick: () => void; danger?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className={`block w-full rounded-md px-2 py-1 text-left text-xs hover:bg-gray-100 ${danger ? "text-red-500" : "text-gray-800"}`}
    >
      {children}
    </button>
  );
}
