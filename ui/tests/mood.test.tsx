// @vitest-environment jsdom
// The mood journal: the pure helpers of the calendar, streak and sync line,
// and the view against a fake bridge.
import { afterEach, describe, expect, it } from 'vitest';
import { isoDay } from '../src/lib/dates';
import { navigate } from '../src/lib/nav';
import { badgeOf, byDay, dayColour, streakOf, syncText, type MoodEntry } from '../src/lib/mood';
import { click, go, mount, ok, submit, type, type Mounted } from './harness';

const entry = (over: Partial<MoodEntry> = {}): MoodEntry => ({
  uuid: 'u1', date: '2026-12-16', at: '08:00', mood: 'calm', note: '', intensity_level: 2, intensity_percent: 50,
  deleted: false, created_at: null, updated_at: null, dirty: false, ...over,
});

describe('mood helpers', () => {
  it('colours a day by its last entry, stronger when more intense', () => {
    const day = byDay([
      entry({ uuid: 'b', at: '21:00', mood: 'sad', intensity_percent: 100 }),
      entry({ uuid: 'a', at: null, mood: 'happy' }),
      entry({ uuid: 'x', at: '23:00', mood: 'angry', deleted: true }),
    ]).get('2026-12-16')!;
    expect(day.map((e) => e.uuid)).toEqual(['a', 'b']);
    expect(dayColour(day)).toEqual({ background: '#6D8FB8ff', mood: expect.objectContaining({ key: 'sad' }) });
    expect(dayColour([entry({ intensity_percent: 0 })])?.background).toBe('#9BD1C640');
    expect(dayColour([])).toBeNull();
  });

  it('counts the streak up to today, or up to yesterday before today’s entry', () => {
    const days = ['2026-12-13', '2026-12-14', '2026-12-15', '2026-12-11'];
    expect(streakOf(days, '2026-12-16')).toBe(3);
    expect(streakOf([...days, '2026-12-16'], '2026-12-16')).toBe(4);
    expect(streakOf(days, '2026-12-17')).toBe(0);
    expect(streakOf(['2026-02-28', '2026-03-01'], '2026-03-01')).toBe(2);
  });

  it('names the badge reached and the next one', () => {
    expect(badgeOf(0)).toEqual({ current: null, next: { name: '初心', days: 5, left: 5 } });
    expect(badgeOf(29)).toEqual({ current: '初心', next: { name: '坚持', days: 30, left: 1 } });
    expect(badgeOf(30).current).toBe('坚持');
    expect(badgeOf(1200)).toEqual({ current: '千日', next: null });
  });

  it('says what a sync did and what still waits', () => {
    const report = (over = {}) => ({ pushed: 0, pulled: 0, failed: 0, error: '', ...over });
    expect(syncText(null, 0)).toEqual({ kind: 'info', text: '已是最新' });
    expect(syncText(report({ pushed: 2, pulled: 5 }), 0)).toEqual({ kind: 'ok', text: '已同步：上传 2 条，收到 5 条' });
    expect(syncText(report({ error: '澜栖服务连接失败: x' }), 1)).toEqual({
      kind: 'error', text: '同步没有完成：澜栖服务连接失败: x（1 条待同步）',
    });
    expect(syncText(report({ failed: 1 }), 1).text).toBe('1 条待同步');
  });
});

let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
});

const today = isoDay(new Date());
const month = (entries: MoodEntry[], pending = 0) => ok({ month: today.slice(0, 7), entries, recent: [...entries].reverse(), pending, server_time: '' });
const status = (logged_in: boolean, pending = 0) => ok({ logged_in, username: logged_in ? 'lin' : '', today_count: 0, pending, server_time: '' });
const report = { pushed: 0, pulled: 0, failed: 0, error: '' };

