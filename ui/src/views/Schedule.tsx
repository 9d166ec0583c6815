// The personal schedule: a month calendar, the chosen day's events and a form
// to add or change one. The program checks the day and time and answers with
// its own messages, which are shown as they come.
import { useState } from 'preact/hooks';
import { call } from '../lib/bridge';
import { ask } from '../lib/dialog';
import { addMonths, isoDay, isoMonth, longDay, monthGrid, monthTitle, WEEKDAYS } from '../lib/dates';
import type { ScheduleEvent } from '../lib/types';
import { FormActions } from '../components/Field';
import { Stepper } from '../components/Stepper';
import { Card, Empty, Modal, NoticeLine, Show, useCall, ViewHeader, noticeOf, type Notice } from '../components/ui';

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
    const r =
      draft.id === undefined
        ? await call('schedule_add', draft.day, draft.time, draft.title, draft.note)
        : await call('schedule_update', draft.id, draft.day, draft.time, draft.title, draft.note);
    setBusy(false);
    if (r.ok) props.onDone(draft.day);
    else setNotice(noticeOf(r, ''));
  };
  return (
    <form class="form" onSubmit={submit} data-testid="event-form">
      <label>
        日期
        <input value={draft.day} placeholder="YYYY-MM-DD" data-testid="event-day" onInput={set('day')} />
      </label>
      <label>
        时间 <span class="muted">(可空,表示全天)</span>
        <input value={draft.time} placeholder="HH:MM" data-testid="event-time" onInput={set('time')} />
      </label>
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

export function ScheduleView() {
  const today = isoDay(new Date());
  const [month, setMonth] = useState(isoMonth(new Date()));
  const [selected, setSelected] = useState(today);
  const [editing, setEditing] = useState<Draft | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const loaded = useCall<ScheduleEvent[]>('schedule_month', [month]);

  const remove = async (ev: ScheduleEvent) => {
    if (!(await ask(`删除日程「${ev.title}」?`, '删除', true))) return;
    const r = await call('schedule_delete', ev.id);
    setNotice(noticeOf(r, `已删除「${ev.title}」`));
    loaded.reload();
  };

  return (
    <div class="view" data-view="schedule">
      <ViewHeader
        title="我的日程"
        subtitle={monthTitle(month)}
        actions={
          <>
            <Stepper
              unit="个月"
              testid="month"
              onPrev={() => setMonth(addMonths(month, -1))}
              onNext={() => setMonth(addMonths(month, 1))}
              onNow={() => {
                setMonth(isoMonth(new Date()));
                setSelected(today);
              }}
              nowLabel="今天"
            />
            <button
              class="btn primary"
              data-testid="event-add"
              onClick={() => setEditing({ day: selected, time: '', title: '', note: '' })}
            >
              + 新日程
            </button>
          </>
        }
      />
      <NoticeLine notice={notice} />
      <Show loaded={loaded} loadingLabel="正在读取日程…">
        {(events) => {
          const byDay = new Map<string, ScheduleEvent[]>();
          for (const ev of events) byDay.set(ev.day, [...(byDay.get(ev.day) ?? []), ev]);
          const dayEvents = byDay.get(selected) ?? [];
          return (
            <div class="schedule-layout">
              <div class="month" data-testid="month-grid">
                {WEEKDAYS.map((w) => (
                  <div class="month-head">周{w}</div>
                ))}
                {monthGrid(month).map((cell) => {
                  const list = byDay.get(cell.day) ?? [];
                  const cls = ['month-cell', cell.inMonth ? '' : 'outside', cell.day === today ? 'today' : '', cell.day === selected ? 'selected' : ''];
                  return (
                    <button class={cls.join(' ')} data-testid="month-cell" data-day={cell.day} onClick={() => setSelected(cell.day)}>
                      <span class="month-date">{Number(cell.day.slice(8))}</span>
                      {list.slice(0, 3).map((ev) => (
                        <span class="month-event">
                          {ev.time && <span class="muted">{ev.time} </span>}
                          {ev.title}
                        </span>
                      ))}
                      {list.length > 3 && <span class="muted small">还有 {list.length - 3} 项</span>}
                    </button>
                  );
                })}
              </div>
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
                <button
                  class="btn small"
                  onClick={() => setEditing({ day: selected, time: '', title: '', note: '' })}
                >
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
              setSelected(day);
              if (/^\d{4}-\d{2}/.test(day) && day.slice(0, 7) !== month) setMonth(day.slice(0, 7));
              else loaded.reload();
            }}
          />
        </Modal>
      )}
    </div>
  );
}
