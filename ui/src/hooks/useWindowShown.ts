import { useEffect, useState, useSyncExternalStore } from "react";

// Whether the window this page runs in is on screen. The web view reports a
// window that is unmapped (hidden to the tray, or never shown) as a hidden
// document and fires "visibilitychange" when it is shown or hidden again.
export function isWindowShown(doc: Document = document): boolean {
  return doc.visibilityState !== "hidden";
}

function subscribe(onChange: () => void): () => void {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}

// Renders again whenever the window is shown or hidden.
export function useWindowShown(): boolean {
  return useSyncExternalStore(subscribe, () => isWindowShown(), () => true);
}

// How long a window stays hidden before its page lets go of what it can fetch
// again (decoded images, their elements).
export const RELEASE_HIDDEN_MS = 30_000;

// True once the window has been hidden for `ms` without a break; false again
// the moment it is shown (in the same render as useWindowShown).
export function useWindowHiddenFor(ms: number = RELEASE_HIDDEN_MS): boolean {
  const shown = useWindowShown();
  const [elapsed, setElapsed] = useState(false);
  useEffect(() => {
    if (shown) return;
    const timer = setTimeout(() => setElapsed(true), ms);
    return () => {
      clearTimeout(timer);
      setElapsed(false);
    };
  }, [shown, ms]);
  return !shown && elapsed;
}
