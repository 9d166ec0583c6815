// Courses: the demo's classes and tasks; a task opens with its details, a
// class discussion opens with its replies, a file downloads from the school's
// own site, handed-in tasks are never overdue, the school's English reads in
// Chinese, and a task marked done leaves the lists until undone.
import { describe, expect, test } from 'vitest';
import { atBothSizes, openView, screenshot, demoSession } from './demo';

const session = demoSession();

describe('courses', () => {
  test('opens a task with its description and due date', async () => {
    const { page } = session();
    await openView(page, 'courses');
    await page.getByTestId('class').first().waitFor();
    await expect(page.getByTestId('class').count()).resolves.toBe(6);
    const task = page.getByTestId('task').filter({ hasText: 'Written task: opinion article' });
    await task.locator('.task-main').click();
    const detail = page.getByTestId('task-detail');
    await detail.locator('.task-detail').waitFor();
    const text = (await detail.textContent()) ?? '';
    expect(text).toContain('opinion article (450–600 words)');
    expect(text).toContain('Summative');
    expect(text).toContain('No files submitted yet');
    await screenshot(page, 'courses-task');
    await page.keyboard.press('Escape');
    await detail.waitFor({ state: 'detached' });
  });

  test('opens a class discussion with its replies', async () => {
    const { page } = session();
    await page.getByTestId('class').filter({ hasText: 'Physics HL' }).click();
    await page.getByTestId('class-tab-discussions').click();
    await page.getByTestId('discussion').filter({ hasText: 'Lab groups for the pendulum experiment' }).click();
    const thread = page.getByTestId('thread');
    await thread.getByTestId('post-main').waitFor();
    await expect(thread.getByTestId('post-main').textContent()).resolves.toContain('Groups of three');
    await expect(thread.getByTestId('post-reply').count()).resolves.toBe(2);
    await expect(thread.getByTestId('post-reply').first().textContent()).resolves.toContain('Wang Hao and Sofia');
    await screenshot(page, 'courses-discussion');
  });

  test('a file of a class opens from the school\'s own site', async () => {
    const s = session();
    const { page } = s;
    await page.getByTestId('class').filter({ hasText: 'Physics HL' }).click();
    await page.getByTestId('class-tab-files').click();
    const row = page.getByTestId('files').locator('.file-row').filter({ hasText: 'Course outline 2026-27.pdf' });
    await row.getByRole('button', { name: '下载' }).click();
    // The page's link was relative to the site; the browser is given all of it.
    const site = /ManageBac (http\S+),/.exec(s.demo.output.join('\n'))![1];
    await expect.poll(() => s.demo.opened()).toEqual([`${site}/files/download/course-outline.pdf?signature=demo1`]);
    await expect(page.getByTestId('toast').count()).resolves.toBe(0);
    await screenshot(page, 'courses-files');
  });

  test('tasks handed in are never overdue, and the school\'s words read in Chinese', async () => {
    const { page } = session();
    await page.getByTestId('pane-all').click();
    const past = page.getByTestId('tasks-past').getByTestId('task');
    await past.first().waitFor();
    const rows = await past.evaluateAll((els) =>
      els.map((e) => ({
        title: e.querySelector('.task-title')?.textContent,
        mark: e.querySelector('[data-testid=urgency]')?.textContent,
        status: e.querySelector('[data-testid=status]')?.textContent,
        original: e.querySelector('[data-testid=status]')?.getAttribute('title'),
      })),
    );
    // Three of the four past tasks were handed in; one is missing.
    expect(rows.filter((r) => r.original === 'Submitted').map((r) => [r.mark, r.status])).toEqual([
      ['已提交', '已提交'],
      ['已提交', '已提交'],
      ['已提交', '已提交'],
    ]);
    expect(rows.filter((r) => r.mark === '已逾期').map((r) => [r.title, r.status])).toEqual([['个人口头评估提纲', '缺交']]);
    await page.getByTestId('tasks-past').scrollIntoViewIfNeeded();
    await screenshot(page, 'courses-past');

    // A task's due time in the page's words, the school's text on hover.
    await past.filter({ hasText: 'Unit test: differentiation' }).locator('.task-main').click();
    const due = page.getByTestId('task-detail').getByTestId('task-due');
    await due.waitFor();
    await expect(due.textContent()).resolves.toMatch(/^\d{1,2}月\d{1,2}日 周[一二三四五六日] 08:00$/);
    await expect(due.getAttribute('title')).resolves.toMatch(/^(Due )?[A-Z][a-z]+day, [A-Z][a-z]{2} +\d{1,2}, 8:00 AM$/);
    await page.keyboard.press('Escape');

    // A discussion's dates, and the CAS legend.
    await page.getByTestId('class').filter({ hasText: 'Physics HL' }).click();
    await page.getByTestId('class-tab-discussions').click();
    await page.getByTestId('discussion').filter({ hasText: 'Lab groups for the pendulum experiment' }).click();
    await page.getByTestId('thread').getByTestId('post-main').waitFor();
    for (const date of await page.getByTestId('post-date').allTextContents()) expect(date).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    await page.getByTestId('pane-cas').click();
    const legend = page.getByTestId('status-legend');
    await legend.waitFor();
    await expect(legend.locator('.chip').allTextContents()).resolves.toEqual(['已批准', '待批准', '已完成']);
  });

  test('a task marked done leaves the lists until it is undone', async () => {
    const { page } = session();
    await page.getByTestId('pane-all').click();
    const upcoming = page.getByTestId('tasks-upcoming');
    const task = upcoming.getByTestId('task').filter({ hasText: 'Calculus problem set 4' });
    await task.waitFor();
    await upcoming.locator('.task-with-action').filter({ hasText: 'Calculus problem set 4' }).getByTestId('task-done').click();
    await task.waitFor({ state: 'detached' });
    await expect(page.getByTestId('notice').first().textContent()).resolves.toContain('「Calculus problem set 4」已标记完成');
    // Home leaves it out too, though home writes due times to the minute.
    await openView(page, 'home');
    await page.getByTestId('ddl-list').waitFor();
    await expect(page.getByTestId('ddl-item').filter({ hasText: 'Calculus problem set 4' }).count()).resolves.toBe(0);
    await openView(page, 'courses');
    await expect(page.getByTestId('tasks-upcoming').getByTestId('task').filter({ hasText: 'Calculus problem set 4' }).count()).resolves.toBe(0);
    // Settings bring it back.
    await openView(page, 'settings');
    const done = page.getByTestId('done-item').filter({ hasText: 'Calculus problem set 4' });
    await done.getByTestId('restore').click();
    await done.waitFor({ state: 'detached' });
    await openView(page, 'courses');
    await page.getByTestId('tasks-upcoming').getByTestId('task').filter({ hasText: 'Calculus problem set 4' }).waitFor();
  });

  test('fits the smallest window and a laptop\'s screen', async () => {
    const { page } = session();
    await atBothSizes(page, 'courses', async () => {
      await page.getByTestId('pane-all').click();
      await page.getByTestId('tasks-upcoming').waitFor();
    });
  });
});
