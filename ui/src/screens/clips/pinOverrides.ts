// A pin toggled in the list shows at once and lasts until the native side has
// answered a fetch made after the toggle completed: that answer (a list, or
// "unchanged" for the list held) carries the stored state, whatever happened to
// the pin elsewhere meanwhile. Toggles are counted; a fetch remembers the count
// at its start.

export interface PinOverride {
  pinned: boolean;
  // The toggle count once this toggle completed.
  toggle: number;
}

export type PinOverrides = ReadonlyMap<number, PinOverride>;

// An answer together with the toggle count when its fetch started.
export interface Stamped<T> {
  since: number;
  answer: T;
}

// The overrides that an answer to a fetch started at `since` does not settle;
// the same map when it settles none, so nothing is drawn again.
export function settlePins(overrides: PinOverrides, since: number): PinOverrides {
  let kept: Map<number, PinOverride> | null = null;
  for (const [id, o] of overrides) {
    if (o.toggle > since) continue;
    kept ??= new Map(overrides);
    kept.delete(id);
  }
  return kept ?? overrides;
}

// The pin state each override shows.
export function pinStates(overrides: PinOverrides): Map<number, boolean> {
  return new Map(Array.from(overrides, ([id, o]) => [id, o.pinned]));
}
