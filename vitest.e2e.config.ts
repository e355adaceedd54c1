import { defineConfig } from 'vitest/config';

// End-to-end tests drive the real host under Xvfb; one file at a time keeps the
// two cores of a CI machine from starving the webviews.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    // The demo is what `make run` shows without a display, not a test.
    exclude: process.env.ORVANI_DEMO ? [] : ['tests/e2e/demo.e2e.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 120000,
    hookTimeout: 120000,
    pool: 'forks',
    fileParallelism: false,
    maxWorkers: 1,
  },
});
