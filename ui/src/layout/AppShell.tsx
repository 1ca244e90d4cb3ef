import type { ReactNode } from "react";
import { TooltipLayer } from "./Tooltips";

// The rounded white card that every screen sits in.
export function AppShell({ children }: { children?: ReactNode }) {
  return (
    <div className="app-shell relative flex h-full w-full flex-col overflow-hidden bg-white">
      {children}
      <TooltipLayer />
    </div>
  );
}
