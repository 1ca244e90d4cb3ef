import { Link } from "react-router-dom";

// Placeholder until the settings screen lands: a way back to the clip list.
export function Settings() {
  return (
    <div className="flex h-full flex-col bg-white">
      <div data-drag-region="true" className="flex items-center justify-between border-b border-gray-100 p-3">
        <span className="text-base font-semibold text-gray-900">Settings</span>
        <Link to="/home" className="text-sm font-medium text-sky-500 hover:text-sky-600">
          Back
        </Link>
      </div>
    </div>
  );
}
