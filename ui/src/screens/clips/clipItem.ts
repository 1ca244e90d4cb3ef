import type { ClipboardEntry } from "../../hooks/useClipboardDB";

export interface ClipItem {
  id: number;
  content: string;
  timestamp: string;
  content_type: string;
  source_app: string;
  source_window: string;
  pinned: boolean;
  tags: string[];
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
  };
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
