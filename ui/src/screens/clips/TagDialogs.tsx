import { Check, Plus, X } from "lucide-react";
import type { RefObject } from "react";
import type { Tag } from "../../hooks/useTags";
import { safeColor, UNKNOWN_TAG_COLOR } from "./clipItem";

export const ASSIGN_DIALOG_WIDTH = 176;
// The tallest the dialog gets: header, a full list and the footer.
export const ASSIGN_DIALOG_HEIGHT = 200;
const EDGE = 10;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Where "Assign Tags" shows: over the card that asked for it (centred across it, from its top),
// kept 10 px inside the window. Without a card, centred on the window.
export function assignDialogPoint(innerWidth: number, innerHeight: number, card?: Box): { x: number; y: number } {
  const wanted = card
    ? { x: card.left + (card.width - ASSIGN_DIALOG_WIDTH) / 2, y: card.top }
    : { x: (innerWidth - ASSIGN_DIALOG_WIDTH) / 2, y: (innerHeight - ASSIGN_DIALOG_HEIGHT) / 2 };
  return {
    x: Math.max(EDGE, Math.min(wanted.x, innerWidth - ASSIGN_DIALOG_WIDTH - EDGE)),
    y: Math.max(EDGE, Math.min(wanted.y, innerHeight - ASSIGN_DIALOG_HEIGHT - EDGE)),
  };
}

export interface AssignRow {
  name: string;
  checked: boolean;
  // The organization's tag of that name; none for a name left on the clip by a deleted tag.
  tag?: Tag;
}

// The dialog's rows: every tag of the organization, then the clip's names that no tag has any
// more (ticked, so that unticking removes them), each once, in the clip's order.
export function assignRows(tags: Tag[], clipTags: string[]): AssignRow[] {
  const known = new Set(tags.map((t) => t.name));
  const rows: AssignRow[] = tags.map((tag) => ({ name: tag.name, checked: clipTags.includes(tag.name), tag }));
  for (const name of new Set(clipTags)) if (!known.has(name)) rows.push({ name, checked: true });
  return rows;
}

// A colour for a tag made in the list screen: "#" and six lower-case hex digits.
export function randomTagColor(random: () => number = Math.random): string {
  return `#${Math.floor(random() * 16_777_215).toString(16).padStart(6, "0")}`;
}

// A tag's colour dot; only a valid "#rrggbb" reaches the style.
export function Dot({ color }: { color: string }) {
  return <span data-tag-dot className="h-2 w-2 shrink-0 rounded-full" style={{ backgroundColor: safeColor(color, UNKNOWN_TAG_COLOR) }} />;
}

export interface AssignTagsDialogProps {
  dialogRef: RefObject<HTMLDivElement | null>;
  point: { x: number; y: number };
  tags: Tag[];
  clipTags: string[];
  onChange: (row: AssignRow, checked: boolean) => void;
  onClose: () => void;
  onCreateNew: () => void;
}

export function AssignTagsDialog({ dialogRef, point, tags, clipTags, onChange, onClose, onCreateNew }: AssignTagsDialogProps) {
  return (
    <div
      ref={dialogRef}
      role="dialog"
      aria-label="Assign Tags"
      className="fixed z-[60] w-44 rounded-lg border border-gray-200 bg-white p-2 shadow-lg"
      style={{ left: point.x, top: point.y }}
    >
      <div className="mb-1 flex items-center justify-between">
        <span className="text-xs font-semibold text-gray-800">Assign Tags</span>
        <button type="button" aria-label="Close Assign Tags" onClick={onClose} className="text-gray-400 hover:text-gray-600">
          <X size={12} />
        </button>
      </div>
      <div className="flex max-h-32 flex-col gap-0.5 overflow-y-auto">
        {assignRows(tags, clipTags).map((row) => (
          <label
            key={row.tag ? `tag-${row.tag.id}` : `name-${row.name}`}
            data-gone-tag={row.tag ? undefined : true}
            className="flex cursor-pointer items-center gap-1.5 rounded-md p-1 hover:bg-gray-50"
          >
            <input type="checkbox" className="sr-only" checked={row.checked} onChange={(e) => onChange(row, e.target.checked)} />
            {row.checked ? (
              <Check size={16} className="shrink-0 text-blue-500" />
            ) : (
              <span className="h-4 w-4 shrink-0 rounded border border-gray-300" />
            )}
            <span className={`truncate text-xs ${row.tag ? "text-gray-700" : "text-gray-400 italic"}`}>{row.name}</span>
          </label>
        ))}
      </div>
      <div className="mt-1 border-t border-gray-200 pt-1">
        <button
          type="button"
          onClick={onCreateNew}
          className="flex w-full items-center justify-center gap-1 rounded-md py-1 text-xs text-blue-500 hover:bg-blue-50"
        >
          <Plus size={10} />
          Create New Tag
        </button>
      </div>
    </div>
  );
}

