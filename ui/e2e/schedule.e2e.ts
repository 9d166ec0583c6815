// The personal schedule: the demo's events are in the month, and an event
// added through the form can be deleted again.
import { describe, expect, test } from 'vitest';
import { atBothSizes, isoToday, openView, screenshot, demoSession } from './demo';

const session = demoSession();

describe('schedule', () => {
  test('adds an event on today and deletes it', async () => {
    const { page } = session();
    await openView(page, 'schedule');
    const today = page.locator(`[data-testid="month-cell"][data-day="${isoToday()}"]`);
    await today.filter({ hasText: '钢琴课' }).waitFor();

    await page.getByTestId('event-add').click();
    const form = page.getByTestId('event-form');
    await expect(form.getByTestId('event-day').inputValue()).resolves.toBe(isoToday());
    await form.getByTestId('event-time').fill('19:45');
    await form.getByTestId('event-title').fill('数学小组复习');
    await form.getByTestId('event-note').fill('图书馆讨论室 2');
    await form.getByTestId('event-save').click();
    await form.waitFor({ state: 'detached' });

    const added = page.getByTestId('event-item').filter({ hasText: '数学小组复习' });
    await added.waitFor();
    await expect(added.textContent()).resolves.toContain('19:45');
    await today.filter({ hasText: '数学小组复习' }).waitFor();
    await screenshot(page, 'schedule');

    await added.getByTestId('event-delete').click();
    await page.getByTestId('confirm-ok').click();
    await added.waitFor({ state: 'detached' });
    await expect(page.getByTestId('notice').textContent()).resolves.toContain('已删除「数学小组复习」');
    await expect(today.textContent()).resolves.not.toContain('数学小组复习');
    // The demo's own event of today is still there.
    await expect(page.getByTestId('event-item').filter({ hasText: '钢琴课' }).count()).resolves.toBe(1);
  });

  test('the week and the year show the demo\'s events on their days', async () => {
    const { page } = session();
    const at = (days: number) => {
      const now = new Date();
      return isoToday(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 12));
    };
    // The demo's own events, by their day from today.
    const demo: [number, string][] = [[-2, '牙医复诊'], [0, '钢琴课'], [1, '模联社团例会'], [3, 'Sofia 生日'], [6, 'SAT 模考'], [9, 'CAS 菜园活动']];

    await page.getByTestId('span-week').click();
    const cells = page.getByTestId('week-cell');
    await page.getByTestId('week-grid').waitFor();
    await expect(cells.count()).resolves.toBe(7);
    const shown = async () => (await cells.evaluateAll((els) => els.map((e) => e.getAttribute('data-day')))) as string[];
    // This week and the next: every event of the days on screen is in its column.
    for (const step of [0, 1]) {
      if (step) await page.getByTestId('week-next').click();
      const days = await shown();
      for (const [offset, title] of demo) {
        const day = at(offset);
        if (!days.includes(day)) continue;
        // The columns change first; the week's events follow them.
        await page.locator(`[data-testid="week-cell"][data-day="${day}"]`).filter({ hasText: title }).waitFor();
      }
      if (!step) await screenshot(page, 'schedule-week');
    }
    await page.getByTestId('week-now').click();
    await expect(shown()).resolves.toContain(isoToday());

    await page.getByTestId('span-year').click();
    await page.getByTestId('year-grid').waitFor();
    await expect(page.getByTestId('year-month').count()).resolves.toBe(12);
    const year = isoToday().slice(0, 4);
    for (const [offset, title] of demo) {
      const day = at(offset);
      if (!day.startsWith(year)) continue;
      await page.locator(`[data-testid="year-day"][data-day="${day}"][title*="${title}"]`).waitFor();
    }
    await screenshot(page, 'schedule-year');
    // A day picked in the year lists its events beside it.
    await page.locator(`[data-testid="year-day"][data-day="${isoToday()}"]`).click();
    await page.getByTestId('event-item').filter({ hasText: '钢琴课' }).waitFor();
    await page.getByTestId('span-month').click();
    await page.getByTestId('month-grid').waitFor();
  });

  test('a missing day gets the program\'s message and adds nothing', async () => {
    const { page } = session();
    await page.getByTestId('event-add').click();
    const form = page.getByTestId('event-form');
    await form.getByTestId('event-day').fill('');
    await form.getByTestId('event-title').fill('不该出现');
    await form.getByTestId('event-save').click();
    await expect(form.getByTestId('notice').textContent()).resolves.toContain('日期格式应为 YYYY-MM-DD');
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached' });
    await expect(page.getByTestId('event-item').filter({ hasText: '不该出现' }).count()).resolves.toBe(0);
  });

  test('day and time are picked, and a day no calendar has is refused', async () => {
    const { page } = session();
    await page.getByTestId('span-month').click();
    await page.getByTestId('event-add').click();
    const form = page.getByTestId('event-form');
    // Pickers: the browser's own date and time fields.
    await expect(form.getByTestId('event-day').getAttribute('type')).resolves.toBe('date');
    await expect(form.getByTestId('event-time').getAttribute('type')).resolves.toBe('time');
    const year = new Date().getFullYear() + 1;
    await form.getByTestId('event-day').fill(`${year}-03-05`);
    await form.getByTestId('event-time').fill('09:30');
    await form.getByTestId('event-title').fill('春季运动会报名');
    await screenshot(page, 'schedule-pickers');
    await form.getByTestId('event-save').click();
    await form.waitFor({ state: 'detached' });
    // The view moves to the month of the saved day.
    await expect(page.getByTestId('span-title').textContent()).resolves.toBe(`${year}年3月`);
    const added = page.getByTestId('event-item').filter({ hasText: '春季运动会报名' });
    await added.waitFor();
    await expect(added.textContent()).resolves.toContain('09:30');

    // What the assistant or an old form could send is checked where it
    // enters: the program refuses it, and the view stays where it is.
    const refused = await page.evaluate(async () => {
      const api = (window as unknown as { api: Record<string, (...a: unknown[]) => Promise<{ ok: boolean; error?: string }>> }).api;
      return [await api.schedule_add('2026-13-40', '25:99', '不存在的一天', ''), await api.schedule_add('2026-12-20', '9.30', '点号的时间', '')];
    });
    expect(refused.map((r) => r.error)).toEqual(['没有 2026-13-40 这一天，请检查月份和日子。', '时间格式应为 HH:MM']);
    await expect(page.getByTestId('span-title').textContent()).resolves.toBe(`${year}年3月`);
    await added.getByTestId('event-delete').click();
    await page.getByTestId('confirm-ok').click();
    await added.waitFor({ state: 'detached' });
    await page.getByTestId('month-now').click();
  });

  test('fits the smallest window and a laptop\'s screen', async () => {
    const { page } = session();
    await atBothSizes(page, 'schedule-form', async () => {
      // The form left open at the size before goes first.
      await page.keyboard.press('Escape');
      await openView(page, 'schedule');
      await page.getByTestId('month-grid').waitFor();
      await page.getByTestId('event-add').click();
      await page.getByTestId('event-form').waitFor();
    });
    await page.keyboard.press('Escape');
  });
});
