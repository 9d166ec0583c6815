// @vitest-environment jsdom
// The views against a fake bridge: what they call, with which arguments, and
// what the student sees for answers, partial failures and missing logins.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { navigate } from '../src/lib/nav';
import { click, go, mount, ok, settle, submit, type, type Mounted } from './harness';

let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
  vi.restoreAllMocks();
});

beforeAll(async () => {
  // The page's globals (show, loadRodadod, __agentEvent); there is no #app
  // here, so importing does not render anything by itself.
  await import('../src/main');
});

const lesson = (start: string, end: string, subject: string, extra = {}) => ({
  start, end, subject, teacher: 'T1', room: 'R1', group: '', cancelled: false, curriculum: '', ...extra,
});

const home = (over: Record<string, unknown> = {}) => ({
  now: '2026-12-16', weekday: '周三', clock: '10:15:00',
  today_events: [{ id: 1, day: '2026-12-16', time: '', title: '交体检表', note: '' }],
  today_lessons: [lesson('09:00', '10:00', 'History'), lesson('10:10', '10:55', 'Physics'), lesson('11:00', '11:45', 'Math')],
  current_lesson: lesson('10:10', '10:55', 'Physics'),
  next_lesson: { ...lesson('11:00', '11:45', 'Math'), day: '2026-12-16', day_label: '周三' },
  ddl: [
    { title: 'Essay', course: 'History', due_at: '2026-12-17T23:59', status: '', category: 'upcoming', key: 'Essay|2026-12-17T23:59', urgent: true },
    { title: 'Lab', course: 'Physics', due_at: '2026-12-28T23:59', status: '', category: 'upcoming', key: 'Lab|2026-12-28T23:59', urgent: false },
  ],
  unread_mail: 4,
  ...over,
});

describe('start', () => {
  it('shows the wizard while setup is not done, and the home page after finishing', async () => {
    page = await mount({
      wizard_status: () => ok({ done: false, edupage_ready: false, managebac_ready: true, selected_count: 0, ai_ready: false }),
      settings_get: () => ok({ managebac_base_url: 'https://mb.example', selected_lessons: [] }),
      wizard_finish: () => ok({ done: true }),
      home_data: () => ok(home()),
    });
    expect(page.$('[data-testid=wizard]')).not.toBeNull();
    await click(page.$('[data-testid=wizard-start]'));
    // Every step can be skipped and done later in the settings.
    expect(page.$('[data-testid=wizard-edupage]')).not.toBeNull();
    await click(page.$('[data-testid=wizard-skip]'));
    await click(page.$('[data-testid=wizard-skip]')); // ManageBac
    await click(page.$('[data-testid=wizard-skip]')); // subjects
    await click(page.$('[data-testid=wizard-skip]')); // mail
    await click(page.$('[data-testid=wizard-skip]')); // AI provider
    await click(page.$('[data-testid=wizard-finish]'));
    expect(page.callsOf('wizard_finish')).toEqual([[]]);
    expect(page.$('[data-view=home]')).not.toBeNull();
  });

  it('passes the wizard fields by position and shows a refused login', async () => {
    page = await mount({
      wizard_status: () => ok({ done: false, edupage_ready: false }),
      settings_get: () => ok({ edupage_subdomain: 'school', selected_lessons: [] }),
      wizard_edupage_login: () => ({ ok: false, error: '账号或密码错误(BadCredentials)' }),
    });
    await click(page.$('[data-testid=wizard-start]'));
    await type(page.$('[data-testid=wizard-edupage-edupage_username]'), ' anna ');
    await type(page.$('[data-testid=wizard-edupage-edupage_password]'), 'pw 1');
    await submit(page.$('[data-testid=wizard-edupage]'));
    expect(page.callsOf('wizard_edupage_login')).toEqual([[' anna ', 'pw 1', 'school']]);
    expect(page.$('[data-testid=notice]')?.textContent).toBe('账号或密码错误(BadCredentials)');
    expect(page.$('[data-testid=wizard-edupage]')).not.toBeNull();
  });

  it('chooses subject groups right after logging in to EduPage, with progress', async () => {
    let options: (v: unknown) => void = () => {};
    page = await mount({
      wizard_status: () => ok({ done: false, edupage_ready: false }),
      settings_get: () => ok({ edupage_subdomain: 'school', selected_lessons: [] }),
      wizard_edupage_login: () => ok({ subdomain: 'school' }),
      wizard_managebac_login: () => ok({ base_url: 'https://mb.example' }),
      wizard_subject_options: () => new Promise((r) => (options = r)),
      wizard_save_selection: (text: string) => ok({ selected: JSON.parse(text).length }),
    });
    await click(page.$('[data-testid=wizard-start]'));
    await submit(page.$('[data-testid=wizard-edupage]'));
    await submit(page.$('[data-testid=wizard-managebac]'));
    expect(page.callsOf('wizard_subject_options')).toEqual([[]]);
    await go(() => window.__agentEvent({ type: 'subjects_progress', day: '2026-12-21 起', attempt: 2, total: 2 }));
    expect(page.$('[data-testid=subjects-loading]')?.textContent).toContain('2026-12-21 起');
    const option = (id: string, group: string, teacher: string, subject: string, dflt = false) => ({
      id, group, teacher, subject, default: dflt, rooms: [], times: [],
    });
    await go(() =>
      options(
        ok([
          { subject: 'History', groups: [option('h1', 'B', 'T1', 'History HL/SL2'), option('h2', 'C', 'T2', 'History HL/SL2')] },
          { subject: '国家理科', groups: [option('n', '', '理科组', '国家理科', true)] },
        ]),
      ),
    );
    const boxes = page.$$('[data-testid=subject-option] input') as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([false, false, true]);
    await click(boxes[1]);
    await click(page.$('[data-testid=subjects-save]'));
    expect(JSON.parse(page.callsOf('wizard_save_selection')[0][0] as string)).toEqual([
      { subject: 'History HL/SL2', teacher: 'T2', group: 'C' },
      { subject: '国家理科', teacher: '理科组', group: '' },
    ]);
    expect(page.$('[data-testid=wizard-mail]')).not.toBeNull();
  });

  it('opens on the main views when the bridge has no wizard yet', async () => {
    page = await mount({ wizard_status: () => ({ ok: false, error: 'KeyError: 没有这个方法: wizard_status' }) });
    expect(page.$('[data-view=home] [data-testid=error]')?.textContent).toContain('没有这个方法: home_data');
  });
});

