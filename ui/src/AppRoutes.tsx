import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { Navigate, Route, Routes, useLocation } from "react-router-dom";
import { LoadingOverlay } from "./layout/overlays";
import { Login } from "./screens/auth/Login";
import { Signup } from "./screens/auth/Signup";
import { Settings } from "./screens/Settings";

// The clip list is its own chunk, fetched the first time its route shows.
const Landing = lazy(() => import("./screens/Landing"));

export const ROUTE_OVERLAY_MS = 400;

const fill = "relative h-full w-full overflow-hidden rounded-[inherit]";

export function AppRoutes({ user, firebaseUserPresent }: { user: unknown; firebaseUserPresent: boolean }) {
  const location = useLocation();
  const [overlayShown, setOverlayShown] = useState(false);
  const shownPath = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The overlay follows every path change after the first render, redirects
  // included; a repeated pass over the same path (strict mode) is no change.
  useEffect(() => {
    const first = shownPath.current === null;
    if (shownPath.current === location.pathname) return;
    shownPath.current = location.pathname;
    if (first) return;
    setOverlayShown(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOverlayShown(false);
    }, ROUTE_OVERLAY_MS);
  }, [location.pathname]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );

  const signedIn = Boolean(user);
  return (
    <div className={fill}>
      {overlayShown && <LoadingOverlay message="Loading..." />}
      <Suspense fallback={<LoadingOverlay message="Loading..." />}>
        <Routes>
          <Route
            path="/home"
            element={
              signedIn ? (
                <div className={fill}>
                  <Suspense fallback={<LoadingOverlay message="Loading clipboard..." />}>
                    <Landing />
                  </Suspense>
                </div>
              ) : firebaseUserPresent ? (
                <LoadingOverlay message="Signing you in..." />
              ) : (
                <Navigate to="/login" replace />
              )
            }
          />
          <Route path="/login" element={signedIn ? <Navigate to="/home" replace /> : <Login />} />
          <Route path="/signup" element={signedIn ? <Navigate to="/home" replace /> : <Signup />} />
          <Route path="/" element={<Navigate to={signedIn ? "/home" : "/login"} replace />} />
          <Route path="/settings" element={signedIn ? <Settings /> : <Navigate to="/login" replace />} />
        </Routes>
      </Suspense>
    </div>
  );
}
