// The personal schedule by week, month or year, the chosen day's events and a
// form to add or change one. The form offers a date and a time picker; the
// program checks the day and time all the same (the assistant adds entries
// too) and answers with its own messages, which are shown as they come.
import { useState } from 'preact/hooks';
import { call, type Result } from '../lib/bridge';
import { ask } from '../lib/dialog';
import { isoDay, longDay, monthGrid, monthTitle, parseDay, shiftDay, spanRange, weekdayLabel, weekOf, weekTitle, WEEKDAYS, type Span } from '../lib/dates';
import type { ScheduleEvent } from '../lib/types';
import { FormActions } from '../components/Field';
import { Stepper } from '../components/Stepper';
import { Card, Empty, Modal, NoticeLine, Show, useLoad, ViewHeader, noticeOf, type Notice } from '../components/ui';

interface Draft {
  id?: number;
  day: string;
  time: string;
  title: string;
  note: string;
}

function EventForm(props: { draft: Draft; onDone: (changedDay: string) => void; onCancel: () => void }) {
  const [draft, setDraft] = useState(props.draft);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const set = (key: keyof Draft) => (e: Event) => setDraft({ ...draft, [key]: (e.currentTarget as HTMLInputElement).value });
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!draft.title.trim()) {
      setNotice({ kind: 'error', text: '请填写标题' });
      return;
    }
    setBusy(true);
    const r: Result<unknown> =
      draft.id === undefined
        ? await call('schedule_add', draft.day, draft.time, draft.title, draft.note)
        : await call('schedule_update', draft.id, draft.day, draft.time, draft.title, draft.note);
    setBusy(false);
    if (r.ok) props.onDone(draft.day);
    else setNotice(noticeOf(r, ''));
  };
  return (
    <form class="form" onSubmit={submit} data-testid="event-form">
      <div class="form-row">
        <label>
          日期
          <input type="date" value={draft.day} data-testid="event-day" onInput={set('day')} />
        </label>
        <label>
          <span>
            时间 <span class="muted">（不填表示全天）</span>
          </span>
          <span class="time-field">
            <input type="time" value={draft.time} data-testid="event-time" onInput={set('time')} />
            {draft.time && (
              <button type="button" class="btn ghost tiny" data-testid="event-all-day" onClick={() => setDraft({ ...draft, time: '' })}>
                全天
              </button>
            )}
          </span>
        </label>
      </div>
      <label>
        标题
        <input value={draft.title} maxLength={200} data-testid="event-title" onInput={set('title')} />
      </label>
      <label>
        备注
        <textarea value={draft.note} rows={3} data-testid="event-note" onInput={set('note')} />
      </label>
      <NoticeLine notice={notice} />
      <FormActions busy={busy} label="保存" busyLabel="保存中…" testid="event-save" onCancel={props.onCancel} />
    </form>
  );
}

type ByDay = Map<string, ScheduleEvent[]>;

function EventChip(props: { event: ScheduleEvent }) {
  const ev = props.event;
  return (
    <span class="month-event" title={[ev.time, ev.title, ev.note].filter(Boolean).join(' ')}>
      {ev.time && <span class="muted">{ev.time} </span>}
      {ev.title}
    </span>
  );
}

function MonthGrid(props: { month: string; byDay: ByDay; today: string; selected: string; onSelect: (day: string) => void }) {
  return (
    <div class="month" data-testid="month-grid">
      {WEEKDAYS.map((w) => (
        <div class="month-head">周{w}</div>
      ))}
      {monthGrid(props.month).map((cell) => {
        const list = props.byDay.get(cell.day) ?? [];
        const cls = ['month-cell', cell.inMonth ? '' : 'outside', cell.day === props.today ? 'today' : '', cell.day === props.selected ? 'selected' : ''];
        return (
          <button class={cls.join(' ')} data-testid="month-cell" data-day={cell.day} onClick={() => props.onSelect(cell.day)}>
            <span class="month-date">{Number(cell.day.slice(8))}</span>
            {list.slice(0, 3).map((ev) => (
              <EventChip event={ev} />
            ))}
            {list.length > 3 && <span class="muted small">还有 {list.length - 3} 项</span>}
          </button>
        );
      })}
    </div>
  );
}

