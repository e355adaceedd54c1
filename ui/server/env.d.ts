// Build settings that Vite writes into the bundle from the build profile.
interface ImportMetaEnv {
  readonly VITE_ORVANI_SERVER_URL?: string;
  readonly VITE_ORVANI_ANON_KEY?: string;
  readonly VITE_ORVANI_BACKOFFICE_URL?: string;
  readonly VITE_ORVANI_DEMO_EMAIL?: string;
  readonly VITE_ORVANI_DEMO_PASSWORD?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