describe('mood view', () => {
  it('keeps an entry made while logged out and offers the login', async () => {
    const mirror: MoodEntry[] = [];
    page = await mount({
      lumvi_status: () => status(false, mirror.length),
      lumvi_month: () => month(mirror, mirror.length),
      lumvi_add: (date: string, at: string, mood: string, note: string, level: number, percent: number) => {
        mirror.push(entry({ uuid: 'n1', date, at, mood, note, intensity_level: level, intensity_percent: percent, dirty: true }));
        return { ok: false, error: '需要重新登录 lumvi', login_required: 'lumvi' };
      },
    });
    await go(() => navigate('lumvi'));
    expect(page.$('[data-testid=mood-login]')).not.toBeNull();
    expect(page.callsOf('lumvi_sync')).toEqual([]);

    await submit(page.$('[data-testid=mood-form]'));
    expect(page.$('[data-testid=mood-add] [data-testid=notice]')?.textContent).toBe('请先选择一种心情');
    await click(page.$('[data-testid=mood-pick-tired]'));
    await click(page.$('[data-testid=mood-level-4]'));
    await type(page.$('[data-testid=mood-percent]'), '0');
    await type(page.$('[data-testid=mood-time]'), '22:40');
    await type(page.$('[data-testid=mood-note]'), '考完试了');
    await submit(page.$('[data-testid=mood-form]'));
    expect(page.callsOf('lumvi_add')).toEqual([[today, '22:40', 'tired', '考完试了', 4, 0]]);
    expect(page.$('[data-testid=notice]')?.textContent).toBe('已保存在本机，登录澜栖后会自动同步');
    expect(page.$('[data-testid=mood-pending]')?.textContent).toBe('待同步 1 条');
    const cell = page.$(`[data-testid=mood-day][data-day="${today}"]`);
    expect(cell?.getAttribute('data-mood')).toBe('tired');
    expect(page.$('[data-testid=mood-day-entries]')?.textContent).toContain('十分疲惫 · 0%');
  });

  it('syncs when it opens, shows a refusal from the program and logs in', async () => {
    let loggedIn = true;
    page = await mount({
      lumvi_status: () => status(loggedIn, 2),
      lumvi_month: () => month([entry({ date: today, dirty: true })], 2),
      lumvi_sync: () => ok({ ...report, error: '澜栖服务连接失败: 连接被拒绝' }),
      lumvi_profile: () => ok({ streak: 12, total_entries: 40 }),
      lumvi_catalog: () => ok({ activities: [{ id: 'walk', title: '校园散步', text: '绕操场走两圈', moods: ['sad'] }] }),
      lumvi_recommend: (mood: string) => ok({ title: `推荐 ${mood}`, suggestions: [{ title: '深呼吸' }] }),
      lumvi_add: () => ({ ok: false, error: '心情日期不能是未来' }),
      lumvi_logout: () => {
        loggedIn = false;
        return ok({ logged_out: true });
      },
      lumvi_login: () => {
        loggedIn = true;
        return ok({ username: 'lin', streak: 3, sync: { ...report, pulled: 4 } });
      },
    });
    await go(() => navigate('lumvi'));
    expect(page.callsOf('lumvi_sync')).toEqual([[]]);
    expect(page.$('[data-testid=mood-sync-text]')?.textContent).toBe('同步没有完成：澜栖服务连接失败: 连接被拒绝（2 条待同步）');
    expect(page.$('[data-testid=mood-streak-days]')?.textContent).toBe('12');
    expect(page.$('[data-testid=mood-activity]')?.textContent).toContain('校园散步');
    expect(page.callsOf('lumvi_recommend')).toEqual([['calm']]);
    expect(page.$('[data-testid=mood-entry-pending]')).not.toBeNull();

    // A check of the program refuses: its message, and the form keeps its input.
    await click(page.$('[data-testid=mood-pick-happy]'));
    await type(page.$('[data-testid=mood-note]'), '明天的心情');
    await submit(page.$('[data-testid=mood-form]'));
    expect(page.$('[data-testid=mood-add] [data-testid=notice]')?.textContent).toBe('心情日期不能是未来');
    expect((page.$('[data-testid=mood-note]') as HTMLTextAreaElement).value).toBe('明天的心情');

    await click(page.$('[data-testid=mood-logout]'));
    await click(document.querySelector('[data-testid=confirm-ok]'));
    expect(page.callsOf('lumvi_logout')).toEqual([[]]);
    expect(page.$('[data-testid=mood-login]')).not.toBeNull();

    await click(page.$('[data-testid=mood-register-tab]'));
    await type(page.$('[data-testid=mood-username]'), 'lin');
    await type(page.$('[data-testid=mood-password]'), 'pa55word');
    await submit(page.$('[data-testid=mood-login] form'));
    expect(page.$('[data-testid=mood-login] [data-testid=notice]')?.textContent).toBe('需要先阅读并同意免责声明');
    await click(page.$('[data-testid=mood-login-tab]'));
    await submit(page.$('[data-testid=mood-login] form'));
    expect(page.callsOf('lumvi_login')).toEqual([['lin', 'pa55word']]);
    expect(page.$('[data-testid=mood-login]')).toBeNull();
    expect(page.$('[data-testid=mood-sync-text]')?.textContent).toBe('2 条待同步');
  });
});
