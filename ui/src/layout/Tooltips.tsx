import { useEffect, useLayoutEffect, useRef, useState } from "react";

// Controls name their tooltip in `data-tooltip`. The page draws it itself, inside the window, and
// takes it away as soon as the pointer leaves the control or the page, a key or button is
// pressed, the page scrolls, or the window loses the focus or is hidden.
export const TOOLTIP_DELAY_MS = 500;
const GAP = 6;
const EDGE = 4;

export interface TipBox {
  left: number;
  top: number;
}

// Under the control and centred on it; above it when there is no room below; always inside the window.
export function tooltipPlacement(
  control: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
  innerWidth: number,
  innerHeight: number,
): TipBox {
  const centred = control.left + (control.width - tip.width) / 2;
  const left = Math.max(EDGE, Math.min(centred, innerWidth - EDGE - tip.width));
  const below = control.top + control.height + GAP;
  const above = control.top - GAP - tip.height;
  const top = below + tip.height <= innerHeight - EDGE || above < EDGE ? below : above;
  return { left, top: Math.max(EDGE, Math.min(top, innerHeight - EDGE - tip.height)) };
}

// A control whose tooltip tells something that moves on by itself (how long ago)
// gives a function as well: it is asked as the tooltip opens, so the text is
// current without the screen redrawing to keep an attribute up to date.
const liveTexts = new WeakMap<Element, () => string>();
export function liveTooltip(text: () => string): (element: HTMLElement | null) => void {
  return (element) => {
    if (element) liveTexts.set(element, text);
  };
}
export function tooltipText(owner: HTMLElement): string {
  return liveTexts.get(owner)?.() ?? owner.dataset.tooltip ?? "";
}

function tooltipOwner(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>("[data-tooltip]") : null;
}

export function TooltipLayer() {
  const [shown, setShown] = useState<{ owner: HTMLElement; text: string } | null>(null);
  const [box, setBox] = useState<TipBox | null>(null);
  const tipRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let pending: ReturnType<typeof setTimeout> | null = null;
    let owner: HTMLElement | null = null;
    const hide = () => {
      if (pending) clearTimeout(pending);
      pending = null;
      owner = null;
      setShown(null);
    };
    const onOver = (e: PointerEvent) => {
      const next = tooltipOwner(e.target);
      if (next === owner) return;
      hide();
      if (!next) return;
      owner = next;
      pending = setTimeout(() => {
        pending = null;
        const text = tooltipText(next);
        if (owner === next && next.isConnected && text !== "") setShown({ owner: next, text });
      }, TOOLTIP_DELAY_MS);
    };
    // Leaving the control for something outside it, or leaving the page (no related target).
    const onOut = (e: PointerEvent) => {
      if (!owner) return;
      const to = e.relatedTarget;
      if (!(to instanceof Node) || !owner.contains(to)) hide();
    };
    const onVisibility = () => {
      if (document.visibilityState !== "visible") hide();
    };
    // Every way a tooltip goes: [target, event, handler, capture].
    const listeners: [EventTarget, string, EventListener, boolean][] = [
      [document, "pointerover", onOver as EventListener, true],
      [document, "pointerout", onOut as EventListener, true],
      [document, "pointerdown", hide, true],
      [document, "keydown", hide, true],
      [document, "scroll", hide, true],
      [document, "mouseleave", hide, false],
      [document, "visibilitychange", onVisibility, false],
      [window, "blur", hide, false],
      [window, "pagehide", hide, false],
    ];
    for (const [target, type, handler, capture] of listeners) target.addEventListener(type, handler, capture);
    return () => {
      if (pending) clearTimeout(pending);
      for (const [target, type, handler, capture] of listeners) target.removeEventListener(type, handler, capture);
    };
  }, []);

  // Placed once its size is known, before it is painted.
  useLayoutEffect(() => {
    if (!shown || !tipRef.current) return setBox(null);
    const tip = tipRef.current.getBoundingClientRect();
    setBox(tooltipPlacement(shown.owner.getBoundingClientRect(), tip, window.innerWidth, window.innerHeight));
  }, [shown]);

  if (!shown) return null;
  return (
    <div
      ref={tipRef}
      role="tooltip"
      className="pointer-events-none fixed z-[200] max-w-[min(240px,calc(100vw-8px))] rounded-md bg-gray-800 px-2 py-1 text-xs text-white shadow-md"
      style={box ? { left: box.left, top: box.top } : { left: 0, top: 0, visibility: "hidden" }}
    >
      {shown.text}
    </div>
  );
}
