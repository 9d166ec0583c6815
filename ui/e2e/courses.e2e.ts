// Courses: the demo's classes and tasks; a task opens with its details, a
// class discussion opens with its replies.
import { describe, expect, test } from 'vitest';
import { openView, screenshot, demoSession } from './demo';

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
});
