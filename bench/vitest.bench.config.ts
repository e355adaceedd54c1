import { defineConfig } from 'vitest/config';

// Benchmarks: not part of the test command. Run with
//   npx vitest run --config bench/vitest.bench.config.ts
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 900_000,
    hookTimeout: 300_000,
    pool: 'forks',
    maxWorkers: 1,
  },
});
