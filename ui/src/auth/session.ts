// The small sign-in functions the screens share, over the identity module and
// the native session commands.
import * as identity from "../identity/identity";
import type { IdentityUser } from "../identity/identity";
import { markOnce } from "../perfMarks";
import { invoke, isInShell } from "../shell/bridge";

export const STORAGE_USER = "user";
export const STORAGE_ID_TOKEN = "idToken";
export const STORAGE_GOOGLE_STARTED = "google_auth_started";
export const STORAGE_GOOGLE_TIMESTAMP = "google_auth_timestamp";
export const STORAGE_AUTOSTART_SETUP = "korvanta_autostart_setup";

export interface StoredUser {
  uid: string;
  email: string | null;
  displayName: string | null;
  photoURL: string | null;
  organizationId: string | null;
}

export interface LoginReply {
  organization_id?: string | null;
  [key: string]: unknown;
}

// The stored user as JSON; throws when the stored text is not JSON.
export function readStoredUser(): StoredUser | null {
  const raw = localStorage.getItem(STORAGE_USER);
  return raw === null ? null : (JSON.parse(raw) as StoredUser);
}

export function signInWithEmail(email: string, password: string): Promise<IdentityUser> {
  return identity.signInWithPassword(email, password);
}

export async function signOutUser(): Promise<true> {
  try {
    await identity.signOutIdentity();
    localStorage.removeItem(STORAGE_USER);
    localStorage.removeItem(STORAGE_ID_TOKEN);
    console.log("User signed out successfully");
    return true;
  } catch (error) {
    console.error("Sign out failed:", error);
    throw error;
  }
}

function displayNameFor(user: IdentityUser): string {
  for (const candidate of [user.displayName, user.email]) if (candidate) return candidate;
  return "User";
}

export async function syncBackendUser(user: IdentityUser | null): Promise<LoginReply | null> {
  if (!user) return null;
  if (!isInShell()) {
    console.warn("Not inside the Korvanta shell: back-end session sync skipped");
    return null;
  }
  const token = await identity.getIdToken(user);
  const reply = await invoke<LoginReply>("login_user", { firebaseToken: token, displayName: displayNameFor(user) });
  markOnce("login-done");
  const organizationId = reply && typeof reply.organization_id === "string" ? reply.organization_id : null;
  const stored: StoredUser = {
    uid: user.uid,
    email: user.email ?? null,
    displayName: user.displayName ?? null,
    photoURL: user.photoURL ?? null,
    organizationId,
  };
  localStorage.setItem(STORAGE_USER, JSON.stringify(stored));
  return reply;
}

export async function logoutAndClear(): Promise<void> {
  if (isInShell()) {
    try {
      await invoke("logout_user");
    } catch {
      // the session may already be gone
    }
  }
  try {
    await identity.signOutIdentity();
  } catch {
    // signed out already, or the client is unreachable
  }
  localStorage.removeItem(STORAGE_USER);
}

// Nothing on the page starts a redirect sign-in, so this only clears a stale marker.
export async function checkRedirectResult(): Promise<unknown> {
  console.log("🔄 Checking for redirect result...");
  try {
    return await identity.pendingRedirectResult();
  } catch (error) {
    console.error("❌ Redirect result error:", error);
    localStorage.removeItem(STORAGE_GOOGLE_STARTED);
    localStorage.removeItem(STORAGE_GOOGLE_TIMESTAMP);
    throw error;
  }
}
