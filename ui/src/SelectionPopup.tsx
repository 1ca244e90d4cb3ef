import { Copy } from "lucide-react";
import { invoke, isInShell } from "./shell/bridge";

// The copy button that the popup window shows next to selected text.
export function SelectionPopup() {
  const copy = () => {
    if (!isInShell()) return;
    invoke("copy_selection_text").catch((e) => console.error("copy_selection_text failed:", e));
  };
  return (
    <button
      type="button"
      aria-label="Copy selection"
      onClick={copy}
      className="flex h-full w-full items-center justify-center rounded-lg bg-gradient-to-br from-sky-400 to-blue-500 text-white"
    >
      <Copy size={16} />
    </button>
  );
}
