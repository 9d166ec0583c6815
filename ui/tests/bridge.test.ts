// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { call, callRaw, dispatchEvent, loginPlatform, NO_HOST, normalise, onEvent, readableError } from '../src/lib/bridge';

afterEach(() => {
  delete window.api;
});

describe('result maps', () => {
  it.each([
    [{ ok: true, data: [1] }, { ok: true, data: [1] }],
    [{ ok: false, error: '需要重新登录 managebac', login_required: 'managebac' }, { ok: false, error: '需要重新登录 managebac', login_required: 'managebac' }],
    [{ ok: false }, { ok: false, error: '未知错误' }],
    [{ cancelled: true }, { cancelled: true }],
    ['garbage', { ok: false, error: '程序的回答无法识别' }],
    [null, { ok: false, error: '程序的回答无法识别' }],
  ])('%j reads as %j', (answer, expected) => {
    expect(normalise(answer)).toEqual(expected);
  });

  it('never throws when the host is missing or fails', async () => {
    expect(await call('home_data')).toEqual({ ok: false, error: NO_HOST });
    window.api = new Proxy({}, { get: () => () => Promise.reject(new Error('boom')) }) as never;
    expect(await call('home_data')).toEqual({ ok: false, error: '调用 home_data 失败：boom' });
  });

  it('passes arguments by position and tells a cancelled dialog apart', async () => {
    const seen: unknown[][] = [];
    window.api = new Proxy(
      {},
      {
        get: (_t, name) => (...args: unknown[]) => {
          seen.push([name, ...args]);
          return Promise.resolve({ cancelled: true });
        },
      },
    ) as never;
    expect(await callRaw('task_pick_and_submit', '12', '34')).toEqual({ cancelled: true });
    expect(await call('task_pick_and_submit', '12', '34')).toEqual({ ok: false, error: '已取消' });
    expect(seen[0]).toEqual(['task_pick_and_submit', '12', '34']);
  });
});

describe('error texts for the student', () => {
  it.each([
    ['ValueError: 只允许打开 http(s) 链接', '只允许打开 http(s) 链接'],
    ['KeyError: 未知错误(KeyError)', '未知错误(KeyError)'],
    ['JSONDecodeError: 调用参数不是有效的 JSON', '调用参数不是有效的 JSON'],
    // The program's own messages stay whole, also when they hold a colon.
    ['IMAP 连接/登录失败: timeout', 'IMAP 连接/登录失败: timeout'],
    ['SEARCH 失败: BAD', 'SEARCH 失败: BAD'],
    ['日期格式应为 YYYY-MM-DD', '日期格式应为 YYYY-MM-DD'],
    ['OSError: ', 'OSError: '],
  ])('%s reads as %s', (text, shown) => {
    expect(readableError(text)).toBe(shown);
  });
});

describe('login prompts', () => {
  it('reads the platform from login_required or from a bare platform error', () => {
    expect(loginPlatform({ error: '需要重新登录 mail', login_required: 'mail' })).toBe('mail');
    expect(loginPlatform('managebac')).toBe('managebac');
    expect(loginPlatform({ error: 'edupage' })).toBe('edupage');
    expect(loginPlatform({ error: 'KeyError: 没有这个方法: home_data' })).toBeUndefined();
    expect(loginPlatform('网络错误')).toBeUndefined();
  });
});

describe('pushed events', () => {
  it('reaches every listener until it unsubscribes, and ignores non-events', () => {
    const got = vi.fn();
    const stop = onEvent(got);
    dispatchEvent({ type: 'plan_loading', day: '2026-12-18' });
    dispatchEvent('not an event');
    dispatchEvent({ day: 'no type' });
    stop();
    dispatchEvent({ type: 'plan_loading', day: '2026-12-19' });
    expect(got).toHaveBeenCalledTimes(1);
    expect(got).toHaveBeenCalledWith({ type: 'plan_loading', day: '2026-12-18' });
  });
});
