// The school mailbox: the list, a reader for plain and HTML mail with its
// attachments, writing a mail with address completion, and the contacts. The
// list and the pane beside it scroll on their own under a fixed header, so the
// mail that was opened is always in view.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, type Result } from '../lib/bridge';
import { ask } from '../lib/dialog';
import { addressOf, formatSize, matchContacts, nameOf, validAddress } from '../lib/contacts';
import { mailDate } from '../lib/dates';
import { noteRead, readLately } from '../lib/mailRead';
import { guardLeave, navigate } from '../lib/nav';
import { htmlToText } from '../lib/sanitize';
import type { Contact, MailMessage, MailPage, MailRow } from '../lib/types';
import { FormActions } from '../components/Field';
import { SafeHtml } from '../components/SafeHtml';
import { Card, Empty, NoticeLine, Show, Spinner, useCall, ViewHeader, noticeOf, type Notice } from '../components/ui';

// Mail rows per page: the list shows the newest this many, "更多" the next.
const PAGE = 30;

// Where the view starts when another view sends the student here (the search
// box): a mail opened, or the mailbox searched.
export function mailPlace(place: { uid: string } | { search: string }): string {
  return JSON.stringify(place);
}

function placeOf(param: string | undefined): { uid?: string; search?: string } {
  try {
    const p = JSON.parse(param ?? '');
    if (p && typeof p === 'object') {
      return { uid: typeof p.uid === 'string' ? p.uid : undefined, search: typeof p.search === 'string' ? p.search : undefined };
    }
  } catch {
    /* no place given */
  }
  return {};
}

// "王老师" with the address on hover; the address alone when there is no name.
function Sender(props: { from: string; class?: string }) {
  const address = addressOf(props.from);
  return (
    <span class={props.class} title={address} data-testid="sender">
      {nameOf(props.from)}
    </span>
  );
}

