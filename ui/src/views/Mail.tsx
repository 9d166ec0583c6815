// The school mailbox: the list, a reader for plain and HTML mail with its
// attachments, writing a mail with address completion, and the contacts.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../lib/bridge';
import { ask } from '../lib/dialog';
import { addressOf, formatSize, matchContacts, validAddress } from '../lib/contacts';
import { mailDate } from '../lib/dates';
import type { Contact, MailList, MailMessage, MailRow } from '../lib/types';
import { FormActions } from '../components/Field';
import { SafeHtml } from '../components/SafeHtml';
import { Card, Empty, NoticeLine, Show, useCall, ViewHeader, noticeOf, type Notice } from '../components/ui';

function useContacts(): Contact[] {
  const [contacts, setContacts] = useState<Contact[]>([]);
  useEffect(() => {
    void call<{ contacts: Contact[] }>('mail_contacts', false).then((r) => r.ok && setContacts(r.data.contacts));
  }, []);
  return contacts;
}

function Reader(props: { uid: string; onReply: (m: MailMessage) => void }) {
  const loaded = useCall<MailMessage>('mail_read', [props.uid]);
  const [notice, setNotice] = useState<Notice>(null);
  const download = async (m: MailMessage, a: MailMessage['attachments'][number]) => {
    setNotice({ kind: 'ok', text: `正在保存 ${a.filename}…` });
    const r = await call<{ path: string }>('mail_download_attachment', m.uid, a.index, a.filename);
    setNotice(noticeOf(r, r.ok ? `已保存到 ${r.data.path}` : ''));
  };
  return (
    <Show loaded={loaded} loadingLabel="正在打开邮件…">
      {(m) => (
        <article class="reader" data-testid="mail-reader">
          <header class="reader-head">
            <h2>{m.subject}</h2>
            <dl class="facts">
              <dt>发件人</dt>
              <dd>{m.from}</dd>
              <dt>收件人</dt>
              <dd>{m.to}</dd>
              {m.cc && (
                <>
                  <dt>抄送</dt>
                  <dd>{m.cc}</dd>
                </>
              )}
              <dt>时间</dt>
              <dd title={m.date}>{mailDate(m.date)}</dd>
            </dl>
            <button class="btn small" data-testid="mail-reply" onClick={() => props.onReply(m)}>
              ↩ 回复
            </button>
          </header>
          {m.attachments.length > 0 && (
            <div class="attachments" data-testid="attachments">
              {m.attachments.map((a) => (
                <button class="chip attachment" onClick={() => download(m, a)} title="保存到「下载」并打开">
                  📎 {a.filename} <span class="muted">{formatSize(a.size)}</span>
                </button>
              ))}
            </div>
          )}
          <NoticeLine notice={notice} />
          {m.is_html ? (
            <SafeHtml html={m.body} class="mail-body" testid="mail-body" />
          ) : (
            <pre class="mail-body plain" data-testid="mail-body">
              {m.body || '(这封邮件没有正文)'}
            </pre>
          )}
        </article>
      )}
    </Show>
  );
}

interface ComposeDraft {
  to: string;
  subject: string;
  body: string;
}