describe('home', () => {
  it('marks the current and next lesson and lists deadlines with urgency', async () => {
    page = await mount({ home_data: () => ok(home()) });
    const cards = page.$$('[data-testid=today-lessons] [data-testid=lesson-card]');
    expect(cards.map((c) => c.classList.contains('current'))).toEqual([false, true, false]);
    expect(cards.map((c) => c.classList.contains('next'))).toEqual([false, false, true]);
    const items = page.$$('[data-testid=ddl-item]');
    expect(items.map((i) => i.dataset.urgent)).toEqual(['true', 'false']);
    expect(page.$('[data-testid=unread-mail]')?.textContent).toContain('4');
    expect(page.$('[data-testid=today-events]')?.textContent).toContain('交体检表');
  });

  it('shows each part’s own error beside the others, with the right login', async () => {
    page = await mount({
      home_data: () =>
        ok(home({ today_lessons: [], current_lesson: null, next_lesson: null, timetable_error: 'edupage', ddl: [], ddl_error: 'managebac', unread_mail: null, mail_error: 'IMAP 连接/登录失败: timeout' })),
      settings_get: () => ok({ managebac_base_url: '', selected_lessons: [], send_grades_to_llm: false }),
      ddl_dismissed_list: () => ok({ items: [] }),
    });
    expect(page.$('[data-testid=card-lessons] [data-testid=login-required]')?.dataset.platform).toBe('edupage');
    expect(page.$('[data-testid=card-ddl] [data-testid=login-required]')?.dataset.platform).toBe('managebac');
    expect(page.$('[data-testid=card-mail] [data-testid=error]')?.textContent).toContain('IMAP 连接/登录失败');
    expect(page.$('[data-testid=today-events]')).not.toBeNull();
    // The login prompt leads to that account in the settings.
    await click(page.$('[data-testid=card-ddl] [data-testid=login-required] button'));
    expect(page.$('[data-view=settings] [data-testid=account-managebac]')?.classList.contains('highlight')).toBe(true);
  });

  it('dismisses a deadline by its key and hides it at once', async () => {
    page = await mount({ home_data: () => ok(home()), ddl_dismiss: (key: string) => ok({ dismissed: key }) });
    await click(page.$$('[data-testid=ddl-dismiss]')[0]);
    expect(page.callsOf('ddl_dismiss')).toEqual([['Essay|2026-12-17T23:59']]);
    expect(page.$$('[data-testid=ddl-item]').length).toBe(1);
  });
});

