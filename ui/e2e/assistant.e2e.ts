// The assistant on the demo school: a greeting streams in from the model
// double, and a request for a schedule entry shows the tool the model called.
import { describe, expect, test } from 'vitest';
import { openView, screenshot, demoSession } from './demo';

const session = demoSession();

describe('assistant', () => {
  test('a reply streams in piece by piece', async () => {
    const { page } = session();
    await openView(page, 'agent');
    await page.getByTestId('agent-draft').fill('你好');
    await page.getByTestId('agent-send').click();
    const reply = page.getByTestId('agent-reply').last();
    // The double writes a piece every 60 ms: text shows while the turn still runs.
    await reply.locator('[data-testid="agent-text"]').waitFor();
    await expect(reply.getAttribute('data-running')).resolves.toBe('true');
    await page.locator('[data-testid="agent-reply"][data-running="false"]').waitFor();
    await expect(reply.textContent()).resolves.toContain('演示学校里的学习助手');
    await screenshot(page, 'assistant');
  });

  test('a request for a schedule entry shows the tool the model called', async () => {
    const { page } = session();
    await page.getByTestId('agent-draft').fill('帮我明晚七点安排复习物理');
    await page.keyboard.press('Enter');
    const tool = page.locator('[data-testid="agent-tool"][data-tool="add_schedule_event"]');
    await tool.waitFor();
    await page.locator('[data-testid="agent-reply"][data-running="false"]').nth(1).waitFor();
    await expect(tool.getAttribute('data-state')).resolves.not.toBe('running');
    await expect(page.getByTestId('agent-reply').last().textContent()).resolves.toContain('确认或拒绝');
    await screenshot(page, 'assistant-tool');
  });
});
