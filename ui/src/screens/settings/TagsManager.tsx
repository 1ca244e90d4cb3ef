import { Plus, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTags, type Tag } from "../../hooks/useTags";
import { DEFAULT_TAG_COLOR } from "../clips/clipItem";

interface Toast {
  show: boolean;
  message: string;
  type: "" | "success" | "error";
}

const TIPS = [
  "• Tags help organize your clipboard entries",
  "• Assign tags to clips via the right-click menu",
  "• Use colors to visually categorize your tags",
  "• Click the × button to delete tags (no confirmation required)",
];

// The "Tags" panel: list, create and delete the organization's tags.
export function TagsManager() {
  const { getTags, createTag, deleteTag, loading, error } = useTags();
  const [tags, setTags] = useState<Tag[]>([]);
  const [newTagName, setNewTagName] = useState("");
  const [newTagColor, setNewTagColor] = useState(DEFAULT_TAG_COLOR);
  const [toast, setToast] = useState<Toast>({ show: false, message: "", type: "" });

  const showAlert = (message: string, type: "success" | "error") => setToast({ show: true, message, type });

  const loadTags = useCallback(async () => {
    try {
      const answer = await getTags();
      if (Array.isArray(answer)) setTags(answer);
    } catch (e) {
      console.error("Failed to load tags:", e);
    }
  }, [getTags]);

  useEffect(() => {
    void loadTags();
  }, [loadTags]);

  const create = async () => {
    const name = newTagName.trim();
    if (name === "") return;
    try {
      const tag = await createTag({ name, color: newTagColor });
      setTags((list) => [...list, tag]);
      setNewTagName("");
      setNewTagColor(DEFAULT_TAG_COLOR);
      showAlert("Tag created successfully!", "success");
    } catch (e) {
      console.error("Failed to create tag:", e);
      showAlert("Failed to create tag", "error");
    }
  };

  const remove = async (id: number) => {
    try {
      if ((await deleteTag(id)) === true) {
        setTags((list) => list.filter((t) => t.id !== id));
        showAlert("Tag deleted successfully!", "success");
      }
    } catch (e) {
      console.error("Failed to delete tag:", e);
      showAlert("Failed to delete tag", "error");
    }
  };

  const count = tags.length;
  return (
    <div className="relative flex h-full flex-col">
      <div className="shrink-0 border-b border-gray-200 pb-4">
        <div className="mb-2 flex items-center justify-between">
          <h2 className="text-lg font-semibold text-gray-800">Manage Tags</h2>
          <button
            type="button"
            data-tooltip="Refresh tags"
            aria-label="Refresh tags"
            disabled={loading}
            onClick={() => void loadTags()}
            className="rounded-md p-1.5 text-gray-400 hover:bg-gray-100 hover:text-gray-600"
          >
            <RefreshCw size={16} className={loading ? "animate-spin" : ""} />
          </button>
        </div>
        {error && (
          <div role="alert" className="rounded-md border border-red-200 bg-red-50 p-3 text-sm text-red-700">
            <strong>Error:</strong> {error}
          </div>
        )}
      </div>

      <div className="shrink-0 border-b border-gray-200 py-4">
        <h3 className="mb-2 text-sm font-medium text-gray-700">Create New Tag</h3>
        <div className="flex gap-2">
          <input
            type="text"
            placeholder="Enter tag name"
            maxLength={50}
            value={newTagName}
            disabled={loading}
            onChange={(e) => setNewTagName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void create();
            }}
            className="min-w-0 flex-1 rounded-lg border border-gray-300 p-2 text-sm outline-none focus:border-blue-500 focus:ring-1 focus:ring-blue-500"
          />
          <button
            type="button"
            disabled={newTagName.trim() === "" || loading}
            onClick={() => void create()}
            className="flex items-center gap-2 rounded-lg bg-blue-500 px-3 py-1 text-xs font-medium text-white hover:bg-blue-600 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {loading ? (
              <span className="block h-2 w-4 animate-spin rounded-full border-2 border-white border-t-transparent" />
            ) : (
              <Plus size={12} />
            )}
            Add Tag
          </button>
        </div>
      </div>

      {/* Never shorter than three rows: when the panel has no room for that, it scrolls as a whole. */}
      <div className="flex flex-1 flex-col py-4">
        <div className="mb-3 flex items-center justify-between">
          <h3 className="text-sm font-medium text-gray-700">
            Existing Tags {count > 0 && `(${count})`}
          </h3>
          {count > 0 && <span className="text-xs text-gray-500">Click × to delete</span>}
        </div>
        {loading && count === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-2">
            <RefreshCw size={20} className="animate-spin text-gray-400" />
            <p className="text-sm text-gray-500">Loading tags...</p>
          </div>
        ) : count === 0 ? (
          <div className="flex flex-1 items-center">
            <div className="w-full rounded-lg border-2 border-dashed border-gray-200 py-8 text-center text-sm text-gray-500">
              <div className="mb-2">🎯</div>
              <p>No tags created yet</p>
              <p className="mt-1 text-xs">Create your first tag above to get started</p>
            </div>
          </div>
        ) : (
          <div className="flex flex-1 flex-col">
            <ul className="flex min-h-[calc(3*var(--tag-row)+2*0.5rem)] flex-1 basis-0 flex-col gap-2 overflow-y-auto pr-1 [--tag-row:62px]">
              {tags.map((tag) => (
                <li
                  key={tag.id}
                  data-tag-row
                  className="group flex items-center gap-3 rounded-lg border border-gray-200 bg-white p-3 hover:border-gray-300"
                >
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium text-gray-800">{tag.name}</p>
                    <p className="font-mono text-xs text-gray-500">{tag.color}</p>
                  </div>
                  <button
                    type="button"
                    data-tooltip="Delete tag"
                    aria-label="Delete tag"
                    disabled={loading}
                    onClick={() => void remove(tag.id)}
                    className="rounded-md p-1.5 text-gray-400 opacity-0 group-hover:opacity-100 hover:bg-red-50 hover:text-red-600 disabled:opacity-50"
                  >
                    <X size={16} />
                  </button>
                </li>
              ))}
            </ul>
            <p className="mt-3 shrink-0 border-t border-gray-200 pt-3 text-center text-xs text-gray-500">
              Showing {count} tag{count === 1 ? "" : "s"}
            </p>
          </div>
        )}
      </div>

      <div className="shrink-0 border-t border-gray-200 pt-4">
        <div className="rounded-lg border border-blue-200 bg-blue-50 p-3">
          <h4 className="mb-1 text-xs font-medium text-blue-800">💡 Tips</h4>
          <ul className="flex flex-col gap-1 text-xs text-blue-700">
            {TIPS.map((t) => (
              <li key={t}>{t}</li>
            ))}
          </ul>
        </div>
      </div>

      {toast.show && (
        <div className="absolute inset-0 z-20 flex items-center justify-center pointer-events-none">
          <div
            role="status"
            data-toast-type={toast.type}
            className={`flex items-center gap-2 rounded-lg border px-6 py-4 shadow-lg ${
              toast.type === "success" ? "border-green-200 bg-green-50 text-green-800" : "border-red-200 bg-red-50 text-red-800"
            }`}
          >
            <span
              className={`flex h-5 w-5 items-center justify-center rounded-full text-xs text-white ${
                toast.type === "success" ? "bg-green-500" : "bg-red-500"
              }`}
            >
              {toast.type === "success" ? "✓" : "!"}
            </span>
            <span className="font-medium">{toast.message}</span>
          </div>
        </div>
      )}
    </div>
  );
}
