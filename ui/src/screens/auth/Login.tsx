import { Lock, Mail } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { readStoredUser, signInWithEmail } from "../../auth/session";
import * as identity from "../../identity/identity";
import { AuthLoadingOverlay } from "../../layout/overlays";
import { AuthLayout } from "./AuthLayout";
import { completeSignIn, errorCode, errorMessage, sessionEstablished } from "./completeSignIn";
import { Field, submitClass } from "./fields";

const LOGIN_ERROR_TEXTS: Record<string, string> = {
  "auth/invalid-email": "Invalid email address.",
  "auth/user-disabled": "This account has been disabled.",
  "auth/user-not-found": "No account found with this email.",
  "auth/wrong-password": "Incorrect password.",
  "auth/too-many-requests": "Too many failed attempts. Please try again later.",
};

export function loginErrorText(error: unknown): string {
  const code = errorCode(error);
  if (code !== undefined && code in LOGIN_ERROR_TEXTS) return LOGIN_ERROR_TEXTS[code];
  return errorMessage(error) ?? "Login failed. Please try again.";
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
    setBusy(true);
    try {
      const user = await signInWithEmail(email, password);
      await completeSignIn(user, navigate);
    } catch (error) {
      if (sessionEstablished()) navigate("/home", { replace: true });
      else alert(`Login Error: ${loginErrorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="relative h-full w-full overflow-hidden rounded-[inherit]">
      <AuthLayout
        title="Welcome back"
        subtitle="Sign in to access your clipboard history"
        footerText="Don't have an account?"
        footerLinkText="Sign up"
        footerLinkTo="/signup"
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
      </AuthLayout>
      {busy && <AuthLoadingOverlay message="Signing in..." />}
    </div>
  );
}
