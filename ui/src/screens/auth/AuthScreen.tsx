import { AuthLoadingOverlay } from "../../layout/overlays";
import { AuthLayout, type AuthLayoutProps } from "./AuthLayout";

export interface AuthScreenProps extends AuthLayoutProps {
  busy: boolean;
  busyMessage: string;
}

// A sign-in screen: its frame, covered by the loading overlay while it is busy.
export function AuthScreen({ busy, busyMessage, ...layout }: AuthScreenProps) {
  return (
    <div className="relative h-full w-full overflow-hidden rounded-[inherit]">
      <AuthLayout {...layout} />
      {busy && <AuthLoadingOverlay message={busyMessage} />}
    </div>
  );
}
