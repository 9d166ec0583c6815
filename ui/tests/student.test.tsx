// @vitest-environment jsdom
// The page as a student uses it, against a fake bridge: handed-in tasks are
// never overdue, hiding and marking done can be undone, quick add shows how a
// line was read, the search box leads to what it found, the mailbox pages and
// searches, backups restore after asking, the subject picker keeps one group
// per block, and the wizard says what was skipped.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { isoDay } from '../src/lib/dates';
import { navigate } from '../src/lib/nav';
import { click, go, mount, ok, settle, submit, type, type Mounted } from './harness';

let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
});

beforeAll(async () => {
  await import('../src/main');
});

const today = isoDay(new Date());

const deadline = (title: string, due_at: string, status: string, category = 'upcoming', urgent = true, handed_in = false) => ({
  title, course: 'History', due_at, status, category, key: `${title}|${due_at}`, urgent, handed_in,
});

const home = (ddl: unknown[]) => ({
  now: today, weekday: '周三', clock: '10:15:00', today_events: [], today_lessons: [], current_lesson: null, next_lesson: null, ddl, unread_mail: 0,
});

// Yesterday at noon, as a due time.
const yesterday = () => {
  const d = new Date();
  d.setDate(d.getDate() - 1);
  return `${isoDay(d)}T12:00`;
};

describe('deadlines on home', () => {
  it('never marks a handed-in task overdue, and says its status in Chinese', async () => {
    page = await mount({
      home_data: () => ok(home([deadline('Essay', yesterday(), 'Submitted', 'overdue', true, true), deadline('Lab', yesterday(), 'Missing', 'overdue')])),
    });
    const [essay, lab] = page.$$('[data-testid=ddl-item]');
    expect(essay.querySelector('[data-testid=urgency-tag]')).toBeNull();
    expect(essay.classList.contains('ddl-overdue')).toBe(false);
    expect(essay.querySelector('[data-testid=status]')?.textContent).toBe('已提交');
    expect(essay.querySelector('[data-testid=status]')?.getAttribute('title')).toBe('Submitted');
    expect(lab.querySelector('[data-testid=urgency-tag]')?.textContent).toBe('已逾期');
    expect(lab.querySelector('[data-testid=status]')?.textContent).toBe('缺交');
  });

  it('hides and marks done with a way back', async () => {
    page = await mount({
      home_data: () => ok(home([deadline('Essay', '2030-01-01T08:00', '', 'upcoming', false), deadline('Lab', '2030-01-02T08:00', '', 'upcoming', false)])),
      ddl_dismiss: (key: string) => ok({ dismissed: key }),
      ddl_restore: (key: string) => ok({ restored: key }),
      task_mark_done: (title: string, due: string) => ok({ done: `${title}|${due}` }),
      task_unmark_done: (key: string) => ok({ undone: key }),
    });
    const titles = () => page!.$$('[data-testid=ddl-item] .ddl-title').map((t) => t.textContent);
    await click(page.$$('[data-testid=ddl-dismiss]')[0]);
    expect(titles()).toEqual(['Lab']);
    await click(page.$('[data-testid=undo]'));
    expect(page.callsOf('ddl_restore')).toEqual([['Essay|2030-01-01T08:00']]);
    expect(titles()).toEqual(['Essay', 'Lab']);
    expect(page.$('[data-testid=undo]')).toBeNull();

    await click(page.$$('[data-testid=ddl-done]')[1]);
    expect(page.callsOf('task_mark_done')).toEqual([['Lab', '2030-01-02T08:00']]);
    expect(titles()).toEqual(['Essay']);
    expect(page.$('[data-testid=notice]')?.textContent).toContain('「Lab」已标记完成');
    await click(page.$('[data-testid=undo]'));
    expect(page.callsOf('task_unmark_done')).toEqual([['Lab|2030-01-02T08:00']]);
    expect(titles()).toEqual(['Essay', 'Lab']);
  });
});

