import { useEffect, useRef, useState } from "react";
import { HashRouter } from "react-router-dom";
import { AppRoutes } from "./AppRoutes";
import {
  checkRedirectResult,
  logoutAndClear,
  STORAGE_AUTOSTART_SETUP,
  STORAGE_GOOGLE_STARTED,
  STORAGE_USER,
  syncBackendUser,
} from "./auth/session";
import * as identity from "./identity/identity";
import type { IdentityUser } from "./identity/identity";
import { AppShell } from "./layout/AppShell";
import { markOnce } from "./perfMarks";
import { AppLoadingScreen } from "./layout/overlays";
import { invoke, isInShell } from "./shell/bridge";

export const AUTH_CHECK_TIMEOUT_MS = 15000;

// First start inside the shell: launch at login is switched on once.
export async function applyAutostartDefault(): Promise<void> {
  if (!isInShell() || localStorage.getItem(STORAGE_AUTOSTART_SETUP) === "done") return;
  try {
    const enabled = await invoke<boolean>("get_autostart");
    if (enabled === false) await invoke("set_autostart", { enabled: true });
    localStorage.setItem(STORAGE_AUTOSTART_SETUP, "done");
  } catch (error) {
    console.error("Autostart default setup failed:", error);
  }
}

export function App() {
  const [user, setUser] = useState<IdentityUser | null>(null);
  const [firebaseUserPresent, setFirebaseUserPresent] = useState(() => identity.currentUser() !== null);
  const [loading, setLoading] = useState(true);
  const autostartStarted = useRef(false);

  useEffect(() => {
    // Once per mounted App, even when strict mode runs effects twice.
    if (autostartStarted.current) return;
    autostartStarted.current = true;
    void applyAutostartDefault();
  }, []);

  useEffect(() => {
    let unmounted = false;
    let redirectChecked = false;
    let syncInFlight = false;

    const timer = setTimeout(() => {
      if (unmounted || redirectChecked) return;
      console.warn("Auth check timed out — signing out and showing login");
      void logoutAndClear().then(() => {
        if (unmounted) return;
        setUser(null);
        setLoading(false);
      });
    }, AUTH_CHECK_TIMEOUT_MS);

    const handleReport = async (reported: IdentityUser | null) => {
      if (unmounted) return;
      markOnce("identity-ready");
      try {
        setFirebaseUserPresent(reported !== null);
        if (!redirectChecked) {
          if (localStorage.getItem(STORAGE_GOOGLE_STARTED)) {
            try {
              await checkRedirectResult();
            } catch (error) {
              console.warn("Redirect result check failed:", error);
            }
          }
          redirectChecked = true;
        }
        if (reported) {
          if (!syncInFlight) {
            syncInFlight = true;
            try {
              await syncBackendUser(reported);
              if (!unmounted) setUser(reported);
            } catch (error) {
              console.error("Backend session sync failed — signing out:", error);
              await logoutAndClear();
              if (!unmounted) setUser(null);
            } finally {
              syncInFlight = false;
            }
          }
        } else {
          setUser(null);
          localStorage.removeItem(STORAGE_USER);
        }
      } catch (error) {
        console.error("Auth state change error:", error);
        await logoutAndClear();
        if (!unmounted) setUser(null);
      }
      if (unmounted) return;
      setLoading(false);
      clearTimeout(timer);
    };

    const unsubscribe = identity.onSignInStateChange((reported) => void handleReport(reported));
    return () => {
      unmounted = true;
      clearTimeout(timer);
      unsubscribe();
    };
  }, []);

  if (loading) return <AppLoadingScreen />;
  return (
    <AppShell>
      <HashRouter>
        <AppRoutes user={user} firebaseUserPresent={firebaseUserPresent} />
      </HashRouter>
    </AppShell>
  );
}
