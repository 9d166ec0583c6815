// The personal schedule: the demo's events are in the month, and an event
// added through the form can be deleted again.
import { describe, expect, test } from 'vitest';
import { isoToday, openView, screenshot, demoSession } from './demo';

const session = demoSession();

describe('schedule', () => {
  test('adds an event on today and deletes it', async () => {
    const { page } = session();
    await openView(page, 'schedule');
    const today = page.locator(`[data-testid="month-cell"][data-day="${isoToday()}"]`);
    await expect(today.textContent()).resolves.toContain('钢琴课');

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
    await expect(today.textContent()).resolves.toContain('数学小组复习');
    await screenshot(page, 'schedule');

    await added.getByTestId('event-delete').click();
    await page.getByTestId('confirm-ok').click();
    await added.waitFor({ state: 'detached' });
    await expect(page.getByTestId('notice').textContent()).resolves.toContain('已删除「数学小组复习」');
    await expect(today.textContent()).resolves.not.toContain('数学小组复习');
    // The demo's own event of today is still there.
    await expect(page.getByTestId('event-item').filter({ hasText: '钢琴课' }).count()).resolves.toBe(1);
  });

  test('a wrong time gets the program\'s message and adds nothing', async () => {
    const { page } = session();
    await page.getByTestId('event-add').click();
    const form = page.getByTestId('event-form');
    await form.getByTestId('event-time').fill('七点半');
    await form.getByTestId('event-title').fill('不该出现');
    await form.getByTestId('event-save').click();
    await expect(form.getByTestId('notice').textContent()).resolves.toContain('时间格式应为 HH:MM');
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached' });
    await expect(page.getByTestId('event-item').filter({ hasText: '不该出现' }).count()).resolves.toBe(0);
  });
});
