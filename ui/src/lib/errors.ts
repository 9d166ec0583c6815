// What a failure says to the student: one short sentence in Chinese that tells
// what happened and what to do next, and the technical text folded under it
// (the program's own words, a server's reply, an address), for a teacher or an
// administrator who helps. Short messages of the program that already read as
// such a sentence ("日期格式应为 YYYY-MM-DD") are shown as they are.
import { readableError } from './bridge';

export interface Explained {
  sentence: string;
  // The whole text as the program sent it, when the sentence leaves some out.
  detail: string | null;
}

interface Rule {
  test: RegExp;
  sentence: string;
}

// The first rule that matches the text gives the sentence. Mailbox logins
// come first: their text also names the network and the server.
const RULES: Rule[] = [
  { test: /收信正常，但发不出邮件/, sentence: '收信正常，但发不出邮件。请检查设置里的 SMTP 服务器，或稍后再试。' },
  { test: /ERR\.ILLEGAL\.EMAIL/, sentence: '这个邮箱还没有开通 IMAP 服务。请在网页邮箱的「客户端设置」里开启，或请学校管理员开通。' },
  {
    test: /IMAP 连接\/登录失败.*(ERR\.LOGIN\.REQCODE|认证失败|AUTHENTICATIONFAILED|password error|Invalid)/is,
    sentence: '邮箱登录失败：客户端授权码不对或已失效。请在设置里重新填写客户端授权码。',
  },
  { test: /SMTP 登录被拒绝|SMTPAuthenticationError|\b535[ -]/, sentence: '发信服务器不接受这个账号。请在设置里检查邮箱地址和客户端授权码。' },
  { test: /拒绝了收件人|SMTPRecipientsRefused/, sentence: '邮件服务器不接受这个收件人。请检查收件人地址。' },
  { test: /拒绝了发件人|SMTPSenderRefused/, sentence: '邮件服务器不接受发件人地址。请在设置里检查邮箱地址。' },
  { test: /拒绝了这封邮件|SMTPDataError/, sentence: '邮件服务器拒收了这封邮件。请检查内容和收件人后再试。' },
  { test: /找不到服务器|Could not resolve|resolve host|Name or service not known/i, sentence: '找不到服务器。请检查设置里的服务器地址，以及网络是否连通。' },
  {
    test: /无法连接|Couldn't connect|Failed to connect|Connection refused|连接被拒绝|Network is unreachable/i,
    sentence: '连不上服务器。请检查网络和设置里的服务器地址，稍后再试。',
  },
  { test: /超时|timed out|timeout/i, sentence: '服务器很久没有回答。请检查网络，稍后再试。' },
  { test: /证书|certificate|TLS 握手|SSL/i, sentence: '无法和服务器建立安全连接。请检查服务器地址；在学校网络里仍不行，请告诉学校管理员。' },
  { test: /HTTP 5\d\d/, sentence: '学校的网站暂时出错了。请稍后再试。' },
  { test: /HTTP 4\d\d/, sentence: '学校的网站拒绝了这个请求。请稍后再试；一直这样的话，请在设置里重新登录。' },
  { test: /IMAP 连接\/登录失败/, sentence: '邮箱连不上。请检查邮箱地址、客户端授权码和服务器设置。' },
];

const CHINESE = /[\p{Script=Han}]/u;
// A message short enough to be the sentence itself.
const SHORT = 60;

export function explainError(text: string): Explained {
  const whole = (text ?? '').trim() || '未知错误';
  const shown = readableError(whole);
  for (const rule of RULES) {
    if (rule.test.test(shown)) return { sentence: rule.sentence, detail: whole };
  }
  const firstLine = shown.split('\n')[0].trim();
  if (CHINESE.test(firstLine) && firstLine.length <= SHORT) {
    // One Chinese line: the sentence; any further lines or the kind in front
    // are the detail.
    return { sentence: firstLine, detail: firstLine === whole ? null : whole };
  }
  if (CHINESE.test(firstLine)) {
    // A long Chinese text: its first sentence, the rest folded.
    const m = /^(.{4,}?[\u3002\uff01\uff1f!?])/u.exec(firstLine) ?? /^(.{4,}?)[:\uff1a(\uff08]/u.exec(firstLine);
    if (m && m[1].length <= SHORT) return { sentence: m[1].replace(/[:\uff1a]$/, '\u3002'), detail: whole };
  }
  return { sentence: '没有完成，出了点问题。请稍后再试；一直这样的话，请把详细信息告诉老师或管理员。', detail: whole };
}

// A failure with what the student was doing in front: "邮件没有发出：" and the
// sentence.
export function explainDoing(doing: string, text: string): Explained {
  const e = explainError(text);
  return { sentence: `${doing}：${e.sentence}`, detail: e.detail ?? readableError(text) };
}

// Chinese and Latin words are set apart by a blank; Chinese ones are not:
// "登录 ManageBac" but "登录学校邮箱".
export function afterChinese(prefix: string, name: string): string {
  return /^[A-Za-z0-9]/.test(name) ? `${prefix} ${name}` : `${prefix}${name}`;
}