describe('quick add', () => {
  it('says how the line was read, saves exactly that and can take it back', async () => {
    page = await mount({
      home_data: () => ok(home([])),
      schedule_add: () => ok({ id: 41 }),
      schedule_delete: (id: number) => ok({ deleted: id }),
    });
    await type(page.$('[data-testid=quick-add-input]'), '今天 16:00 物理小测');
    const reading = page.$('[data-testid=quick-add-reading]')?.textContent ?? '';
    expect(reading).toContain('16:00 · 物理小测');
    expect(page.callsOf('schedule_add')).toEqual([]); // nothing saved while typing
    await submit(page.$('[data-testid=quick-add]'));
    expect(page.callsOf('schedule_add')).toEqual([[today, '16:00', '物理小测', '']]);
    expect(page.$('[data-testid=today-events]')?.textContent).toContain('物理小测');
    expect(page.$('[data-testid=quick-add] [data-testid=notice]')?.textContent).toContain('已添加');
    await click(page.$('[data-testid=quick-add] [data-testid=undo]'));
    expect(page.callsOf('schedule_delete')).toEqual([[41]]);
    expect(page.$('[data-testid=today-events]')).toBeNull();

    // A line that cannot be read says why, and nothing is saved.
    await type(page.$('[data-testid=quick-add-input]'), '周五 25:99 物理小测');
    expect(page.$('[data-testid=quick-add-reading]')?.textContent).toBe('没有 25:99 这个时间，请检查时间。');
    expect((page.$('[data-testid=quick-add-save]') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('courses', () => {
  const task = (id: string, title: string, due_at: string, status: string | null, past_due: boolean, handed_in = false) => ({
    task_id: id, class_id: '1', class_name: 'History', title, due_at, status, past_due, can_submit: false, handed_in, done: false,
  });
  const courses = {
    classes: [{ id: '1', name: 'History', grade: '6' }],
    tasks_upcoming: [task('12', 'Poster', '2030-01-01T08:00:00', 'Pending', false)],
    tasks_past: [task('10', 'Essay', '2026-01-01T08:00:00', 'Submitted', true, true), task('11', 'Lab', '2026-01-01T08:00:00', 'Missing', true)],
    grades: {},
  };

  it('marks past tasks handed in as such, never overdue, and opens a task with its due time in Chinese', async () => {
    page = await mount({
      courses_data: () => ok(courses),
      settings_get: () => ok({ managebac_base_url: '' }),
      task_detail: () => ok({ title: 'Essay', category: null, kind: null, status: 'Submitted', due_badge: 'JAN 1', past_due: true, due_text: 'Due Thursday, Jan 1, 8:00 AM', score: '', dropbox: '', description: '' }),
    });
    await go(() => navigate('courses'));
    const past = page.$$('[data-testid=tasks-past] [data-testid=task]');
    expect(past.map((t) => t.querySelector('[data-testid=urgency]')?.textContent)).toEqual(['已提交', '已逾期']);
    expect(past.map((t) => t.querySelector('[data-testid=status]')?.textContent)).toEqual(['已提交', '缺交']);
    await click(past[0].querySelector('.task-main'));
    const due = page.$('[data-testid=task-due]');
    expect(due?.textContent).toBe('1月1日 周四 08:00');
    expect(due?.getAttribute('title')).toBe('Due Thursday, Jan 1, 8:00 AM');
    expect(page.$('[data-testid=task-detail] [data-testid=status]')?.textContent).toBe('已提交');
  });

  it('opens the task the search box led to', async () => {
    page = await mount({
      courses_data: () => ok(courses),
      settings_get: () => ok({ managebac_base_url: '' }),
      task_detail: () => ok({ title: 'Poster', category: null, kind: null, status: null, due_badge: '', past_due: false, due_text: '', score: '', dropbox: '', description: '' }),
    });
    await go(() => navigate('courses', JSON.stringify({ class_id: '1', task_id: '12', title: 'Poster' })));
    expect(page.callsOf('task_detail')).toEqual([['1', '12']]);
  });
});

describe('search box', () => {
  it('opens with Ctrl+K, answers as the student types and leads to what was chosen', async () => {
    page = await mount({
      home_data: () => ok(home([])),
      search_all: (q: string) =>
        ok({
          results: q.includes('小测')
            ? [{ kind: 'event', title: '物理小测', detail: '2026-12-18 16:00', day: '2026-12-18', id: 3 }]
            : [],
        }),
      schedule_month: () => ok([{ id: 3, day: '2026-12-18', time: '16:00', title: '物理小测', note: '' }]),
    });
    await go(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true })));
    const input = page.$('[data-testid=search-input]');
    expect(input).not.toBeNull();
    await type(input, '小测');
    await settle();
    expect(page.callsOf('search_all')).toEqual([['小测', 30]]);
    const results = page.$$('[data-testid=search-result]');
    expect(results.map((r) => r.dataset.kind)).toEqual(['event', 'mail-search']);
    await click(results[0]);
    expect(page.$('[data-testid=search-box]')).toBeNull();
    expect(page.$('[data-view=schedule]')).not.toBeNull();
    expect(page.callsOf('schedule_month')).toEqual([['2026-12']]);
  });
});

describe('mailbox', () => {
  const row = (uid: number) => ({ uid: String(uid), subject: `Mail ${uid}`, from: 'T <t@school.cn>', date: '12-14 18:40', seen: true });
  const first = Array.from({ length: 30 }, (_, i) => row(60 - i));

  it('loads older mail page by page and searches the server', async () => {
    page = await mount({
      mail_list: () => ok({ mails: first, shared: false }),
      mail_contacts: () => ok({ contacts: [] }),
      mail_more: (_unseen: boolean, before: string) => ok({ mails: [row(Number(before) - 1), row(Number(before) - 2)], more: false }),
      mail_search: (q: string) => ok({ mails: [row(7)], more: false, q }),
    });
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-more]'));
    expect(page.callsOf('mail_more')).toEqual([[false, '31', 30]]);
    expect(page.$$('[data-testid=mail-row]').length).toBe(32);
    expect(page.$('[data-testid=mail-more]')).toBeNull();
    expect(page.$('[data-testid=mail-end]')?.textContent).toBe('没有更早的邮件了。');

    await type(page.$('[data-testid=mail-search-input]'), ' 成绩单 ');
    await submit(page.$('[data-testid=mail-search]'));
    expect(page.callsOf('mail_search')).toEqual([['成绩单', 30]]);
    expect(page.$$('[data-testid=mail-search-list] [data-testid=mail-row]').map((r) => r.dataset.uid)).toEqual(['7']);
    await click(page.$('[data-testid=mail-search-back]'));
    expect(page.$('[data-testid=mail-list]')).not.toBeNull();
  });

  it('says what an empty mail lacks, and a failed send in one sentence', async () => {
    page = await mount({
      mail_list: () => ok({ mails: first, shared: false }),
      mail_contacts: () => ok({ contacts: [] }),
      mail_send: () => ({ ok: false, error: "NetworkError: 无法连接 127.0.0.1:9: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server" }),
    });
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-compose]'));
    const form = page.$('[data-testid=compose] form');
    await submit(form);
    const notice = () => page!.$('[data-testid=compose] [data-testid=notice]')?.textContent;
    expect(notice()).toBe('请填写收件人。');
    await type(page.$('[data-testid=compose-to]'), 'wang@school.cn');
    await submit(form);
    expect(notice()).toBe('这封邮件还没有主题和正文，请写点什么再发送。');
    expect(page.callsOf('mail_send')).toEqual([]);
    await type(page.$('[data-testid=compose-subject]'), '问题');
    await submit(form);
    expect(notice()).toBe('邮件没有发出：连不上服务器。请检查网络和设置里的服务器地址，稍后再试。');
    expect(page.$('[data-testid=compose] [data-testid=error-detail] pre')?.textContent).toContain("Couldn't connect to server");
  });
});

describe('settings', () => {
  it('restores a backup after asking, naming the data folder', async () => {
    page = await mount({
      settings_get: () => ok({ managebac_base_url: '', selected_lessons: [], send_grades_to_llm: false }),
      ddl_dismissed_list: () => ok({ items: [] }),
      task_done_list: () => ok({ items: [{ key: 'Lab|2030-01-02T08:00', title: 'Lab', due_at: '2030-01-02T08:00', created: '' }] }),
      task_unmark_done: (key: string) => ok({ undone: key }),
      backup_list: () =>
        ok({ folder: '/home/lin/.tessalykit/_backups', enabled: true, interval_hours: 20, keep: 14, archives: [{ name: 'data-20261215-080000.zip', time: '2026-12-15T08:00:00', size: 2048 }] }),
      backup_restore: (name: string) => ok({ restored: name, safety_archive: 'data-20261216-100000.zip', files: 3, data_dir: '/home/lin/.tessalykit' }),
    });
    await go(() => navigate('settings'));
    expect(page.$('[data-testid=data-dir]')?.textContent).toBe('数据目录：/home/lin/.tessalykit');
    await click(page.$('[data-testid=backup-restore]'));
    expect(page.$('[data-testid=confirm]')?.textContent).toContain('/home/lin/.tessalykit');
    await click(page.$('[data-testid=confirm-cancel]'));
    expect(page.callsOf('backup_restore')).toEqual([]);
    await click(page.$('[data-testid=backup-restore]'));
    await click(page.$('[data-testid=confirm-ok]'));
    expect(page.callsOf('backup_restore')).toEqual([['data-20261215-080000.zip']]);
    expect(page.$('[data-testid=backups] [data-testid=notice]')?.textContent).toContain('恢复前的数据在备份 data-20261216-100000.zip 里');

    // Tasks marked done can be brought back from here too.
    await click(page.$('[data-testid=done-item] [data-testid=restore]'));
    expect(page.callsOf('task_unmark_done')).toEqual([['Lab|2030-01-02T08:00']]);
  });
});

describe('old messages', () => {
  it('a failed connection test goes when an account is saved, and reads as one sentence', async () => {
    page = await mount({
      settings_get: () => ok({ managebac_base_url: '', mail_email: 'me@school.cn', selected_lessons: [], send_grades_to_llm: false, password_set: { managebac: false, edupage: false, mail: false, mail_authcode: true } }),
      ddl_dismissed_list: () => ok({ items: [] }),
      task_done_list: () => ok({ items: [] }),
      backup_list: () => ok({ folder: '/d/_backups', enabled: true, interval_hours: 20, keep: 14, archives: [] }),
      connection_test: () => ok({ managebac: '✓', edupage: '✓', mail: '✗ 收信正常，但发不出邮件：无法连接 127.0.0.1:9: Failed to connect to 127.0.0.1 port 9' }),
      settings_save: () => ok({ saved: true }),
    });
    await go(() => navigate('settings'));
    await click(page.$('[data-testid=connection-run]'));
    const mail = () => page!.$('[data-testid=conn-mail]');
    expect(mail()?.querySelector('span')?.textContent).toBe('✗ 收信正常，但发不出邮件。请检查设置里的 SMTP 服务器，或稍后再试。');
    expect(mail()?.querySelector('[data-testid=error-detail] pre')?.textContent).toContain('Failed to connect');
    await type(page.$('[data-testid=mail-mail_smtp_host]'), 'smtp.school.cn');
    await click(page.$('[data-testid=save-mail]'));
    expect(mail()).toBeNull();
  });
});

describe('subject picker', () => {
  const option = (id: string, subject: string, group: string, teacher: string, times: [string, string][]) => ({
    id, subject, group, teacher, default: false, rooms: [], times: times.map(([day, start]) => ({ day, start, end: '' })),
  });
  const entries = [
    {
      subject: 'Math AA',
      groups: [
        option('e', 'Math AA HL', 'E', 'Jonas Schmidt', [['周一', '11:05']]),
        option('f1', 'Math AA SL', 'F', '王芳', [['周一', '11:05']]),
        option('f2', 'Math AA SL', 'F', 'Claire Dubois', [['周一', '11:05']]),
      ],
    },
    { subject: 'TOK', groups: [option('t', 'TOK', '', 'Laura Evans', [['周一', '15:45']])] },
  ];

  it('shows the level and keeps one group of a block', async () => {
    page = await mount({
      settings_get: () => ok({ managebac_base_url: '', selected_lessons: [{ subject: 'Math AA HL', teacher: 'Jonas Schmidt', group: 'E' }], send_grades_to_llm: false }),
      ddl_dismissed_list: () => ok({ items: [] }),
      task_done_list: () => ok({ items: [] }),
      backup_list: () => ok({ folder: '/d/_backups', enabled: true, interval_hours: 20, keep: 14, archives: [] }),
      wizard_subject_options: () => ok(entries),
      wizard_save_selection: () => ok({ selected: 1 }),
    });
    await go(() => navigate('settings'));
    await click(page.$('[data-testid=reselect]'));
    const titles = page.$$('[data-testid=option-title]').map((t) => t.textContent);
    expect(titles).toEqual(['Math AA HL', 'Math AA SL', 'Math AA SL']);
    const checked = () => page!.$$('[data-testid=subject-option] input').filter((i) => (i as HTMLInputElement).checked).map((i) => i.closest('[data-testid=subject-option]')!.getAttribute('data-id'));
    expect(checked()).toEqual(['e']);
    await click(page.$('[data-testid=subject-option][data-id=f2] input'));
    expect(checked()).toEqual(['f2']);
    expect(page.$('[data-testid=subject-picker] [data-testid=notice]')?.textContent).toContain('取消了「Math AA HL · E 组 · Jonas Schmidt」');
    await click(page.$('[data-testid=subject-option][data-id=t] input'));
    expect(checked()).toEqual(['f2', 't']);
    await click(page.$('[data-testid=subjects-save]'));
    expect(JSON.parse(page.callsOf('wizard_save_selection')[0][0] as string)).toEqual([
      { subject: 'Math AA SL', teacher: 'Claire Dubois', group: 'F' },
      { subject: 'TOK', teacher: 'Laura Evans', group: '' },
    ]);
  });
});

describe('the wizard’s last step', () => {
  it('says what was skipped and where to set it up later', async () => {
    page = await mount({
      wizard_status: () => ok({ done: false, edupage_ready: false, managebac_ready: true, selected_count: 0, ai_ready: false }),
      settings_get: () => ok({ managebac_base_url: 'https://mb.example', selected_lessons: [] }),
      wizard_finish: () => ok({ done: true }),
      wizard_ai_env: () => ok({}),
    });
    await click(page.$('[data-testid=wizard-start]'));
    for (let i = 0; i < 5; i++) await click(page.$('[data-testid=wizard-skip]'));
    const done = page.$('[data-testid=wizard-done]')!;
    expect(done.textContent).not.toContain('准备好了');
    expect(done.textContent).not.toContain('首页就会告诉你今天的课');
    expect(page.$$('[data-testid=wizard-later-item]').map((i) => i.dataset.step)).toEqual(['edupage', 'managebac', 'subjects', 'mail', 'ai']);
    expect(done.textContent).toContain('设置 → EduPage 课表');
  });
});
