// The mood journal on the demo school: its month of moods comes down on the
// first sync and colours the calendar, an entry added through the form is
// synchronised and shows on today, a date in the future gets the program's
// message, and the entry can be deleted again.
import { describe, expect, test } from 'vitest';
import { demoSession, isoToday, openView, screenshot } from './demo';

const session = demoSession();

function dayBefore(day: string, n: number): string {
  const d = new Date(`${day}T12:00:00`);
  d.setDate(d.getDate() - n);
  return isoToday(d);
}

describe('mood journal', () => {
  test('the demo month is synchronised and colours the calendar', async () => {
    const { page } = session();
    await openView(page, 'lumvi');
    await page.getByTestId('mood-sync-text').filter({ hasText: '已同步' }).waitFor();
    await expect(page.getByTestId('mood-pending').textContent()).resolves.toBe('全部已同步');
    const yesterday = page.locator(`[data-testid="mood-day"][data-day="${dayBefore(isoToday(), 1)}"]`);
    // Early in a month yesterday lies in the month before.
    if ((await yesterday.count()) > 0) await page.locator(`[data-testid="mood-day"][data-day="${dayBefore(isoToday(), 1)}"]:not([data-mood=""])`).waitFor();
    await expect(page.getByTestId('mood-recent').getByTestId('mood-entry').count()).resolves.toBeGreaterThan(0);
    await expect(page.getByTestId('mood-streak-days').textContent()).resolves.toBe('12');
    await page.getByTestId('mood-activity').first().waitFor();
    await page.getByTestId('mood-suggestion').first().waitFor();
  });

  test('adds an entry for today', async () => {
    const { page } = session();
    const form = page.getByTestId('mood-form');
    await form.getByTestId('mood-pick-happy').click();
    await form.getByTestId('mood-level-3').click();
    await form.getByTestId('mood-percent').fill('70');
    await form.getByTestId('mood-time').fill('21:05');
    await form.getByTestId('mood-note').fill('和同学一起做完了物理实验');
    await expect(form.getByTestId('mood-date').inputValue()).resolves.toBe(isoToday());
    await form.getByTestId('mood-save').click();

    await page.getByTestId('notice').filter({ hasText: '已记录：相当开心 · 70%' }).waitFor();
    // The notice comes first; the month and the sync state follow it.
    await page.locator(`[data-testid="mood-day"][data-day="${isoToday()}"][data-mood="happy"]`).waitFor();
    const added = page.getByTestId('mood-day-entries').getByTestId('mood-entry').filter({ hasText: '和同学一起做完了物理实验' });
    await added.waitFor();
    await expect(added.textContent()).resolves.toContain('21:05');
    await page.getByTestId('mood-pending').filter({ hasText: '全部已同步' }).waitFor();
    await expect(added.getByTestId('mood-entry-pending').count()).resolves.toBe(0);
    await page.getByTestId('mood-streak-days').filter({ hasText: '13' }).waitFor();
    await screenshot(page, 'mood');
  });

  test('a date in the future gets the program\'s message and adds nothing', async () => {
    const { page } = session();
    const form = page.getByTestId('mood-form');
    const entries = await page.getByTestId('mood-recent').getByTestId('mood-entry').count();
    await form.getByTestId('mood-pick-tired').click();
    await form.getByTestId('mood-date').fill(dayBefore(isoToday(), -1));
    await form.getByTestId('mood-save').click();
    await form.getByTestId('notice').filter({ hasText: '心情日期不能是未来' }).waitFor();
    await expect(page.getByTestId('mood-recent').getByTestId('mood-entry').count()).resolves.toBe(entries);
    await form.getByTestId('mood-date').fill(isoToday());
  });

  test('deletes the entry again', async () => {
    const { page } = session();
    const added = page.getByTestId('mood-day-entries').getByTestId('mood-entry').filter({ hasText: '和同学一起做完了物理实验' });
    await added.getByTestId('mood-entry-delete').click();
    await page.getByTestId('confirm-ok').click();
    await added.waitFor({ state: 'detached' });
    await page.getByTestId('notice').filter({ hasText: '已删除' }).waitFor();
    await page.locator(`[data-testid="mood-day"][data-day="${isoToday()}"][data-mood=""]`).waitFor();
  });
});
