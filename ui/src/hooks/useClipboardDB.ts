import { useMemo } from "react";
import { useCommandState } from "./commandState";

export interface ClipboardEntry {
  id: number;
  content: string | null;
  content_type: string | null;
  content_hash?: string;
  source_app?: string | null;
  source_window?: string | null;
  timestamp: string;
  created_at?: string;
  tags: string | null;
  is_pinned: boolean;
  organization_id?: string | null;
  // Set when the list was asked for previews: the whole text's length in UTF-8
  // bytes, and whether `content` is only its first characters.
  content_length?: number;
  content_cut?: boolean;
}

// How many characters of each text the list and the search send: enough for a
// card; the whole text is asked for by id when it is needed.
export const PREVIEW_CHARS = 1000;

// The empty lists answered in place of a failed fetch: callers that must tell a
// failure from an empty history ask `isFailedFetch`.
const failedFetches = new WeakSet<object>();
function failedList<T>(): T[] {
  const list: T[] = [];
  failedFetches.add(list);
  return list;
}
export function isFailedFetch(answer: unknown): boolean {
  return typeof answer === "object" && answer !== null && failedFetches.has(answer);
}

// A text of digits only is sent as the number it spells; anything else as it is.
export function entryIdArgument(id: unknown): unknown {
  return typeof id === "string" && /^[0-9]+$/.test(id) ? Number(id) : id;
}

export type StopPolling = () => void;

export interface ListOptions {
  // Also every pinned clip of the organization older than the newest `limit`.
  withPinned?: boolean;
}

// The list as the native side answers a fetch that names the version held:
// `entries` null when the held list is still current. A native side that does
// not version lists answers the plain list (`version` null).
export interface ListAnswer {
  version: string | null;
  entries: ClipboardEntry[] | null;
}

export function toListAnswer(reply: unknown): ListAnswer | null {
  if (Array.isArray(reply)) return { version: null, entries: reply as ClipboardEntry[] };
  if (typeof reply !== "object" || reply === null) return null;
  const { version, entries, unchanged } = reply as { version?: unknown; entries?: unknown; unchanged?: unknown };
  if (typeof version !== "string") return null;
  if (unchanged === true) return { version, entries: null };
  return Array.isArray(entries) ? { version, entries: entries as ClipboardEntry[] } : null;
}

export interface ClipboardDB {
  loading: boolean;
  error: string | null;
  getClipboardEntries(limit?: number, options?: ListOptions): Promise<ClipboardEntry[]>;
  // The list unless the one of `knownVersion` is still current; null when the fetch
  // failed. A quiet call: `loading` and `error` stay as they are.
  // Each text is sent as its first PREVIEW_CHARS characters (see ClipboardEntry.content_cut).
  getChangedEntries(limit: number, options: ListOptions, knownVersion: string | null): Promise<ListAnswer | null>;
  getRecentEntries(hours?: number): Promise<ClipboardEntry[]>;
  // With a tag, only the clips holding it (an empty query: the newest of them).
  searchEntries(query: string, limit?: number, tag?: string): Promise<ClipboardEntry[]>;
  // The search's answer unless the one of `knownVersion` is still current; null when the
  // fetch failed. A quiet call with previews, like getChangedEntries.
  getChangedSearch(query: string, limit: number | undefined, tag: string | undefined, knownVersion: string | null): Promise<ListAnswer | null>;
  getEntryById(id: number): Promise<ClipboardEntry | null>;
  updateEntry(id: number, updates: Record<string, unknown>): Promise<ClipboardEntry | null>;
  updateEntryContent(id: number, newContent: string): Promise<ClipboardEntry | null>;
  deleteEntry(id: unknown): Promise<boolean>;
  // Polls `fetch` (by default `getClipboardEntries()`) and hands each answer to `callback`.
  startPolling<T = ClipboardEntry[]>(callback: (answer: T) => void, intervalMs?: number, fetch?: () => Promise<T>): StopPolling;
}

