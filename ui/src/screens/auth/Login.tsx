import { Lock, Mail } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { readStoredUser, signInWithEmail } from "../../auth/session";
import * as identity from "../../identity/identity";
import { AuthScreen } from "./AuthScreen";
import { completeSignIn, errorMessage, runSignIn, textForCode } from "./completeSignIn";
import { Field, submitClass } from "./fields";

const LOGIN_ERROR_TEXTS: Record<string, string> = {
  "auth/invalid-email": "Invalid email address.",
  "auth/user-disabled": "This account has been disabled.",
  "auth/user-not-found": "No account found with this email.",
  "auth/wrong-password": "Incorrect password.",
  "auth/too-many-requests": "Too many failed attempts. Please try again later.",
};

export function loginErrorText(error: unknown): string {
  return textForCode(error, LOGIN_ERROR_TEXTS) ?? errorMessage(error) ?? "Login failed. Please try again.";
}

export function Login() {
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [passwordShown, setPasswordShown] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const user = identity.currentUser();
        const stored = readStoredUser();
        if (!user || !stored) return;
        if (stored.organizationId) {
          navigate("/home", { replace: true });
          return;
        }
        setBusy(true);
        try {
          await completeSignIn(user, navigate);
        } finally {
          if (!gone) setBusy(false);
        }
      } catch (error) {
        console.error("Auth check failed:", error);
      }
    })();
    return () => {
      gone = true;
    };
  }, [navigate]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!email || !password) return;
    await runSignIn(
      setBusy,
      navigate,
      async () => {
        const user = await signInWithEmail(email, password);
        await completeSignIn(user, navigate);
      },
      (error) => `Login Error: ${loginErrorText(error)}`,
    );
  };

  return (
    <AuthScreen
      title="Welcome back"
      subtitle="Sign in to access your clipboard history"
      footerText="Don't have an account?"
      footerLinkText="Sign up"
      footerLinkTo="/signup"
      busy={busy}
      busyMessage="Signing in..."
    >
      <form onSubmit={submit} className="flex flex-col gap-5">
        <Field id="login-email" label="Email Address" type="email" placeholder="Enter your email" icon={Mail}
          value={email} onChange={setEmail} disabled={busy} autoComplete="email" />
        <Field id="login-password" label="Password" type="password" placeholder="Enter your password" icon={Lock}
          value={password} onChange={setPassword} disabled={busy} autoComplete="current-password"
          shown={passwordShown} onToggleShown={() => setPasswordShown((v) => !v)} />
        <button type="submit" disabled={busy || !email || !password} className={submitClass}>
          Sign in with Email
        </button>
      </form>
    </AuthScreen>
  );
}
