// The assistant on the demo school: a greeting streams in from the model
// double, and a request for a schedule entry shows the tool the model called.
import { describe, expect, test } from 'vitest';
import { demoSession, isoToday, openView, screenshot } from './demo';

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

// Tomorrow's cell of the schedule's month grid, turning to the next month when
// tomorrow is the first of it.
async function tomorrowCell(page: import('playwright-core').Page) {
  const now = new Date();
  const tomorrow = isoToday(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1));
  const cell = page.locator(`[data-testid="month-cell"][data-day="${tomorrow}"]`);
  if (tomorrow.slice(0, 7) !== isoToday(now).slice(0, 7)) await page.getByTestId('month-next').click();
  await cell.waitFor();
  return cell;
}

describe('assistant tools on the demo school', () => {
  test('a read tool answers from the demo data', async () => {
    const { page } = session();
    await openView(page, 'agent');
    await page.getByTestId('agent-new').click();
    await page.getByTestId('agent-draft').fill('这周有哪些作业要交?');
    await page.getByTestId('agent-send').click();
    const tool = page.locator('[data-testid="agent-tool"][data-tool="get_ddl"]');
    await tool.waitFor();
    await page.locator('[data-testid="agent-reply"][data-running="false"]').last().waitFor();
    await expect(tool.getAttribute('data-state')).resolves.toBe('done');
    // The double repeats the tool's answer: deadlines of the demo school's ManageBac.
    await expect(page.getByTestId('agent-reply').last().textContent()).resolves.toContain('"deadlines"');
    await expect(page.getByTestId('agent-reply').last().textContent()).resolves.toContain('"ok":true');
  });

  test('a rejected proposal leaves nothing, a confirmed one puts its entry on the schedule', async () => {
    const { page } = session();
    await openView(page, 'agent');
    for (const decision of ['reject', 'confirm']) {
      await page.getByTestId('agent-draft').fill('帮我明晚七点安排复习物理');
      await page.getByTestId('agent-send').click();
      const card = page.getByTestId('proposal').filter({ hasText: '新增日程: 复习物理' });
      await card.waitFor();
      // The turn goes on after its proposal; the next message waits for its end.
      await expect.poll(() => page.getByTestId('agent-reply').last().getAttribute('data-running'), { timeout: 30000 }).toBe('false');
      await expect(card.textContent()).resolves.toContain('19:00');
      await card.getByTestId(`proposal-${decision}`).click();
      await card.waitFor({ state: 'detached' });
      await expect(page.getByTestId('notice').textContent()).resolves.toContain(decision === 'confirm' ? '已添加日程' : '已拒绝');
      if (decision === 'reject') {
        await openView(page, 'schedule');
        await expect((await tomorrowCell(page)).textContent()).resolves.not.toContain('复习物理');
        await openView(page, 'agent');
      }
    }
    await openView(page, 'schedule');
    await (await tomorrowCell(page)).filter({ hasText: '复习物理' }).waitFor();
    await screenshot(page, 'assistant-proposal-on-schedule');
  });
});
