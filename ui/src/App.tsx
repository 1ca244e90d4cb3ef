import { lazy, Suspense } from "react";
import { HashRouter, Navigate, Route, Routes } from "react-router-dom";

// The clip list is its own chunk, fetched the first time its route shows.
const Landing = lazy(() => import("./screens/Landing"));

export function AppShell({ children }: { children?: React.ReactNode }) {
  return (
    <div className="app-shell relative flex h-full w-full flex-col overflow-hidden bg-white">{children}</div>
  );
}

function Placeholder({ title }: { title: string }) {
  return (
    <div data-drag-region className="flex h-full items-center justify-center text-sm font-semibold text-gray-700">
      {title}
    </div>
  );
}

export function App() {
  return (
    <AppShell>
      <HashRouter>
        <Suspense fallback={<Placeholder title="Loading..." />}>
          <Routes>
            <Route path="/" element={<Navigate to="/home" replace />} />
            <Route path="/home" element={<Landing />} />
            <Route path="/settings" element={<Placeholder title="Settings" />} />
          </Routes>
        </Suspense>
      </HashRouter>
    </AppShell>
  );
}
