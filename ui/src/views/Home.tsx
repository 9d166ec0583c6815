// Home: what a student wants to see first thing in the morning. Today comes
// first: lessons, today's events and the unread mail fill the window at its
// smallest size; the deadline list scrolls within its card.
import { useEffect, useState } from 'preact/hooks';
import { call, loginPlatform } from '../lib/bridge';
import type { AccountId } from '../lib/accounts';
import { longDay, hhmm, shortDue } from '../lib/dates';
import { unreadShown } from '../lib/mailRead';
import { navigate } from '../lib/nav';
import type { Deadline, HomeData, ScheduleEvent } from '../lib/types';
import { dueHint, urgencyOf } from '../lib/urgency';
import { LessonCard, sameLesson } from '../components/lessons';
import { QuickAdd } from '../components/QuickAdd';
import { StatusTag, UndoLine, type Undoable } from '../components/TaskMarks';
import { Card, Empty, ErrorState, NoticeLine, Show, useCall, noticeOf, type Notice } from '../components/ui';

function greeting(now: Date): string {
  const h = now.getHours();
  if (h < 5) return '夜深了';
  if (h < 11) return '早上好';
  if (h < 13) return '中午好';
  if (h < 18) return '下午好';
  return '晚上好';
}

function useNow(intervalMs = 30000): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), intervalMs);
    return () => clearInterval(t);
  }, [intervalMs]);
  return now;
}

// A part of the dashboard that failed: its own error, beside the other parts,
// with the way to the account it comes from.
function PartError(props: { error: string; onRetry: () => void; account: AccountId }) {
  return <ErrorState failure={{ error: props.error, login_required: loginPlatform(props.error) }} onRetry={props.onRetry} account={props.account} />;
}

// When the program built the answer, on the page's clock (both run on the
// same computer): its local day and time of day.
function builtAt(d: HomeData): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(d.now);
  const t = /^(\d{2}):(\d{2}):(\d{2})$/.exec(d.clock);
  if (!m || !t) return Date.now();
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(t[1]), Number(t[2]), Number(t[3])).getTime();
}

function Lessons(props: { data: HomeData; reload: () => void }) {
  const d = props.data;
  if (d.timetable_error) return <PartError error={d.timetable_error} onRetry={props.reload} account="edupage" />;
  if (d.today_lessons.length === 0) {
    return <Empty>今天没有课 🎈</Empty>;
  }
  const next = d.next_lesson && d.next_lesson.day === d.now ? d.next_lesson : null;
  return (
    <div class="lesson-list dense" data-testid="today-lessons">
      {d.today_lessons.map((l) => (
        <LessonCard lesson={l} current={sameLesson(l, d.current_lesson)} next={sameLesson(l, next)} />
      ))}
    </div>
  );
}

function NextUp(props: { data: HomeData }) {
  const d = props.data;
  if (d.timetable_error) return null;
  const cur = d.current_lesson;
  const next = d.next_lesson;
  return (
    <div class="next-up" data-testid="next-lesson">
      {cur && (
        <div class="next-up-item now">
          <span class="next-up-label">现在</span>
          <strong>{cur.subject}</strong>
          <span>
            {cur.start}–{cur.end} {cur.room && `· ${cur.room}`}
          </span>
        </div>
      )}
      {next ? (
        <div class="next-up-item">
          <span class="next-up-label">{next.day === d.now ? '下一节' : `下一节 · ${next.day_label} ${next.day.slice(5)}`}</span>
          <strong>{next.subject}</strong>
          <span>
            {next.start}
            {next.end && `–${next.end}`} {next.room && `· ${next.room}`} {next.teacher && `· ${next.teacher}`}
          </span>
        </div>
      ) : (
        <div class="next-up-item muted">接下来一周没有课</div>
      )}
    </div>
  );
}

