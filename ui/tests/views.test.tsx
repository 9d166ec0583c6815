// @vitest-environment jsdom
// The views against a fake bridge: what they call, with which arguments, and
// what the student sees for answers, partial failures and missing logins.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { forgetReads } from '../src/lib/mailRead';
import { navigate } from '../src/lib/nav';
import { click, go, mount, ok, settle, submit, type, type Mounted } from './harness';

let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
  forgetReads();
  vi.restoreAllMocks();
});

// Keys pressed in a field, as the browser sends them.
async function press(el: Element | null, key: string): Promise<void> {
  if (!el) throw new Error('no field');
  await go(() => el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
}

const value = (el: Element | null) => (el as HTMLInputElement | null)?.value;

// Settings as the program sends them; no secret stored unless given.
const settings = (over: Record<string, unknown> = {}) => ({
  managebac_base_url: 'https://mb.example', managebac_email: '', edupage_username: '', edupage_subdomain: '',
  mail_email: '', mail_imap_host: 'imap', mail_smtp_host: 'smtp', selected_lessons: [], send_grades_to_llm: false,
  password_set: { managebac: false, edupage: false, mail: false, mail_authcode: false },
  ...over,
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
    // Day and time are pickers: what they hold is a real day and time.
    expect(page.$('[data-testid=event-day]')?.getAttribute('type')).toBe('date');
    expect(page.$('[data-testid=event-time]')?.getAttribute('type')).toBe('time');
    await type(page.$('[data-testid=event-day]'), '2026-12-18');
    await type(page.$('[data-testid=event-time]'), '09:30');
    await type(page.$('[data-testid=event-title]'), '  ');
    await submit(page.$('[data-testid=event-form]'));
    expect(page.callsOf('schedule_add')).toEqual([]); // an empty title is caught here
    expect(page.$('[data-testid=notice]')?.textContent).toBe('请填写标题');
    await type(page.$('[data-testid=event-title]'), '家长会');
    await submit(page.$('[data-testid=event-form]'));
    expect(page.callsOf('schedule_add')).toEqual([['2026-12-18', '09:30', '家长会', '']]);
    expect(page.$('[data-testid=notice]')?.textContent).toBe('时间格式应为 HH:MM');
    refuse = false;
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
    expect(page.$('[data-testid=confirm]')?.textContent).toContain('删除日程「A」？');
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
    // The number beside a class says what it is.
    expect(page.$$('[data-testid=class]').map((b) => b.textContent)).toEqual(['Physics', 'History总评 6']);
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
    expect(page.$('[data-testid=task-detail] [data-testid=notice]')?.textContent).toBe('没有选择文件，未提交。');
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

  it('lists the backups newest first, backs up on request and says when the folder cannot open', async () => {
    let archives = [{ name: 'data-20261215-080000.zip', time: '2026-12-15T08:00:00', size: 2048 }];
    const overview = (enabled: boolean) => ({ folder: '/data/_backups', enabled, interval_hours: 20, keep: 14, archives });
    let enabled = true;
    page = await mount({
      settings_get: () => ok({ managebac_base_url: '', selected_lessons: [], send_grades_to_llm: false }),
      ddl_dismissed_list: () => ok({ items: [] }),
      backup_list: () => ok(overview(enabled)),
      backup_now: () => {
        const archive = { name: 'data-20261216-093015.zip', time: '2026-12-16T09:30:15', size: 3 * 1024 * 1024 };
        archives = [archive, ...archives];
        return ok({ archive });
      },
      backup_open_folder: () => ({ ok: false, error: '无法打开备份文件夹' }),
    });
    await go(() => navigate('settings'));
    const card = () => page!.$('[data-testid=backups]');
    const rows = () => page!.$$('[data-testid=backup-item]').map((el) => el.textContent);
    expect(rows()).toEqual(['2026-12-15 08:00:002.0 KB恢复']);
    expect(page.$('[data-testid=backup-plan]')?.textContent).toContain('每 20 小时');

    await click(page.$('[data-testid=backup-now]'));
    expect(page.callsOf('backup_now')).toEqual([[]]);
    expect(rows()).toEqual(['2026-12-16 09:30:153.0 MB恢复', '2026-12-15 08:00:002.0 KB恢复']);
    expect(card()?.querySelector('[data-testid=notice]')?.textContent).toBe('已备份（3.0 MB）');

    await click(page.$('[data-testid=backup-open-folder]'));
    expect(page.callsOf('backup_open_folder')).toEqual([[]]);
    expect(card()?.querySelector('[data-testid=notice]')?.textContent).toBe('无法打开备份文件夹');

    // Switched off by hand: said so, and backing up on request still works.
    enabled = false;
    archives = [];
    await click(page.$('[data-testid=backup-now]'));
    expect(page.$('[data-testid=backup-plan]')?.textContent).toContain('自动备份已关闭');
  });
});

describe('mail as a student uses it', () => {
  const row = (uid: string, from: string, subject: string, seen = false) => ({ uid, subject, from, date: '12-14 18:40', seen });
  const message = (over: Record<string, unknown> = {}) => ({
    uid: '30', subject: 'Reading', from: 'Priya Patel <priya.patel@school.cn>', to: 'me@school.cn', cc: '',
    date: 'Mon, 14 Dec 2026 18:40:00', body: 'plain', is_html: false, attachments: [], ...over,
  });
  const mailbox = (over: Record<string, (...args: any[]) => unknown> = {}) => ({
    home_data: () => ok(home()),
    mail_list: () => ok({ mails: [row('30', 'Priya Patel <priya.patel@school.cn>', 'Reading'), row('29', '<office@school.cn>', 'Notice', true)], shared: false }),
    mail_contacts: () => ok({ contacts: [{ name: '王老师', email: 'wang@school.cn' }] }),
    mail_read: (uid: string) => ok(message({ uid })),
    ...over,
  });

  it('names senders, with the address on hover', async () => {
    page = await mount(mailbox());
    await go(() => navigate('mail'));
    const senders = page.$$('[data-testid=mail-row] [data-testid=sender]');
    expect(senders.map((s) => [s.textContent, s.title])).toEqual([
      ['Priya Patel', 'priya.patel@school.cn'],
      ['office@school.cn', 'office@school.cn'],
    ]);
  });

  it('replies to an HTML mail with its text quoted, and a new mail after it starts empty', async () => {
    page = await mount(mailbox({ mail_read: () => ok(message({ is_html: true, body: '<p>Read the <b>case study</b>.</p><ul><li>Section 1</li></ul>' })) }));
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-row]'));
    await click(page.$('[data-testid=mail-reply]'));
    expect(value(page.$('[data-testid=compose-to]'))).toBe('priya.patel@school.cn');
    expect(value(page.$('[data-testid=compose-subject]'))).toBe('Re: Reading');
    const quote = value(page.$('[data-testid=compose-body]'))!;
    expect(quote).toContain('> Read the case study.\n> \n> • Section 1');
    expect(quote).not.toMatch(/<\/?(p|b|ul|li)>/);
    // Nothing was typed into the reply, so a new mail replaces it without asking.
    await click(page.$('[data-testid=mail-compose]'));
    expect(page.$('[data-testid=confirm]')).toBeNull();
    expect(['compose-to', 'compose-subject', 'compose-body'].map((id) => value(page!.$(`[data-testid=${id}]`)))).toEqual(['', '', '']);
  });

  it('asks before a draft with text is thrown away, by another mail, 联系人 or another view', async () => {
    page = await mount(mailbox());
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-compose]'));
    await type(page.$('[data-testid=compose-body]'), '老师好');
    for (const leave of ['[data-testid=mail-row]', '[data-testid=mail-contacts]', '[data-testid=nav-home]', '[data-testid=compose-cancel]']) {
      await click(page.$(leave));
      expect(page.$('[data-testid=confirm]')?.textContent, leave).toContain('还没有发送');
      await click(page.$('[data-testid=confirm-cancel]'));
      expect(value(page.$('[data-testid=compose-body]')), leave).toBe('老师好');
      expect(page.$('[data-view=mail]')).not.toBeNull();
    }
    expect(page.callsOf('mail_read')).toEqual([]);
    await click(page.$('[data-testid=nav-home]'));
    await click(page.$('[data-testid=confirm-ok]'));
    expect(page.$('[data-view=home]')).not.toBeNull();
  });

  it('offers a contact as soon as it is added, and Enter takes the highlighted one without sending', async () => {
    let custom: { name: string; email: string; custom: boolean }[] = [];
    const contacts = () => [...custom, { name: '王老师', email: 'wang@school.cn' }];
    page = await mount(
      mailbox({
        mail_contacts: () => ok({ contacts: contacts() }),
        mail_contact_add: (name: string, email: string) => {
          custom = [{ name, email, custom: true }];
          return ok({ contacts: contacts() });
        },
        mail_send: () => ok({ sent: true }),
      }),
    );
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-contacts]'));
    await click(page.$('[data-testid=contact-add]'));
    await type(page.$('[data-testid=contact-name]'), '王芳');
    await type(page.$('[data-testid=contact-email]'), 'wang.fang@school.cn');
    await submit(page.$('[data-testid=contact-form]'));
    await click(page.$('[data-testid=mail-compose]'));
    const to = page.$('[data-testid=compose-to]');
    await type(to, '王');
    await settle();
    expect(page.$$('[data-testid=suggestion]').map((b) => b.textContent)).toEqual(['王芳 wang.fang@school.cn', '王老师 wang@school.cn']);
    expect(page.$('[data-testid=suggestion].highlighted')?.textContent).toContain('wang.fang@school.cn');
    await press(to, 'ArrowDown');
    expect(page.$('[data-testid=suggestion].highlighted')?.textContent).toContain('wang@school.cn');
    await press(to, 'Enter');
    expect(value(page.$('[data-testid=compose-to]'))).toBe('wang@school.cn');
    expect(page.$('[data-testid=suggestions]')).toBeNull();
    await press(page.$('[data-testid=compose-to]'), 'Enter');
    expect(page.callsOf('mail_send')).toEqual([]);
  });

  it('keeps a mail read in the list and on home while the program still counts it unread', async () => {
    // Home was built a minute ago and counted the one unread mail.
    const before = new Date(Date.now() - 60_000);
    const two = (n: number) => String(n).padStart(2, '0');
    const now = `${before.getFullYear()}-${two(before.getMonth() + 1)}-${two(before.getDate())}`;
    const clock = `${two(before.getHours())}:${two(before.getMinutes())}:${two(before.getSeconds())}`;
    page = await mount(mailbox({ home_data: () => ok(home({ now, clock, unread_mail: 1 })) }));
    expect(page.$('[data-testid=unread-mail]')?.dataset.count).toBe('1');
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-row][data-uid="30"]'));
    // Back to the list, whose cached answer still has it unread.
    await go(() => navigate('timetable'));
    await go(() => navigate('mail'));
    expect(page.$('[data-testid=mail-row][data-uid="30"]')?.dataset.seen).toBe('true');
    expect(page.$('[data-testid=mail-row][data-uid="30"]')?.classList.contains('unseen')).toBe(false);
    await go(() => navigate('home'));
    expect(page.$('[data-testid=unread-mail]')?.dataset.count).toBe('0');
    expect(page.$('[data-testid=unread-mail]')?.textContent).toContain('没有未读邮件');
  });

  it('shows a mail’s own pictures and says when a long mail was cut', async () => {
    const badge = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    page = await mount(
      mailbox({
        mail_read: () =>
          ok(message({ is_html: true, body: '<img src="cid:badge@school" alt="badge"><img src="https://x.example/p.gif">', body_cut: true, inline_images: { 'badge@school': badge } })),
      }),
    );
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-row]'));
    expect(page.$('[data-testid=mail-body] img')?.getAttribute('src')).toBe(badge);
    expect(page.$('[data-testid=blocked-images]')?.textContent).toContain('1 张远程图片');
    expect(page.$('[data-testid=body-cut]')).not.toBeNull();
  });

  it('offers the way to the mail account when the mailbox fails, and a login from the shared summary', async () => {
    let shared = false;
    page = await mount(
      mailbox({
        mail_list: () =>
          shared
            ? ok({ mails: [row('30', 'T <t@school.cn>', 'Hi')], shared: true, note: '这是另一个程序上次同步到的邮箱摘要（只能看标题）。要读正文，请在本机登录邮箱。' })
            : { ok: false, error: 'IMAP 连接/登录失败: connection refused' },
        settings_get: () => ok(settings()),
        ddl_dismissed_list: () => ok({ items: [] }),
      }),
    );
    await go(() => navigate('mail'));
    const error = page.$('[data-testid=mail-list-col] [data-testid=error]')!;
    expect(error.querySelector('[data-testid=retry]')).not.toBeNull();
    await click(error.querySelector('[data-testid=check-account]'));
    expect(page.$('[data-view=settings] [data-testid=account-mail]')?.classList.contains('highlight')).toBe(true);
    shared = true;
    await go(() => navigate('mail'));
    await click(page.$('[data-testid=mail-shared-login]'));
    expect(page.$('[data-view=settings] [data-testid=account-mail]')?.classList.contains('highlight')).toBe(true);
  });
});

