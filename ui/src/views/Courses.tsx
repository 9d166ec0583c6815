// ManageBac: classes in the student's own order, tasks around now, and per
// class its tasks, files, discussions, units and calendar; CAS and the
// Extended Essay; handing in a file for a task.
import { useEffect, useState } from 'preact/hooks';
import { call, callRaw } from '../lib/bridge';
import { shortDue } from '../lib/dates';
import { siteUrl, taskKey } from '../lib/order';
import { textToHtml } from '../lib/sanitize';
import { dueWords, schoolDate, statusLabel, statusList } from '../lib/status';
import type { CourseClass, CoursesData, Post, Task } from '../lib/types';
import { dueHint, urgencyOf, URGENCY_LABEL } from '../lib/urgency';
import { FormActions } from '../components/Field';
import { ReorderList } from '../components/Reorder';
import { openExternal, SafeHtml } from '../components/SafeHtml';
import { StatusTag, UndoLine, type Undoable } from '../components/TaskMarks';
import { Card, Empty, Modal, NoticeLine, Show, useCall, ViewHeader, noticeOf, type Notice } from '../components/ui';

// The site address, for links into ManageBac.
function useSiteBase(): string {
  const [base, setBase] = useState('');
  useEffect(() => {
    void call('settings_get').then((r) => r.ok && setBase(r.data.managebac_base_url));
  }, []);
  return base;
}

function TaskRow(props: { task: Task; onOpen: (t: Task) => void; showClass?: boolean; now: Date }) {
  const t = props.task;
  // A task handed in (its status says so) is never overdue, whatever its date.
  const handedIn = !!t.handed_in;
  const u = urgencyOf(t.due_at, props.now, t.past_due);
  const mark = t.done ? { cls: 'done', label: '已完成' } : handedIn ? { cls: 'done', label: '已提交' } : { cls: u, label: URGENCY_LABEL[u] };
  return (
    <div class={`task task-${mark.cls}`} data-testid="task" data-task-id={t.task_id} data-handed-in={String(handedIn)}>
      <button class="task-main" onClick={() => props.onOpen(t)}>
        <span class="task-title">{t.title}</span>
        <span class="task-meta">
          {props.showClass && t.class_name && <span>{t.class_name}</span>}
          <span>截止 {shortDue(t.due_at)}</span>
          {t.due_at && !handedIn && !t.done && <span class="muted">{dueHint(t.due_at, props.now)}</span>}
          <StatusTag status={t.status} />
        </span>
      </button>
      <span class={`urgency urgency-${mark.cls}`} data-testid="urgency">
        {mark.label}
      </span>
    </div>
  );
}

function TaskDetailModal(props: {
  task: { class_id: string; task_id: string; title: string; due_at?: string | null };
  onClose: () => void;
  onSubmitted: () => void;
}) {
  const { class_id, task_id } = props.task;
  const loaded = useCall('task_detail', [class_id, task_id]);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    setBusy(true);
    setNotice({ kind: 'ok', text: '请在弹出的窗口里选择要提交的文件…' });
    const r = await callRaw('task_pick_and_submit', class_id, task_id);
    setBusy(false);
    if ('cancelled' in r && r.cancelled) {
      setNotice({ kind: 'ok', text: '没有选择文件，未提交。' });
      return;
    }
    const result = r as Exclude<typeof r, { cancelled: true }>;
    if (result.ok) {
      setNotice({ kind: 'ok', text: `${result.data.message}：${result.data.path}` });
      props.onSubmitted();
      loaded.reload();
    } else setNotice(noticeOf(result, ''));
  };
  return (
    <Modal title={props.task.title} onClose={props.onClose} testid="task-detail">
      <Show loaded={loaded} loadingLabel="正在打开作业…">
        {(d) => (
          <div class="task-detail">
            <div class="chips">
              {d.category && <span class="chip">{d.category}</span>}
              {d.kind && <span class="chip">{d.kind}</span>}
              {d.status && (
                <span class="chip" title={statusLabel(d.status) ? d.status : undefined} data-testid="status">
                  {statusLabel(d.status) ?? d.status}
                </span>
              )}
              {d.past_due && <span class="chip warn">已过截止</span>}
            </div>
            <dl class="facts">
              {(d.due_text || d.due_badge || props.task.due_at) && (
                <>
                  <dt>截止</dt>
                  {/* The due time the program read, in the page's words; the page's own text on hover. */}
                  <dd title={d.due_text || d.due_badge || undefined} data-testid="task-due">
                    {dueWords(props.task.due_at) || d.due_text || d.due_badge}
                  </dd>
                </>
              )}
              {d.score && (
                <>
                  <dt>得分</dt>
                  <dd>{d.score}</dd>
                </>
              )}
              {d.dropbox && (
                <>
                  <dt>提交情况</dt>
                  <dd>{d.dropbox}</dd>
                </>
              )}
            </dl>
            {d.description ? <div class="description">{d.description}</div> : <Empty>这个作业没有说明文字</Empty>}
          </div>
        )}
      </Show>
      <NoticeLine notice={notice} />
      <div class="form-actions">
        <button class="btn primary" disabled={busy} onClick={submit} data-testid="task-submit">
          {busy ? '提交中…' : '选择文件并提交'}
        </button>
      </div>
    </Modal>
  );
}

