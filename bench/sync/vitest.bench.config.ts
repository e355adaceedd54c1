import { defineConfig } from 'vitest/config';

// The sync benchmark: not part of the test command. Run with
//   npx vitest run --config bench/sync/vitest.bench.config.ts
export default defineConfig({
  test: {
    include: ['bench/sync/**/*.bench.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 1_800_000,
    hookTimeout: 600_000,
    pool: 'forks',
    maxWorkers: 1,
  },
});
