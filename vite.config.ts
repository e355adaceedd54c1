import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The pages are carried inside the executable, so every asset must be local and
// addressed relative to the custom scheme's root.
export default defineConfig({
  root: 'ui',
  base: '/',
  plugins: [react()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { port: 1420, strictPort: true },
});
