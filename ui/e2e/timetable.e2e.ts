// The week: the chosen subject groups give lessons every school day.
import { describe, expect, test } from 'vitest';
import { atBothSizes, openView, placement, screenshot, demoSession } from './demo';

const session = demoSession();

describe('timetable', () => {
  test('shows the personal lessons of every school day', async () => {
    const { page } = session();
    await openView(page, 'timetable');
    await page.getByTestId('week-day').first().waitFor();
    const days = page.getByTestId('week-day');
    // Monday to Friday; the empty weekend is left out.
    await expect(days.count()).resolves.toBe(5);
    for (let i = 0; i < 5; i += 1) {
      await expect(days.nth(i).getByTestId('lesson-card').count()).resolves.toBeGreaterThanOrEqual(8);
    }
    // The picked Physics HL group, not the other options of its block.
    const text = (await days.allTextContents()).join('\n');
    expect(text).toContain('Physics HL');
    expect(text).not.toContain('Chemistry HL/SL');
    await screenshot(page, 'timetable');
  });

  test('fits the smallest window and a laptop\'s screen', async () => {
    const { page } = session();
    await atBothSizes(page, 'timetable', async (size) => {
      await openView(page, 'timetable');
      await page.getByTestId('week-day').first().waitFor();
      await expect(placement(page.getByTestId('nav-settings')), size).resolves.toMatchObject({ inWindow: true });
    });
  });
});