describe('the wizard’s mail step', () => {
  const toMailStep = async (p: Mounted) => {
    await click(p.$('[data-testid=wizard-start]'));
    await click(p.$('[data-testid=wizard-skip]')); // EduPage
    await click(p.$('[data-testid=wizard-skip]')); // ManageBac
    await click(p.$('[data-testid=wizard-skip]')); // subjects
  };

  it('says what is missing and how to get a code, and marks skipped steps as skipped', async () => {
    let answer: unknown = ok({ verified: true, unread: 2 });
    page = await mount({
      wizard_status: () => ok({ done: false, edupage_ready: false, managebac_ready: true, selected_count: 0, ai_ready: false }),
      settings_get: () => ok(settings()),
      wizard_mail_save: () => answer,
    });
    await toMailStep(page);
    expect(page.$$('[data-testid=wizard-step]').map((s) => s.dataset.state)).toEqual(['done', 'skipped', 'skipped', 'skipped', 'active', 'todo', 'todo']);
    expect(page.$$('[data-testid=wizard-step]').filter((s) => s.textContent?.includes('✓')).length).toBe(1);

    const form = page.$('[data-testid=wizard-mail]');
    await type(page.$('[data-testid=wizard-mail-mail_email]'), 'me@school.cn');
    await submit(form);
    expect(page.callsOf('wizard_mail_save')).toEqual([]);
    const notice = page.$('[data-testid=wizard-mail] [data-testid=notice]')!;
    expect(notice.dataset.kind).toBe('error');
    expect(notice.textContent).toContain('还缺少客户端授权码');
    expect(notice.textContent).toContain('设置 → 客户端设置');
    expect(notice.textContent).not.toContain('需要重新登录');

    // The program's refusals come through the same notice: one sentence that
    // says what to do, the program's own text folded under it.
    await type(page.$('[data-testid=wizard-mail-mail_authcode]'), 'ABC 123');
    answer = { ok: false, error: 'RuntimeError: 连接超时' };
    await submit(form);
    expect(page.callsOf('wizard_mail_save')).toEqual([['me@school.cn', '', 'ABC 123', 'imap', 'smtp']]);
    expect(page.$('[data-testid=wizard-mail] [data-testid=notice]')?.textContent).toBe('服务器很久没有回答。请检查网络，稍后再试。');
    expect(page.$('[data-testid=wizard-mail] [data-testid=error-detail] pre')?.textContent).toBe('RuntimeError: 连接超时');
    answer = ok({ verified: true, unread: 2 });
    await submit(form);
    expect(page.$$('[data-testid=wizard-step]')[4].dataset.state).toBe('done');
  });

  it('uses a code stored earlier, and turns a missing login into words', async () => {
    page = await mount({
      wizard_status: () => ok({ done: false, edupage_ready: false }),
      settings_get: () => ok(settings({ mail_email: 'me@school.cn', password_set: { managebac: false, edupage: false, mail: false, mail_authcode: true } })),
      wizard_mail_save: () => ({ ok: false, error: '需要重新登录 mail', login_required: 'mail' }),
    });
    await toMailStep(page);
    await submit(page.$('[data-testid=wizard-mail]'));
    expect(page.callsOf('wizard_mail_save').length).toBe(1);
    const notice = page.$('[data-testid=wizard-mail] [data-testid=notice]')!;
    expect(notice.textContent).toContain('客户端授权码');
    expect(notice.textContent).not.toContain('需要重新登录');
    expect(page.$('[data-testid=wizard-mail] [data-testid=login-required]')).toBeNull();
  });
});

