// The school's own words, as the student reads them: ManageBac's task and CAS
// statuses get Chinese labels (the original stays on hover), and the dates
// its pages write in English are shown in the page's own format when they can
// be read. Anything else stays as the school wrote it.
import { longDay, hhmm, parseDateTime } from './dates';

// Known statuses by their words, any case.
const LABELS: Record<string, string> = {
  pending: '待完成',
  submitted: '已提交',
  'submitted late': '迟交',
  late: '迟交',
  missing: '缺交',
  overdue: '已逾期',
  'not submitted': '未提交',
  'not assessed yet': '待评分',
  assessed: '已评分',
  graded: '已评分',
  marked: '已评分',
  returned: '已发回',
  complete: '已完成',
  completed: '已完成',
  excused: '免交',
  // CAS
  approved: '已批准',
  'needs approval': '待批准',
  'awaiting approval': '待批准',
  'in progress': '进行中',
  draft: '草稿',
  rejected: '未通过',
};

const key = (text: string) => text.trim().replace(/\s+/g, ' ').toLowerCase();

// The Chinese label of a status, or null for a word the program does not know.
export function statusLabel(status: string | null | undefined): string | null {
  return LABELS[key(status ?? '')] ?? null;
}

// A text made only of known statuses ("Approved Needs approval Completed", the
// CAS legend), as its statuses in order; null when anything else is in it.
export function statusList(text: string): string[] | null {
  let rest = key(text);
  const found: string[] = [];
  const words = Object.keys(LABELS).sort((a, b) => b.length - a.length);
  while (rest) {
    const word = words.find((w) => rest === w || rest.startsWith(`${w} `));
    if (!word) return null;
    found.push(word);
    rest = rest.slice(word.length).trim();
  }
  return found.length ? found : null;
}

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const pad = (n: number) => String(n).padStart(2, '0');

// "Sunday, Sep 6, 2026 at 5:13 PM" (a discussion's date) or "Sep 6, 2026
// 5:13 PM" as "2026-09-06 17:13"; a date without a year, or any other text,
// as it is (the page cannot know the year).
export function schoolDate(text: string | null | undefined): string {
  const raw = (text ?? '').trim();
  const m = /^(?:[A-Za-z]+,\s*)?([A-Za-z]{3})[a-z]*\.?\s+(\d{1,2}),?\s+(\d{4})(?:\s*(?:at\s+)?(\d{1,2}):(\d{2})\s*([AaPp][Mm])?)?$/.exec(raw);
  if (!m) return raw;
  const month = MONTHS.indexOf(m[1].toLowerCase());
  if (month < 0) return raw;
  const day = `${m[3]}-${pad(month + 1)}-${pad(Number(m[2]))}`;
  if (!m[4]) return day;
  let hour = Number(m[4]);
  if (m[6]) hour = (hour % 12) + (m[6].toLowerCase() === 'pm' ? 12 : 0);
  return `${day} ${pad(hour)}:${m[5]}`;
}

// A due time the program read ("2026-12-20T08:00:00") in the page's words:
// "12月20日 周日 08:00"; empty when there is none.
export function dueWords(due: string | null | undefined): string {
  const d = parseDateTime(due ?? '');
  if (!d) return '';
  const day = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  return `${longDay(day)} ${hhmm(d)}`;
}
