import { describe, expect, it } from 'vitest';
import { addDays, addMonths, mailDate, monthGrid, parseDateTime, parseDay, relativeDue, shortDue, weekdayLabel } from '../src/lib/dates';

describe('calendar days', () => {
  it('rejects days that do not exist', () => {
    expect(parseDay('2026-02-29')).toBeNull();
    expect(parseDay('2028-02-29')).not.toBeNull();
    expect(parseDay('2026-13-01')).toBeNull();
    expect(parseDay('2026-1-01')).toBeNull();
  });

  it.each([
    ['2026-12-31', 1, '2027-01-01'],
    ['2026-03-01', -1, '2026-02-28'],
    ['2026-03-28', 2, '2026-03-30'], // across the spring clock change in Europe
    ['2026-10-24', 2, '2026-10-26'], // and the autumn one
  ])('%s plus %i days is %s', (day, n, expected) => {
    expect(addDays(day, n)).toBe(expected);
  });

  it('labels weekdays Monday first', () => {
    expect(weekdayLabel('2026-12-07')).toBe('周一');
    expect(weekdayLabel('2026-12-13')).toBe('周日');
  });

  it('moves months across years', () => {
    expect(addMonths('2026-01', -1)).toBe('2025-12');
    expect(addMonths('2026-12', 1)).toBe('2027-01');
  });
});

describe('month grid', () => {
  it('covers whole weeks from Monday with the month inside', () => {
    // February 2026 starts on a Sunday and ends on a Saturday.
    const cells = monthGrid('2026-02');
    expect(cells.length % 7).toBe(0);
    expect(cells[0]).toEqual({ day: '2026-01-26', inMonth: false });
    expect(cells[cells.length - 1]).toEqual({ day: '2026-03-01', inMonth: false });
    expect(cells.filter((c) => c.inMonth).length).toBe(28);
    expect(cells.filter((c) => c.inMonth)[0].day).toBe('2026-02-01');
  });

  it('needs no extra week when the month starts on Monday', () => {
    const cells = monthGrid('2026-06'); // 1 June 2026 is a Monday
    expect(cells[0].day).toBe('2026-06-01');
    expect(cells.length).toBe(35);
  });
});

describe('due times', () => {
  it('reads local times without offset as local, and offsets as given', () => {
    const local = parseDateTime('2026-12-18T23:59')!;
    expect(local.getHours()).toBe(23);
    expect(local.getDate()).toBe(18);
    expect(parseDateTime('2026-01-05T23:59:00Z')!.toISOString()).toBe('2026-01-05T23:59:00.000Z');
    expect(parseDateTime('2026-01-05T08:00:00+08:00')!.toISOString()).toBe('2026-01-05T00:00:00.000Z');
    expect(parseDateTime('tomorrow')).toBeNull();
    expect(parseDateTime(null)).toBeNull();
  });

  it('says how far away a due time is', () => {
    const now = new Date(2026, 11, 18, 12, 0);
    expect(relativeDue(new Date(2026, 11, 18, 12, 30), now)).toBe('还有 30 分钟');
    expect(relativeDue(new Date(2026, 11, 19, 18, 0), now)).toBe('还有 30 小时');
    expect(relativeDue(new Date(2026, 11, 25, 12, 0), now)).toBe('还有 7 天');
    expect(relativeDue(new Date(2026, 11, 17, 12, 0), now)).toBe('已过 24 小时');
  });

  it('shortens due texts and keeps unreadable ones', () => {
    expect(shortDue('2026-12-18T23:59:00')).toBe('12-18 23:59');
    expect(shortDue('2026-12-18')).toBe('12-18');
    expect(shortDue(null)).toBe('无截止时间');
    expect(shortDue('next week')).toBe('next week');
  });
});

describe('mail dates', () => {
  it.each([
    ['Tue, 15 Dec 2026 22:47:0', '2026-12-15 22:47'], // cut inside the seconds
    ['Tue, 1 Dec 2026 08:05:00', '2026-12-01 08:05'],
    ['15 Dec 2026 22:47:00 +08', '2026-12-15 22:47'], // no weekday
    ['Fri, 09 jan 2026 7:30', '2026-01-09 07:30'],
    ['Fri, 09 Foo 2026 07:30:00', 'Fri, 09 Foo 2026 07:30:00'], // unknown month stays as written
    ['昨天下午', '昨天下午'],
    ['', ''],
  ])('%s reads as %s', (raw, shown) => {
    expect(mailDate(raw)).toBe(shown);
  });
});