function Deadlines(props: { data: HomeData; reload: () => void }) {
  const now = useNow();
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [undoable, setUndoable] = useState<Undoable | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  // A new answer of the program has the program's own say on what is hidden,
  // and an old message about the one before has nothing more to say.
  useEffect(() => {
    setHidden(new Set());
    setUndoable(null);
    setNotice(null);
  }, [props.data]);
  const d = props.data;
  if (d.ddl_error) return <PartError error={d.ddl_error} onRetry={props.reload} account="managebac" />;
  // Dismissing does not refresh the cached dashboard, so dismissed keys are
  // also hidden here until the next full load.
  const items = d.ddl.filter((x) => !hidden.has(x.key));
  const showAgain = (key: string) =>
    setHidden((h) => {
      const next = new Set(h);
      next.delete(key);
      return next;
    });
  // Hides the item at once; the program keeps it hidden, and the line offers
  // to undo that.
  const take = async (item: Deadline, done: boolean) => {
    const r = done ? await call('task_mark_done', item.title, item.due_at) : await call('ddl_dismiss', item.key);
    if (!r.ok) {
      setNotice(noticeOf(r, ''));
      return;
    }
    setNotice(null);
    setHidden((h) => new Set(h).add(item.key));
    const undo = async () => {
      const back = done ? await call('task_unmark_done', (r.data as { done: string }).done) : await call('ddl_restore', item.key);
      if (back.ok) {
        showAgain(item.key);
        setUndoable(null);
      } else setNotice(noticeOf(back, ''));
    };
    setUndoable({ text: done ? `「${item.title}」已标记完成，不再出现在截止列表里` : `已隐藏「${item.title}」，可在设置里恢复`, undo });
  };
  return (
    <>
      {items.length === 0 ? (
        <Empty>最近没有截止的作业 ✨</Empty>
      ) : (
        <ul class="ddl-list" data-testid="ddl-list">
          {items.map((item) => {
            // A task handed in is never overdue, whatever its date.
            const handedIn = !!item.handed_in;
            const overdue = !handedIn && (item.category === 'overdue' || urgencyOf(item.due_at, now) === 'overdue');
            const u = handedIn ? 'done' : overdue ? 'overdue' : item.urgent ? 'urgent' : urgencyOf(item.due_at, now);
            return (
              <li class={`ddl ddl-${u}`} data-testid="ddl-item" data-urgent={String(item.urgent)} data-handed-in={String(handedIn)}>
                <div class="ddl-main">
                  <div class="ddl-title">
                    {item.urgent && !handedIn && (
                      <span class="tag tag-warn" data-testid="urgency-tag">
                        {overdue ? '已逾期' : '紧急'}
                      </span>
                    )}
                    {item.title}
                  </div>
                  <div class="ddl-meta">
                    {item.course && <span>{item.course}</span>}
                    <span>截止 {shortDue(item.due_at)}</span>
                    {!handedIn && <span class="muted">{dueHint(item.due_at, now)}</span>}
                    <StatusTag status={item.status} />
                  </div>
                </div>
                <div class="ddl-actions">
                  <button class="btn ghost small" title="做完了：从首页和作业列表的截止里移走" data-testid="ddl-done" onClick={() => take(item, true)}>
                    标记完成
                  </button>
                  <button class="btn ghost small" title="不再在首页显示" data-testid="ddl-dismiss" onClick={() => take(item, false)}>
                    隐藏
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <UndoLine undoable={undoable} />
      <NoticeLine notice={notice} />
    </>
  );
}

function Events(props: { data: HomeData; added: ScheduleEvent[] }) {
  // The dashboard is held for a minute: entries just added today are shown
  // from here until the next answer has them.
  const known = new Set(props.data.today_events.map((e) => e.id));
  const events = [...props.data.today_events, ...props.added.filter((e) => e.day === props.data.now && !known.has(e.id))].sort((a, b) =>
    a.time === b.time ? a.id - b.id : a.time < b.time ? -1 : 1,
  );
  if (events.length === 0) return <Empty>今天没有安排。可以在「我的日程」里添加。</Empty>;
  return (
    <ul class="event-list" data-testid="today-events">
      {events.map((e) => (
        <li class="event">
          <span class="event-time">{e.time || '全天'}</span>
          <span class="event-title">{e.title}</span>
          {e.note && <span class="muted event-note">{e.note}</span>}
        </li>
      ))}
    </ul>
  );
}

// The unread count, less the mails read in the mailbox since the program
// counted (its count is held for a few minutes).
function MailCount(props: { data: HomeData; reload: () => void }) {
  const d = props.data;
  if (d.mail_error) return <PartError error={d.mail_error} onRetry={props.reload} account="mail" />;
  const count = unreadShown(d.unread_mail ?? 0, builtAt(d));
  return (
    <button class="mail-count" data-testid="unread-mail" data-count={count} onClick={() => navigate('mail')}>
      <span class="mail-count-number">{count}</span>
      <span>{count === 0 ? '没有未读邮件' : '封未读邮件 →'}</span>
    </button>
  );
}

export function HomeView() {
  const loaded = useCall('home_data', []);
  const now = useNow();
  const [added, setAdded] = useState<ScheduleEvent[]>([]);
  // The page may stay open all day: the current lesson moves on, so the
  // dashboard is asked again every two minutes and when the window comes back.
  useEffect(() => {
    const timer = setInterval(loaded.reload, 120000);
    const onVisible = () => document.visibilityState === 'visible' && loaded.reload();
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [loaded.reload]);
  return (
    <div class="view view-fill view-home" data-view="home">
      <Show loaded={loaded} loadingLabel="正在整理今天的安排…">
        {(d) => (
          <>
            <header class="view-head home-head">
              <div>
                <h1>{greeting(now)} 👋</h1>
                <p class="subtitle" data-testid="today">
                  今天是 {longDay(d.now)} · {hhmm(now)}
                </p>
              </div>
              <div class="view-actions">
                <QuickAdd
                  onAdded={(event) => setAdded((list) => [...list, event])}
                  onRemoved={(id) => setAdded((list) => list.filter((e) => e.id !== id))}
                />
                <button class="btn" onClick={loaded.reload} disabled={loaded.loading}>
                  {loaded.loading ? '刷新中…' : '刷新'}
                </button>
              </div>
            </header>
            <div class="home-grid">
              <div class="home-col">
                <Card title="今天的课" class="fill" testid="card-lessons" actions={<a class="link" onClick={() => navigate('timetable')}>整周课表 →</a>}>
                  <NextUp data={d} />
                  <div class="card-scroll">
                    <Lessons data={d} reload={loaded.reload} />
                  </div>
                </Card>
              </div>
              <div class="home-col">
                <Card title="今日日程" class="shrink" testid="card-events" actions={<a class="link" onClick={() => navigate('schedule')}>日程 →</a>}>
                  <div class="card-scroll">
                    <Events data={d} added={added} />
                  </div>
                </Card>
                <Card title="邮箱" testid="card-mail">
                  <MailCount data={d} reload={loaded.reload} />
                </Card>
                <Card title="截止日期" class="fill" testid="card-ddl" actions={<a class="link" onClick={() => navigate('courses')}>全部作业 →</a>}>
                  <div class="card-scroll" data-testid="ddl-scroll">
                    <Deadlines data={d} reload={loaded.reload} />
                  </div>
                </Card>
              </div>
            </div>
          </>
        )}
      </Show>
    </div>
  );
}