function Reader(props: { uid: string; onReply: (m: MailMessage) => void }) {
  const loaded = useCall('mail_read', [props.uid]);
  const [notice, setNotice] = useState<Notice>(null);
  const download = async (m: MailMessage, a: MailMessage['attachments'][number]) => {
    setNotice({ kind: 'ok', text: `正在保存 ${a.filename}…` });
    const r = await call('mail_download_attachment', m.uid, a.index, a.filename);
    setNotice(noticeOf(r, r.ok ? `已保存到 ${r.data.path}` : ''));
  };
  return (
    <Show loaded={loaded} loadingLabel="正在打开邮件…" account="mail">
      {(m) => (
        <article class="reader" data-testid="mail-reader" data-uid={m.uid}>
          <header class="reader-head">
            <h2>{m.subject}</h2>
            <dl class="facts">
              <dt>发件人</dt>
              <dd>
                <Sender from={m.from} /> <span class="muted small">{addressOf(m.from) !== nameOf(m.from) && addressOf(m.from)}</span>
              </dd>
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
          {m.body_cut && (
            <p class="notice notice-info" data-testid="body-cut">
              这封邮件很长，这里只显示了前面的部分。要看全文，请在网页邮箱里打开。
            </p>
          )}
          {m.is_html ? (
            <SafeHtml html={m.body} inline={m.inline_images} class="mail-body" testid="mail-body" />
          ) : (
            <pre class="mail-body plain" data-testid="mail-body">
              {m.body || '（这封邮件没有正文）'}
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

const EMPTY_DRAFT: ComposeDraft = { to: '', subject: '', body: '' };

// A reply: to the sender, "Re:" once, and the mail's text quoted (an HTML
// mail's text without its markup).
function replyDraft(m: MailMessage): ComposeDraft {
  const text = m.is_html ? htmlToText(m.body) : m.body;
  return {
    to: addressOf(m.from),
    subject: /^re:/i.test(m.subject) ? m.subject : `Re: ${m.subject}`,
    body: `\n\n---- ${mailDate(m.date)} ${m.from} 写道 ----\n${text.split('\n').map((l) => `> ${l}`).join('\n')}`,
  };
}

// Whether the student wrote something that leaving would lose.
function hasOwnText(draft: ComposeDraft, start: ComposeDraft): boolean {
  const changed = draft.to !== start.to || draft.subject !== start.subject || draft.body !== start.body;
  return changed && [draft.to, draft.subject, draft.body].some((v) => v.trim() !== '');
}

function Compose(props: {
  draft: ComposeDraft;
  contacts: Contact[];
  onDirty: (dirty: boolean) => void;
  onSent: () => void;
  onCancel: () => void;
}) {
  const [draft, setDraftState] = useState(props.draft);
  const [focus, setFocus] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const subjectRef = useRef<HTMLInputElement>(null);
  const setDraft = (next: ComposeDraft) => {
    setDraftState(next);
    props.onDirty(hasOwnText(next, props.draft));
  };
  const suggestions = focus ? matchContacts(props.contacts, draft.to).filter((c) => c.email !== draft.to.trim()) : [];
  const chosen = Math.min(highlight, Math.max(suggestions.length - 1, 0));
  const pick = (c: Contact) => {
    setDraft({ ...draft, to: c.email });
    setFocus(false);
  };
  // Keys of the recipient field: arrows move through the suggestions, Enter
  // takes the highlighted one (never sends), Escape closes them.
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!suggestions.length) return;
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setHighlight((chosen + step + suggestions.length) % suggestions.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (suggestions.length) pick(suggestions[chosen]);
      else subjectRef.current?.focus();
    } else if (e.key === 'Escape' && suggestions.length) {
      e.preventDefault();
      setFocus(false);
    }
  };
  const send = async (e: Event) => {
    e.preventDefault();
    if (!draft.to.trim()) {
      setNotice({ kind: 'error', text: '请填写收件人。' });
      return;
    }
    if (!validAddress(draft.to)) {
      setNotice({ kind: 'error', text: '收件人地址不合法（一次只能发给一个地址）' });
      return;
    }
    if (!draft.subject.trim() && !draft.body.trim()) {
      setNotice({ kind: 'error', text: '这封邮件还没有主题和正文，请写点什么再发送。' });
      return;
    }
    if (!draft.subject.trim() && !(await ask('这封邮件没有主题，仍要发送吗？', '发送'))) return;
    setBusy(true);
    const r = await call('mail_send', draft.to.trim(), draft.subject, draft.body);
    setBusy(false);
    if (r.ok) props.onSent();
    else setNotice(noticeOf(r, '', '邮件没有发出'));
  };
  return (
    <Card title={props.draft.to ? '回复邮件' : '写邮件'} testid="compose">
      <form class="form" onSubmit={send}>
        <label class="autocomplete">
          收件人
          <input
            value={draft.to}
            autoComplete="off"
            placeholder="输入姓名或邮箱地址"
            data-testid="compose-to"
            role="combobox"
            aria-expanded={suggestions.length > 0}
            onInput={(e) => {
              setDraft({ ...draft, to: e.currentTarget.value });
              setFocus(true);
              setHighlight(0);
            }}
            onKeyDown={onKey}
            onFocus={() => setFocus(true)}
            onBlur={() => setTimeout(() => setFocus(false), 150)}
          />
          {suggestions.length > 0 && (
            <ul class="suggestions" data-testid="suggestions" role="listbox">
              {suggestions.map((c, i) => (
                <li role="option" aria-selected={i === chosen}>
                  <button
                    type="button"
                    class={i === chosen ? 'highlighted' : ''}
                    data-testid="suggestion"
                    tabIndex={-1}
                    onMouseEnter={() => setHighlight(i)}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      pick(c);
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
          <input ref={subjectRef} value={draft.subject} data-testid="compose-subject" onInput={(e) => setDraft({ ...draft, subject: e.currentTarget.value })} />
        </label>
        <label>
          正文
          <textarea rows={12} value={draft.body} data-testid="compose-body" onInput={(e) => setDraft({ ...draft, body: e.currentTarget.value })} />
        </label>
        <NoticeLine notice={notice} />
        <FormActions busy={busy} label="发送" busyLabel="发送中…" testid="compose-send" onCancel={props.onCancel} cancelTestid="compose-cancel" />
      </form>
    </Card>
  );
}

type ContactsResult = Result<{ contacts: Contact[] }>;

function ContactsPane(props: { contacts: Contact[]; onContacts: (contacts: Contact[]) => void }) {
  // A forced harvest reads the mailbox again instead of the day's cached list.
  const [force, setForce] = useState(false);
  const loaded = useCall('mail_contacts', [force]);
  const refresh = () => (force ? loaded.reload() : setForce(true));
  const [editing, setEditing] = useState<{ old?: string; name: string; email: string } | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [query, setQuery] = useState('');
  useEffect(() => {
    if (loaded.result?.ok) props.onContacts(loaded.result.data.contacts);
  }, [loaded.result]);
  // Every edit answers the whole new list, which the compose form offers at once.
  const apply = (r: ContactsResult, text: string) => {
    setNotice(noticeOf(r, text));
    if (r.ok) {
      props.onContacts(r.data.contacts);
      setEditing(null);
    }
  };
  const save = async (e: Event) => {
    e.preventDefault();
    if (!editing) return;
    const r =
      editing.old === undefined
        ? await call('mail_contact_add', editing.name, editing.email)
        : await call('mail_contact_update', editing.old, editing.name, editing.email);
    apply(r, '联系人已保存');
  };
  const remove = async (c: Contact) => {
    if (!(await ask(`删除联系人 ${c.name || c.email}？`, '删除', true))) return;
    apply(await call('mail_contact_delete', c.email), '联系人已删除');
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
      <Show loaded={loaded} loadingLabel="正在整理联系人（第一次会读取最近的邮件）…" account="mail">
        {() => {
          const list = matchContacts(props.contacts, query, 500);
          return list.length === 0 ? (
            <Empty>没有联系人</Empty>
          ) : (
            <table class="table" data-testid="contact-list">
              <tbody>
                {list.map((c) => (
                  <tr data-testid="contact">
                    <td>{c.name || <span class="muted">（无姓名）</span>}</td>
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

// `serial` makes every compose a new form: a new mail starts empty even right
// after a reply.
type MailPane =
  | { kind: 'read'; uid: string }
  | { kind: 'compose'; draft: ComposeDraft; serial: number }
  | { kind: 'contacts' }
  | { kind: 'none' };

// The rows of the list column: one button per mail.
function MailRows(props: { rows: MailRow[]; disabled?: boolean; activeUid: string | null; onOpen: (row: MailRow) => void; testid?: string }) {
  return (
    <ul class="mail-list" data-testid={props.testid ?? 'mail-list'}>
      {props.rows.map((row) => {
        const seen = row.seen || readLately(row.uid);
        const active = props.activeUid === row.uid;
        return (
          <li>
            <button
              class={`mail-row ${seen ? '' : 'unseen'} ${active ? 'active' : ''}`}
              data-testid="mail-row"
              data-uid={row.uid}
              data-seen={String(seen)}
              disabled={props.disabled}
              onClick={() => props.onOpen(row)}
            >
              <Sender from={row.from} class="mail-from" />
              <span class="mail-date muted">{row.date}</span>
              <span class="mail-subject">{row.subject}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

// "更多": the next page of older mail, asked of the server page by page.
function MoreMail(props: { unseenOnly: boolean; first: MailRow[]; activeUid: string | null; onOpen: (row: MailRow) => void }) {
  const [older, setOlder] = useState<MailRow[]>([]);
  const [more, setMore] = useState(props.first.length >= PAGE);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const load = async () => {
    const last = [...props.first, ...older].pop();
    if (!last) return;
    setBusy(true);
    const r = await call('mail_more', props.unseenOnly, last.uid, PAGE);
    setBusy(false);
    if (!r.ok) {
      setNotice(noticeOf(r, '', '没有读到更早的邮件'));
      return;
    }
    setNotice(null);
    setOlder([...older, ...r.data.mails]);
    setMore(r.data.more);
  };
  return (
    <>
      {older.length > 0 && <MailRows rows={older} activeUid={props.activeUid} onOpen={props.onOpen} testid="mail-list-older" />}
      <NoticeLine notice={notice} />
      {more ? (
        <button class="btn mail-more" onClick={load} disabled={busy} data-testid="mail-more">
          {busy ? '正在读取更早的邮件…' : '更多'}
        </button>
      ) : (
        older.length > 0 && <p class="muted small mail-end" data-testid="mail-end">没有更早的邮件了。</p>
      )}
    </>
  );
}

// What the mailbox's own search found ("更多" there too).
function SearchResults(props: { query: string; activeUid: string | null; onOpen: (row: MailRow) => void }) {
  const [limit, setLimit] = useState(PAGE);
  const loaded = useCall('mail_search', [props.query, limit]);
  const [last, setLast] = useState<MailPage | null>(null);
  useEffect(() => {
    if (loaded.result?.ok) setLast(loaded.result.data);
  }, [loaded.result]);
  if (loaded.loading && !last) return <Spinner label={`正在邮箱里搜索「${props.query}」…`} />;
  return (
    <Show loaded={loaded} account="mail">
      {(page) =>
        page.mails.length === 0 ? (
          <Empty>邮箱里没有找到「{props.query}」。</Empty>
        ) : (
          <>
            <p class="muted small" data-testid="mail-search-count">
              找到 {page.more ? `${page.mails.length} 封以上` : `${page.mails.length} 封`}
            </p>
            <MailRows rows={page.mails} activeUid={props.activeUid} onOpen={props.onOpen} testid="mail-search-list" />
            {page.more && (
              <button class="btn mail-more" onClick={() => setLimit(limit + PAGE)} disabled={loaded.loading} data-testid="mail-more">
                {loaded.loading ? '正在读取…' : '更多'}
              </button>
            )}
          </>
        )
      }
    </Show>
  );
}

export function MailView(props: { open?: string } = {}) {
  const place = placeOf(props.open);
  const [unseenOnly, setUnseenOnly] = useState(false);
  const loaded = useCall('mail_list', [unseenOnly, PAGE]);
  const [pane, setPaneState] = useState<MailPane>(place.uid ? { kind: 'read', uid: place.uid } : { kind: 'none' });
  const [, setReadTick] = useState(0);
  const [notice, setNotice] = useState<Notice>(null);
  const [contacts, setContacts] = useState<Contact[]>([]);
  // The search typed, and the one the server was asked for.
  const [query, setQuery] = useState(place.search ?? '');
  const [searched, setSearched] = useState(place.search?.trim() ?? '');
  const draftDirty = useRef(false);
  const composeSerial = useRef(0);
  const paneRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void call('mail_contacts', false).then((r) => r.ok && setContacts(r.data.contacts));
  }, []);

  // A mail being written is not thrown away without asking: not by opening
  // another pane here, nor by leaving for another view.
  const mayDiscard = (): boolean | Promise<boolean> =>
    draftDirty.current ? ask('正在写的邮件还没有发送，要放弃它吗？', '放弃这封邮件', true) : true;
  useEffect(() => guardLeave(mayDiscard), []);
  const show = (next: MailPane) => {
    draftDirty.current = false;
    setPaneState(next);
    // What was said about the pane before (a mail sent) is over now.
    setNotice(null);
    paneRef.current?.scrollTo?.({ top: 0 });
  };
  const setPane = async (next: MailPane): Promise<boolean> => {
    if (!(await mayDiscard())) return false;
    show(next);
    return true;
  };
  const compose = (draft: ComposeDraft) => setPane({ kind: 'compose', draft, serial: ++composeSerial.current });

  const open = (row: MailRow) => {
    void setPane({ kind: 'read', uid: row.uid }).then((opened) => {
      if (!opened) return;
      noteRead(row.uid, !row.seen);
      setReadTick((t) => t + 1);
    });
  };
  const activeUid = pane.kind === 'read' ? pane.uid : null;
  return (
    <div class="view view-fill view-mail" data-view="mail">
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
            <button class="btn primary" data-testid="mail-compose" onClick={() => compose(EMPTY_DRAFT)}>
              ✏️ 写邮件
            </button>
          </>
        }
      />
      <NoticeLine notice={notice} />
      <div class="mail-layout">
        <div class="mail-list-col" data-testid="mail-list-col">
          <form
            class="mail-search"
            data-testid="mail-search"
            onSubmit={(e) => {
              e.preventDefault();
              setSearched(query.trim());
            }}
          >
            <input
              type="search"
              value={query}
              placeholder="搜索发件人、主题或正文"
              aria-label="搜索邮件"
              data-testid="mail-search-input"
              onInput={(e) => {
                setQuery(e.currentTarget.value);
                if (!e.currentTarget.value.trim()) setSearched('');
              }}
            />
            <button class="btn small" type="submit" disabled={!query.trim()} data-testid="mail-search-go">
              搜索
            </button>
          </form>
          {searched ? (
            <>
              <button
                class="btn ghost small"
                data-testid="mail-search-back"
                onClick={() => {
                  setQuery('');
                  setSearched('');
                }}
              >
                ← 回到收件箱
              </button>
              <SearchResults key={searched} query={searched} activeUid={activeUid} onOpen={open} />
            </>
          ) : (
            <Show loaded={loaded} loadingLabel="正在读取收件箱…" account="mail">
              {(list) => (
                <>
                  {list.shared && (
                    <div class="notice notice-info shared-note" data-testid="mail-shared">
                      <p>{list.note}</p>
                      <button class="btn small primary" data-testid="mail-shared-login" onClick={() => navigate('settings', 'mail')}>
                        登录邮箱
                      </button>
                    </div>
                  )}
                  {list.mails.length === 0 ? (
                    <Empty>{unseenOnly ? '没有未读邮件 📭' : '收件箱是空的'}</Empty>
                  ) : (
                    <>
                      <MailRows rows={list.mails} disabled={list.shared} activeUid={activeUid} onOpen={open} />
                      {!list.shared && <MoreMail key={`${unseenOnly}|${list.mails[list.mails.length - 1].uid}`} unseenOnly={unseenOnly} first={list.mails} activeUid={activeUid} onOpen={open} />}
                    </>
                  )}
                </>
              )}
            </Show>
          )}
        </div>
        <div class="mail-pane" ref={paneRef} data-testid="mail-pane">
          {pane.kind === 'none' && <Empty>选择一封邮件来阅读</Empty>}
          {pane.kind === 'read' && <Reader key={pane.uid} uid={pane.uid} onReply={(m) => compose(replyDraft(m))} />}
          {pane.kind === 'compose' && (
            <Compose
              key={pane.serial}
              draft={pane.draft}
              contacts={contacts}
              onDirty={(dirty) => (draftDirty.current = dirty)}
              onCancel={() => setPane({ kind: 'none' })}
              onSent={() => {
                show({ kind: 'none' });
                setNotice({ kind: 'ok', text: '邮件已发送 ✉️' });
              }}
            />
          )}
          {pane.kind === 'contacts' && <ContactsPane contacts={contacts} onContacts={setContacts} />}
        </div>
      </div>
    </div>
  );
}