describe('ways forward', () => {
  it.each([
    ['nobody logged in yet', settings(), '还没有登录 ManageBac'],
    ['a login that expired', settings({ managebac_email: 'me@school.cn' }), 'ManageBac 的登录已过期'],
  ])('a ManageBac login prompt when %s', async (_case, stored, words) => {
    page = await mount({ home_data: () => ok(home({ ddl: [], ddl_error: 'managebac' })), settings_get: () => ok(stored) });
    const hint = page.$('[data-testid=card-ddl] [data-testid=login-hint]')?.textContent ?? '';
    expect(hint).toContain(words);
    if (words.startsWith('还没有')) expect(hint).not.toContain('过期');
  });

  it('settings say which secrets are stored, and what the mailbox still needs', async () => {
    page = await mount({
      settings_get: () => ok(settings({ mail_email: '', password_set: { managebac: true, edupage: false, mail: false, mail_authcode: false } })),
      settings_save: () => ok({ saved: true }),
      ddl_dismissed_list: () => ok({ items: [] }),
    });
    await go(() => navigate('settings'));
    const stored = (id: string) => page!.$(`[data-testid=${id}-stored]`)?.dataset.stored;
    expect(stored('managebac-managebac_password')).toBe('true');
    expect(stored('edupage-edupage_password')).toBe('false');
    expect(stored('mail-mail_authcode')).toBe('false');
    expect(value(page.$('[data-testid=managebac-managebac_password]'))).toBe('');
    expect(page.$('[data-testid=managebac-managebac_password]')?.getAttribute('placeholder')).toBe('已保存，不修改请留空');

    await type(page.$('[data-testid=mail-mail_email]'), 'me@school.cn');
    await click(page.$('[data-testid=save-mail]'));
    expect(page.callsOf('settings_save').map((c) => JSON.parse(c[0] as string))).toEqual([
      { mail_email: 'me@school.cn', mail_imap_host: 'imap', mail_smtp_host: 'smtp' },
    ]);
    expect(page.$('[data-testid=account-mail] [data-testid=notice]')?.textContent).toContain('还缺少客户端授权码');
  });

  it('hides the English kind of an error and keeps the whole text folded under it', async () => {
    page = await mount({ schedule_month: () => ok([]), schedule_add: () => ({ ok: false, error: 'ValueError: 日期格式应为 YYYY-MM-DD' }) });
    await go(() => navigate('schedule'));
    await click(page.$('[data-testid=event-add]'));
    await type(page.$('[data-testid=event-title]'), '家长会');
    await submit(page.$('[data-testid=event-form]'));
    const notice = page.$('[data-testid=event-form] [data-testid=notice]')!;
    expect(notice.textContent).toBe('日期格式应为 YYYY-MM-DD');
    expect(page.$('[data-testid=event-form] [data-testid=error-detail] pre')?.textContent).toBe('ValueError: 日期格式应为 YYYY-MM-DD');
  });
});