function Compose(props: { draft: ComposeDraft; contacts: Contact[]; onSent: () => void; onCancel: () => void }) {
  const [draft, setDraft] = useState(props.draft);
  const [focus, setFocus] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const suggestions = focus ? matchContacts(props.contacts, draft.to).filter((c) => c.email !== draft.to.trim()) : [];
  const send = async (e: Event) => {
    e.preventDefault();
    if (!validAddress(draft.to)) {
      setNotice({ kind: 'error', text: '收件人地址不合法(一次只能发给一个地址)' });
      return;
    }
    if (!draft.subject.trim() && !(await ask('这封邮件没有主题,仍要发送吗?', '发送'))) return;
    setBusy(true);
    const r = await call('mail_send', draft.to.trim(), draft.subject, draft.body);
    setBusy(false);
    if (r.ok) props.onSent();
    else setNotice(noticeOf(r, ''));
  };
  return (
    <Card title="写邮件" testid="compose">
      <form class="form" onSubmit={send}>
        <label class="autocomplete">
          收件人
          <input
            value={draft.to}
            autoComplete="off"
            placeholder="输入姓名或邮箱地址"
            data-testid="compose-to"
            onInput={(e) => setDraft({ ...draft, to: e.currentTarget.value })}
            onFocus={() => setFocus(true)}
            onBlur={() => setTimeout(() => setFocus(false), 150)}
          />
          {suggestions.length > 0 && (
            <ul class="suggestions" data-testid="suggestions">
              {suggestions.map((c) => (
                <li>
                  <button
                    type="button"
                    data-testid="suggestion"
                    onMouseDown={(e) => {
                      e.preventDefault();
                      setDraft({ ...draft, to: c.email });
                      setFocus(false);
                    }}
                  >
                    <strong>{c.name || c.email}</strong> <span class="muted">{c.email}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </label>
        <label>
          主题
          <input value={draft.subject} data-testid="compose-subject" onInput={(e) => setDraft({ ...draft, subject: e.currentTarget.value })} />
        </label>
        <label>
          正文
          <textarea rows={12} value={draft.body} data-testid="compose-body" onInput={(e) => setDraft({ ...draft, body: e.currentTarget.value })} />
        </label>
        <NoticeLine notice={notice} />
        <FormActions busy={busy} label="发送" busyLabel="发送中…" testid="compose-send" onCancel={props.onCancel} />
      </form>
    </Card>
  );
}

function ContactsPane() {
  // A forced harvest reads the mailbox again instead of the day's cached list.
  const [force, setForce] = useState(false);
  const loaded = useCall<{ contacts: Contact[] }>('mail_contacts', [force]);
  const refresh = () => (force ? loaded.reload() : setForce(true));
  const [contacts, setContacts] = useState<Contact[] | null>(null);
  const [editing, setEditing] = useState<{ old?: string; name: string; email: string } | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [query, setQuery] = useState('');
  useEffect(() => {
    if (loaded.result?.ok) setContacts(loaded.result.data.contacts);
  }, [loaded.result]);
  const apply = (r: Awaited<ReturnType<typeof call<{ contacts: Contact[] }>>>, text: string) => {
    setNotice(noticeOf(r, text));
    if (r.ok) {
      setContacts(r.data.contacts);
      setEditing(null);
    }
  };
  const save = async (e: Event) => {
    e.preventDefault();
    if (!editing) return;
    const r =
      editing.old === undefined
        ? await call<{ contacts: Contact[] }>('mail_contact_add', editing.name, editing.email)
        : await call<{ contacts: Contact[] }>('mail_contact_update', editing.old, editing.name, editing.email);
    apply(r, '联系人已保存');
  };
  const remove = async (c: Contact) => {
    if (!(await ask(`删除联系人 ${c.name || c.email}?`, '删除', true))) return;
    apply(await call<{ contacts: Contact[] }>('mail_contact_delete', c.email), '联系人已删除');
  };
  return (
    <Card
      title="联系人"
      testid="contacts"
      actions={
        <>
          <input type="search" placeholder="搜索联系人" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
          <button class="btn small" onClick={refresh} disabled={loaded.loading} title="从最近的邮件里重新整理联系人" data-testid="contacts-refresh">
            重新整理
          </button>
          <button class="btn small" onClick={() => setEditing({ name: '', email: '' })} data-testid="contact-add">
            + 添加
          </button>
        </>
      }
    >
      {editing && (
        <form class="form inline-form" onSubmit={save} data-testid="contact-form">
          <input placeholder="姓名" value={editing.name} data-testid="contact-name" onInput={(e) => setEditing({ ...editing, name: e.currentTarget.value })} />
          <input placeholder="邮箱地址" value={editing.email} data-testid="contact-email" onInput={(e) => setEditing({ ...editing, email: e.currentTarget.value })} />
          <button class="btn primary small" type="submit" data-testid="contact-save">
            保存
          </button>
          <button class="btn small" type="button" onClick={() => setEditing(null)}>
            取消
          </button>
        </form>
      )}
      <NoticeLine notice={notice} />
      <Show loaded={loaded} loadingLabel="正在整理联系人(第一次会读取最近的邮件)…">
        {() => {
          const list = matchContacts(contacts ?? [], query, 500);
          return list.length === 0 ? (
            <Empty>没有联系人</Empty>
          ) : (
            <table class="table" data-testid="contact-list">
              <tbody>
                {list.map((c) => (
                  <tr data-testid="contact">
                    <td>{c.name || <span class="muted">(无姓名)</span>}</td>
                    <td>{c.email}</td>
                    <td class="muted small">{c.custom ? '手动添加' : `出现 ${c.count ?? 0} 次`}</td>
                    <td class="row-actions">
                      <button class="btn ghost tiny" onClick={() => setEditing({ old: c.email, name: c.name, email: c.email })}>
                        编辑
                      </button>
                      <button class="btn ghost tiny danger" onClick={() => remove(c)}>
                        删除
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          );
        }}
      </Show>
    </Card>
  );
}

type MailPane = { kind: 'read'; uid: string } | { kind: 'compose'; draft: ComposeDraft } | { kind: 'contacts' } | { kind: 'none' };

export function MailView() {
  const [unseenOnly, setUnseenOnly] = useState(false);
  const loaded = useCall<MailList>('mail_list', [unseenOnly, 30]);
  const [pane, setPane] = useState<MailPane>({ kind: 'none' });
  const [readUids, setReadUids] = useState<Set<string>>(new Set());
  const [notice, setNotice] = useState<Notice>(null);
  const contacts = useContacts();
  const open = (row: MailRow) => {
    setPane({ kind: 'read', uid: row.uid });
    setReadUids(new Set(readUids).add(row.uid));
  };
  const reply = (m: MailMessage) =>
    setPane({
      kind: 'compose',
      draft: {
        to: addressOf(m.from),
        subject: /^re:/i.test(m.subject) ? m.subject : `Re: ${m.subject}`,
        body: `\n\n---- ${mailDate(m.date)} ${m.from} 写道 ----\n${m.is_html ? '' : m.body.split('\n').map((l) => `> ${l}`).join('\n')}`,
      },
    });
  return (
    <div class="view" data-view="mail">
      <ViewHeader
        title="泰萨邮箱"
        actions={
          <>
            <div class="btn-group">
              <button class={`btn ${!unseenOnly ? 'active' : ''}`} data-testid="mail-all" onClick={() => setUnseenOnly(false)}>
                全部
              </button>
              <button class={`btn ${unseenOnly ? 'active' : ''}`} data-testid="mail-unseen" onClick={() => setUnseenOnly(true)}>
                未读
              </button>
            </div>
            <button class="btn" onClick={loaded.reload} disabled={loaded.loading} data-testid="mail-refresh">
              {loaded.loading && loaded.result ? '刷新中…' : '刷新'}
            </button>
            <button class="btn" onClick={() => setPane({ kind: 'contacts' })} data-testid="mail-contacts">
              联系人
            </button>
            <button class="btn primary" data-testid="mail-compose" onClick={() => setPane({ kind: 'compose', draft: { to: '', subject: '', body: '' } })}>
              ✏️ 写邮件
            </button>
          </>
        }
      />
      <NoticeLine notice={notice} />
      <div class="mail-layout">
        <div class="mail-list-col">
          <Show loaded={loaded} loadingLabel="正在读取收件箱…">
            {(list) => (
              <>
                {list.shared && (
                  <p class="notice notice-info" data-testid="mail-shared">
                    {list.note}
                  </p>
                )}
                {list.mails.length === 0 ? (
                  <Empty>{unseenOnly ? '没有未读邮件 📭' : '收件箱是空的'}</Empty>
                ) : (
                  <ul class="mail-list" data-testid="mail-list">
                    {list.mails.map((row) => {
                      const seen = row.seen || readUids.has(row.uid);
                      const active = pane.kind === 'read' && pane.uid === row.uid;
                      return (
                        <li>
                          <button
                            class={`mail-row ${seen ? '' : 'unseen'} ${active ? 'active' : ''}`}
                            data-testid="mail-row"
                            data-uid={row.uid}
                            disabled={list.shared}
                            onClick={() => open(row)}
                          >
                            <span class="mail-from">{row.from}</span>
                            <span class="mail-date muted">{row.date}</span>
                            <span class="mail-subject">{row.subject}</span>
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                )}
              </>
            )}
          </Show>
        </div>
        <div class="mail-pane">
          {pane.kind === 'none' && <Empty>选择一封邮件来阅读</Empty>}
          {pane.kind === 'read' && <Reader key={pane.uid} uid={pane.uid} onReply={reply} />}
          {pane.kind === 'compose' && (
            <Compose
              draft={pane.draft}
              contacts={contacts}
              onCancel={() => setPane({ kind: 'none' })}
              onSent={() => {
                setPane({ kind: 'none' });
                setNotice({ kind: 'ok', text: '邮件已发送 ✉️' });
              }}
            />
          )}
          {pane.kind === 'contacts' && <ContactsPane />}
        </div>
      </div>
    </div>
  );
}
