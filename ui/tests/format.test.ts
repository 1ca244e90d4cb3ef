import { describe, expect, it, vi } from "vitest";
import { asListed, chipColor, chipStyle, parseTags, previewOf, toClipItem, UNKNOWN_TAG_COLOR } from "../src/screens/clips/clipItem";
import { formatLastSynced, formatTime } from "../src/screens/clips/format";

const NOW = Date.parse("2026-12-17T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;

describe("formatTime", () => {
  it.each([
    [0, "0 min ago"],
    [-90_000, "0 min ago"], // stamped ahead of this clock
    [59 * MIN + 59_000, "59 min ago"],
    [60 * MIN, "1 hour ago"],
    [2 * HOUR, "2 hours ago"],
    [23 * HOUR + 59 * MIN, "23 hours ago"],
    [24 * HOUR, "1 day ago"],
    [47 * HOUR, "1 day ago"],
    [48 * HOUR, "2 days ago"],
  ])("%d ms → %s", (age, text) => {
    expect(formatTime(ago(age), NOW)).toBe(text);
  });
});

describe("formatLastSynced", () => {
  it.each([
    [null, "Not synced yet"],
    [9_999, "Last synced just now"],
    [10_000, "Last synced 10s ago"],
    [59_999, "Last synced 59s ago"],
    [60_000, "Last synced 1m ago"],
    [HOUR - 1, "Last synced 59m ago"],
    [HOUR, "Last synced 1h ago"],
    [24 * HOUR - 1, "Last synced 23h ago"],
  ])("%s ms ago → %s", (age, text) => {
    expect(formatLastSynced(age === null ? null : new Date(NOW - age), NOW)).toBe(text);
  });

  it("a day or more shows the date", () => {
    const when = new Date(NOW - 24 * HOUR);
    expect(formatLastSynced(when, NOW)).toBe(`Last synced ${when.toLocaleDateString()}`);
  });
});

describe("tags text", () => {
  it.each([
    { name: "none", text: null, names: [] },
    { name: "empty", text: "", names: [] },
    { name: "[]", text: "[]", names: [] },
    { name: "plain", text: ' ["work","home"] ', names: ["work", "home"] },
    { name: "escaped quotes", text: '[\\"work\\",\\"home\\"]', names: ["work", "home"] },
    { name: "a name with a backslash shows as stored", text: JSON.stringify(["C:\\temp"]), names: ["C:\\temp"] },
    { name: "a name with a quote shows as stored", text: JSON.stringify(['say "hi"']), names: ['say "hi"'] },
    { name: "a name twice gets two chips", text: '["a","a"]', names: ["a", "a"] },
  ])("$name", ({ text, names }) => {
    expect(parseTags(text)).toEqual(names);
  });

  it.each(["not json", '{"a":1}', '["unclosed'])("unreadable %s: no chips and one error line with the raw text", (text) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(parseTags(text)).toEqual([]);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0][0]).toBe("Error parsing tags JSON:");
    expect(error.mock.calls[0].slice(2)).toEqual(["Raw tags:", text]);
    error.mockRestore();
  });
});

describe("chip colours", () => {
  it.each([
    ["#3b82f6", "#3b82f6"],
    ["#ABCDEF", "#ABCDEF"],
    [undefined, UNKNOWN_TAG_COLOR],
    ["red", UNKNOWN_TAG_COLOR],
    ["#12345", UNKNOWN_TAG_COLOR],
    ["#1234567", UNKNOWN_TAG_COLOR],
    ["#12345g", UNKNOWN_TAG_COLOR],
    ["#123456; background:url(x)", UNKNOWN_TAG_COLOR],
  ])("%s → %s", (given, used) => {
    expect(chipColor(given)).toBe(used);
  });

  it("text in the colour, background at 18, border at 40", () => {
    expect(chipStyle("#112233")).toEqual({ color: "#112233", backgroundColor: "#11223318", borderColor: "#11223340" });
  });
});

describe("ClipItem", () => {
  it("fills the defaults of empty fields", () => {
    const item = toClipItem(
      { id: 1, content: null, content_type: "", source_app: "", source_window: null, timestamp: "t", tags: null, is_pinned: false },
      undefined,
      true,
    );
    expect(item).toEqual({ id: 1, content: "", timestamp: "t", content_type: "text", source_app: "Unknown", source_window: "", pinned: true, tags: [], cut: false });
  });
});

describe("previews of texts the page holds whole", () => {
  it.each([
    { name: "shorter than the bound", text: "abc", chars: 5, preview: "abc" },
    { name: "exactly at the bound", text: "abcde", chars: 5, preview: "abcde" },
    { name: "one over the bound", text: "abcdef", chars: 5, preview: "abcde" },
    { name: "a surrogate pair across the bound", text: "abcd😀", chars: 5, preview: "abcd" },
    { name: "a surrogate pair just inside", text: "abc😀d", chars: 5, preview: "abc😀" },
    { name: "empty", text: "", chars: 5, preview: "" },
  ])("previewOf: $name", ({ text, chars, preview }) => {
    expect(previewOf(text, chars)).toBe(preview);
  });

  it("asListed: the preview, the whole text's UTF-8 bytes and whether it was cut", () => {
    expect(asListed("é€")).toEqual({ content: "é€", content_length: 5, content_cut: false });
    const long = "€".repeat(1500);
    expect(asListed(long)).toEqual({ content: "€".repeat(1000), content_length: 4500, content_cut: true });
  });

  it("a cut text is a cut item; an image never is", () => {
    const base = { id: 1, content: "k", source_app: "", source_window: null, timestamp: "t", tags: null, is_pinned: false };
    expect(toClipItem({ ...base, content_type: "text", content_cut: true }, undefined, false).cut).toBe(true);
    expect(toClipItem({ ...base, content_type: "text" }, undefined, false).cut).toBe(false);
    expect(toClipItem({ ...base, content_type: "image", content_cut: true }, undefined, false).cut).toBe(false);
  });
});
