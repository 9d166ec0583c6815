// Home: the day at a glance, filled from the demo school; a deadline hidden
// on home comes back through the settings page.
import { describe, expect, test } from 'vitest';
import { openView, screenshot, demoSession } from './demo';

const session = demoSession();

describe('home', () => {
  test('shows lessons, deadlines and the unread count', async () => {
    const s = session();
    const { page } = s;
    await page.locator('[data-view="home"]').waitFor();
    await page.getByTestId('ddl-list').waitFor();

    // The demo grade has lessons every school day; on a weekend home says so
    // and points at Monday's first lesson instead.
    const weekday = new Date().getDay();
    if (weekday >= 1 && weekday <= 5) {
      await expect(page.getByTestId('today-lessons').getByTestId('lesson-card').count()).resolves.toBeGreaterThan(4);
    }
    await expect(page.getByTestId('next-lesson').textContent()).resolves.toMatch(/下一节|现在|接下来一周没有课/);

    // The demo's fortnight of tasks: today's portfolio and tomorrow's lab
    // report are among the deadlines.
    const deadlines = await page.getByTestId('ddl-item').allTextContents();
    expect(deadlines.join('\n')).toContain('Lab report: simple harmonic motion');
    expect(deadlines.join('\n')).toContain('Process portfolio: week 12 pages');

    // Five of the week's mails are unread.
    await expect(page.getByTestId('unread-mail').textContent()).resolves.toMatch(/^5\s*封未读邮件/);
    await expect(page.getByTestId('today-events').textContent()).resolves.toContain('钢琴课');
    expect(s.foreign).toEqual([]);
    await screenshot(page, 'home');
  });

  test('a dismissed deadline leaves home and comes back when restored', async () => {
    const { page } = session();
    const item = page.getByTestId('ddl-item').filter({ hasText: 'Lab report: simple harmonic motion' });
    await item.getByTestId('ddl-dismiss').click();
    await item.waitFor({ state: 'detached' });
    await expect(page.getByTestId('notice').textContent()).resolves.toContain('已隐藏「Lab report: simple harmonic motion」');

    await openView(page, 'settings');
    const hidden = page.getByTestId('dismissed-item').filter({ hasText: 'Lab report: simple harmonic motion' });
    await hidden.waitFor();
    await screenshot(page, 'settings-dismissed');
    await hidden.getByTestId('restore').click();
    await hidden.waitFor({ state: 'detached' });

    await openView(page, 'home');
    await page.getByTestId('ddl-list').waitFor();
    await page.getByTestId('ddl-item').filter({ hasText: 'Lab report: simple harmonic motion' }).waitFor();
  });
});
