// Home: the day at a glance, filled from the demo school; a deadline hidden
// on home comes back through the settings page.
import { describe, expect, test } from 'vitest';
import { openView, placement, screenshot, demoSession, SMALLEST_WINDOW, WINDOW } from './demo';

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

  test('today comes first at the smallest window; the deadlines scroll within their card', async () => {
    const { page } = session();
    await page.setViewportSize(SMALLEST_WINDOW);
    try {
      await openView(page, 'home');
      await page.getByTestId('ddl-list').waitFor();
      // The demo's fortnight has ten deadlines or more around today.
      await expect(page.getByTestId('ddl-item').count()).resolves.toBeGreaterThanOrEqual(10);

      // Today's lessons, events and the unread count are all on screen, and
      // the page itself does not scroll.
      for (const id of ['card-lessons', 'next-lesson', 'card-events', 'unread-mail', 'card-ddl']) {
        await expect(placement(page.getByTestId(id)), id).resolves.toMatchObject({ inWindow: true });
      }
      const lessons = page.getByTestId('today-lessons').getByTestId('lesson-card');
      for (let i = 0; i < (await lessons.count()); i++) {
        await expect(placement(lessons.nth(i)), `lesson ${i}`).resolves.toMatchObject({ inWindow: true });
      }
      await expect(placement(page.getByTestId('today-events').getByText('钢琴课'))).resolves.toMatchObject({ inWindow: true });
      const pageScroll = await page.locator('main.content').evaluate((el) => el.scrollHeight - el.clientHeight);
      expect(pageScroll).toBeLessThanOrEqual(1);
      // The deadlines that do not fit scroll inside their card.
      const ddl = page.getByTestId('ddl-scroll');
      await expect(ddl.evaluate((el) => el.scrollHeight > el.clientHeight)).resolves.toBe(true);
      await screenshot(page, 'home-1080x720');
    } finally {
      await page.setViewportSize(WINDOW);
    }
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

  test('settings say which passwords and codes are stored, never what they are', async () => {
    const { page } = session();
    await openView(page, 'settings');
    const stored = (id: string) => page.getByTestId(`${id}-stored`).getAttribute('data-stored');
    // The demo school stored the mail code and the two passwords, and no web mail password.
    await expect(stored('mail-mail_authcode')).resolves.toBe('true');
    await expect(stored('mail-mail_password')).resolves.toBe('false');
    await expect(stored('managebac-managebac_password')).resolves.toBe('true');
    await expect(stored('edupage-edupage_password')).resolves.toBe('true');
    for (const id of ['mail-mail_authcode', 'managebac-managebac_password', 'edupage-edupage_password']) {
      await expect(page.getByTestId(id).inputValue()).resolves.toBe('');
    }
  });
});