function PostView(props: { post: Post; main?: boolean }) {
  const p = props.post;
  return (
    <article class={`post ${props.main ? 'main' : ''}`} data-testid={props.main ? 'post-main' : 'post-reply'}>
      <header class="post-head">
        <strong>{p.author || '（匿名）'}</strong>
        {p.category && <span class="muted">于 {p.category}</span>}
        {p.date && (
          <span class="muted" title={schoolDate(p.date) !== p.date ? p.date : undefined} data-testid="post-date">
            {schoolDate(p.date)}
          </span>
        )}
        {p.private && <span class="tag tag-muted">私密</span>}
      </header>
      {p.body_html ? <SafeHtml html={p.body_html} class="post-body" /> : <p class="post-body">{p.body_text}</p>}
      {p.attachments.length > 0 && <p class="muted small">附件：{p.attachments.join('、')}</p>}
    </article>
  );
}

function Thread(props: { classId: string; id: string; onBack: () => void }) {
  const loaded = useCall('discussion_detail', [props.classId, props.id]);
  const [text, setText] = useState('');
  const [priv, setPriv] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const send = async (e: Event) => {
    e.preventDefault();
    if (!text.trim()) {
      setNotice({ kind: 'error', text: '回复内容不能为空' });
      return;
    }
    setBusy(true);
    const r = await call('discussion_reply', props.classId, props.id, textToHtml(text), priv);
    setBusy(false);
    setNotice(noticeOf(r, '回复已发布'));
    if (r.ok) {
      setText('');
      loaded.reload();
    }
  };
  return (
    <div data-testid="thread">
      <button class="btn ghost small" onClick={props.onBack}>
        ← 返回讨论列表
      </button>
      <Show loaded={loaded} loadingLabel="正在打开讨论…">
        {({ discussion }) => (
          <>
            <h3>{discussion.title || '（无标题）'}</h3>
            {discussion.main ? <PostView post={discussion.main} main /> : <Empty>找不到这条讨论的正文</Empty>}
            <h4>回复（{discussion.comments.length}）</h4>
            {discussion.comments.map((c) => (
              <PostView post={c} />
            ))}
          </>
        )}
      </Show>
      <form class="form reply-form" onSubmit={send} data-testid="reply-form">
        <textarea rows={4} value={text} placeholder="写下你的回复…" data-testid="reply-text" onInput={(e) => setText(e.currentTarget.value)} />
        <label class="checkbox">
          <input type="checkbox" checked={priv} onChange={(e) => setPriv(e.currentTarget.checked)} /> 仅老师可见（私密回复）
        </label>
        <NoticeLine notice={notice} />
        <FormActions busy={busy} label="发布回复" busyLabel="发布中…" testid="reply-send" />
      </form>
    </div>
  );
}

function Discussions(props: { classId: string }) {
  const loaded = useCall('course_discussions', [props.classId]);
  const [open, setOpen] = useState<string | null>(null);
  if (open) return <Thread classId={props.classId} id={open} onBack={() => { setOpen(null); loaded.reload(); }} />;
  return (
    <Show loaded={loaded} loadingLabel="正在读取讨论…">
      {({ discussions }) =>
        discussions.length === 0 ? (
          <Empty>这门课还没有讨论</Empty>
        ) : (
          <ul class="plain-list" data-testid="discussions">
            {discussions.map((d) => (
              <li>
                <button class="list-button" data-testid="discussion" onClick={() => setOpen(d.id)}>
                  <strong>{d.title}</strong>
                  <span class="muted small">
                    {d.author}
                    {d.category && ` · ${d.category}`}
                  </span>
                  {d.preview && <span class="preview">{d.preview}</span>}
                </button>
              </li>
            ))}
          </ul>
        )
      }
    </Show>
  );
}

