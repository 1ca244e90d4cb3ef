import type { NavigateFunction } from "react-router-dom";
import { STORAGE_USER, syncBackendUser } from "../../auth/session";
import * as identity from "../../identity/identity";
import type { IdentityUser } from "../../identity/identity";

export async function completeSignIn(user: IdentityUser, navigate: NavigateFunction): Promise<void> {
  await syncBackendUser(user);
  navigate("/home", { replace: true });
}

// The back-end session exists although a step failed (App's own sync won): nothing to report.
export function sessionEstablished(): boolean {
  return identity.currentUser() !== null && localStorage.getItem(STORAGE_USER) !== null;
}

export function errorCode(error: unknown): string | undefined {
  if (error !== null && typeof error === "object" && "code" in error) {
    const code = (error as { code: unknown }).code;
    return typeof code === "string" ? code : undefined;
  }
  return undefined;
}

export function errorMessage(error: unknown): string | undefined {
  if (error !== null && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    return typeof message === "string" && message !== "" ? message : undefined;
  }
  return undefined;
}

// The text a screen keeps for an identity error's code, if it has one.
export function textForCode(error: unknown, texts: Record<string, string>): string | undefined {
  const code = errorCode(error);
  return code !== undefined && code in texts ? texts[code] : undefined;
}

// Runs a sign-in or sign-up with the screen busy. A step that fails after the
// session was established still goes home; any other failure is alerted.
export async function runSignIn(
  setBusy: (busy: boolean) => void,
  navigate: NavigateFunction,
  steps: () => Promise<void>,
  alertText: (error: unknown) => string,
): Promise<void> {
  setBusy(true);
  try {
    await steps();
  } catch (error) {
    if (sessionEstablished()) navigate("/home", { replace: true });
    else alert(alertText(error));
  } finally {
    setBusy(false);
  }
}
