import { defineConfig } from 'vitest/config';

// The browser tests: each file starts its own demo school and browser, so
// files run one at a time in their own process (CTest runs one file per test).
export default defineConfig({
  test: {
    root: __dirname,
    environment: 'node',
    include: ['*.e2e.ts'],
    pool: 'forks',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
