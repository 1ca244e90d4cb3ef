import { StrictMode } from "react";
import { App } from "../App";
import { SelectionPopup } from "../SelectionPopup";
import { ErrorBoundary } from "./ErrorBoundary";
import { rootKindFor } from "./windowLabel";

// The copy-button popup in its own window, the application everywhere else.
export function Root({ label }: { label: string | null }) {
  return (
    <StrictMode>
      <ErrorBoundary>{rootKindFor(label) === "popup" ? <SelectionPopup /> : <App />}</ErrorBoundary>
    </StrictMode>
  );
}
