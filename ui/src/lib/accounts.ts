// The fields of the three school accounts, named by their settings keys. The
// wizard and the settings page show the same fields with the same words, and
// say the same about what is missing.
import type { Settings } from './types';

export interface FieldSpec {
  key: string;
  label: string;
  type?: 'text' | 'password';
  hint?: string;
}

export const ACCOUNT_FIELDS: Record<'edupage' | 'managebac' | 'mail', FieldSpec[]> = {
  edupage: [
    { key: 'edupage_username', label: '用户名' },
    { key: 'edupage_password', label: '密码', type: 'password' },
    { key: 'edupage_subdomain', label: '学校子域名', hint: '网址 xxx.edupage.org 里的 xxx' },
  ],
  managebac: [
    { key: 'managebac_base_url', label: '网站地址' },
    { key: 'managebac_email', label: '登录邮箱' },
    { key: 'managebac_password', label: '密码', type: 'password' },
  ],
  mail: [
    { key: 'mail_email', label: '邮箱地址' },
    { key: 'mail_authcode', label: '客户端授权码', type: 'password', hint: '在网页邮箱「设置 → 客户端设置」里生成' },
    { key: 'mail_password', label: '网页登录密码（可选）', type: 'password' },
    { key: 'mail_imap_host', label: 'IMAP 服务器' },
    { key: 'mail_smtp_host', label: 'SMTP 服务器' },
  ],
};

export type AccountId = keyof typeof ACCOUNT_FIELDS;

// The stored values of an account's fields; passwords are never sent to the page.
export function accountValues(settings: object | null | undefined, account: AccountId): Record<string, string> {
  const stored = (settings ?? {}) as Record<string, unknown>;
  const values: Record<string, string> = {};
  for (const f of ACCOUNT_FIELDS[account]) {
    const v = stored[f.key];
    if (f.type !== 'password' && typeof v === 'string') values[f.key] = v;
  }
  return values;
}

// Which secret field of an account a stored secret fills (`password_set` of the
// settings says which are stored, never what they are).
export const SECRET_OF_FIELD: Record<string, keyof Settings['password_set']> = {
  edupage_password: 'edupage',
  managebac_password: 'managebac',
  mail_password: 'mail',
  mail_authcode: 'mail_authcode',
};

export function secretStored(settings: Pick<Settings, 'password_set'> | null | undefined, field: string): boolean {
  const key = SECRET_OF_FIELD[field];
  return !!key && !!settings?.password_set?.[key];
}

export const AUTHCODE_HOWTO =
  '学校邮箱要用客户端授权码登录，不能用网页登录密码。获取方法：登录学校的网页邮箱，进入「设置 → 客户端设置」，开启 IMAP/SMTP 服务，再点「新增授权码」，把生成的授权码填到「客户端授权码」里。';

// What the mailbox still lacks before it can log in, or null when a code or a
// password was typed or is stored.
export function mailMissing(values: Record<string, string>, settings: Pick<Settings, 'password_set'> | null | undefined): string | null {
  if (!(values.mail_email ?? '').trim()) return '请填写邮箱地址。';
  const typed = (values.mail_authcode ?? '').trim() || (values.mail_password ?? '').trim();
  if (typed || secretStored(settings, 'mail_authcode') || secretStored(settings, 'mail_password')) return null;
  return `还缺少客户端授权码。${AUTHCODE_HOWTO}`;
}

// The words of a login prompt. "登录已过期" only where someone did log in
// before (the account's name is stored); otherwise what to fill in first.
export function loginHint(platform: string, settings: Settings | null): string {
  switch (platform) {
    case 'edupage':
      if (settings?.edupage_username && settings.edupage_subdomain) return 'EduPage 的登录已过期，请在设置里重新输入 EduPage 密码。';
      return settings ? '还没有登录 EduPage。请在设置里填写 EduPage 用户名、密码和学校子域名。' : '请在设置里登录 EduPage。';
    case 'managebac':
      if (settings?.managebac_email) return 'ManageBac 的登录已过期，请在设置里重新输入 ManageBac 密码。';
      return settings ? '还没有登录 ManageBac。请在设置里填写登录邮箱和密码。' : '请在设置里登录 ManageBac。';
    case 'mail':
      if (settings?.mail_email) return `还没有保存学校邮箱的客户端授权码。${AUTHCODE_HOWTO}`;
      return settings ? '还没有登录学校邮箱。请在设置里填写邮箱地址和客户端授权码。' : '请在设置里登录学校邮箱。';
    case 'lumvi':
      return '心情日记需要登录澜栖账号。';
    default:
      return '请在设置里重新登录。';
  }
}
