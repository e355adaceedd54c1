import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Build-time settings come from the same profile file the host is built with.
const profile = process.env.ORVANI_PROFILE ?? 'demo';
const settings = JSON.parse(readFileSync(resolve(__dirname, 'config', `${profile}.json`), 'utf8')) as Record<
  string,
  string
>;

// The pages are carried inside the executable, so every asset must be local and
// addressed relative to the custom scheme's root.
export default defineConfig({
  root: 'ui',
  base: '/',
  plugins: [react()],
  define: {
    'import.meta.env.VITE_ORVANI_SERVER_URL': JSON.stringify(settings.serverUrl ?? ''),
    'import.meta.env.VITE_ORVANI_ANON_KEY': JSON.stringify(settings.anonKey ?? ''),
    'import.meta.env.VITE_ORVANI_BACKOFFICE_URL': JSON.stringify(settings.backOfficeDashboardUrl ?? ''),
    'import.meta.env.VITE_ORVANI_DEMO_EMAIL': JSON.stringify(settings.demoSignInEmail ?? ''),
    'import.meta.env.VITE_ORVANI_DEMO_PASSWORD': JSON.stringify(settings.demoSignInPassword ?? ''),
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { port: 1420, strictPort: true },
});
