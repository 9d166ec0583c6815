// A full mailbox (40 mails, the newest 30 listed) at the smallest window: the
// reader stays in view under a fixed header, compose starts from the right
// draft and asks before losing one, new contacts are offered at once, a mail's
// own pictures show, a cut mail says so, mail read here is read everywhere,
// "更多" brings the older mail and the server's search finds any of it.
import { describe, expect, test } from 'vitest';
import { demoSession, openView, placement, screenshot, SMALLEST_WINDOW, WINDOW } from './demo';

const session = demoSession({ inbox: 40, viewport: SMALLEST_WINDOW });

describe('mailbox of 40', () => {
  test('the 26th mail opens in view, under a header that stays', async () => {
    const { page } = session();
    await openView(page, 'mail');
    const rows = page.getByTestId('mail-row');
    await page.getByTestId('mail-list').waitFor();
    await expect(rows.count()).resolves.toBe(30);

    for (const size of [SMALLEST_WINDOW, WINDOW]) {
      await page.setViewportSize(size);
      const row = rows.nth(25);
      const uid = await row.getAttribute('data-uid');
      await row.click();
      const reader = page.locator(`[data-testid="mail-reader"][data-uid="${uid}"]`);
      await reader.waitFor();
      // The reader's head, the row that was clicked and the view's buttons
      // are all on screen; the page itself does not scroll.
      await expect(placement(reader.locator('.reader-head'))).resolves.toMatchObject({ inWindow: true });
      await expect(placement(row)).resolves.toMatchObject({ inWindow: true });
      await expect(placement(page.getByTestId('mail-compose'))).resolves.toMatchObject({ inWindow: true });
      const pageScroll = await page.locator('main.content').evaluate((el) => el.scrollHeight - el.clientHeight);
      expect(pageScroll).toBeLessThanOrEqual(1);
      // The list scrolled on its own to reach the row.
      await expect(page.getByTestId('mail-list-col').evaluate((el) => el.scrollTop)).resolves.toBeGreaterThan(0);
    }
    await page.setViewportSize(SMALLEST_WINDOW);
    await screenshot(page, 'mail');
  });

  test('a new mail starts empty after a reply, and a draft with text is not lost without asking', async () => {
    const { page } = session();
    await page.getByTestId('mail-row').filter({ hasText: 'Math IA: exploration checklist' }).click();
    await page.getByTestId('mail-reply').click();
    const to = page.getByTestId('compose-to');
    await expect(to.inputValue()).resolves.toBe('jonas.schmidt@tessaly.example');
    await expect(page.getByTestId('compose-subject').inputValue()).resolves.toBe('Re: Math IA: exploration checklist');
    await expect(page.getByTestId('compose-body').inputValue()).resolves.toContain('> attached is the checklist');

    // Nothing typed yet: a new mail replaces the reply without asking.
    await page.getByTestId('mail-compose').click();
    await expect(to.inputValue()).resolves.toBe('');
    await expect(page.getByTestId('compose-subject').inputValue()).resolves.toBe('');
    await expect(page.getByTestId('compose-body').inputValue()).resolves.toBe('');
    await screenshot(page, 'compose-after-reply');

    // With text, opening a mail asks; keeping the draft keeps every word.
    await page.getByTestId('compose-body').fill('老师好，我想问一下 IA 的选题。');
    await page.getByTestId('mail-row').first().click();
    await page.getByTestId('confirm').waitFor();
    await page.getByTestId('confirm-cancel').click();
    await expect(page.getByTestId('compose-body').inputValue()).resolves.toBe('老师好，我想问一下 IA 的选题。');
    // So does leaving for another view; agreeing lets it go.
    await page.getByTestId('nav-schedule').click();
    await page.getByTestId('confirm').waitFor();
    await page.getByTestId('confirm-cancel').click();
    await expect(page.locator('[data-view="mail"]').count()).resolves.toBe(1);
    await page.getByTestId('mail-contacts').click();
    await page.getByTestId('confirm-ok').click();
    await page.getByTestId('contacts').waitFor();
    await expect(page.getByTestId('compose').count()).resolves.toBe(0);
  });

  test('a contact added in 联系人 is offered in 写邮件 at once, and Enter takes it', async () => {
    const { page } = session();
    await page.getByTestId('contact-list').waitFor();
    await page.getByTestId('contact-add').click();
    await page.getByTestId('contact-name').fill('赵老师');
    await page.getByTestId('contact-email').fill('zhao.teacher@tessaly.example');
    await page.getByTestId('contact-save').click();
    await page.getByTestId('contact').filter({ hasText: 'zhao.teacher@tessaly.example' }).waitFor();

    await page.getByTestId('mail-compose').click();
    const to = page.getByTestId('compose-to');
    await to.fill('赵');
    await expect(page.getByTestId('suggestion').first().textContent()).resolves.toContain('zhao.teacher@tessaly.example');
    await to.press('Enter');
    await expect(to.inputValue()).resolves.toBe('zhao.teacher@tessaly.example');
    // Enter picked the address; nothing was sent.
    await expect(page.getByTestId('compose').getByTestId('notice').count()).resolves.toBe(0);
    await expect(page.getByTestId('compose-subject').evaluate((el) => el === document.activeElement)).resolves.toBe(false);
    await to.press('Enter');
    await expect(page.getByTestId('compose-subject').evaluate((el) => el === document.activeElement)).resolves.toBe(true);
    await page.getByTestId('compose-cancel').click();
    await page.getByTestId('confirm-ok').click();
  });

  test('a newsletter shows its badge from its own parts; a cut report says so; senders by name', async () => {
    const s = session();
    const { page } = s;
    const newsletter = page.getByTestId('mail-row').filter({ hasText: '泰萨校园周报' });
    // The name is shown, the address is on hover.
    await expect(newsletter.getByTestId('sender').textContent()).resolves.toBe('学生发展中心');
    await expect(newsletter.getByTestId('sender').getAttribute('title')).resolves.toBe('news@tessaly.example');
    await newsletter.click();
    const body = page.getByTestId('mail-reader').getByTestId('mail-body');
    const badge = body.locator('img[alt="校徽"]');
    await badge.waitFor();
    await expect(badge.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).resolves.toBe(true);
    await expect(body.getByTestId('blocked-images').count()).resolves.toBe(0);
    expect(s.foreign).toEqual([]);

    await page.getByTestId('mail-row').filter({ hasText: '学期学业报告（完整版）' }).click();
    await page.getByTestId('body-cut').waitFor();
    await expect(page.getByTestId('mail-reader').getByTestId('mail-body').textContent()).resolves.toContain('学期学业报告');
  });

  test('mail read here is shown read in the list and on home until the program counts again', async () => {
    const { page } = session();
    await page.getByTestId('mail-all').click();
    const unread = page.locator('[data-testid="mail-row"][data-seen="false"]');
    await expect(unread.count()).resolves.toBe(5);
    for (let i = 0; i < 5; i++) {
      await unread.first().click();
      await page.getByTestId('mail-reader').waitFor();
    }
    await expect(unread.count()).resolves.toBe(0);

    // Back within the list's cache time: still read.
    await openView(page, 'schedule');
    await openView(page, 'mail');
    await page.getByTestId('mail-list').waitFor();
    await expect(page.locator('[data-testid="mail-row"][data-seen="false"]').count()).resolves.toBe(0);

    // Home counted five when the page opened; the program holds that count.
    await openView(page, 'home');
    await expect(page.getByTestId('unread-mail').textContent()).resolves.toContain('没有未读邮件');
  });

  test('更多 brings the older mail, and the server\'s search finds any of it', async () => {
    const { page } = session();
    await openView(page, 'mail');
    await page.getByTestId('mail-list').waitFor();
    await expect(page.getByTestId('mail-row').count()).resolves.toBe(30);
    const oldest = page.getByTestId('mail-row').filter({ has: page.locator('.mail-subject', { hasText: /^Math AA HL: problem set 2$/ }) });
    await expect(oldest.count()).resolves.toBe(0);
    await page.getByTestId('mail-more').click();
    await page.getByTestId('mail-end').waitFor();
    await expect(page.getByTestId('mail-row').count()).resolves.toBe(40);
    await expect(oldest.count()).resolves.toBe(1);
    await screenshot(page, 'mail-more');

    // Sender, subject or text: the server looks, beyond what is listed.
    const search = async (query: string) => {
      await page.getByTestId('mail-search-input').fill(query);
      await page.getByTestId('mail-search-go').click();
      const list = page.getByTestId('mail-search-list');
      await list.waitFor();
      return list.locator('.mail-subject').allTextContents();
    };
    await page.getByTestId('mail-refresh').click();
    const found = await search('problem set 2');
    expect(found).toContain('Math AA HL: problem set 2');
    for (const subject of found) expect(subject.toLowerCase()).toContain('problem set 2');
    const pe = await search('室内体育馆');
    expect(pe.length).toBeGreaterThan(0);
    for (const subject of pe) expect(subject).toContain('体育课安排调整');
    await screenshot(page, 'mail-search');
    await page.getByTestId('mail-search-back').click();
    await page.getByTestId('mail-list').waitFor();
  });
});