function Files(props: { classId: string }) {
  const loaded = useCall('course_files', [props.classId]);
  return (
    <Show loaded={loaded} loadingLabel="正在读取文件…">
      {({ files }) =>
        files.length === 0 ? (
          <Empty>这门课没有文件</Empty>
        ) : (
          <ul class="plain-list" data-testid="files">
            {files.map((f) => (
              <li class="file-row">
                <span>📄 {f.name}</span>
                <span class="muted small">{f.meta}</span>
                {f.url ? (
                  <button class="btn small" onClick={() => openExternal(f.url)}>
                    下载
                  </button>
                ) : (
                  <span class="muted small">无下载链接</span>
                )}
              </li>
            ))}
          </ul>
        )
      }
    </Show>
  );
}

function Units(props: { classId: string }) {
  const loaded = useCall('course_units', [props.classId]);
  return <Show loaded={loaded}>{(u) => (u.empty ? <Empty>这门课目前没有单元</Empty> : <div class="description">{u.text}</div>)}</Show>;
}

function eventText(e: Record<string, unknown>, key: string): string {
  const v = e[key];
  return typeof v === 'string' || typeof v === 'number' ? String(v) : '';
}

function CalendarEvents(props: { classId: string }) {
  const loaded = useCall('course_events', [props.classId]);
  return (
    <Show loaded={loaded}>
      {({ events }) =>
        events.length === 0 ? (
          <Empty>日历里没有事件</Empty>
        ) : (
          <ul class="plain-list" data-testid="course-events">
            {events.map((e) => (
              <li class="file-row">
                <span>{eventText(e, 'title') || eventText(e, 'name') || '（无标题）'}</span>
                <span class="muted small">{shortDue(eventText(e, 'start') || eventText(e, 'date'))}</span>
              </li>
            ))}
          </ul>
        )
      }
    </Show>
  );
}

function ClassTasks(props: { classId: string; onOpen: (t: Task) => void; now: Date }) {
  const loaded = useCall('course_tasks', [props.classId]);
  return (
    <Show loaded={loaded}>
      {({ tasks }) =>
        tasks.length === 0 ? <Empty>这门课没有作业</Empty> : <div>{tasks.map((t) => <TaskRow task={t} onOpen={props.onOpen} now={props.now} />)}</div>
      }
    </Show>
  );
}

type ClassTab = 'tasks' | 'files' | 'discussions' | 'units' | 'events';
const CLASS_TABS: [ClassTab, string][] = [
  ['tasks', '作业'],
  ['discussions', '讨论'],
  ['files', '文件'],
  ['units', '单元'],
  ['events', '日历'],
];

