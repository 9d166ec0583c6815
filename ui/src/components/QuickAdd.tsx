// Quick add on home: one line becomes a schedule entry. While the student
// types, the line under it says how it was read (day, time, title); Enter or
// the button saves exactly that, and the result can be undone.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../lib/bridge';
import { longDay } from '../lib/dates';
import { QUICK_EXAMPLE, readQuickAdd, todayIso, type QuickEntry } from '../lib/quickAdd';
import type { ScheduleEvent } from '../lib/types';
import { UndoLine, type Undoable } from './TaskMarks';
import { NoticeLine, noticeOf, type Notice } from './ui';

function describe(e: QuickEntry): string {
  return `${longDay(e.day)} ${e.time || '全天'} · ${e.title}`;
}

export function QuickAdd(props: { onAdded: (event: ScheduleEvent) => void; onRemoved: (id: number) => void }) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const [undoable, setUndoable] = useState<Undoable | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const read = text.trim() ? readQuickAdd(text, todayIso()) : null;

  const add = async (e: Event) => {
    e.preventDefault();
    if (!read || busy) return;
    if (!read.ok) {
      setNotice({ kind: 'error', text: read.error });
      return;
    }
    const entry = read.entry;
    setBusy(true);
    const r = await call('schedule_add', entry.day, entry.time, entry.title, '');
    setBusy(false);
    if (!r.ok) {
      setNotice(noticeOf(r, '', '没有添加'));
      return;
    }
    const id = r.data.id;
    setText('');
    setNotice(null);
    props.onAdded({ id, day: entry.day, time: entry.time, title: entry.title, note: '' });
    setUndoable({
      text: `已添加：${describe(entry)}`,
      undo: async () => {
        const back = await call('schedule_delete', id);
        if (back.ok) {
          props.onRemoved(id);
          setUndoable(null);
        } else setNotice(noticeOf(back, ''));
      },
    });
    // The line of what was added goes after a while; typing replaces it.
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setUndoable(null), 10000);
  };

  const shown = read || notice || undoable;
  return (
    <form class="quick-add" onSubmit={add} data-testid="quick-add">
      <input
        value={text}
        placeholder={`快速添加日程，例如「${QUICK_EXAMPLE}」`}
        aria-label="快速添加日程"
        data-testid="quick-add-input"
        onInput={(e) => {
          setText(e.currentTarget.value);
          setNotice(null);
          setUndoable(null);
        }}
      />
      <button class="btn primary" type="submit" disabled={busy || !read?.ok} data-testid="quick-add-save">
        {busy ? '添加中…' : '添加'}
      </button>
      {shown && (
        <div class="quick-add-pop" data-testid="quick-add-pop">
          {read &&
            !notice &&
            (read.ok ? (
              <p class="quick-add-reading" data-testid="quick-add-reading">
                将添加到日程：<strong>{describe(read.entry)}</strong>
                <span class="muted small">（按回车确认）</span>
              </p>
            ) : (
              <p class="notice notice-info" data-testid="quick-add-reading">
                {read.error}
              </p>
            ))}
          <NoticeLine notice={notice} />
          <UndoLine undoable={undoable} />
        </div>
      )}
    </form>
  );
}
