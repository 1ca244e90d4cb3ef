import { Check, Copy } from "lucide-react";
import { useEffect, useState } from "react";
import { invoke } from "./shell/bridge";

// The whole page of the "selection_popup" window: one copy button. A click
// copies the captured selection, shows for a moment whether that worked, then
// asks the native side to hide the popup. Escape dismisses it.

export type PopupStatus = "idle" | "copied" | "error";

export const COPIED_FEEDBACK_MS = 550;
export const ERROR_FEEDBACK_MS = 900;

const LABELS: Record<PopupStatus, string> = {
  idle: "Copy selection",
  copied: "Copied",
  error: "Could not copy",
};

const LOOKS: Record<PopupStatus, string> = {
  idle: "bg-[#171717f2] border-[#ffffff1f] hover:bg-[oklch(26.9%_0_0)]",
  copied: "bg-[#00bb7ff2] border-[#00d2944d]",
  error: "bg-[#fb2c36f2] border-[#ff65684d]",
};

function dismiss() {
  invoke("dismiss_selection_popup").catch(() => {});
}

export function SelectionPopup() {
  const [status, setStatus] = useState<PopupStatus>("idle");

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") dismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    // Only "main" may subscribe to events, so in the popup window this request
    // is refused and the state returns to idle through the timers alone.
    let unlisten: (() => void) | undefined;
    let unmounted = false;
    const events = window.__SHELL__?.event;
    if (events) {
      events
        .listen("selection-popup:show", () => setStatus("idle"))
        .then((stop) => {
          if (unmounted) stop();
          else unlisten = stop;
        })
        .catch((e) => console.warn("selection-popup:show subscription refused:", e));
    }
    return () => {
      unmounted = true;
      try {
        unlisten?.();
      } catch {
        // ignored
      }
    };
  }, []);

  const copy = () => {
    if (status !== "idle") return;
    invoke("copy_selection_text").then(
      () => {
        setStatus("copied");
        setTimeout(() => {
          setStatus("idle");
          dismiss();
        }, COPIED_FEEDBACK_MS);
      },
      () => {
        setStatus("error");
        setTimeout(() => {
          setStatus("idle");
          dismiss();
        }, ERROR_FEEDBACK_MS);
      },
    );
  };

  return (
    <button
      type="button"
      title={LABELS[status]}
      aria-label={LABELS[status]}
      data-status={status}
      onClick={copy}
      className={
        "flex h-full w-full items-center justify-center rounded-[10px] border border-solid " +
        "shadow-[0_4px_14px_rgba(0,0,0,0.35)] backdrop-blur-[8px] active:scale-95 " +
        "transition-[background-color,border-color,scale] duration-150 ease-[cubic-bezier(.4,0,.2,1)] " +
        LOOKS[status]
      }
    >
      {status === "copied" ? (
        <Check size={16} strokeWidth={2.5} color="#ffffff" />
      ) : (
        <Copy size={15} strokeWidth={2} color="#ffffffe6" />
      )}
    </button>
  );
}
