// The page's method catalogue (src/lib/methods.ts) names exactly the methods
// the program offers: a method added on one side only fails here.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { METHOD_NAMES } from '../src/lib/methods';
import { BUILD_DIR } from './demo';

describe('method catalogue', () => {
  test('lists every method of the program and no other', () => {
    const home = mkdtempSync(join(tmpdir(), 'tqll-e2e-methods-'));
    try {
      const output = execFileSync(join(BUILD_DIR, 'tessaly-cli'), ['methods'], {
        env: { ...process.env, HOME: home, TQLL_DATA_DIR: join(home, 'data'), XDG_CONFIG_HOME: join(home, '.config') },
        encoding: 'utf8',
      });
      const program = output.split('\n').filter((line) => line.trim() !== '');
      expect(program.length).toBeGreaterThan(0);
      expect([...METHOD_NAMES].sort()).toEqual([...program].sort());
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
