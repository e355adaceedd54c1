// Build-time settings of the server link. Nothing here is read at run time: Vite
// replaces each import.meta.env.VITE_ORVANI_* expression when the bundle is built.

export interface ServerSettings {
  /** Base URL of the hosted project: data API under /rest/v1, auth API under /auth/v1. */
  url: string;
  /** The project's public API key; empty means the build is not configured. */
  anonKey: string;
  /** The back-office dashboard address; its origin serves the desktop endpoints. */
  backOfficeUrl: string;
}

export const buildSettings: ServerSettings = {
  url: import.meta.env.VITE_ORVANI_SERVER_URL ?? '',
  anonKey: import.meta.env.VITE_ORVANI_ANON_KEY ?? '',
  backOfficeUrl: import.meta.env.VITE_ORVANI_BACKOFFICE_URL ?? '',
};

/** The account a demo build shows under its sign-in form; only the demo profile has one. */
export interface DemoSignIn {
  email: string;
  password: string;
}

export const demoSignIn: DemoSignIn | null =
  import.meta.env.VITE_ORVANI_DEMO_EMAIL && import.meta.env.VITE_ORVANI_DEMO_PASSWORD
    ? { email: import.meta.env.VITE_ORVANI_DEMO_EMAIL, password: import.meta.env.VITE_ORVANI_DEMO_PASSWORD }
    : null;

function httpUrl(text: string): URL | null {
  try {
    const u = new URL(text);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u : null;
  } catch {
    return null;
  }
}

/**
 * A build without its key cannot sign anyone in. A key without a usable server
 * address would make the client constructor throw at start, so it counts the same.
 */
export function isConfigured(settings: ServerSettings = buildSettings): boolean {
  return settings.anonKey !== '' && httpUrl(settings.url) !== null;
}

/** Scheme, host and port of the back-office site, or null when the setting is unusable. */
export function backOfficeOrigin(settings: ServerSettings = buildSettings): string | null {
  return httpUrl(settings.backOfficeUrl)?.origin ?? null;
}
