import { describe, expect, it } from 'vitest';
import { urgencyOf } from '../src/lib/urgency';

describe('urgency of a due time', () => {
  const now = new Date(2026, 11, 18, 12, 0);
  it.each([
    ['2026-12-17T12:00', false, 'overdue'],
    ['2026-12-20T11:00', false, 'urgent'], // 47 hours ahead
    ['2026-12-20T13:00', false, 'soon'], // 49 hours ahead
    ['2026-12-25T12:00', false, 'soon'],
    ['2026-12-26T12:00', false, 'later'],
    ['2026-12-30T12:00', true, 'overdue'], // ManageBac says past due: trust it
    [null, false, 'none'],
    [null, true, 'overdue'],
  ] as const)('%s (past due %s) is %s', (due, pastDue, expected) => {
    expect(urgencyOf(due, now, pastDue)).toBe(expected);
  });
});