describe('schedule by week and year', () => {
  it('asks for the week’s and the year’s range and shows each event on its day', async () => {
    const d = new Date();
    const two = (n: number) => String(n).padStart(2, '0');
    const today = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
    const event = { id: 3, day: today, time: '18:30', title: '钢琴课', note: '' };
    page = await mount({ schedule_month: () => ok([event]), schedule_range: () => ok({ events: [event] }) });
    await go(() => navigate('schedule'));
    await click(page.$('[data-testid=span-week]'));
    const [[first, last]] = page.callsOf('schedule_range') as [string, string][];
    const days = page.$$('[data-testid=week-cell]').map((c) => c.dataset.day);
    expect([days[0], days[6]]).toEqual([first, last]);
    expect(days).toContain(today);
    expect(page.$(`[data-testid=week-cell][data-day="${today}"]`)?.textContent).toContain('钢琴课');
    await click(page.$('[data-testid=week-prev]'));
    const previous = page.callsOf('schedule_range')[1] as [string, string];
    expect(new Date(`${first}T12:00`).getTime() - new Date(`${previous[0]}T12:00`).getTime()).toBe(7 * 86400_000);

    await click(page.$('[data-testid=span-year]'));
    const ranges = page.callsOf('schedule_range');
    expect(ranges[ranges.length - 1]).toEqual([`${previous[0].slice(0, 4)}-01-01`, `${previous[0].slice(0, 4)}-12-31`]);
    await click(page.$('[data-testid=year-now]'));
    expect(page.$$('[data-testid=year-month]').length).toBe(12);
    expect(page.$(`[data-testid=year-day][data-day="${today}"]`)?.getAttribute('title')).toBe('18:30 钢琴课');
    await click(page.$(`[data-testid=year-day][data-day="${today}"]`));
    expect(page.$('[data-testid=day-events] [data-testid=event-item]')?.textContent).toContain('钢琴课');
  });
});
