// The identity client's configuration. Not a secret: every value is readable in
// the bundle. A release build takes the values from its environment
// (VITE_IDENTITY_*); the stand-in build from ui/.env.standin.
export interface IdentityConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
  measurementId: string;
}

// The native token check expects this project id.
export const IDENTITY_PROJECT_ID = "korvanta";

export const IDENTITY_CONFIG: IdentityConfig = {
  apiKey: import.meta.env.VITE_IDENTITY_API_KEY ?? "",
  authDomain: import.meta.env.VITE_IDENTITY_AUTH_DOMAIN ?? "",
  projectId: IDENTITY_PROJECT_ID,
  storageBucket: import.meta.env.VITE_IDENTITY_STORAGE_BUCKET ?? "",
  messagingSenderId: import.meta.env.VITE_IDENTITY_MESSAGING_SENDER_ID ?? "",
  appId: import.meta.env.VITE_IDENTITY_APP_ID ?? "",
  measurementId: import.meta.env.VITE_IDENTITY_MEASUREMENT_ID ?? "",
};
