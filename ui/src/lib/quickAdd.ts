// Quick add: one line as a student writes it ("周五 16:00 物理小测", "明天下午
// 3点半 交实验报告") read as a schedule entry: a day, an optional time and
// the title. The student sees how it was read before anything is saved.
import { addDays, isoDay, parseDay, weekdayIndex } from './dates';

export interface QuickEntry {
  day: string; // YYYY-MM-DD
  time: string; // HH:MM or '' (all day)
  title: string;
  // Whether the line named the day; without one it is today.
  dayGiven: boolean;
}

export type QuickRead = { ok: true; entry: QuickEntry } | { ok: false; error: string };

const pad = (n: number) => String(n).padStart(2, '0');

// Chinese digits by their value; 两 and 〇 as spoken and written.
const CN_DIGITS = new Map<string, number>([...'零一二三四五六七八九'].map((c, i) => [c, i] as [string, number]));
CN_DIGITS.set('〇', 0);
CN_DIGITS.set('两', 2);

// "3", "十", "十二", "二十三" as a number; null otherwise.
function number(text: string): number | null {
  if (/^\d+$/.test(text)) return Number(text);
  if (!/^[零〇一二两三四五六七八九十]+$/.test(text)) return null;
  const ten = text.indexOf('十');
  if (ten < 0) return text.length === 1 ? (CN_DIGITS.get(text) ?? null) : null;
  const tens = ten === 0 ? 1 : CN_DIGITS.get(text[0]);
  const ones = ten === text.length - 1 ? 0 : CN_DIGITS.get(text[ten + 1]);
  return tens === undefined || ones === undefined ? null : tens * 10 + ones;
}

// Weekdays by their name, Monday 0: 一 to 日 (天 too), or 1 to 7.
const WEEKDAY = new Map<string, number>([...'一二三四五六日'].map((c, i) => [c, i] as [string, number]));
WEEKDAY.set('天', 6);
for (let i = 1; i <= 7; i += 1) WEEKDAY.set(String(i), i - 1);

// Alternatives of a pattern, longest first.
const anyOf = (words: string[]) => [...words].sort((a, b) => b.length - a.length).join('|');
const RELATIVE_DAYS = new Map<string, number>([['今天', 0], ['今日', 0], ['明天', 1], ['明日', 1], ['后天', 2], ['大后天', 3]]);
const WEEK_WORDS = ['下下', '下个', '下', '这个', '这', '本'];
const DAY_PARTS = ['上午', '早上', '早晨', '中午', '下午', '傍晚', '晚上'];
const WEEK_NAMES = ['周', '星期', '礼拜'];
const QUARTERS = ['半', '一刻', '三刻'];
const COLON = '[:\\uff1a]';

interface Found {
  value: string;
  start: number;
  end: number;
}