describe('host entry points', () => {
  it('show(view) switches views and the week view steps by week', async () => {
    page = await mount({
      home_data: () => ok(home()),
      timetable_week: (offset: number) => ok({ week: [{ day: '2026-12-14', label: '周一 12-14', lessons: [lesson('08:00', '08:45', `W${offset}`)], error: '' }] }),
    });
    await go(() => window.show('timetable'));
    expect(page.$('[data-view=timetable]')).not.toBeNull();
    await click(page.$('[data-testid=week-next]'));
    await click(page.$('[data-testid=week-prev]'));
    await click(page.$('[data-testid=week-prev]'));
    expect(page.callsOf('timetable_week')).toEqual([[0], [1], [0], [-1]]);
    expect(page.$('[data-testid=lesson-card]')?.dataset.subject).toBe('W-1');
    await go(() => window.show('no-such-view'));
    expect(page.$('[data-view=timetable]')).not.toBeNull();
  });

  it('loadRodadod opens the grade plan of a day and shows the loading event', async () => {
    let answer: (v: unknown) => void = () => {};
    page = await mount({
      home_data: () => ok(home()),
      classrooms_state: () => ok({ total: 2, occupied: [], free: ['A1', 'A2'], at: '10:00' }),
      rodadod_data: () => new Promise((r) => (answer = r)),
    });
    await go(() => window.loadRodadod('2026-12-18'));
    expect(page.callsOf('rodadod_data')).toEqual([['2026-12-18']]);
    await go(() => window.__agentEvent({ type: 'plan_loading', day: '2026-12-18' }));
    expect(page.$('[data-testid=grade-plan] [data-testid=loading]')?.textContent).toContain('2026-12-18');
    await go(() =>
      answer(ok({ day: '2026-12-18', count: 1, slots: [{ time: '??', lessons: [{ subject: 'Club', teacher: '-', room: '', groups: '', classes: [], cancelled: false }] }] })),
    );
    expect(page.$('[data-testid=plan-slot]')?.textContent).toContain('未定时间');
    expect(page.$$('[data-testid=free-list] .chip').map((c) => c.textContent)).toEqual(['A1', 'A2']);
  });
});

describe('schedule', () => {
  it('adds with positional arguments and shows the program’s own message', async () => {
    let refuse = true;
    page = await mount({
      schedule_month: () => ok([]),
      schedule_add: () => (refuse ? { ok: false, error: '时间格式应为 HH:MM' } : ok({ id: 11 })),
    });
    await go(() => navigate('schedule'));
    await click(page.$('[data-testid=event-add]'));
    await type(page.$('[data-testid=event-day]'), '2026-12-18');
    await type(page.$('[data-testid=event-time]'), '9.30');
    await type(page.$('[data-testid=event-title]'), '  ');
    await submit(page.$('[data-testid=event-form]'));
    expect(page.callsOf('schedule_add')).toEqual([]); // an empty title is caught here
    expect(page.$('[data-testid=notice]')?.textContent).toBe('请填写标题');
    await type(page.$('[data-testid=event-title]'), '家长会');
    await submit(page.$('[data-testid=event-form]'));
    expect(page.callsOf('schedule_add')).toEqual([['2026-12-18', '9.30', '家长会', '']]);
    expect(page.$('[data-testid=notice]')?.textContent).toBe('时间格式应为 HH:MM');
    refuse = false;
    await type(page.$('[data-testid=event-time]'), '9:30');
    await submit(page.$('[data-testid=event-form]'));
    expect(page.$('[data-testid=event-modal]')).toBeNull();
    expect(page.callsOf('schedule_month').length).toBe(2); // reloaded after saving
  });

  it('edits and deletes by id', async () => {
    const ev = { id: 7, day: new Date().toISOString().slice(0, 10), time: '', title: 'A', note: '' };
    // Today in local time, as the view selects it.
    const d = new Date();
    ev.day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    page = await mount({ schedule_month: () => ok([ev]), schedule_update: (id: number) => ok({ updated: id }), schedule_delete: (id: number) => ok({ deleted: id }) });
    await go(() => navigate('schedule'));
    await click(page.$('[data-testid=event-edit]'));
    await type(page.$('[data-testid=event-title]'), 'B');
    await submit(page.$('[data-testid=event-form]'));
    expect(page.callsOf('schedule_update')).toEqual([[7, ev.day, '', 'B', '']]);
    await click(page.$('[data-testid=event-delete]'));
    expect(page.$('[data-testid=confirm]')?.textContent).toContain('删除日程「A」?');
    await click(page.$('[data-testid=confirm-cancel]'));
    expect(page.callsOf('schedule_delete')).toEqual([]);
    await click(page.$('[data-testid=event-delete]'));
    await click(page.$('[data-testid=confirm-ok]'));
    expect(page.callsOf('schedule_delete')).toEqual([[7]]);
  });
});

