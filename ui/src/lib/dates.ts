// Date helpers on local calendar days. Days travel as "YYYY-MM-DD" texts, as the
// bridge writes them; arithmetic goes through local Date objects at noon so a
// change of daylight saving time never moves a day.

export const WEEKDAYS = ['一', '二', '三', '四', '五', '六', '日'];

const pad = (n: number) => String(n).padStart(2, '0');

export function isoDay(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function isoMonth(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}`;
}

export function hhmm(d: Date): string {
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A "YYYY-MM-DD" text as a local date at noon, or null when it is not a real day.
export function parseDay(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return isoDay(d) === text ? d : null;
}

export function addDays(day: string, n: number): string {
  const d = parseDay(day);
  if (!d) return day;
  d.setDate(d.getDate() + n);
  return isoDay(d);
}

// Monday first: 0 for Monday ... 6 for Sunday.
export function weekdayIndex(d: Date): number {
  return (d.getDay() + 6) % 7;
}

export function weekdayLabel(day: string): string {
  const d = parseDay(day);
  return d ? `周${WEEKDAYS[weekdayIndex(d)]}` : '';
}

// "3月5日 周四"
export function longDay(day: string): string {
  const d = parseDay(day);
  if (!d) return day;
  return `${d.getMonth() + 1}月${d.getDate()}日 ${weekdayLabel(day)}`;
}

// "YYYY-MM" shifted by n months.
export function addMonths(month: string, n: number): string {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  if (!m) return month;
  const d = new Date(Number(m[1]), Number(m[2]) - 1 + n, 1, 12);
  return isoMonth(d);
}

export function monthTitle(month: string): string {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  return m ? `${m[1]}年${Number(m[2])}月` : month;
}

// The days shown for a month: whole weeks, Monday first, from the week of the
// first day to the week of the last day. `inMonth` tells the month's own days.
export function monthGrid(month: string): { day: string; inMonth: boolean }[] {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  if (!m) return [];
  const year = Number(m[1]);
  const index = Number(m[2]) - 1;
  const first = new Date(year, index, 1, 12);
  const last = new Date(year, index + 1, 0, 12);
  const start = new Date(first);
  start.setDate(first.getDate() - weekdayIndex(first));
  const end = new Date(last);
  end.setDate(last.getDate() + (6 - weekdayIndex(last)));
  const cells: { day: string; inMonth: boolean }[] = [];
  for (const d = new Date(start); d <= end; d.setDate(d.getDate() + 1)) {
    cells.push({ day: isoDay(d), inMonth: d.getMonth() === index });
  }
  return cells;
}

// A local date-time without offset ("2026-12-18T23:59" or with seconds), or
// with an offset or Z, as a Date; null when it does not read.
export function parseDateTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?(Z|[+-]\d{2}:?\d{2})?$/.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h = '0', mi = '0', s = '0'] = m.slice(1, 7);
  const zone = m[7];
  if (!zone) return new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  const utc = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  if (zone === 'Z') return new Date(utc);
  const sign = zone[0] === '-' ? -1 : 1;
  const digits = zone.slice(1).replace(':', '');
  const offset = sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2)));
  return new Date(utc - offset * 60000);
}

// How far away a due time is, in words a student reads at a glance.
export function relativeDue(due: Date, now: Date): string {
  const minutes = Math.round((due.getTime() - now.getTime()) / 60000);
  const past = minutes < 0;
  const abs = Math.abs(minutes);
  let amount: string;
  if (abs < 60) amount = `${Math.max(abs, 1)} 分钟`;
  else if (abs < 48 * 60) amount = `${Math.round(abs / 60)} 小时`;
  else amount = `${Math.round(abs / 1440)} 天`;
  return past ? `已过 ${amount}` : `还有 ${amount}`;
}

// "12-18 23:59" for a due time text; "12-18" for a day without a time.
export function shortDue(text: string | null | undefined): string {
  const d = parseDateTime(text ?? '');
  if (!d) return text ? String(text) : '无截止时间';
  const day = `${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  return /^\d{4}-\d{2}-\d{2}$/.test((text ?? '').trim()) ? day : `${day} ${hhmm(d)}`;
}

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];

// A mail's Date header as the reader shows it: "2026-12-15 22:47" in the
// sender's own time. The program hands the header over cut to its first 24
// characters, which may end inside the seconds or before the zone, so only the
// day and the minute are read; a text that does not read stays as it is.
export function mailDate(text: string | null | undefined): string {
  const raw = (text ?? '').trim();
  const m = /^(?:[A-Za-z]{3},\s*)?(\d{1,2})\s+([A-Za-z]{3})\s+(\d{4})\s+(\d{1,2}):(\d{2})/.exec(raw);
  if (!m) return raw;
  const month = MONTHS.indexOf(m[2].toLowerCase());
  if (month < 0) return raw;
  return `${m[3]}-${pad(month + 1)}-${pad(Number(m[1]))} ${pad(Number(m[4]))}:${m[5]}`;
}

// The seven days, Monday first, of the week that holds `day`.
export function weekOf(day: string): string[] {
  const d = parseDay(day);
  if (!d) return [];
  const monday = addDays(day, -weekdayIndex(d));
  return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
}

// "12月14日 – 12月20日" for a week; years are said when the week is not
// within this year.
export function weekTitle(day: string, today: string): string {
  const days = weekOf(day);
  if (days.length === 0) return day;
  const [first, last] = [parseDay(days[0])!, parseDay(days[6])!];
  const both = first.getFullYear() !== last.getFullYear();
  const other = both || first.getFullYear() !== Number(today.slice(0, 4));
  const date = (d: Date, withYear: boolean) => `${withYear ? `${d.getFullYear()}年` : ''}${d.getMonth() + 1}月${d.getDate()}日`;
  return `${date(first, other)} – ${date(last, both)}`;
}

export type Span = 'week' | 'month' | 'year';

// `day` moved by n weeks, months or years; a day that the target month does
// not have becomes that month's last day (Jan 31 + 1 month = Feb 28).
export function shiftDay(day: string, span: Span, n: number): string {
  const d = parseDay(day);
  if (!d) return day;
  if (span === 'week') return addDays(day, 7 * n);
  const months = span === 'month' ? n : 12 * n;
  const target = new Date(d.getFullYear(), d.getMonth() + months, 1, 12);
  const last = new Date(target.getFullYear(), target.getMonth() + 1, 0, 12).getDate();
  target.setDate(Math.min(d.getDate(), last));
  return isoDay(target);
}

// The first and last day that a week, month or year view around `day` shows.
export function spanRange(day: string, span: Span): [string, string] {
  if (span === 'week') {
    const days = weekOf(day);
    return [days[0], days[6]];
  }
  if (span === 'month') {
    const month = day.slice(0, 7);
    const grid = monthGrid(month);
    return [`${month}-01`, grid.filter((c) => c.inMonth).pop()?.day ?? `${month}-31`];
  }
  return [`${day.slice(0, 4)}-01-01`, `${day.slice(0, 4)}-12-31`];
}
