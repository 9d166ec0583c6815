// Choosing the subject groups that make up the personal timetable. Loading
// them reads two weeks of EduPage plans, so the progress events are shown.
import { useEffect, useState } from 'preact/hooks';
import { call, onEvent } from '../lib/bridge';
import { sameBlock, selectionKey } from '../lib/selection';
import type { SubjectEntry, SubjectOption } from '../lib/types';
import { Empty, NoticeLine, Show, Spinner, useCall, noticeOf, type Notice } from './ui';

// An option as the student names it: its lesson title and group.
function optionName(o: SubjectOption): string {
  return [o.subject, o.group && `${o.group} 组`, o.teacher].filter(Boolean).join(' · ');
}

export function SubjectPicker(props: { initial: { subject: string; teacher: string; group: string }[]; onSaved: (count: number) => void; saveLabel?: string }) {
  const [progress, setProgress] = useState<{ day: string; attempt: number; total: number } | null>(null);
  useEffect(
    () =>
      onEvent((e) => {
        if (e.type === 'subjects_progress') setProgress({ day: String(e.day ?? ''), attempt: Number(e.attempt ?? 1), total: Number(e.total ?? 2) });
      }),
    [],
  );
  const loaded = useCall('wizard_subject_options', []);
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);

  // Start from the stored selection; the default option (national science) is
  // always the student's, so it starts ticked.
  useEffect(() => {
    if (!loaded.result?.ok || chosen) return;
    const stored = new Set(props.initial.map(selectionKey));
    const start = new Set<string>();
    for (const entry of loaded.result.data)
      for (const o of entry.groups) if (stored.has(selectionKey(o)) || o.default) start.add(o.id);
    setChosen(start);
  }, [loaded.result]);

  // Ticking a group unticks the groups of the same subject that meet at the
  // same time (one block of the timetable), and says so.
  const toggle = (entry: SubjectEntry, o: SubjectOption) => {
    const next = new Set(chosen ?? []);
    if (next.has(o.id)) {
      next.delete(o.id);
      setNotice(null);
    } else {
      const dropped = entry.groups.filter((g) => g.id !== o.id && next.has(g.id) && sameBlock(g, o));
      for (const g of dropped) next.delete(g.id);
      next.add(o.id);
      setNotice(
        dropped.length
          ? { kind: 'ok', text: `同一时间只能在一个组：已改选「${optionName(o)}」，取消了「${dropped.map(optionName).join('」「')}」。` }
          : null,
      );
    }
    setChosen(next);
  };
  const save = async (entries: SubjectEntry[]) => {
    const items = entries.flatMap((e) => e.groups.filter((o) => chosen?.has(o.id)).map((o) => ({ subject: o.subject, teacher: o.teacher, group: o.group })));
    setBusy(true);
    const r = await call('wizard_save_selection', JSON.stringify(items));
    setBusy(false);
    if (r.ok) props.onSaved(r.data.selected);
    else setNotice(noticeOf(r, ''));
  };

  if (loaded.loading && !loaded.result)
    return (
      <div data-testid="subjects-loading">
        <Spinner label={progress ? `正在读取 ${progress.day} 的课（第 ${progress.attempt}/${progress.total} 步）…` : '正在从 EduPage 读取本周的课…'} />
        {progress && <progress max={progress.total} value={progress.attempt} />}
      </div>
    );
  return (
    <Show loaded={loaded}>
      {(entries) =>
        entries.length === 0 ? (
          <Empty>这两周的课表里没有找到课程。可以稍后在设置里再选。</Empty>
        ) : (
          <div data-testid="subject-picker">
            <p class="subtitle">勾选你上的课（同一门课有多个组时，选你所在的组）。已选 {chosen?.size ?? 0} 个。</p>
            <div class="subject-grid">
              {entries.map((entry) => (
                <fieldset class="subject" data-testid="subject-entry">
                  <legend>{entry.subject}</legend>
                  {entry.groups.map((o) => (
                    <label class={`option ${chosen?.has(o.id) ? 'checked' : ''}`} data-testid="subject-option" data-id={o.id}>
                      <input type="checkbox" checked={chosen?.has(o.id) ?? false} onChange={() => toggle(entry, o)} />
                      <span>
                        {/* The lesson title carries the level (Math AA HL / SL), which the subject's name leaves out. */}
                        {o.subject !== entry.subject && (
                          <span class="option-title" data-testid="option-title">
                            {o.subject}
                          </span>
                        )}
                        <strong>{o.group ? `${o.group} 组` : '全班'}</strong> · {o.teacher}
                        <span class="muted small option-times">
                          {o.times
                            .slice(0, 4)
                            .map((t) => `${t.day} ${t.start}`)
                            .join('、')}
                          {o.times.length > 4 && ' …'}
                          {o.rooms.length > 0 && ` · ${o.rooms.join('/')}`}
                        </span>
                      </span>
                    </label>
                  ))}
                </fieldset>
              ))}
            </div>
            <NoticeLine notice={notice} />
            <div class="form-actions">
              <button class="btn primary" disabled={busy} onClick={() => save(entries)} data-testid="subjects-save">
                {busy ? '保存中…' : (props.saveLabel ?? '保存选课')}
              </button>
            </div>
          </div>
        )
      }
    </Show>
  );
}