describe('courses', () => {
  const courses = {
    classes: [{ id: '1', name: 'History', grade: '6' }, { id: '2', name: 'Physics', grade: null }],
    tasks_upcoming: [
      { task_id: '10', class_id: '1', class_name: 'History', title: 'Essay', due_at: '2026-12-17T23:59:00', status: null, past_due: false, can_submit: true },
      { task_id: '11', class_id: '2', class_name: 'Physics', title: 'Lab', due_at: null, status: null, past_due: false, can_submit: false },
    ],
    tasks_past: [],
    grades: {},
  };

  it('saves the new order of classes and tasks', async () => {
    page = await mount({ courses_data: () => ok(courses), settings_get: () => ok({ managebac_base_url: '' }), course_save_order: () => ok({ saved: 2 }), task_save_order: () => ok({ saved: 2 }) });
    await go(() => navigate('courses'));
    await click(page.$('[data-testid=class-list] [data-testid=move-down]'));
    expect(page.callsOf('course_save_order')).toEqual([['["2","1"]']]);
    expect(page.$$('[data-testid=class]').map((b) => b.textContent)).toEqual(['Physics', 'History6']);
    await click(page.$$('[data-testid=upcoming-list] [data-testid=move-up]')[1]);
    expect(page.callsOf('task_save_order')).toEqual([['["Lab|","Essay|2026-12-17T23:59:00"]']]);
  });

  it('submits a task and says so when the file dialog was cancelled', async () => {
    page = await mount({
      courses_data: () => ok(courses),
      settings_get: () => ok({ managebac_base_url: '' }),
      task_detail: () => ok({ title: 'Essay', category: null, kind: null, status: null, due_badge: '', past_due: false, due_text: '', score: '', dropbox: '', description: '' }),
      task_pick_and_submit: () => ({ cancelled: true }),
    });
    await go(() => navigate('courses'));
    await click(page.$('[data-testid=task] .task-main'));
    expect(page.callsOf('task_detail')).toEqual([['1', '10']]);
    await click(page.$('[data-testid=task-submit]'));
    expect(page.callsOf('task_pick_and_submit')).toEqual([['1', '10']]);
    expect(page.$('[data-testid=task-detail] [data-testid=notice]')?.textContent).toBe('没有选择文件,未提交。');
  });

  it('renders a discussion safely and posts a reply as HTML', async () => {
    page = await mount({
      courses_data: () => ok(courses),
      settings_get: () => ok({ managebac_base_url: '' }),
      course_tasks: () => ok({ tasks: [] }),
      course_discussions: () => ok({ discussions: [{ id: '5', title: 'IA', author: 'T', category: '', preview: '', attachments: [] }] }),
      discussion_detail: () =>
        ok({ discussion: { title: 'IA', main: { author: 'T', category: '', date: '', body_html: '<p onclick="x()">Hi<script>window.pwned=1</script><img src="https://t.example/p.gif"></p>', body_text: 'Hi', attachments: [] }, comments: [] } }),
      discussion_reply: () => ok({ posted: true }),
    });
    await go(() => navigate('courses'));
    await click(page.$('[data-testid=class]'));
    await click(page.$('[data-testid=class-tab-discussions]'));
    await click(page.$('[data-testid=discussion]'));
    const main = page.$('[data-testid=post-main]')!;
    expect(main.innerHTML).not.toMatch(/script|onclick|t\.example/);
    expect(main.querySelector('[data-testid=blocked-images]')).not.toBeNull();
    await type(page.$('[data-testid=reply-text]'), 'a <b>\n\nok');
    await submit(page.$('[data-testid=reply-form]'));
    expect(page.callsOf('discussion_reply')).toEqual([['1', '5', '<p>a &lt;b&gt;</p><p>ok</p>', false]]);
    expect(page.callsOf('discussion_detail').length).toBe(2);
  });
});

