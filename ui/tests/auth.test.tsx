import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { Login } from "../src/screens/auth/Login";
import { Signup } from "../src/screens/auth/Signup";
import * as fake from "./support/fakeIdentity";
import { identityFake, user } from "./support/fakeIdentity";
import { deferred, installFakeShell } from "./support/fakeShell";
import { flush, page, usePageEnv } from "./support/env";

vi.mock("../src/identity/identity", () => import("./support/fakeIdentity"));

usePageEnv();

const codeError = (code: string, message = `Firebase: Error (${code}).`) => Object.assign(new Error(message), { code });

function mount(path: "/login" | "/signup") {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/login" element={<Login />} />
        <Route path="/signup" element={<Signup />} />
        <Route path="/home" element={<p>HOME</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

const type = (placeholder: string, value: string) =>
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });

async function signIn() {
  type("Enter your email", "ada@example.org");
  type("Enter your password", "secret-1");
  fireEvent.submit(screen.getByRole("button", { name: "Sign in with Email" }).closest("form")!);
  await flush();
}

describe("Login", () => {
  it.each([
    ["auth/invalid-email", "Invalid email address."],
    ["auth/user-disabled", "This account has been disabled."],
    ["auth/user-not-found", "No account found with this email."],
    ["auth/wrong-password", "Incorrect password."],
    ["auth/too-many-requests", "Too many failed attempts. Please try again later."],
    ["auth/invalid-credential", "Firebase: Error (auth/invalid-credential)."],
  ])("%s → alert", async (code, text) => {
    fake.signInWithPassword.mockRejectedValue(codeError(code));
    mount("/login");
    await signIn();
    expect(page.alert).toHaveBeenCalledWith(`Login Error: ${text}`);
    expect(screen.getByRole("button", { name: "Sign in with Email" })).toHaveProperty("disabled", false);
  });

  it("a refused login_user reaches the screen as a bare text: the generic alert", async () => {
    const shell = installFakeShell({ login_user: { fail: "Token validation failed: bad" } });
    fake.signInWithPassword.mockResolvedValue(user());
    mount("/login");
    await signIn();
    expect(shell.callsOf("login_user")).toHaveLength(1);
    expect(page.alert).toHaveBeenCalledWith("Login Error: Login failed. Please try again.");
  });

  it("success goes to /home; the busy overlay and disabled inputs show while it runs", async () => {
    const shell = installFakeShell();
    const sync = deferred();
    shell.answer("login_user", () => sync.promise);
    fake.signInWithPassword.mockImplementation(async () => (identityFake.current = user()));
    mount("/login");
    await signIn();
    expect(screen.getByText("Signing in...")).toBeTruthy();
    expect(screen.getByPlaceholderText("Enter your email")).toHaveProperty("disabled", true);
    sync.resolve({ organization_id: "org_uid-1" });
    await flush();
    expect(screen.getByText("HOME")).toBeTruthy();
  });

  it("the button is disabled while a field is empty, and Enter then sends nothing", async () => {
    mount("/login");
    type("Enter your email", "ada@example.org");
    expect(screen.getByRole("button", { name: "Sign in with Email" })).toHaveProperty("disabled", true);
    fireEvent.submit(screen.getByRole("button", { name: "Sign in with Email" }).closest("form")!);
    await flush();
    expect(fake.signInWithPassword).not.toHaveBeenCalled();
  });

  it.each([
    { stored: { organizationId: "org_1" }, calls: 0 },
    { stored: { organizationId: null }, calls: 1 },
  ])("mounted with a user and a stored user ($stored.organizationId): home, syncing only without an organization", async ({ stored, calls }) => {
    const shell = installFakeShell({ login_user: { ok: { organization_id: "org_1" } } });
    identityFake.current = user();
    localStorage.setItem("user", JSON.stringify({ uid: "uid-1", ...stored }));
    mount("/login");
    await flush();
    expect(screen.getByText("HOME")).toBeTruthy();
    expect(shell.callsOf("login_user")).toHaveLength(calls);
  });

  it("a stored user that is not JSON is only logged", async () => {
    identityFake.current = user();
    localStorage.setItem("user", "{oops");
    mount("/login");
    await flush();
    expect(page.lines("error")).toContain("Auth check failed:");
    expect(screen.getByText("Welcome back")).toBeTruthy();
  });

  it("the visibility toggle flips the password field", () => {
    mount("/login");
    const field = screen.getByPlaceholderText("Enter your password");
    expect(field.getAttribute("type")).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(field.getAttribute("type")).toBe("text");
  });
});

