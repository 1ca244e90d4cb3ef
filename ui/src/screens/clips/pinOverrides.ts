// A pin toggled in a view shows at once and lasts until the native side has
// answered that view's fetch made after the toggle completed: that answer (a list, or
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

// The list and the search answer are fetched apart: each view keeps its own
// overrides, settled by its own answers only (a list answer says nothing of a
// search answer fetched before the toggle, and the reverse).
export type PinView = "list" | "search";
export type ViewPins = Readonly<Record<PinView, PinOverrides>>;

export const NO_PINS: ViewPins = { list: new Map(), search: new Map() };

// A toggle shows in every view at once.
export function withToggle(pins: ViewPins, id: number, override: PinOverride): ViewPins {
  return { list: new Map(pins.list).set(id, override), search: new Map(pins.search).set(id, override) };
}

// settlePins for one view's answer; the same object when it settles none.
export function settleView(pins: ViewPins, view: PinView, since: number): ViewPins {
  const kept = settlePins(pins[view], since);
  return kept === pins[view] ? pins : { ...pins, [view]: kept };
}