// The clip list's access to stored clips: operations that never reject.
export function useClipboardDB(): ClipboardDB {
  const { loading, error, run } = useCommandState();

  const operations = useMemo(() => {
    const optional = (key: string, value: number) => (value === 0 ? {} : { [key]: value });

    const getClipboardEntries = (limit = 100, { withPinned = false }: ListOptions = {}) =>
      run<ClipboardEntry[]>(
        "get_my_entries",
        { ...optional("limit", limit), ...(withPinned ? { with_pinned: true } : {}) },
        "Failed to get clipboard entries:",
        failedList,
      );
    // A poll naming the version held ("" for none), answered as a ListAnswer; a quiet call.
    const changed = async (command: string, args: Record<string, unknown>, knownVersion: string | null, failure: string) => {
      const reply = await run<unknown>(command, { ...args, known_version: knownVersion ?? "" }, failure, () => null, { quiet: true });
      const answer = reply === null ? null : toListAnswer(reply);
      if (reply !== null && answer === null) console.error(failure, "an answer that is not a list");
      return answer;
    };
    const getChangedEntries = (limit: number, { withPinned = false }: ListOptions, knownVersion: string | null) =>
      changed(
        "get_my_entries",
        { ...optional("limit", limit), ...(withPinned ? { with_pinned: true } : {}), preview_chars: PREVIEW_CHARS },
        knownVersion,
        "Failed to get clipboard entries:",
      );
    const getRecentEntries = (hours = 24) =>
      run<ClipboardEntry[]>("get_recent_entries", optional("hours", hours), "Failed to get recent entries:", failedList);
    const searchEntries = (query: string, limit?: number, tag?: string) =>
      run<ClipboardEntry[]>(
        "search_entries",
        { query, ...(limit === undefined ? {} : { limit }), ...(tag === undefined ? {} : { tag }) },
        "Failed to search entries:",
        failedList,
      );
    const getChangedSearch = (query: string, limit: number | undefined, tag: string | undefined, knownVersion: string | null) =>
      changed(
        "search_entries",
        { query, ...(limit === undefined ? {} : { limit }), ...(tag === undefined ? {} : { tag }), preview_chars: PREVIEW_CHARS },
        knownVersion,
        "Failed to search entries:",
      );
    const getEntryById = (id: number) =>
      run<ClipboardEntry | null>("get_entry_by_id", { id }, "Failed to get entry:", () => null);
    const updateEntry = (id: number, updates: Record<string, unknown>) =>
      run<ClipboardEntry | null>("update_entry", { id, updates }, "Failed to update entry:", () => null);
    const updateEntryContent = (id: number, newContent: string) =>
      run<ClipboardEntry | null>("update_entry_content", { id, newContent }, "Failed to update entry content:", () => null);
    const deleteEntry = async (id: unknown) => {
      console.log("[useClipboardDB] deleteEntry called with id:", id);
      let failed = false;
      const result = await run<boolean>("delete_entry", { id: entryIdArgument(id) }, "Failed to delete entry:", () => {
        failed = true;
        return false;
      });
      if (!failed) console.log("[useClipboardDB] delete_entry result:", result);
      return result;
    };

    // One fetch in flight at most; the next is timed from the end of the last.
    const startPolling = <T = ClipboardEntry[]>(
      callback: (answer: T) => void,
      intervalMs = 1000,
      fetch: () => Promise<T> = () => getClipboardEntries() as Promise<T>,
    ): StopPolling => {
      let active = true;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const tick = async () => {
        timer = null;
        if (!active) return;
        const answer = await fetch();
        if (!active) return;
        try {
          callback(answer);
        } catch (e) {
          console.error("Polling error:", e);
        }
        if (active) timer = setTimeout(tick, intervalMs);
      };
      void tick();
      return () => {
        active = false;
        if (timer) clearTimeout(timer);
        timer = null;
      };
    };

    return { getClipboardEntries, getChangedEntries, getRecentEntries, searchEntries, getChangedSearch, getEntryById, updateEntry, updateEntryContent, deleteEntry, startPolling };
  }, [run]);

  return { loading, error, ...operations };
}
