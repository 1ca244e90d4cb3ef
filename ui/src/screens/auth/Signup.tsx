import { Lock, Mail, User } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import * as identity from "../../identity/identity";
import { AuthScreen } from "./AuthScreen";
import { completeSignIn, errorMessage, runSignIn, sessionEstablished, textForCode } from "./completeSignIn";
import { Field, submitClass } from "./fields";

const SIGNUP_ERROR_TEXTS: Record<string, string> = {
  "auth/email-already-in-use": "This email is already registered. Please use a different email or sign in.",
  "auth/weak-password": "Password is too weak. Please use a stronger password.",
  "auth/invalid-email": "Invalid email address. Please check your email.",
};

export function signupErrorText(error: unknown): string {
  return textForCode(error, SIGNUP_ERROR_TEXTS) ?? `Signup failed: ${errorMessage(error) ?? "Please try again."}`;
}

const textButton = "font-medium text-gray-700 hover:underline hover:underline-offset-2";

export function Signup() {
  const navigate = useNavigate();
  const [fullName, setFullName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const [passwordShown, setPasswordShown] = useState(false);
  const [confirmShown, setConfirmShown] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (sessionEstablished()) navigate("/home", { replace: true });
  }, [navigate]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!fullName || !email || !password || !confirmPassword) return alert("Please fill in all fields");
    if (password !== confirmPassword) return alert("Passwords don't match!");
    if (!agreed) return alert("Please agree to the Terms of Service and Privacy Policy");
    await runSignIn(
      setBusy,
      navigate,
      async () => {
        const user = await identity.createAccount(email, password);
        await identity.updateDisplayName(user, fullName);
        await completeSignIn(user, navigate);
      },
      signupErrorText,
    );
  };

  const incomplete = !fullName || !email || !password || !confirmPassword || !agreed;
  return (
    <AuthScreen
      title="Create your account"
      subtitle="Save and organize everything you copy"
      footerText="Already have an account?"
      footerLinkText="Sign in"
      footerLinkTo="/login"
      busy={busy}
      busyMessage="Creating account..."
    >
      <form onSubmit={submit} className="flex flex-col gap-5">
        <Field id="signup-name" label="Full Name" type="text" placeholder="Enter your full name" icon={User}
          value={fullName} onChange={setFullName} disabled={busy} autoComplete="name" />
        <Field id="signup-email" label="Email Address" type="email" placeholder="Enter your email" icon={Mail}
          value={email} onChange={setEmail} disabled={busy} autoComplete="email" />
        <Field id="signup-password" label="Password" type="password" placeholder="Create a password" icon={Lock}
          value={password} onChange={setPassword} disabled={busy} minLength={6} autoComplete="new-password"
          shown={passwordShown} onToggleShown={() => setPasswordShown((v) => !v)} />
        <Field id="signup-confirm" label="Confirm Password" type="password" placeholder="Confirm your password"
          icon={Lock} value={confirmPassword} onChange={setConfirmPassword} disabled={busy} minLength={6}
          autoComplete="new-password" shown={confirmShown} onToggleShown={() => setConfirmShown((v) => !v)} />
        <label className="flex items-start gap-2.5 text-xs leading-relaxed text-gray-500">
          <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} disabled={busy}
            className="mt-0.5 h-4 w-4 shrink-0 rounded" />
          <span>
            I agree to the{" "}
            <button type="button" className={textButton} onClick={(e) => e.preventDefault()}>Terms of Service</button>{" "}
            and{" "}
            <button type="button" className={textButton} onClick={(e) => e.preventDefault()}>Privacy Policy</button>
          </span>
        </label>
        <button type="submit" disabled={busy || incomplete} className={submitClass}>
          Create Account
        </button>
      </form>
    </AuthScreen>
  );
}
