import { ClipboardList } from "lucide-react";

// Stand-in for the clip list until its screens land.
export default function Landing() {
  return (
    <div
      data-drag-region
      className="flex h-full flex-col items-center justify-center gap-4 text-sm font-semibold text-gray-700"
    >
      <div className="flex h-9 w-9 items-center justify-center rounded-xl bg-gradient-to-br from-sky-400 to-blue-500 text-white">
        <ClipboardList size={18} />
      </div>
      <span>Korvanta</span>
    </div>
  );
}
