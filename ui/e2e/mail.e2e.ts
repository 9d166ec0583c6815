// Mail: the week of demo mail, a message with attachments, and a hostile HTML
// body that must run nothing and load nothing.
import { describe, expect, test } from 'vitest';
import { atBothSizes, openView, placement, screenshot, demoSession } from './demo';

const session = demoSession();

describe('mail', () => {
  test('lists the week and reads a mail with attachments', async () => {
    const { page } = session();
    await openView(page, 'mail');
    await page.getByTestId('mail-list').waitFor();
    await expect(page.getByTestId('mail-row').count()).resolves.toBe(9);

    await page.getByTestId('mail-row').filter({ hasText: 'Physics lab report: template and rubric' }).click();
    const reader = page.getByTestId('mail-reader');
    await reader.waitFor();
    await expect(reader.getByTestId('mail-body').textContent()).resolves.toContain('keep your uncertainties');
    const attachments = await reader.getByTestId('attachments').textContent();
    expect(attachments).toContain('lab-report-rubric.pdf');
    expect(attachments).toContain('数据记录表.csv');
    await screenshot(page, 'mail-attachments');
  });

  test('a hostile HTML body runs nothing and loads nothing', async () => {
    const s = session();
    const { page } = s;
    const before = s.requests.length;
    await page.getByTestId('mail-row').filter({ hasText: '恭喜！你获得了一台免费平板电脑' }).click();
    const body = page.getByTestId('mail-reader').getByTestId('mail-body');
    await expect(body.textContent()).resolves.toContain('恭喜你中奖了');
    // The remote image was taken out and counted; no script or frame remains.
    await body.getByTestId('blocked-images').waitFor();
    await expect(body.locator('script, iframe, form, [onerror], [onmouseover]').count()).resolves.toBe(0);
    await expect(body.locator('a[href^="javascript:"]').count()).resolves.toBe(0);
    await body.hover();
    await page.waitForTimeout(500); // a script that ran would have acted by now

    await expect(page.title()).resolves.not.toBe('pwned');
    await expect(page.evaluate(() => document.body.getAttribute('data-pwned'))).resolves.toBeNull();
    expect(s.dialogs).toEqual([]);
    expect(s.foreign).toEqual([]);
    // Reading it asked the program and nothing else, not even our own server.
    const loads = s.requests.slice(before).filter((url) => !new URL(url).pathname.startsWith('/__tqll/'));
    expect(loads).toEqual([]);
    await screenshot(page, 'mail-hostile');
  });

  test('an empty mail says what it lacks; a send that fails says so in one sentence', async () => {
    const { page } = session();
    await page.getByTestId('mail-compose').click();
    await page.getByTestId('compose-send').click();
    const notice = page.getByTestId('compose').getByTestId('notice');
    await expect(notice.textContent()).resolves.toBe('请填写收件人。');
    await page.getByTestId('compose-to').fill('jonas.schmidt@tessaly.example');
    await page.getByTestId('compose-subject').fill('IA 的问题');
    await page.getByTestId('compose-body').fill('老师好。');
    await page.getByTestId('compose-send').click();
    // The demo has no outgoing server: one sentence, the details folded.
    await notice.filter({ hasText: '邮件没有发出' }).waitFor();
    await expect(notice.textContent()).resolves.toBe('邮件没有发出：连不上服务器。请检查网络和设置里的服务器地址，稍后再试。');
    const detail = page.getByTestId('compose').getByTestId('error-detail');
    await expect(detail.locator('pre').isVisible()).resolves.toBe(false);
    await detail.locator('summary').click();
    await expect(detail.locator('pre').textContent()).resolves.toContain('127.0.0.1');
    await screenshot(page, 'mail-send-failed');
    await page.getByTestId('compose-cancel').click();
    await page.getByTestId('confirm-ok').click();
  });

  test('fits the smallest window and a laptop\'s screen', async () => {
    const { page } = session();
    await atBothSizes(page, 'mail', async (size) => {
      await openView(page, 'mail');
      await page.getByTestId('mail-list').waitFor();
      await expect(placement(page.getByTestId('mail-search')), size).resolves.toMatchObject({ inWindow: true });
    });
  });
});
