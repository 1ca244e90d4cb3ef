import { PREVIEW_CHARS, type ClipboardEntry } from "../../hooks/useClipboardDB";
import { invoke } from "../../shell/bridge";

export interface ClipItem {
  id: number;
  content: string;
  timestamp: string;
  content_type: string;
  source_app: string;
  source_window: string;
  pinned: boolean;
  tags: string[];
  // `content` is only the text's first characters: whoever needs the text asks for it whole (wholeText).
  cut: boolean;
}

export const UNKNOWN_TAG_COLOR = "#94a3b8";
export const DEFAULT_TAG_COLOR = "#3b82f6";

function namesOf(parsed: unknown): string[] | null {
  return Array.isArray(parsed) ? parsed.filter((n): n is string => typeof n === "string") : null;
}

// The stored tags text is a JSON array of names. Older rows stored it with
// escaped quotes: only when the text as it is does not parse are the
// backslashes removed for a second try.
export function parseTags(text: string | null | undefined): string[] {
  if (!text) return [];
  const trimmed = text.trim();
  try {
    const names = namesOf(JSON.parse(trimmed));
    if (names) return names;
  } catch {
    // fall through to the unescaped form
  }
  try {
    const names = namesOf(JSON.parse(trimmed.replace(/\\/g, "")));
    if (names) return names;
    throw new SyntaxError("the tags text is not a list of names");
  } catch (error) {
    console.error("Error parsing tags JSON:", error, "Raw tags:", text);
    return [];
  }
}

export function toClipItem(entry: ClipboardEntry, editedText: string | undefined, pinned: boolean): ClipItem {
  return {
    id: entry.id,
    content: editedText ?? entry.content ?? "",
    timestamp: entry.timestamp,
    content_type: entry.content_type || "text",
    source_app: entry.source_app || "Unknown",
    source_window: entry.source_window || "",
    pinned,
    tags: parseTags(entry.tags),
    cut: editedText === undefined && entry.content_type !== "image" && entry.content_cut === true,
  };
}

// At most the first `chars` UTF-16 units of a text, never half a surrogate pair.
export function previewOf(text: string, chars = PREVIEW_CHARS): string {
  if (text.length <= chars) return text;
  const last = text.charCodeAt(chars - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? chars - 1 : chars);
}

// A text the page holds whole, as a list shows it: its preview, its length in
// UTF-8 bytes and whether it was cut.
export function asListed(text: string): Pick<ClipboardEntry, "content" | "content_length" | "content_cut"> {
  const preview = previewOf(text);
  return { content: preview, content_length: new TextEncoder().encode(text).length, content_cut: preview !== text };
}

// The clip's whole text: the one held when it is whole, else the stored one,
// asked for by id (byte for byte what the clip holds, whatever its size).
export async function wholeText(item: Pick<ClipItem, "id" | "content" | "cut">): Promise<string> {
  if (!item.cut) return item.content;
  const entry = await invoke<ClipboardEntry | null>("get_entry_by_id", { id: item.id });
  if (entry === null || typeof entry !== "object" || typeof entry.content !== "string") {
    throw new Error("the clip is no longer stored");
  }
  return entry.content;
}

// Only a well-formed "#rrggbb" reaches a style; anything else is the fallback.
export function safeColor(color: unknown, fallback: string): string {
  return typeof color === "string" && /^#[0-9a-fA-F]{6}$/.test(color) ? color : fallback;
}

export function chipColor(color: string | undefined): string {
  return safeColor(color, UNKNOWN_TAG_COLOR);
}

export function chipStyle(color: string): { color: string; backgroundColor: string; borderColor: string } {
  return { color, backgroundColor: `${color}18`, borderColor: `${color}40` };
}
