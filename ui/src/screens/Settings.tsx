import { ArrowLeft } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router-dom";
import { DEFAULT_PURGE_CADENCE, GeneralSettings } from "./settings/GeneralSettings";
import { TagsManager } from "./settings/TagsManager";

type SettingsTab = "General" | "Tags";
const TABS: SettingsTab[] = ["General", "Tags"];

// The settings screen: two tabs; the schedule lives here so it outlives a tab switch.
export function Settings() {
  const [tab, setTab] = useState<SettingsTab>("General");
  const [purgeCadence, setPurgeCadence] = useState(DEFAULT_PURGE_CADENCE);

  return (
    <div className="flex h-full w-full flex-col overflow-hidden rounded-[inherit] bg-white p-4 font-sans">
      {/* No text selection starts here: in tags_window the host refuses the drag, and the press
          must then show nothing. */}
      <div data-drag-region="true" className="shrink-0 cursor-grab select-none active:cursor-grabbing">
        <Link to="/home" className="mb-3 inline-block">
          <button type="button" className="flex items-center gap-2 text-sm text-gray-600 hover:text-gray-900">
            <ArrowLeft size={18} />
            Back
          </button>
        </Link>
        <h1 className="mb-4 text-lg font-semibold text-gray-900">Korvanta Settings</h1>
      </div>
      <div role="tablist" className="mb-4 flex shrink-0 gap-2">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            onClick={() => setTab(t)}
            className={`rounded-full px-4 py-1.5 text-sm font-medium ${
              tab === t ? "bg-blue-500 text-white shadow-sm" : "bg-gray-100 text-gray-700 hover:bg-gray-200"
            }`}
          >
            {t}
          </button>
        ))}
      </div>
      {/* The header and tabs stay; a tab taller than the space left scrolls as a whole. */}
      <div className="settings-panel min-h-0 flex-1 overflow-x-hidden overflow-y-auto">
        {tab === "General" ? <GeneralSettings purgeCadence={purgeCadence} setPurgeCadence={setPurgeCadence} /> : <TagsManager />}
      </div>
    </div>
  );
}
