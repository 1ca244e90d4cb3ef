import { useSyncExternalStore } from "react";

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
