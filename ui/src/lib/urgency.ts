// Urgency of a due time, for the colour of a deadline and the words beside it.
import { parseDateTime, relativeDue } from './dates';

export type Urgency = 'overdue' | 'urgent' | 'soon' | 'later' | 'none';

const HOUR = 3600 * 1000;

export function urgencyOf(due: string | null | undefined, now: Date, pastDue = false): Urgency {
  const when = parseDateTime(due ?? '');
  if (!when) return pastDue ? 'overdue' : 'none';
  const diff = when.getTime() - now.getTime();
  if (pastDue || diff < 0) return 'overdue';
  if (diff <= 48 * HOUR) return 'urgent';
  if (diff <= 7 * 24 * HOUR) return 'soon';
  return 'later';
}

export function dueHint(due: string | null | undefined, now: Date): string {
  const when = parseDateTime(due ?? '');
  return when ? relativeDue(when, now) : '';
}

export const URGENCY_LABEL: Record<Urgency, string> = {
  overdue: '已逾期',
  urgent: '紧急',
  soon: '本周',
  later: '稍后',
  none: '无截止',
};
