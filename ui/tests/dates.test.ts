import { describe, expect, it } from 'vitest';
import { addDays, addMonths, mailDate, monthGrid, parseDateTime, parseDay, relativeDue, shiftDay, shortDue, spanRange, weekdayLabel, weekOf, weekTitle } from '../src/lib/dates';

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

describe('week, month and year views', () => {
  it('finds the week of a day, Monday to Sunday, across a year', () => {
    expect(weekOf('2026-12-31')).toEqual(['2026-12-28', '2026-12-29', '2026-12-30', '2026-12-31', '2027-01-01', '2027-01-02', '2027-01-03']);
    expect(weekOf('2026-12-14')[0]).toBe('2026-12-14'); // a Monday starts its own week
    expect(weekOf('2026-12-20')[0]).toBe('2026-12-14'); // and a Sunday ends it
    expect(weekOf('nonsense')).toEqual([]);
  });

  it.each([
    ['week', '2026-12-31', 1, '2027-01-07'],
    ['month', '2026-01-31', 1, '2026-02-28'], // a day the month lacks becomes its last
    ['month', '2024-03-31', -1, '2024-02-29'],
    ['month', '2026-12-15', 1, '2027-01-15'],
    ['year', '2028-02-29', 1, '2029-02-28'],
    ['year', '2026-06-10', -1, '2025-06-10'],
  ] as const)('a %s from %s, %i times, is %s', (span, day, n, expected) => {
    expect(shiftDay(day, span, n)).toBe(expected);
  });

  it.each([
    ['week', '2026-12-16', ['2026-12-14', '2026-12-20']],
    ['month', '2026-02-10', ['2026-02-01', '2026-02-28']],
    ['month', '2028-02-10', ['2028-02-01', '2028-02-29']],
    ['year', '2026-07-04', ['2026-01-01', '2026-12-31']],
  ] as const)('a %s view around %s asks for %j', (span, day, range) => {
    expect(spanRange(day, span)).toEqual(range);
  });

  it.each([
    ['2026-12-16', '12月14日 – 12月20日'],
    ['2027-01-01', '2026年12月28日 – 2027年1月3日'],
    ['2027-03-03', '2027年3月1日 – 3月7日'],
  ])('titles the week of %s as %s (today being 2026-12-16)', (day, title) => {
    expect(weekTitle(day, '2026-12-16')).toBe(title);
  });
});
