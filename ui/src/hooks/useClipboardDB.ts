import { useMemo, useState } from "react";
import { invoke } from "../shell/bridge";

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
}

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

function failureMessage(error: unknown): string | null {
  if (error !== null && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    return typeof message === "string" ? message : null;
  }
  return null;
}

// A text of digits only is sent as the number it spells; anything else as it is.
export function entryIdArgument(id: unknown): unknown {
  return typeof id === "string" && /^[0-9]+$/.test(id) ? Number(id) : id;
}

export type StopPolling = () => void;

export interface ClipboardDB {
  loading: boolean;
  error: string | null;
  getClipboardEntries(limit?: number): Promise<ClipboardEntry[]>;
  getRecentEntries(hours?: number): Promise<ClipboardEntry[]>;
  searchEntries(query: string): Promise<ClipboardEntry[]>;
  getEntryById(id: number): Promise<ClipboardEntry | null>;
  updateEntry(id: number, updates: Record<string, unknown>): Promise<ClipboardEntry | null>;
  updateEntryContent(id: number, newContent: string): Promise<ClipboardEntry | null>;
  deleteEntry(id: unknown): Promise<boolean>;
  startPolling(callback: (entries: ClipboardEntry[]) => void, intervalMs?: number): StopPolling;
}

// The clip list's access to stored clips: operations that never reject.
export function useClipboardDB(): ClipboardDB {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const operations = useMemo(() => {
    async function run<T>(cmd: string, args: Record<string, unknown>, fallback: () => T, failureText: string): Promise<T> {
      setLoading(true);
      setError(null);
      try {
        return await invoke<T>(cmd, args);
      } catch (e) {
        console.error(failureText, e);
        setError(failureMessage(e));
        return fallback();
      } finally {
        setLoading(false);
      }
    }
    const optional = (key: string, value: number) => (value === 0 ? {} : { [key]: value });

    const getClipboardEntries = (limit = 100) =>
      run<ClipboardEntry[]>("get_my_entries", optional("limit", limit), failedList, "Failed to get clipboard entries:");
    const getRecentEntries = (hours = 24) =>
      run<ClipboardEntry[]>("get_recent_entries", optional("hours", hours), failedList, "Failed to get recent entries:");
    const searchEntries = (query: string) =>
      run<ClipboardEntry[]>("search_entries", { query }, failedList, "Failed to search entries:");
    const getEntryById = (id: number) =>
      run<ClipboardEntry | null>("get_entry_by_id", { id }, () => null, "Failed to get entry:");
    const updateEntry = (id: number, updates: Record<string, unknown>) =>
      run<ClipboardEntry | null>("update_entry", { id, updates }, () => null, "Failed to update entry:");
    const updateEntryContent = (id: number, newContent: string) =>
      run<ClipboardEntry | null>("update_entry_content", { id, newContent }, () => null, "Failed to update entry content:");
    const deleteEntry = async (id: unknown) => {
      console.log("[useClipboardDB] deleteEntry called with id:", id);
      let failed = false;
      const result = await run<boolean>("delete_entry", { id: entryIdArgument(id) }, () => {
        failed = true;
        return false;
      }, "Failed to delete entry:");
      if (!failed) console.log("[useClipboardDB] delete_entry result:", result);
      return result;
    };

    // One fetch in flight at most; the next is timed from the end of the last.
    const startPolling = (callback: (entries: ClipboardEntry[]) => void, intervalMs = 1000): StopPolling => {
      let active = true;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const tick = async () => {
        timer = null;
        if (!active) return;
        const entries = await getClipboardEntries();
        if (!active) return;
        try {
          callback(entries);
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

    return { getClipboardEntries, getRecentEntries, searchEntries, getEntryById, updateEntry, updateEntryContent, deleteEntry, startPolling };
  }, []);

  return { loading, error, ...operations };
}
