// The page's one identity client, created when this module is first evaluated
// (main.tsx imports it before mounting the root), and the only eight
// operations the rest of the page uses. Unit tests replace this module.
import { initializeApp } from "firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  getRedirectResult,
  indexedDBLocalPersistence,
  inMemoryPersistence,
  initializeAuth,
  onAuthStateChanged,
  signInWithEmailAndPassword,
  signOut,
  updateProfile,
  type User,
} from "firebase/auth";
import { IDENTITY_CONFIG } from "./config";

export type IdentityUser = User;

const app = initializeApp(IDENTITY_CONFIG);
// Persistence only: no pop-up or redirect resolver is linked in. Local storage
// comes first: the SDK's IndexedDB store looks for other windows' changes with a
// timer several times a second for as long as the page lives, local storage
// hears of them through "storage" events. A sign-in kept in IndexedDB by an
// earlier build is still found there and moved to local storage at start.
const auth = initializeAuth(app, {
  persistence: [browserLocalPersistence, indexedDBLocalPersistence, inMemoryPersistence],
});

// Stand-in builds only: the local identity stand-in's address comes from the
// shell (its port is chosen when the services start). The flag keeps the SDK's
// banner off the page.
if (import.meta.env.MODE === "standin") {
  const url = window.__SHELL_INTERNALS__?.identityEmulatorUrl;
  if (typeof url === "string" && url !== "") connectAuthEmulator(auth, url, { disableWarnings: true });
}

export async function signInWithPassword(email: string, password: string): Promise<IdentityUser> {
  return (await signInWithEmailAndPassword(auth, email, password)).user;
}

export async function createAccount(email: string, password: string): Promise<IdentityUser> {
  return (await createUserWithEmailAndPassword(auth, email, password)).user;
}

export function updateDisplayName(user: IdentityUser, displayName: string): Promise<void> {
  return updateProfile(user, { displayName });
}

export function getIdToken(user: IdentityUser): Promise<string> {
  return user.getIdToken();
}

export function onSignInStateChange(listener: (user: IdentityUser | null) => void): () => void {
  return onAuthStateChanged(auth, listener);
}

export function currentUser(): IdentityUser | null {
  return auth.currentUser;
}

export function signOutIdentity(): Promise<void> {
  return signOut(auth);
}

// Without a redirect resolver the SDK refuses this (auth/argument-error).
export async function pendingRedirectResult(): Promise<unknown> {
  return getRedirectResult(auth);
}