function ClassPanel(props: { cls: CourseClass; onOpen: (t: Task) => void; now: Date; base: string }) {
  const [tab, setTab] = useState<ClassTab>('tasks');
  const c = props.cls;
  return (
    <Card
      title={c.name}
      testid="class-panel"
      actions={
        <>
          {c.grade && (
            <span class="grade" title="ManageBac 上这门课的总评成绩">
              总评 {c.grade}
            </span>
          )}
          {props.base && (
            <button class="btn ghost small" onClick={() => openExternal(siteUrl(props.base, `/student/classes/${c.id}`))}>
              在网页打开
            </button>
          )}
        </>
      }
    >
      <nav class="tabs" role="tablist">
        {CLASS_TABS.map(([id, label]) => (
          <button role="tab" class={`tab ${tab === id ? 'active' : ''}`} data-testid={`class-tab-${id}`} aria-selected={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </nav>
      {tab === 'tasks' && <ClassTasks classId={c.id} onOpen={props.onOpen} now={props.now} />}
      {tab === 'files' && <Files classId={c.id} />}
      {tab === 'discussions' && <Discussions classId={c.id} />}
      {tab === 'units' && <Units classId={c.id} />}
      {tab === 'events' && <CalendarEvents classId={c.id} />}
    </Card>
  );
}

function DigestCard(props: { method: 'cas_overview' | 'ee_overview'; title: string; base: string }) {
  const loaded = useCall(props.method, []);
  return (
    <Card title={props.title} testid={`digest-${props.method}`}>
      <Show loaded={loaded} loadingLabel="正在读取…">
        {(d) => (
          <>
            {d.title && <h3>{d.title}</h3>}
            {d.sections.length === 0 ? (
              <Empty>页面上没有可显示的内容</Empty>
            ) : (
              d.sections.map((s) => {
                // A section made only of status words (the CAS legend) shows
                // them as labels; any other text stays as the school wrote it.
                const statuses = statusList(s.text);
                return (
                  <section class="digest-section">
                    <h4>{s.h}</h4>
                    {statuses ? (
                      <div class="chips" data-testid="status-legend">
                        {statuses.map((w) => (
                          <span class="chip" title={w}>
                            {statusLabel(w)}
                          </span>
                        ))}
                      </div>
                    ) : (
                      <p class="description">{s.text}</p>
                    )}
                  </section>
                );
              })
            )}
            {d.url && props.base && (
              <button class="btn small" onClick={() => openExternal(siteUrl(props.base, d.url ?? ''))}>
                在 ManageBac 网页打开
              </button>
            )}
          </>
        )}
      </Show>
    </Card>
  );
}

function AllTasks(props: { data: CoursesData; onOpen: (t: Task) => void; now: Date; reload: () => void }) {
  const [upcoming, setUpcoming] = useState(props.data.tasks_upcoming);
  const [past, setPast] = useState(props.data.tasks_past);
  const [notice, setNotice] = useState<Notice>(null);
  const [undoable, setUndoable] = useState<Undoable | null>(null);
  useEffect(() => {
    setUpcoming(props.data.tasks_upcoming);
    setPast(props.data.tasks_past);
  }, [props.data]);
  const reorder = async (items: Task[]) => {
    setUpcoming(items);
    const r = await call('task_save_order', JSON.stringify(items.map(taskKey)));
    setNotice(r.ok ? null : noticeOf(r, ''));
  };
  // Hiding and marking done take the task out of the lists at once; the line
  // after it offers to undo.
  const take = async (t: Task, done: boolean) => {
    const r = done ? await call('task_mark_done', t.title, t.due_at ?? '') : await call('ddl_dismiss', taskKey(t));
    if (!r.ok) {
      setNotice(noticeOf(r, ''));
      return;
    }
    setNotice(null);
    const [before, beforePast] = [upcoming, past];
    setUpcoming((list) => list.filter((x) => x !== t));
    setPast((list) => list.filter((x) => x !== t));
    const undo = async () => {
      const back = done ? await call('task_unmark_done', (r.data as { done: string }).done) : await call('ddl_restore', taskKey(t));
      if (!back.ok) {
        setNotice(noticeOf(back, ''));
        return;
      }
      setUpcoming(before);
      setPast(beforePast);
      setUndoable(null);
    };
    setUndoable({ text: done ? `「${t.title}」已标记完成，不再出现在截止列表里` : `已隐藏「${t.title}」，可在设置里恢复`, undo });
  };
  const actions = (t: Task, hide: boolean) => (
    <span class="task-actions">
      <button class="btn ghost tiny" title="做完了：从首页和作业列表的截止里移走" data-testid="task-done" onClick={() => take(t, true)}>
        标记完成
      </button>
      {hide && (
        <button class="btn ghost tiny" title="隐藏这个作业" data-testid="task-hide" onClick={() => take(t, false)}>
          隐藏
        </button>
      )}
    </span>
  );
  return (
    <>
      <NoticeLine notice={notice} />
      <UndoLine undoable={undoable} />
      <Card title={`待完成（${upcoming.length}）`} testid="tasks-upcoming">
        {upcoming.length === 0 ? (
          <Empty>没有待完成的作业 🎉</Empty>
        ) : (
          <ReorderList
            items={upcoming}
            keyOf={taskKey}
            testid="upcoming-list"
            onReorder={reorder}
            render={(t) => (
              <div class="task-with-action">
                <TaskRow task={t} onOpen={props.onOpen} showClass now={props.now} />
                {actions(t, true)}
              </div>
            )}
          />
        )}
      </Card>
      <Card title={`已过截止（${past.length}）`} testid="tasks-past">
        {past.length === 0 ? (
          <Empty>没有逾期的作业</Empty>
        ) : (
          past.map((t) => (
            <div class="task-with-action">
              <TaskRow task={t} onOpen={props.onOpen} showClass now={props.now} />
              {!t.handed_in && actions(t, false)}
            </div>
          ))
        )}
      </Card>
    </>
  );
}

type Pane = { kind: 'all' } | { kind: 'class'; id: string } | { kind: 'cas' } | { kind: 'ee' };

type OpenTask = { class_id: string; task_id: string; title: string; due_at?: string | null };

// Where the view starts when another view sends the student here (the search
// box): a class, or a task of it opened. The param is JSON text of
// {class_id, task_id?, title?, due_at?}.
export function coursesPlace(place: { class_id: string; task_id?: string; title?: string; due_at?: string | null }): string {
  return JSON.stringify(place);
}

function startOf(param: string | undefined): { pane: Pane; task: OpenTask | null } {
  try {
    const p = JSON.parse(param ?? '');
    if (p && typeof p.class_id === 'string') {
      const task = typeof p.task_id === 'string' ? { class_id: p.class_id, task_id: p.task_id, title: String(p.title ?? ''), due_at: p.due_at ?? null } : null;
      return { pane: task ? { kind: 'all' } : { kind: 'class', id: p.class_id }, task };
    }
  } catch {
    /* no place given */
  }
  return { pane: { kind: 'all' }, task: null };
}

export function CoursesView(props: { open?: string }) {
  const start = startOf(props.open);
  const loaded = useCall('courses_data', []);
  const [classes, setClasses] = useState<CourseClass[]>([]);
  const [pane, setPane] = useState<Pane>(start.pane);
  const [openTask, setOpenTask] = useState<OpenTask | null>(start.task);
  const [notice, setNotice] = useState<Notice>(null);
  const [refreshing, setRefreshing] = useState(false);
  const base = useSiteBase();
  const now = new Date();
  useEffect(() => {
    if (loaded.result?.ok) setClasses(loaded.result.data.classes);
  }, [loaded.result]);

  const reorderClasses = async (items: CourseClass[]) => {
    setClasses(items);
    const r = await call('course_save_order', JSON.stringify(items.map((c) => c.id)));
    setNotice(r.ok ? null : noticeOf(r, ''));
  };
  const refresh = async () => {
    setRefreshing(true);
    const r = await call('refresh_tasks');
    setRefreshing(false);
    setNotice(noticeOf(r, r.ok ? `已从 ManageBac 重新读取 ${r.data.tasks.length} 个作业` : ''));
    loaded.reload();
  };

  return (
    <div class="view" data-view="courses">
      <ViewHeader
        title="我的课程"
        subtitle="ManageBac 上的课程与作业"
        actions={
          <button class="btn" onClick={refresh} disabled={refreshing} data-testid="refresh-tasks">
            {refreshing ? '正在刷新…' : '刷新作业'}
          </button>
        }
      />
      <NoticeLine notice={notice} />
      <Show loaded={loaded} loadingLabel="正在读取课程（第一次可能要等一会儿）…" account="managebac">
        {(data) => (
          <div class="courses-layout">
            <aside class="course-nav">
              <button class={`nav-pill ${pane.kind === 'all' ? 'active' : ''}`} data-testid="pane-all" onClick={() => setPane({ kind: 'all' })}>
                📋 全部作业
              </button>
              <div class="course-nav-title">课程 <span class="muted small">（拖动排序）</span></div>
              {classes.length === 0 ? (
                <Empty>没有课程</Empty>
              ) : (
                <ReorderList
                  items={classes}
                  keyOf={(c) => c.id}
                  testid="class-list"
                  onReorder={reorderClasses}
                  itemClass={(c) => (pane.kind === 'class' && pane.id === c.id ? 'active' : '')}
                  render={(c) => (
                    <button class="class-button" data-testid="class" onClick={() => setPane({ kind: 'class', id: c.id })}>
                      <span>{c.name}</span>
                      {c.grade && (
                        <span class="grade small" title="ManageBac 上这门课的总评成绩">
                          总评 {c.grade}
                        </span>
                      )}
                    </button>
                  )}
                />
              )}
              <div class="course-nav-title">IB 核心</div>
              <button class={`nav-pill ${pane.kind === 'cas' ? 'active' : ''}`} data-testid="pane-cas" onClick={() => setPane({ kind: 'cas' })}>
                🌱 CAS
              </button>
              <button class={`nav-pill ${pane.kind === 'ee' ? 'active' : ''}`} data-testid="pane-ee" onClick={() => setPane({ kind: 'ee' })}>
                📝 Extended Essay
              </button>
            </aside>
            <div class="course-main">
              {pane.kind === 'all' && <AllTasks data={data} onOpen={setOpenTask} now={now} reload={loaded.reload} />}
              {pane.kind === 'class' &&
                (() => {
                  const cls = classes.find((c) => c.id === pane.id);
                  return cls ? <ClassPanel key={cls.id} cls={cls} onOpen={setOpenTask} now={now} base={base} /> : <Empty>找不到这门课</Empty>;
                })()}
              {pane.kind === 'cas' && <DigestCard method="cas_overview" title="CAS" base={base} />}
              {pane.kind === 'ee' && <DigestCard method="ee_overview" title="Extended Essay" base={base} />}
            </div>
          </div>
        )}
      </Show>
      {openTask && <TaskDetailModal task={openTask} onClose={() => setOpenTask(null)} onSubmitted={loaded.reload} />}
    </div>
  );
}