// The day a piece of the line names, seen from today; the first that matches wins.
function findDay(line: string, today: string): Found | { error: string } | null {
  const t = parseDay(today)!;
  const check = (y: number, m: number, d: number, match: RegExpExecArray): Found | { error: string } => {
    const day = `${y}-${pad(m)}-${pad(d)}`;
    if (!parseDay(day)) return { error: `没有 ${m} 月 ${d} 日这一天，请检查日期。` };
    return { value: day, start: match.index, end: match.index + match[0].length };
  };
  let m = /(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*[日号]?/.exec(line);
  if (m) return check(Number(m[1]), Number(m[2]), Number(m[3]), m);
  m = /(\d{1,2}|[一二三四五六七八九十]{1,3})\s*月\s*(\d{1,2}|[一二三四五六七八九十]{1,3})\s*[日号]?/.exec(line);
  if (m) {
    const month = number(m[1]);
    const d = number(m[2]);
    if (month === null || d === null) return null;
    // A month and day already past this year mean next year's.
    let year = t.getFullYear();
    if (`${year}-${pad(month)}-${pad(d)}` < today) year += 1;
    return check(year, month, d, m);
  }
  m = /(?<![\d:\uff1a])(\d{1,2})\/(\d{1,2})(?![\d/])/.exec(line);
  if (m) {
    let year = t.getFullYear();
    if (`${year}-${pad(Number(m[1]))}-${pad(Number(m[2]))}` < today) year += 1;
    return check(year, Number(m[1]), Number(m[2]), m);
  }
  m = new RegExp(anyOf([...RELATIVE_DAYS.keys()])).exec(line);
  if (m) {
    const offset = RELATIVE_DAYS.get(m[0]) ?? 0;
    return { value: addDays(today, offset), start: m.index, end: m.index + m[0].length };
  }
  m = new RegExp(`(${anyOf(WEEK_WORDS)})?\\s*(?:${anyOf(WEEK_NAMES)})\\s*([一二三四五六日天1-7])`).exec(line);
  if (m) {
    const wanted = WEEKDAY.get(m[2]) ?? 0;
    const now = weekdayIndex(t);
    const monday = addDays(today, -now);
    let day: string;
    if (m[1] === '下下') day = addDays(monday, 14 + wanted);
    else if (m[1] === '下' || m[1] === '下个') day = addDays(monday, 7 + wanted);
    else if (m[1]) day = addDays(monday, wanted);
    // "周五" alone: the next one, today included.
    else day = addDays(today, (wanted - now + 7) % 7);
    return { value: day, start: m.index, end: m.index + m[0].length };
  }
  m = /(?<!\d)(\d{1,2})\s*[日号]/.exec(line);
  if (m) {
    let year = t.getFullYear();
    let month = t.getMonth() + 1;
    if (`${year}-${pad(month)}-${pad(Number(m[1]))}` < today) {
      month += 1;
      if (month > 12) {
        month = 1;
        year += 1;
      }
    }
    return check(year, month, Number(m[1]), m);
  }
  return null;
}

// The time a piece of the line names ("16:00", "下午3点半", "晚上七点").
function findTime(line: string): Found | { error: string } | null {
  const part = `(${anyOf(DAY_PARTS)})?\\s*`;
  let m = new RegExp(`${part}(\\d{1,2})\\s*${COLON}\\s*(\\d{2})`).exec(line);
  let hour: number | null = null;
  let minute = 0;
  if (m) {
    hour = Number(m[2]);
    minute = Number(m[3]);
  } else {
    const num = '(\\d{1,2}|[一二三四五六七八九十]{1,3})';
    m = new RegExp(`${part}${num}\\s*点\\s*(${anyOf(QUARTERS)}|${num}\\s*分{0,1})?`).exec(line);
    if (!m) return null;
    hour = number(m[2]);
    if (m[3] === '半') minute = 30;
    else if (m[3] === '一刻') minute = 15;
    else if (m[3] === '三刻') minute = 45;
    else if (m[4]) minute = number(m[4]) ?? 0;
  }
  if (hour === null) return null;
  const when = m[1];
  if ((when === '下午' || when === '傍晚' || when === '晚上') && hour < 12) hour += 12;
  if (when === '中午' && hour < 11) hour += 12;
  if (hour > 23 || minute > 59) return { error: `没有 ${m[0].trim()} 这个时间，请检查时间。` };
  return { value: `${pad(hour)}:${pad(minute)}`, start: m.index, end: m.index + m[0].length };
}

export const QUICK_EXAMPLE = '周五 16:00 物理小测';

export function readQuickAdd(line: string, today: string): QuickRead {
  let rest = line.trim();
  if (!rest) return { ok: false, error: `请写下要记的事，例如「${QUICK_EXAMPLE}」。` };
  const day = findDay(rest, today);
  if (day && 'error' in day) return { ok: false, error: day.error };
  if (day) rest = `${rest.slice(0, day.start)} ${rest.slice(day.end)}`;
  const time = findTime(rest);
  if (time && 'error' in time) return { ok: false, error: time.error };
  if (time) rest = `${rest.slice(0, time.start)} ${rest.slice(time.end)}`;
  const title = rest
    .replace(/\s+/g, ' ')
    .replace(/^[\s,\uff0c\u3001\u3002:\uff1a的在]+|[\s,\uff0c\u3001\u3002:\uff1a]+$/g, '')
    .trim();
  if (!title) return { ok: false, error: `还缺要做的事，例如「${QUICK_EXAMPLE}」。` };
  return { ok: true, entry: { day: day ? day.value : today, time: time ? time.value : '', title, dayGiven: !!day } };
}

// Today as the page reads it.
export function todayIso(): string {
  return isoDay(new Date());
}
