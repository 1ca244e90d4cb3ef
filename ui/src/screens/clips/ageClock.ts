import { useEffect, useSyncExternalStore } from "react";

// How often a shown list looks whether its cards' ages ("3 min ago") read differently.
export const AGE_TICK_MS = 15_000;

// One clock for every card's age in the page. A card's age is drawn again only
// when its text changes, and nothing else of the card or the list is.
const listeners = new Set<() => void>();

function subscribe(onTick: () => void): () => void {
  listeners.add(onTick);
  return () => listeners.delete(onTick);
}

function tick() {
  for (const onTick of listeners) onTick();
}

// Runs the clock while `running` (the list's window is shown); each start looks at once.
export function useAgeClock(running: boolean): void {
  useEffect(() => {
    if (!running) return;
    tick();
    const timer = setInterval(tick, AGE_TICK_MS);
    return () => clearInterval(timer);
  }, [running]);
}

// The age text of `timestamp` as `format` tells it now, kept current by the clock.
export function useAge(timestamp: string, format: (timestamp: string) => string): string {
  const read = () => format(timestamp);
  return useSyncExternalStore(subscribe, read, read);
}