// Seven columns, Monday first, every event of the day in its column.
function WeekGrid(props: { day: string; byDay: ByDay; today: string; selected: string; onSelect: (day: string) => void }) {
  return (
    <div class="schedule-week" data-testid="week-grid">
      {weekOf(props.day).map((day) => {
        const list = props.byDay.get(day) ?? [];
        const cls = ['week-column', day === props.today ? 'today' : '', day === props.selected ? 'selected' : ''];
        return (
          <button class={cls.join(' ')} data-testid="week-cell" data-day={day} onClick={() => props.onSelect(day)}>
            <span class="week-column-head">
              {weekdayLabel(day)} <span class="muted">{Number(day.slice(5, 7))}/{Number(day.slice(8))}</span>
            </span>
            {list.length === 0 ? (
              <span class="muted small">—</span>
            ) : (
              list.map((ev) => (
                <span class="week-event" data-testid="week-event" title={ev.note || undefined}>
                  <span class="event-time">{ev.time || '全天'}</span>
                  <span class="week-event-title">{ev.title}</span>
                </span>
              ))
            )}
          </button>
        );
      })}
    </div>
  );
}

// Twelve small months; a day with events is marked and says them on hover.
function YearGrid(props: { year: string; byDay: ByDay; today: string; selected: string; onSelect: (day: string) => void }) {
  const months = Array.from({ length: 12 }, (_, i) => `${props.year}-${String(i + 1).padStart(2, '0')}`);
  return (
    <div class="year" data-testid="year-grid">
      {months.map((month) => {
        const cells = monthGrid(month);
        const count = cells.filter((c) => c.inMonth).reduce((n, c) => n + (props.byDay.get(c.day)?.length ?? 0), 0);
        return (
          <section class="year-month" data-testid="year-month" data-month={month}>
            <header class="year-month-head">
              <strong>{Number(month.slice(5))}月</strong>
              {count > 0 && <span class="muted small">{count} 项</span>}
            </header>
            <div class="year-days">
              {WEEKDAYS.map((w) => (
                <span class="year-weekday">{w}</span>
              ))}
              {cells.map((cell) => {
                if (!cell.inMonth) return <span />;
                const list = props.byDay.get(cell.day) ?? [];
                const cls = ['year-day', list.length ? 'busy' : '', cell.day === props.today ? 'today' : '', cell.day === props.selected ? 'selected' : ''];
                return (
                  <button
                    class={cls.join(' ')}
                    data-testid="year-day"
                    data-day={cell.day}
                    data-count={list.length}
                    title={list.length ? list.map((ev) => [ev.time, ev.title].filter(Boolean).join(' ')).join('\n') : undefined}
                    onClick={() => props.onSelect(cell.day)}
                  >
                    {Number(cell.day.slice(8))}
                  </button>
                );
              })}
            </div>
          </section>
        );
      })}
    </div>
  );
}

const SPANS: [Span, string, string][] = [
  ['week', '周', '周'],
  ['month', '月', '个月'],
  ['year', '年', '年'],
];

// The events a view shows: a month through the month method, a week or a
// year through the range method.
function loadEvents(span: Span, day: string): Promise<Result<ScheduleEvent[]>> {
  if (span === 'month') return call('schedule_month', day.slice(0, 7));
  const [first, last] = spanRange(day, span);
  return call('schedule_range', first, last).then((r) => (r.ok ? { ok: true, data: r.data.events } : r));
}

function spanTitle(span: Span, day: string, today: string): string {
  if (span === 'week') return weekTitle(day, today);
  if (span === 'month') return monthTitle(day.slice(0, 7));
  return `${day.slice(0, 4)}年`;
}

