import { AppShell } from "./AppShell";

export const DEFAULT_LOADING_MESSAGE = "Loading Korvanta...";

export function brandTileSide(size: number): number {
  return Math.round(size * 0.56);
}

// The product's spinner: a turning ring around the brand tile, with a message under it.
export function BrandSpinner({
  message = DEFAULT_LOADING_MESSAGE,
  size = 64,
  transparent = false,
}: {
  message?: string;
  size?: number;
  transparent?: boolean;
}) {
  const side = brandTileSide(size);
  return (
    <div
      className={`flex flex-col items-center justify-center gap-4 ${transparent ? "bg-transparent" : "h-full w-full bg-white"}`}
    >
      <div className="relative flex items-center justify-center" style={{ width: size, height: size }}>
        <div
          className="absolute inset-0 rounded-full border-[3px] border-sky-200/60 border-t-sky-500"
          style={{ animation: "kv-spin 0.9s linear infinite" }}
        />
        <div
          data-testid="brand-tile"
          className="flex items-center justify-center rounded-[12px] bg-linear-to-br from-sky-400 to-blue-500 font-semibold text-white shadow-lg shadow-sky-500/25"
          style={{ width: side, height: side, fontSize: side / 2 }}
        >
          ⌘
        </div>
      </div>
      {message !== "" && (
        <p className="text-sm font-semibold text-gray-700 drop-shadow-[0_1px_2px_rgb(0_0_0/0.15)]">{message}</p>
      )}
    </div>
  );
}

export type OverlayVariant = "app" | "auth";

// A full cover that takes the pointer away from what lies beneath while shown.
export function LoadingOverlay({ message = "Loading...", variant = "app" }: { message?: string; variant?: OverlayVariant }) {
  const placement = variant === "auth" ? "absolute inset-0 rounded-[inherit]" : "fixed inset-0";
  return (
    <div
      className={`glass-overlay ${placement} z-[100] flex items-center justify-center`}
      aria-busy="true"
      aria-live="polite"
      data-variant={variant}
    >
      <BrandSpinner message={message} size={72} transparent />
    </div>
  );
}

export function AuthLoadingOverlay({ message }: { message?: string }) {
  return <LoadingOverlay message={message} variant="auth" />;
}

export function AppLoadingScreen({ message = DEFAULT_LOADING_MESSAGE }: { message?: string }) {
  return (
    <AppShell>
      <LoadingOverlay message={message} variant="app" />
    </AppShell>
  );
}