describe('mail', () => {
  const mails = { mails: [{ uid: '30', subject: 'Hi', from: 'T <t@school.cn>', date: '12-14 18:40', seen: false }], shared: false };

  it('reads a mail and saves an attachment', async () => {
    page = await mount({
      mail_list: () => ok(mails),
      mail_contacts: () => ok({ contacts: [] }),
      mail_read: () => ok({ uid: '30', subject: 'Hi', from: 'T <t@school.cn>', to: 'a@school.cn', cc: '', date: '', body: '<b>x</b><iframe src="https://e.example"></iframe>', is_html: true, attachments: [{ index: 0, filename: 'a/b.pdf', size: 10 }] }),
      mail_download_attachment: () => ok({ path: '/home/a/Downloads/a_b.pdf' }),
    });
    await go(() => navigate('mail'));
    expect(page.callsOf('mail_list')).toEqual([[false, 30]]);
    await click(page.$('[data-testid=mail-row]'));
    expect(page.callsOf('mail_read')).toEqual([['30']]);
    expect(page.$('[data-testid=mail-row]')?.classList.contains('unseen')).toBe(false);
    expect(page.$('[data-testid=mail-body]')?.innerHTML).not.toContain('iframe');
    await click(page.$('[data-testid=attachments] button'));
    expect(page.callsOf('mail_download_attachment')).toEqual([['30', 0, 'a/b.pdf']]);
    expect(page.$('[data-testid=mail-reader] [data-testid=notice]')?.textContent).toContain('a_b.pdf');
  });

  it('completes addresses from the contacts and checks the recipient before sending', async () => {
    page = await mount({
      mail_list: () => ok(mails),
      mail_contacts: () => ok({ contacts: [{ name: '王老师', email: 'wang@school.cn' }, { name: 'Anna', email: 'anna@school.cn' }] }),
      mail_send: () => ok({ sent: true }),
    });
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-compose]'));
    const to = page.$('[data-testid=compose-to]')!;
    await go(() => to.dispatchEvent(new Event('focus')));
    await go(() => to.dispatchEvent(new FocusEvent('focusin')));
    await type(to, '王');
    await settle();
    const suggestion = page.$('[data-testid=suggestion]');
    expect(suggestion?.textContent).toContain('wang@school.cn');
    await go(() => suggestion!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect((page.$('[data-testid=compose-to]') as HTMLInputElement).value).toBe('wang@school.cn');

    await type(page.$('[data-testid=compose-to]'), 'a@b.cn, c@d.cn');
    await type(page.$('[data-testid=compose-subject]'), '你好');
    await submit(page.$('[data-testid=compose] form'));
    expect(page.callsOf('mail_send')).toEqual([]);
    await type(page.$('[data-testid=compose-to]'), ' wang@school.cn ');
    await submit(page.$('[data-testid=compose] form'));
    expect(page.callsOf('mail_send')).toEqual([['wang@school.cn', '你好', '']]);
  });

  it('shows the other program’s summary as read-only titles', async () => {
    page = await mount({
      mail_list: () => ok({ ...mails, shared: true, note: '这是另一个程序上次同步到的邮箱摘要（只能看标题）。要读正文，请在本机登录邮箱。' }),
      mail_contacts: () => ({ ok: false, error: '需要重新登录 mail', login_required: 'mail' }),
    });
    await go(() => navigate('mail'));
    expect(page.$('[data-testid=mail-shared]')?.textContent).toContain('只能看标题');
    expect((page.$('[data-testid=mail-row]') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('settings', () => {
  it('saves only what was typed, passwords only when given', async () => {
    page = await mount({
      settings_get: () => ok({ managebac_base_url: 'https://mb.example', managebac_email: 'a@s.cn', edupage_username: '', edupage_subdomain: 'school', mail_email: '', mail_imap_host: 'imap', mail_smtp_host: 'smtp', selected_lessons: [], send_grades_to_llm: false }),
      settings_save: () => ok({ saved: true }),
      ddl_dismissed_list: () => ok({ items: [{ key: 'Essay|2026-12-01T23:59', title: 'Essay', due_at: '2026-12-01T23:59', created: '' }] }),
      ddl_restore: (key: string) => ok({ restored: key }),
    });
    await go(() => navigate('settings'));
    await click(page.$('[data-testid=save-managebac]'));
    await type(page.$('[data-testid=managebac-managebac_password]'), 'secret');
    await click(page.$('[data-testid=save-managebac]'));
    const saves = page.callsOf('settings_save').map((c) => JSON.parse(c[0] as string));
    expect(saves).toEqual([
      { managebac_base_url: 'https://mb.example', managebac_email: 'a@s.cn' },
      { managebac_base_url: 'https://mb.example', managebac_email: 'a@s.cn', managebac_password: 'secret' },
    ]);
    await click(page.$('[data-testid=restore]'));
    expect(page.callsOf('ddl_restore')).toEqual([['Essay|2026-12-01T23:59']]);
  });
});
