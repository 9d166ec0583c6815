// The first start, as a newcomer of the demo school sees it: the subject
// picker shows each group's level and keeps one group per block of the
// timetable, and the last step says what was skipped and where to set it up.
import { describe, expect, test } from 'vitest';
import { demoSession, screenshot, SMALLEST_WINDOW } from './demo';

const session = demoSession({ newcomer: true, viewport: SMALLEST_WINDOW });

describe('wizard', () => {
  test('subjects: levels shown, one group per block, boxes alike', async () => {
    const { page } = session();
    await page.getByTestId('wizard').waitFor();
    await page.getByTestId('wizard-start').click();
    await page.getByTestId('wizard-edupage').getByTestId('wizard-skip').click();
    await page.getByTestId('wizard-managebac').getByTestId('wizard-skip').click();
    // EduPage was set up before: the groups are read from it.
    const picker = page.getByTestId('subject-picker');
    await picker.waitFor({ timeout: 60_000 });

    const math = picker.getByTestId('subject-entry').filter({ has: page.locator('legend', { hasText: /^Math AA$/ }) });
    await expect(math.getByTestId('option-title').allTextContents()).resolves.toEqual(['Math AA HL', 'Math AA SL', 'Math AA SL']);
    const hl = math.getByTestId('subject-option').filter({ hasText: 'Jonas Schmidt' }).locator('input');
    const sl = math.getByTestId('subject-option').filter({ hasText: '王芳' }).locator('input');
    await hl.check();
    await sl.click();
    // Both meet in the same block: the second replaces the first.
    await expect(sl.isChecked()).resolves.toBe(true);
    await expect(hl.isChecked()).resolves.toBe(false);
    await expect(picker.getByTestId('notice').textContent()).resolves.toContain('同一时间只能在一个组');

    // Ticked and unticked boxes are drawn alike, in the page's green.
    const look = (box: typeof hl) =>
      box.evaluate((el) => {
        const s = getComputedStyle(el);
        return { accent: s.accentColor, width: s.width, height: s.height, border: s.borderTopWidth, padding: s.paddingTop };
      });
    const [ticked, unticked] = [await look(sl), await look(hl)];
    expect(ticked).toEqual(unticked);
    expect(ticked.accent).toBe('rgb(31, 90, 70)');
    await screenshot(page, 'wizard-subjects-1080x720');
    await page.getByTestId('subjects-save').click();

    await page.getByTestId('wizard-mail').getByTestId('wizard-skip').click();
    await page.getByTestId('wizard-skip').click(); // the AI provider
    const done = page.getByTestId('wizard-done');
    await done.waitFor();
    // ManageBac and the mailbox were skipped; EduPage and the assistant's
    // model were there before, and the subjects were chosen.
    await expect(done.getByTestId('wizard-later-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-step')))).resolves.toEqual(['managebac', 'mail']);
    await expect(done.textContent()).resolves.not.toContain('准备好了');
    await screenshot(page, 'wizard-done');
    await page.getByTestId('wizard-finish').click();
    await page.locator('[data-view="home"]').waitFor();
  });
});
