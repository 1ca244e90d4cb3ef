import { Check, ChevronDown, Plus, Tag as TagIcon } from "lucide-react";
import type { RefObject } from "react";
import type { Tag } from "../../hooks/useTags";
import { DEFAULT_TAG_COLOR, safeColor } from "./clipItem";
import { Dot } from "./TagDialogs";

export interface TagFilterProps {
  areaRef: RefObject<HTMLDivElement | null>;
  tags: Tag[];
  filter: string;
  open: boolean;
  loading: boolean;
  onToggle: () => void;
  onChoose: (filter: string) => void;
  onManage: () => void;
}

// The button's colours: white without a filter, else the filtered tag's colour.
export function filterButtonStyle(tags: Tag[], filter: string): { backgroundColor: string } | undefined {
  if (filter === "all") return undefined;
  return { backgroundColor: safeColor(tags.find((t) => t.name === filter)?.color, DEFAULT_TAG_COLOR) };
}

// The tag filter at the right of the tab row: a button and, while open, its list.
export function TagFilter({ areaRef, tags, filter, open, loading, onToggle, onChoose, onManage }: TagFilterProps) {
  const filtered = filter !== "all";
  return (
    <div ref={areaRef} className="relative ml-auto">
      <button
        type="button"
        data-tooltip="Filter by tag"
        aria-label="Filter by tag"
        aria-expanded={open}
        onClick={onToggle}
        style={filterButtonStyle(tags, filter)}
        className={`flex max-w-[130px] items-center gap-1.5 rounded-lg border px-2.5 py-1.5 text-xs font-medium ${
          filtered ? "border-transparent text-white" : "border-gray-200 bg-white text-gray-600 hover:border-gray-300"
        }`}
      >
        <TagIcon size={13} className="shrink-0" />
        <span className="truncate">{filtered ? filter : "Tags"}</span>
        <ChevronDown size={13} className="shrink-0" />
      </button>
      {open && (
        <div role="listbox" aria-label="Tag filter" className="absolute top-full right-0 z-40 mt-1 w-48 rounded-lg border border-gray-200 bg-white p-1 shadow-lg">
          <button
            type="button"
            role="option"
            aria-selected={!filtered}
            onClick={() => onChoose("all")}
            className={`flex w-full items-center justify-between rounded-md px-2 py-1.5 text-left text-xs ${
              filtered ? "text-gray-700 hover:bg-gray-50" : "bg-blue-50 font-medium text-blue-600"
            }`}
          >
            All tags
            {!filtered && <Check size={13} />}
          </button>
          <div className="my-1 h-px bg-gray-100" />
          <div className="max-h-40 overflow-y-auto">
            {loading ? (
              <p className="px-2 py-1.5 text-xs text-gray-400">Loading…</p>
            ) : tags.length === 0 ? (
              <p className="px-2 py-1.5 text-xs text-gray-400">No tags yet</p>
            ) : (
              tags.map((tag) => {
                const current = tag.name === filter;
                return (
                  <button
                    key={tag.id}
                    type="button"
                    role="option"
                    aria-selected={current}
                    onClick={() => onChoose(tag.name)}
                    className="flex w-full items-center gap-1.5 rounded-md px-2 py-1.5 text-left text-xs text-gray-700 hover:bg-gray-50"
                  >
                    <Dot color={tag.color} />
                    <span className={`min-w-0 flex-1 truncate ${current ? "font-medium" : ""}`}>{tag.name}</span>
                    {current && <Check size={13} className="shrink-0 text-blue-600" />}
                  </button>
                );
              })
            )}
          </div>
          <div className="my-1 h-px bg-gray-100" />
          <button
            type="button"
            onClick={onManage}
            className="flex w-full items-center gap-1.5 rounded-md px-2 py-1.5 text-left text-xs text-blue-600 hover:bg-blue-50"
          >
            <Plus size={12} />
            Manage tags
          </button>
        </div>
      )}
    </div>
  );
}
