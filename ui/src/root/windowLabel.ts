// Which page a window shows is decided by the label the host gives the window.

export const SELECTION_POPUP_LABEL = "selection_popup";

export type RootKind = "popup" | "app";

// The label from the host's window metadata, or null outside the shell (or
// when the metadata is malformed): the lookup never throws.
export function readWindowLabel(win: Window = window): string | null {
  try {
    const label = win.__SHELL_INTERNALS__!.metadata.currentWindow.label;
    return typeof label === "string" ? label : null;
  } catch {
    return null;
  }
}

export function rootKindFor(label: string | null): RootKind {
  return label === SELECTION_POPUP_LABEL ? "popup" : "app";
}
