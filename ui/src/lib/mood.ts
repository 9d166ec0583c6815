// The mood journal ("澜栖") as the page sees it: what the bridge answers, the
// ten moods with their colours, and pure helpers for the calendar, the streak
// and the sync line.
import { addDays } from './dates';

export interface MoodEntry {
  uuid: string;
  date: string;
  at: string | null;
  mood: string;
  note: string;
  intensity_level: number;
  intensity_percent: number;
  deleted: boolean;
  created_at: string | null;
  updated_at: string | null;
  dirty: boolean;
}

export interface SyncReport {
  pushed: number;
  pulled: number;
  failed: number;
  error: string;
}

export interface LumviStatus {
  logged_in: boolean;
  username: string;
  today_count: number;
  pending: number;
  server_time: string;
}

export interface MoodMonth {
  month: string;
  entries: MoodEntry[];
  recent: MoodEntry[];
  pending: number;
  server_time: string;
}

export interface AddAnswer {
  entry: MoodEntry;
  sync: SyncReport;
}

export interface LoginAnswer {
  username: string;
  streak: number;
  sync: SyncReport;
}

// The service's answers are passed on unchanged; these are the fields the
// view shows when they are there.
export interface Profile {
  username?: string;
  streak?: number;
  total_entries?: number;
  days_recorded?: number;
}

export interface Suggestion {
  kind?: string;
  title?: string;
  text?: string;
}

export interface Recommendation {
  title?: string;
  suggestions?: Suggestion[];
}

export interface Activity {
  id?: string;
  title?: string;
  text?: string;
  moods?: string[];
}

export interface Catalog {
  activities?: Activity[];
}

export interface MoodKind {
  key: string;
  label: string;
  emoji: string;
  colour: string;
  valence: number;
}

export const MOODS: MoodKind[] = [
  { key: 'happy', label: '开心', emoji: '😄', colour: '#FFD56B', valence: 1 },
  { key: 'calm', label: '平静', emoji: '🙂', colour: '#9BD1C6', valence: 1 },
  { key: 'excited', label: '兴奋', emoji: '🤩', colour: '#FF9F68', valence: 1 },
  { key: 'grateful', label: '感恩', emoji: '🥰', colour: '#F7A6C4', valence: 1 },
  { key: 'tired', label: '疲惫', emoji: '😪', colour: '#A6A6C9', valence: -1 },
  { key: 'anxious', label: '焦虑', emoji: '😟', colour: '#7FA6E8', valence: -1 },
  { key: 'sad', label: '难过', emoji: '😢', colour: '#6D8FB8', valence: -1 },
  { key: 'angry', label: '愤怒', emoji: '😠', colour: '#E8736B', valence: -1 },
  { key: 'lonely', label: '孤独', emoji: '🌧️', colour: '#8E94B8', valence: -1 },
  { key: 'numb', label: '麻木', emoji: '😶', colour: '#B0B0B0', valence: 0 },
];

export const LEVELS = ['略微', '有点', '相当', '十分'];

export const BADGES = [
  { days: 5, name: '初心' },
  { days: 30, name: '坚持' },
  { days: 100, name: '百日' },
  { days: 365, name: '一年' },
  { days: 1000, name: '千日' },
];

const UNKNOWN: MoodKind = { key: '', label: '未知', emoji: '❔', colour: '#D9D6CC', valence: 0 };

export function moodOf(key: string): MoodKind {
  return MOODS.find((m) => m.key === key) ?? { ...UNKNOWN, key, label: key || UNKNOWN.label };
}

export function levelName(level: number): string {
  return LEVELS[level - 1] ?? '';
}

// "相当开心 · 70%"
export function describe(entry: Pick<MoodEntry, 'mood' | 'intensity_level' | 'intensity_percent'>): string {
  return `${levelName(entry.intensity_level)}${moodOf(entry.mood).label} · ${entry.intensity_percent}%`;
}

// Entries by day, each day's in the order of their time (entries without a
// time first), as the calendar and the day list show them.
export function byDay(entries: MoodEntry[]): Map<string, MoodEntry[]> {
  const days = new Map<string, MoodEntry[]>();
  for (const e of entries) {
    if (e.deleted) continue;
    days.set(e.date, [...(days.get(e.date) ?? []), e]);
  }
  for (const list of days.values()) list.sort((a, b) => (a.at ?? '').localeCompare(b.at ?? ''));
  return days;
}

// The colour of a calendar day: the mood of its last entry, stronger the more
// intense it was (from a quarter to full strength).
export function dayColour(entries: MoodEntry[]): { background: string; mood: MoodKind } | null {
  const last = entries[entries.length - 1];
  if (!last) return null;
  const mood = moodOf(last.mood);
  const percent = Math.min(100, Math.max(0, Number(last.intensity_percent) || 0));
  const alpha = Math.round((0.25 + 0.75 * (percent / 100)) * 255);
  return { background: `${mood.colour}${alpha.toString(16).padStart(2, '0')}`, mood };
}

// Days in a row with at least one entry, ending today, or yesterday when
// today has none yet.
export function streakOf(days: Iterable<string>, today: string): number {
  const have = new Set(days);
  let day = have.has(today) ? today : addDays(today, -1);
  let streak = 0;
  while (have.has(day)) {
    streak += 1;
    day = addDays(day, -1);
  }
  return streak;
}

// The badge reached with this streak and the next one to reach.
export function badgeOf(streak: number): { current: string | null; next: { name: string; days: number; left: number } | null } {
  let current: string | null = null;
  for (const b of BADGES) if (streak >= b.days) current = b.name;
  const next = BADGES.find((b) => streak < b.days);
  return { current, next: next ? { name: next.name, days: next.days, left: next.days - streak } : null };
}

// What the sync line says after a run.
export function syncText(report: SyncReport | null, pending: number): { kind: 'ok' | 'error' | 'info'; text: string } {
  if (report?.error) return { kind: 'error', text: `同步没有完成：${report.error}${pending ? `（${pending} 条待同步）` : ''}` };
  if (pending > 0) return { kind: 'info', text: `${pending} 条待同步` };
  if (!report) return { kind: 'info', text: '已是最新' };
  const parts = [] as string[];
  if (report.pushed) parts.push(`上传 ${report.pushed} 条`);
  if (report.pulled) parts.push(`收到 ${report.pulled} 条`);
  if (report.failed) parts.push(`${report.failed} 条被拒绝`);
  return { kind: report.failed ? 'error' : 'ok', text: parts.length ? `已同步：${parts.join('，')}` : '已同步，没有新的变化' };
}
