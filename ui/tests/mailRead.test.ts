import { beforeEach, describe, expect, it } from 'vitest';
import { forgetReads, noteRead, READ_MEMORY_MS, readLately, unreadShown } from '../src/lib/mailRead';

const MIN = 60_000;
const T0 = Date.UTC(2026, 11, 16, 2, 0, 0);

beforeEach(() => forgetReads());

describe('mail read in this run', () => {
  it('is shown read until every cached answer has been renewed', () => {
    noteRead('30', true, T0);
    expect(readLately('30', T0 + MIN)).toBe(true);
    expect(readLately('29', T0 + MIN)).toBe(false);
    expect(readLately('30', T0 + READ_MEMORY_MS - 1)).toBe(true);
    expect(readLately('30', T0 + READ_MEMORY_MS)).toBe(false);
  });

  // Home's count as the program answers it over time, after the student
  // opened mails at the given minutes (true: the list showed it unread).
  type Step = { at: number; count: number; builtAt: number; shown: number };
  it.each<[string, [string, boolean, number][], Step[]]>([
    [
      'five read right after home counted five: none left, also from the held count',
      [['1', true, 1], ['2', true, 1], ['3', true, 1], ['4', true, 2], ['5', true, 2]],
      [
        { at: 0, count: 5, builtAt: 0, shown: 5 },
        { at: 3, count: 5, builtAt: 0, shown: 0 }, // the same home answer
        { at: 4, count: 5, builtAt: 4, shown: 0 }, // rebuilt on the held count
        { at: 6, count: 0, builtAt: 6, shown: 0 }, // counted afresh
      ],
    ],
    [
      'a mail that was read already does not count',
      [['7', false, 1]],
      [
        { at: 0, count: 3, builtAt: 0, shown: 3 },
        { at: 2, count: 3, builtAt: 0, shown: 3 },
      ],
    ],
    [
      'a fresh count that already holds the read is taken as it is',
      [['1', true, 1]],
      [
        { at: 0, count: 4, builtAt: 0, shown: 4 },
        { at: 2, count: 3, builtAt: 2, shown: 3 },
        { at: 3, count: 3, builtAt: 3, shown: 3 },
      ],
    ],
    [
      'an unchanged count after the cache lifetime is a new count',
      [['1', true, 4]],
      [
        { at: 0, count: 4, builtAt: 0, shown: 4 },
        { at: 4.5, count: 4, builtAt: 4.5, shown: 3 }, // still the count made at 0
        { at: 6, count: 4, builtAt: 6, shown: 4 }, // made again after the read: mail came in
      ],
    ],
    [
      'reading one mail twice counts once',
      [['1', true, 1], ['1', false, 2]],
      [
        { at: 0, count: 2, builtAt: 0, shown: 2 },
        { at: 3, count: 2, builtAt: 0, shown: 1 },
      ],
    ],
  ])('%s', (_name, reads, steps) => {
    const events = [
      ...reads.map(([uid, unread, minute]) => ({ minute, run: () => noteRead(uid, unread, T0 + minute * MIN) })),
      ...steps.map((step) => ({
        minute: step.at,
        run: () => expect(unreadShown(step.count, T0 + step.builtAt * MIN, T0 + step.at * MIN), `at minute ${step.at}`).toBe(step.shown),
      })),
    ].sort((a, b) => a.minute - b.minute);
    for (const event of events) event.run();
  });

  it('never shows fewer than none', () => {
    noteRead('1', true, T0 + MIN);
    noteRead('2', true, T0 + MIN);
    expect(unreadShown(1, T0, T0 + 2 * MIN)).toBe(0);
  });
});