export interface ManageTagsDialogProps {
  panelRef: RefObject<HTMLDivElement | null>;
  tags: Tag[];
  name: string;
  loading: boolean;
  onName: (name: string) => void;
  onCreate: () => void;
  onDelete: (tag: Tag) => void;
  onClose: () => void;
}

export function ManageTagsDialog({ panelRef, tags, name, loading, onName, onCreate, onDelete, onClose }: ManageTagsDialogProps) {
  return (
    <div className="fixed inset-0 z-[55] flex items-center justify-center px-4">
      <div
        ref={panelRef}
        role="dialog"
        aria-label="Manage Tags"
        className="w-64 max-w-full rounded-lg border border-gray-200 bg-white p-2 shadow-lg"
      >
        <div className="mb-2 flex items-center justify-between">
          <span className="text-sm font-semibold text-gray-800">Manage Tags</span>
          <button type="button" aria-label="Close dialog" onClick={onClose} className="text-gray-400 hover:text-gray-600">
            <X size={16} />
          </button>
        </div>
        <label className="mb-0.5 block text-xs font-medium text-gray-700" htmlFor="manage-tags-name">
          Create New Tag
        </label>
        <div className="mb-2 flex gap-1">
          <input
            id="manage-tags-name"
            type="text"
            placeholder="Enter tag name"
            value={name}
            onChange={(e) => onName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") onCreate();
            }}
            className="min-w-0 flex-1 rounded-md border border-gray-300 px-2 py-1 text-xs outline-none focus:border-blue-500 focus:ring-1 focus:ring-blue-500"
          />
          <button
            type="button"
            disabled={name.trim() === "" || loading}
            onClick={onCreate}
            className="rounded-md bg-blue-500 px-2 py-1 text-xs text-white hover:bg-blue-600 disabled:opacity-50"
          >
            {loading ? "..." : "Add"}
          </button>
        </div>
        {tags.length > 0 && (
          <div>
            <p className="mb-1 text-xs font-semibold text-gray-700">Existing Tags</p>
            <ul className="flex max-h-32 flex-col gap-1 overflow-y-auto">
              {tags.map((tag) => (
                <li key={tag.id} data-manage-tag className="flex items-center gap-1.5 rounded-md bg-gray-50 p-1.5">
                  <Dot color={tag.color} />
                  <span className="min-w-0 flex-1 truncate text-xs text-gray-700">{tag.name}</span>
                  <button
                    type="button"
                    aria-label={`Delete tag ${tag.name}`}
                    disabled={loading}
                    onClick={() => onDelete(tag)}
                    className="p-0.5 text-gray-400 hover:text-red-500"
                  >
                    <X size={12} />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
        <button
          type="button"
          disabled={loading}
          onClick={onClose}
          className="mt-3 w-full rounded-md border border-gray-300 py-1 text-xs text-gray-600 hover:bg-gray-50"
        >
          Close
        </button>
      </div>
    </div>
  );
}
