// Stands in for src/identity/identity.ts: the eight operations, driven by the test.
import { vi } from "vitest";

export interface FakeUser {
  uid: string;
  email: string | null;
  displayName: string | null;
  photoURL: string | null;
  token?: string;
}

type Listener = (user: FakeUser | null) => void;

interface IdentityFake {
  current: FakeUser | null;
  listeners: Set<Listener>;
  report(user?: FakeUser | null): void;
  reset(): void;
}

export const identityFake: IdentityFake = {
  current: null,
  listeners: new Set<Listener>(),
  // Report the current state to subscribers (as the SDK does once persistence has loaded).
  report(user: FakeUser | null = identityFake.current) {
    identityFake.current = user;
    for (const l of [...identityFake.listeners]) l(user);
  },
  reset() {
    identityFake.current = null;
    identityFake.listeners.clear();
    for (const fn of Object.values(ops)) fn.mockReset();
    installDefaults();
  },
};

export const user = (over: Partial<FakeUser> = {}): FakeUser => ({
  uid: "uid-1",
  email: "ada@example.org",
  displayName: "Ada",
  photoURL: null,
  token: "token-1",
  ...over,
});

const ops = {
  signInWithPassword: vi.fn(),
  createAccount: vi.fn(),
  updateDisplayName: vi.fn(),
  getIdToken: vi.fn(),
  onSignInStateChange: vi.fn(),
  currentUser: vi.fn(),
  signOutIdentity: vi.fn(),
  pendingRedirectResult: vi.fn(),
};

function installDefaults() {
  ops.getIdToken.mockImplementation(async (u: FakeUser) => u.token ?? "token");
  ops.onSignInStateChange.mockImplementation((l: Listener) => {
    identityFake.listeners.add(l);
    return () => identityFake.listeners.delete(l);
  });
  ops.currentUser.mockImplementation(() => identityFake.current);
  ops.signOutIdentity.mockImplementation(async () => {
    identityFake.report(null);
  });
  ops.updateDisplayName.mockImplementation(async (u: FakeUser, name: string) => {
    u.displayName = name;
  });
  ops.pendingRedirectResult.mockImplementation(async () => {
    throw Object.assign(new Error("Firebase: Error (auth/argument-error)."), { code: "auth/argument-error" });
  });
}
installDefaults();

export const {
  signInWithPassword,
  createAccount,
  updateDisplayName,
  getIdToken,
  onSignInStateChange,
  currentUser,
  signOutIdentity,
  pendingRedirectResult,
} = ops;