describe("Signup", () => {
  function fill({ confirm = "secret-1", agree = true } = {}) {
    type("Enter your full name", "Ada Lovelace");
    type("Enter your email", "ada@example.org");
    type("Create a password", "secret-1");
    type("Confirm your password", confirm);
    if (agree) fireEvent.click(screen.getByRole("checkbox"));
  }
  const submit = async () => {
    fireEvent.submit(screen.getByRole("button", { name: "Create Account" }).closest("form")!);
    await flush();
  };

  it.each([
    ["auth/email-already-in-use", "This email is already registered. Please use a different email or sign in."],
    ["auth/weak-password", "Password is too weak. Please use a stronger password."],
    ["auth/invalid-email", "Invalid email address. Please check your email."],
    ["auth/network-request-failed", "Signup failed: Firebase: Error (auth/network-request-failed)."],
  ])("%s → alert", async (code, text) => {
    fake.createAccount.mockRejectedValue(codeError(code));
    mount("/signup");
    fill();
    await submit();
    expect(page.alert).toHaveBeenCalledWith(text);
  });

  it("an error without a message: 'Signup failed: Please try again.'", async () => {
    fake.createAccount.mockRejectedValue("bare");
    mount("/signup");
    fill();
    await submit();
    expect(page.alert).toHaveBeenCalledWith("Signup failed: Please try again.");
  });

  it("different passwords: alert and no account", async () => {
    mount("/signup");
    fill({ confirm: "secret-2" });
    await submit();
    expect(page.alert).toHaveBeenCalledWith("Passwords don't match!");
    expect(fake.createAccount).not.toHaveBeenCalled();
  });

  it("the agreement unticked keeps the button disabled; the terms buttons do not tick it", () => {
    mount("/signup");
    fill({ agree: false });
    fireEvent.click(screen.getByRole("button", { name: "Terms of Service" }));
    expect(screen.getByRole("checkbox")).toHaveProperty("checked", false);
    expect(screen.getByRole("button", { name: "Create Account" })).toHaveProperty("disabled", true);
  });

  it("success: account, display name, login_user with the full name, then home", async () => {
    const shell = installFakeShell({ login_user: { ok: { organization_id: "org_u" } } });
    fake.createAccount.mockImplementation(async () => (identityFake.current = user({ displayName: null })));
    mount("/signup");
    fill();
    await submit();
    expect(fake.updateDisplayName).toHaveBeenCalledWith(expect.objectContaining({ uid: "uid-1" }), "Ada Lovelace");
    expect(shell.callsOf("login_user")).toEqual([{ firebaseToken: "token-1", displayName: "Ada Lovelace" }]);
    expect(screen.getByText("HOME")).toBeTruthy();
  });

  it("a failure after App's own sync established the session goes home without an alert", async () => {
    installFakeShell({ login_user: { fail: "Database connection failed: x" } });
    fake.createAccount.mockImplementation(async () => {
      identityFake.current = user();
      localStorage.setItem("user", JSON.stringify({ uid: "uid-1", organizationId: "org_uid-1" }));
      return identityFake.current;
    });
    mount("/signup");
    fill();
    await submit();
    expect(page.alert).not.toHaveBeenCalled();
    expect(screen.getByText("HOME")).toBeTruthy();
  });
});
