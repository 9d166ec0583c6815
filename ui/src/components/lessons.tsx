// A lesson as the timetable and the home page show it.
import type { Lesson } from '../lib/types';

export function sameLesson(a: Lesson | null | undefined, b: Lesson | null | undefined): boolean {
  return !!a && !!b && a.start === b.start && a.end === b.end && a.subject === b.subject && a.room === b.room;
}

export function LessonCard(props: { lesson: Lesson; current?: boolean; next?: boolean; compact?: boolean }) {
  const l = props.lesson;
  const classes = ['lesson'];
  if (l.cancelled) classes.push('cancelled');
  if (props.current) classes.push('current');
  if (props.next) classes.push('next');
  if (props.compact) classes.push('compact');
  return (
    <article class={classes.join(' ')} data-testid="lesson-card" data-subject={l.subject}>
      <div class="lesson-time">
        {l.start || '—'}
        {l.end && <span class="lesson-end">–{l.end}</span>}
      </div>
      <div class="lesson-body">
        <div class="lesson-subject">
          {l.subject}
          {props.current && <span class="tag tag-accent">正在上</span>}
          {props.next && <span class="tag">下一节</span>}
          {l.cancelled && <span class="tag tag-muted">已取消</span>}
        </div>
        <div class="lesson-meta">
          {l.room && <span>📍 {l.room}</span>}
          {l.teacher && <span>👤 {l.teacher}</span>}
          {!props.compact && l.group && <span class="muted">组 {l.group}</span>}
        </div>
      </div>
    </article>
  );
}
