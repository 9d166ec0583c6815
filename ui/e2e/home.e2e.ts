// Home: the day at a glance, filled from the demo school; a deadline hidden
// on home comes back at once or through the settings page; quick add reads a
// line as a schedule entry; the search box finds what the program holds;
// backups restore from the settings page.
import { describe, expect, test } from 'vitest';
import { atBothSizes, isoToday, LAPTOP, openView, placement, screenshot, demoSession, SMALLEST_WINDOW, WINDOW } from './demo';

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
    // Hidden, and at once brought back with 撤销.
    await item.getByTestId('ddl-dismiss').click();
    await item.waitFor({ state: 'detached' });
    await page.getByTestId('card-ddl').getByTestId('undo').click();
    await item.waitFor();
    await item.getByTestId('ddl-dismiss').click();
    await item.waitFor({ state: 'detached' });
    await expect(page.getByTestId('card-ddl').getByTestId('notice').textContent()).resolves.toContain('已隐藏「Lab report: simple harmonic motion」');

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

  test('quick add shows how a line was read and puts it in the schedule', async () => {
    const { page } = session();
    await openView(page, 'home');
    const input = page.getByTestId('quick-add-input');
    await input.fill('周五 16:00 物理小测');
    const reading = page.getByTestId('quick-add-reading');
    await expect(reading.textContent()).resolves.toMatch(/将添加到日程：\d{1,2}月\d{1,2}日 周五 16:00 · 物理小测/);
    await screenshot(page, 'home-quick-add');
    await input.press('Enter');
    await expect(page.getByTestId('quick-add-pop').getByTestId('notice').textContent()).resolves.toContain('已添加');
    // On the Friday it was read as, in the schedule.
    const now = new Date();
    const friday = new Date(now.getFullYear(), now.getMonth(), now.getDate() + ((4 - ((now.getDay() + 6) % 7) + 7) % 7), 12);
    await openView(page, 'schedule');
    await page.getByTestId('span-week').click();
    if (friday > new Date(now.getFullYear(), now.getMonth(), now.getDate() + 6 - ((now.getDay() + 6) % 7), 23)) await page.getByTestId('week-next').click();
    await page.locator(`[data-testid="week-cell"][data-day="${isoToday(friday)}"]`).filter({ hasText: '物理小测' }).waitFor();
    await page.getByTestId('span-month').click();
  });

  test('Ctrl+K finds tasks, classes, entries, mail and conversations and leads there', async () => {
    const { page } = session();
    // What the program holds: the tasks and the mail list it read once.
    await openView(page, 'courses');
    await page.getByTestId('tasks-upcoming').waitFor();
    await openView(page, 'mail');
    await page.getByTestId('mail-list').waitFor();
    await openView(page, 'home');
    await page.keyboard.press('Control+k');
    const input = page.getByTestId('search-input');
    await input.waitFor();
    // Typed as a student types: each letter asks again.
    await input.pressSequentially('phys');
    const results = page.getByTestId('search-result');
    await results.filter({ hasText: 'Physics HL' }).first().waitFor();
    const kinds = await results.evaluateAll((els) => els.map((e) => e.getAttribute('data-kind')));
    expect(kinds).toContain('class');
    expect(kinds).toContain('mail');
    expect(kinds[kinds.length - 1]).toBe('mail-search');
    await screenshot(page, 'search');
    // A schedule entry: the schedule opens on its day.
    await input.fill('钢琴');
    await results.filter({ hasText: '钢琴课' }).first().waitFor();
    await input.press('Enter');
    await page.locator('[data-view="schedule"]').waitFor();
    await page.getByTestId('event-item').filter({ hasText: '钢琴课' }).waitFor();
    // A task: its details open.
    await page.keyboard.press('Control+k');
    await page.getByTestId('search-input').fill('harmonic');
    await page.getByTestId('search-result').filter({ hasText: 'Lab report' }).first().click();
    await page.getByTestId('task-detail').locator('.task-detail').waitFor();
    await page.keyboard.press('Escape');
  });

  test('a backup is restored after asking, and the data before it is kept', async () => {
    const { page } = session();
    await openView(page, 'settings');
    await page.getByTestId('backup-now').click();
    const item = page.getByTestId('backup-item').first();
    await item.waitFor();
    const name = await item.getAttribute('data-name');
    await expect(page.getByTestId('data-dir').textContent()).resolves.toContain('数据目录：');

    // Afterwards: a new entry that the backup does not hold.
    await openView(page, 'schedule');
    await page.getByTestId('event-add').click();
    await page.getByTestId('event-title').fill('恢复后不该还在');
    await page.getByTestId('event-save').click();
    await page.getByTestId('event-item').filter({ hasText: '恢复后不该还在' }).waitFor();

    await openView(page, 'settings');
    await page.locator(`[data-testid="backup-item"][data-name="${name}"]`).getByTestId('backup-restore').click();
    await expect(page.getByTestId('confirm').textContent()).resolves.toContain('恢复前会先把现在的数据另存为一份新备份');
    await screenshot(page, 'settings-restore');
    await page.getByTestId('confirm-ok').click();
    await page.getByTestId('backups').getByTestId('notice').filter({ hasText: '恢复前的数据在备份' }).waitFor();
    // The data before the restore is a backup of its own beside the one restored.
    await expect.poll(() => page.getByTestId('backup-item').count()).toBeGreaterThanOrEqual(2);
    await page.locator(`[data-testid="backup-item"][data-name="${name}"]`).waitFor();

    await openView(page, 'schedule');
    await page.getByTestId('month-grid').waitFor();
    await page.locator(`[data-testid="month-cell"][data-day="${isoToday()}"]`).filter({ hasText: '钢琴课' }).waitFor();
    await expect(page.getByTestId('event-item').filter({ hasText: '恢复后不该还在' }).count()).resolves.toBe(0);
  });

  test('the connection test tries sending, and says so in one sentence', async () => {
    const { page } = session();
    await openView(page, 'settings');
    await page.getByTestId('connection-run').click();
    const mail = page.getByTestId('conn-mail');
    await mail.waitFor();
    // The demo has no outgoing mail server.
    await expect(mail.textContent()).resolves.toContain('收信正常，但发不出邮件');
    await expect(page.getByTestId('conn-managebac').textContent()).resolves.toContain('✓');
  });

  test('home fits a laptop\'s screen as it fits the smallest window', async () => {
    const { page } = session();
    await page.setViewportSize(LAPTOP);
    try {
      await openView(page, 'home');
      await page.getByTestId('ddl-list').waitFor();
      for (const id of ['card-lessons', 'card-events', 'unread-mail', 'card-ddl', 'quick-add', 'search-open', 'nav-settings']) {
        await expect(placement(page.getByTestId(id)), id).resolves.toMatchObject({ inWindow: true });
      }
      const pageScroll = await page.locator('main.content').evaluate((el) => el.scrollHeight - el.clientHeight);
      expect(pageScroll).toBeLessThanOrEqual(1);
      await screenshot(page, 'home-1366x768');
    } finally {
      await page.setViewportSize(WINDOW);
    }
  });

  test('settings fit the smallest window and a laptop\'s screen', async () => {
    const { page } = session();
    await atBothSizes(page, 'settings', async (size) => {
      await openView(page, 'settings');
      await page.getByTestId('backups').waitFor();
      await expect(placement(page.getByTestId('nav-settings')), size).resolves.toMatchObject({ inWindow: true });
    });
  });
});
