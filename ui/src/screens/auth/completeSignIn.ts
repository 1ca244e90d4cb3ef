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
