import { defineConfig } from 'vitest/config';

// The long proofs (crash loop, fault matrix, load): real tools and the stand-in server,
// one file at a time, their sizes set from the environment.
export default defineConfig({
  test: {
    include: ['tests/proof/**/*.proof.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
    pool: 'forks',
    fileParallelism: false,
    maxWorkers: 1,
  },
});
