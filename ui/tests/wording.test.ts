// The words a student reads: failures as one sentence with the technical text
// folded, the school's English statuses and dates in the page's own words.
import { describe, expect, it } from 'vitest';
import { afterChinese, explainDoing, explainError } from '../src/lib/errors';
import { schoolDate, statusLabel, statusList } from '../src/lib/status';

describe('failures', () => {
  it.each([
    // What the demo's send answered: curl's English under a Chinese start.
    ['NetworkError: 无法连接 127.0.0.1:9: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server', '连不上服务器。请检查网络和设置里的服务器地址，稍后再试。', true],
    ['IMAP 连接/登录失败: LOGIN Login error password error ERR.LOGIN.REQCODE。ERR.LOGIN.REQCODE = 服务器要求客户端授权码…', '邮箱登录失败：客户端授权码不对或已失效。请在设置里重新填写客户端授权码。', true],
    ['IMAP 连接/登录失败: NO LOGIN ERR.ILLEGAL.EMAIL', '这个邮箱还没有开通 IMAP 服务。请在网页邮箱的「客户端设置」里开启，或请学校管理员开通。', true],
    ['✗ 收信正常，但发不出邮件：无法连接 127.0.0.1:9', '收信正常，但发不出邮件。请检查设置里的 SMTP 服务器，或稍后再试。', true],
    ['SMTPAuthenticationError: SMTP 登录被拒绝: 535 5.7.8 Error', '发信服务器不接受这个账号。请在设置里检查邮箱地址和客户端授权码。', true],
    ['HTTPError: 服务器返回 HTTP 502 (https://mb.school/student)', '学校的网站暂时出错了。请稍后再试。', true],
    ['找不到服务器 smtp.nowhere.test', '找不到服务器。请检查设置里的服务器地址，以及网络是否连通。', true],
    // The program's own short messages stand as they are; only the kind goes.
    ['日期格式应为 YYYY-MM-DD', '日期格式应为 YYYY-MM-DD', false],
    ['ValueError: 只允许打开 http(s) 链接', '只允许打开 http(s) 链接', true],
    // A long Chinese text: its first sentence, the rest folded.
    ['登录被拒绝(密码错误/账号锁定/需要 SSO)。页面提示: Invalid email or password. Please try again with the right one.', '登录被拒绝(密码错误/账号锁定/需要 SSO)。', true],
    // Nothing a student can read: a general sentence, the text folded.
    ['std::bad_alloc', '没有完成，出了点问题。请稍后再试；一直这样的话，请把详细信息告诉老师或管理员。', true],
  ])('%s', (text, sentence, folded) => {
    const e = explainError(text);
    expect(e.sentence).toBe(sentence);
    expect(e.detail !== null).toBe(folded);
    if (folded) expect(e.detail).toBe(text);
  });

  it('puts what failed in front', () => {
    expect(explainDoing('邮件没有发出', 'NetworkError: 无法连接 127.0.0.1:9').sentence).toBe('邮件没有发出：连不上服务器。请检查网络和设置里的服务器地址，稍后再试。');
  });

  it('sets Latin names apart from Chinese, and Chinese ones not', () => {
    expect(afterChinese('去设置登录', 'ManageBac')).toBe('去设置登录 ManageBac');
    expect(afterChinese('去设置登录', '学校邮箱')).toBe('去设置登录学校邮箱');
  });
});

describe('the school’s words', () => {
  it.each([
    ['Pending', '待完成'],
    [' submitted ', '已提交'],
    ['MISSING', '缺交'],
    ['Needs approval', '待批准'],
    ['Something new', null],
    ['', null],
  ])('status %s', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });

  it('reads a legend made only of statuses, and nothing else', () => {
    expect(statusList('Approved Needs approval Completed')).toEqual(['approved', 'needs approval', 'completed']);
    expect(statusList('Plan and lead one CAS project')).toBeNull();
    expect(statusList('Approved by the coordinator')).toBeNull();
  });

  it.each([
    ['Sunday, Sep 6, 2026 at 5:13 PM', '2026-09-06 17:13'],
    ['Friday, Dec 4, 2026 at 12:05 AM', '2026-12-04 00:05'],
    ['Dec 4, 2026 12:30 PM', '2026-12-04 12:30'],
    ['Sep 6, 2026', '2026-09-06'],
    // Without a year the page cannot know it: as written.
    ['Due Sunday, Dec 20, 8:00 AM', 'Due Sunday, Dec 20, 8:00 AM'],
    ['昨天', '昨天'],
  ])('date %s', (text, shown) => {
    expect(schoolDate(text)).toBe(shown);
  });
});
