/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_IDENTITY_API_KEY?: string;
  readonly VITE_IDENTITY_AUTH_DOMAIN?: string;
  readonly VITE_IDENTITY_STORAGE_BUCKET?: string;
  readonly VITE_IDENTITY_MESSAGING_SENDER_ID?: string;
  readonly VITE_IDENTITY_APP_ID?: string;
  readonly VITE_IDENTITY_MEASUREMENT_ID?: string;
}