// `day`: a day to show at once (the search box leads here), else today.
export function ScheduleView(props: { day?: string } = {}) {
  const today = isoDay(new Date());
  const [span, setSpan] = useState<Span>('month');
  const [selected, setSelected] = useState(props.day && parseDay(props.day) ? props.day : today);
  const [editing, setEditing] = useState<Draft | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  // The week, month or year on screen is the one that holds the chosen day.
  const [first, last] = spanRange(selected, span);
  const loaded = useLoad(() => loadEvents(span, selected), [span, first, last]);
  const unit = SPANS.find(([s]) => s === span)![2];

  const remove = async (ev: ScheduleEvent) => {
    if (!(await ask(`删除日程「${ev.title}」？`, '删除', true))) return;
    const r = await call('schedule_delete', ev.id);
    setNotice(noticeOf(r, `已删除「${ev.title}」`));
    loaded.reload();
  };

  return (
    <div class="view" data-view="schedule" data-span={span}>
      <ViewHeader
        title="我的日程"
        subtitle={<span data-testid="span-title">{spanTitle(span, selected, today)}</span>}
        actions={
          <>
            <div class="btn-group" role="tablist" aria-label="显示方式">
              {SPANS.map(([s, label]) => (
                <button role="tab" aria-selected={span === s} class={`btn ${span === s ? 'active' : ''}`} data-testid={`span-${s}`} onClick={() => setSpan(s)}>
                  {label}
                </button>
              ))}
            </div>
            <Stepper
              unit={unit}
              testid={span === 'month' ? 'month' : span}
              onPrev={() => setSelected(shiftDay(selected, span, -1))}
              onNext={() => setSelected(shiftDay(selected, span, 1))}
              onNow={() => setSelected(today)}
              nowLabel="今天"
            />
            <button class="btn primary" data-testid="event-add" onClick={() => setEditing({ day: selected, time: '', title: '', note: '' })}>
              + 新日程
            </button>
          </>
        }
      />
      <NoticeLine notice={notice} />
      <Show loaded={loaded} loadingLabel="正在读取日程…">
        {(events) => {
          const byDay: ByDay = new Map();
          for (const ev of events) byDay.set(ev.day, [...(byDay.get(ev.day) ?? []), ev]);
          const dayEvents = byDay.get(selected) ?? [];
          const grid = { byDay, today, selected, onSelect: setSelected };
          return (
            <div class="schedule-layout">
              {span === 'month' && <MonthGrid month={selected.slice(0, 7)} {...grid} />}
              {span === 'week' && <WeekGrid day={selected} {...grid} />}
              {span === 'year' && <YearGrid year={selected.slice(0, 4)} {...grid} />}
              <Card title={longDay(selected)} testid="day-events">
                {dayEvents.length === 0 ? (
                  <Empty>这一天没有日程</Empty>
                ) : (
                  <ul class="event-list">
                    {dayEvents.map((ev) => (
                      <li class="event" data-testid="event-item" data-id={ev.id}>
                        <span class="event-time">{ev.time || '全天'}</span>
                        <div class="event-main">
                          <span class="event-title">{ev.title}</span>
                          {ev.note && <span class="muted event-note">{ev.note}</span>}
                        </div>
                        <span class="event-actions">
                          <button class="btn ghost small" data-testid="event-edit" onClick={() => setEditing({ ...ev })}>
                            编辑
                          </button>
                          <button class="btn ghost small danger" data-testid="event-delete" onClick={() => remove(ev)}>
                            删除
                          </button>
                        </span>
                      </li>
                    ))}
                  </ul>
                )}
                <button class="btn small" onClick={() => setEditing({ day: selected, time: '', title: '', note: '' })}>
                  + 在这一天添加
                </button>
              </Card>
            </div>
          );
        }}
      </Show>
      {editing && (
        <Modal title={editing.id === undefined ? '新日程' : '编辑日程'} onClose={() => setEditing(null)} testid="event-modal">
          <EventForm
            draft={editing}
            onCancel={() => setEditing(null)}
            onDone={(day) => {
              setEditing(null);
              setNotice({ kind: 'ok', text: '已保存' });
              const [from, to] = spanRange(selected, span);
              // A saved day outside the view moves the view there; else it
              // reloads. Only a day of the calendar ever becomes the view's.
              const real = parseDay(day) !== null;
              if (real && (day < from || day > to)) setSelected(day);
              else {
                if (real) setSelected(day);
                loaded.reload();
              }
            }}
          />
        </Modal>
      )}
    </div>
  );
}
