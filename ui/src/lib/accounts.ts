// The fields of the three school accounts, named by their settings keys. The
// wizard and the settings page show the same fields with the same words.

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
    { key: 'mail_authcode', label: '客户端授权码', type: 'password', hint: '在网页邮箱 设置 → 客户端设置 里生成' },
    { key: 'mail_password', label: '网页登录密码(可选)', type: 'password' },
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
