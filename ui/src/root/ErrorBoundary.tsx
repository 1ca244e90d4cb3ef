import { Component, type ReactNode } from "react";

interface Props {
  children?: ReactNode;
}
interface State {
  error: unknown;
  // Set with `error`, so that even a thrown null or undefined keeps the panel.
  failed: boolean;
}

export function errorText(error: unknown): string {
  if (error !== null && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (message !== undefined && message !== null && message !== "") return String(message);
  }
  return String(error);
}

// Replaces the screens when one of them fails to render; stays until reload.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div
        style={{
          padding: 24,
          fontFamily: "system-ui, sans-serif",
          color: "#991b1b",
          background: "#fef2f2",
          height: "100%",
          boxSizing: "border-box",
        }}
      >
        <h2 style={{ marginTop: 0 }}>Korvanta failed to load</h2>
        <pre style={{ whiteSpace: "pre-wrap", fontSize: 12 }}>{errorText(this.state.error)}</pre>
      </div>
    );
  }
}
