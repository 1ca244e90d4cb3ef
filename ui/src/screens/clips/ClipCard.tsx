import { MoreHorizontal } from "lucide-react";
import { memo, useEffect, useRef, useState, type MouseEvent } from "react";
import { useAge } from "./ageClock";
import type { Tag } from "../../hooks/useTags";
import { useWindowHiddenFor } from "../../hooks/useWindowShown";
import { errorText } from "../../root/ErrorBoundary";
import { invoke } from "../../shell/bridge";
import { chipColor, chipStyle, previewOf, wholeText, type ClipItem } from "./clipItem";

export const COPIED_MS = 1200;

export interface MenuRequest {
  id: number;
  x: number;
  y: number;
  // The menu button's top edge: a menu with no room below opens upward from it.
  top: number;
}

export const MENU_GAP = 4;

// The menu's top edge: 4 px under its button when the whole menu fits above the window's bottom,
// else 4 px above the button, else as low as it fits.
export function menuTop(request: Pick<MenuRequest, "y" | "top">, menuHeight: number, innerHeight: number): number {
  if (request.y + menuHeight <= innerHeight - MENU_GAP) return request.y;
  const above = request.top - MENU_GAP - menuHeight;
  if (above >= MENU_GAP) return above;
  return Math.max(MENU_GAP, innerHeight - MENU_GAP - menuHeight);
}

export interface ClipCardProps {
  item: ClipItem;
  tags: Tag[];
  onCopy: (text: string) => Promise<void> | void;
  onMenuOpen: (menu: MenuRequest) => void;
  formatTime: (timestamp: string) => string;
}

function ImageBody({ content }: { content: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  // The loaded picture's proportions: while the window has long been hidden
  // the picture is let go, and shown again it takes the same room at once.
  const [ratio, setRatio] = useState<string | undefined>(undefined);
  const released = useWindowHiddenFor();

  useEffect(() => {
    if (!content) return;
    let current = true;
    setFailed(false);
    setUrl(null);
    invoke<string>("get_image_url", { key: content }).then(
      (answer) => {
        if (current) setUrl(answer);
      },
      (error) => {
        console.error("Failed to get image URL:", error);
        if (current) setFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [content]);

  const box = "flex h-24 items-center justify-center rounded-lg bg-gray-50 text-xs text-gray-400";
  if (failed) return <div className={box}>Image unavailable</div>;
  if (!url) return <div className={box}>Loading image…</div>;
  const frame = "max-h-40 w-full rounded-lg border border-gray-100 bg-gray-50";
  if (released) return <div data-image-released className={frame} style={{ aspectRatio: ratio ?? "4 / 1" }} />;
  return (
    <img
      src={url}
      alt="Clipboard image"
      onLoad={(e) => setRatio(`${e.currentTarget.naturalWidth} / ${e.currentTarget.naturalHeight}`)}
      onError={() => setFailed(true)}
      className={`${frame} object-contain`}
      style={ratio ? { aspectRatio: ratio } : undefined}
    />
  );
}

// One clip in the list: a click anywhere copies it. Drawn again only when its
// clip, the tags or a handler has changed; its age follows the page's age clock.
export const ClipCard = memo(ClipCardBody);

function Age({ timestamp, formatTime }: { timestamp: string; formatTime: (timestamp: string) => string }) {
  return <span className="text-xs text-gray-400">{useAge(timestamp, formatTime)}</span>;
}

function ClipCardBody({ item, tags, onCopy, onMenuOpen, formatTime }: ClipCardProps) {
  const [copied, setCopied] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);
  const isImage = item.content_type === "image";

  useEffect(() => {
    mounted.current = true;
    const running = timers.current;
    return () => {
      mounted.current = false;
      for (const t of running) clearTimeout(t);
      running.clear();
    };
  }, []);

  const copy = async () => {
    try {
      // The text write starts inside the click (once a cut text has come whole); "Copied!" waits for it to land.
      if (isImage) await invoke("copy_image", { key: item.content });
      else await onCopy(await wholeText(item));
    } catch (error) {
      console.error("Failed to copy:", error);
      alert(`${isImage ? "Failed to copy image" : "Failed to copy text"}: ${errorText(error)}`);
      return;
    }
    if (!mounted.current) return;
    setCopied(true);
    const t = setTimeout(() => {
      timers.current.delete(t);
      if (mounted.current) setCopied(false);
    }, COPIED_MS);
    timers.current.add(t);
  };

  const openMenu = (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    const rect = e.currentTarget.getBoundingClientRect();
    onMenuOpen({ id: item.id, x: rect.right - 120, y: rect.bottom + MENU_GAP, top: rect.top });
  };

  const colorOf = (name: string) => chipColor(tags.find((t) => t.name === name)?.color);

  return (
    <div
      role="button"
      tabIndex={0}
      data-clip-id={item.id}
      onClick={() => void copy()}
      className="cursor-pointer rounded-xl border border-gray-100 bg-white p-3 shadow-sm transition hover:border-gray-200 hover:shadow-md"
    >
      <div className="mb-2">
        {isImage ? (
          <ImageBody content={item.content} />
        ) : (
          <p className="line-clamp-3 overflow-hidden text-sm leading-snug text-gray-800">
            {previewOf(item.content).replace(/\s+/g, " ")}
          </p>
        )}
      </div>
      <div className="mb-2">
        {item.tags.length > 0 ? (
          <div className="flex flex-wrap gap-1">
            {item.tags.map((name, i) => (
              <span
                key={`${name}-${i}`}
                data-tag-chip
                className="rounded-full border px-2 py-0.5 text-[11px] font-medium"
                style={chipStyle(colorOf(name))}
              >
                {name}
              </span>
            ))}
          </div>
        ) : (
          <span className="text-xs text-gray-400">No tags</span>
        )}
      </div>
      <div className="flex items-center justify-between">
        <Age timestamp={item.timestamp} formatTime={formatTime} />
        <div className="flex items-center gap-1">
          <button
            type="button"
            onClick={(e) => {
              e.stopPropagation();
              void copy();
            }}
            className="rounded-md bg-gray-100 px-2.5 py-1 text-xs font-medium text-gray-600 hover:bg-gray-200"
          >
            {copied ? "Copied!" : "Copy"}
          </button>
          <button
            type="button"
            aria-label="Clip menu"
            onClick={openMenu}
            className="rounded-full p-1 text-gray-500 hover:bg-gray-100"
          >
            <MoreHorizontal size={14} />
          </button>
        </div>
      </div>
    </div>
  );
}
