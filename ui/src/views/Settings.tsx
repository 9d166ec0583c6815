// Settings: the three school accounts, a connection test, privacy, the chosen
// lesson groups, the deadlines hidden from the home page and the backups.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, type Result } from '../lib/bridge';
import { ask } from '../lib/dialog';
import type { Settings } from '../lib/types';
import { formatSize } from '../lib/contacts';
import { Fields, FormActions } from '../components/Field';
import { ACCOUNT_FIELDS, accountValues, mailMissing, secretStored, type AccountId } from '../lib/accounts';
import { SubjectPicker } from '../components/SubjectPicker';
import { Card, Empty, ErrorDetail, Modal, NoticeLine, Show, useCall, ViewHeader, noticeOf, type Notice } from '../components/ui';
import { explainError } from '../lib/errors';

type Payload = Record<string, string | boolean>;

// One account's form: it saves only what it shows, and passwords only when typed.
function AccountCard(props: {
  id: AccountId;
  title: string;
  highlight: boolean;
  settings: Settings;
  connect: () => Promise<Result<string>>;
  onSaved: () => void;
}) {
  const fields = ACCOUNT_FIELDS[props.id];
  const [form, setForm] = useState<Record<string, string>>(() => accountValues(props.settings, props.id));
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (props.highlight) ref.current?.scrollIntoView({ block: 'start' });
  }, [props.highlight]);
  const save = async (e: Event) => {
    e.preventDefault();
    const payload: Payload = {};
    for (const f of fields) if (form[f.key]?.trim()) payload[f.key] = form[f.key];
    // The mailbox logs in with a code: say what is missing rather than save
    // an address it cannot use without telling.
    const missing = props.id === 'mail' ? mailMissing(form, props.settings) : null;
    if (missing && !form.mail_email?.trim()) {
      setNotice({ kind: 'error', text: missing });
      return;
    }
    setBusy(true);
    setNotice({ kind: 'ok', text: '正在保存并登录…' });
    const r = await call('settings_save', JSON.stringify(payload));
    setBusy(false);
    setNotice(r.ok && missing ? { kind: 'error', text: `邮箱地址已保存。${missing}` } : noticeOf(r, '已保存'));
    if (r.ok) {
      setForm(accountValues(form, props.id));
      props.onSaved();
    }
  };
  const test = async () => {
    setNotice({ kind: 'ok', text: '正在连接…' });
    const r = await props.connect();
    setNotice(noticeOf(r, r.ok ? `连接成功：${r.data}` : ''));
  };
  return (
    <section ref={ref} id={`settings-${props.id}`} class={`card ${props.highlight ? 'highlight' : ''}`} data-testid={`account-${props.id}`}>
      <header class="card-head">
        <h2>{props.title}</h2>
        <div class="card-actions">
          <button class="btn small" onClick={test} data-testid={`connect-${props.id}`}>
            测试连接
          </button>
        </div>
      </header>
      {props.highlight && <p class="notice notice-info">请在这里重新登录。</p>}
      <form class="form" onSubmit={save}>
        <Fields
          fields={fields}
          values={form}
          onChange={setForm}
          testPrefix={props.id}
          focus={props.highlight ? 'password' : undefined}
          stored={(key) => secretStored(props.settings, key)}
        />
        <NoticeLine notice={notice} />
        <FormActions busy={busy} label="保存" busyLabel="保存中…" testid={`save-${props.id}`} />
      </form>
    </section>
  );
}

// A connection test answers what it found, in words.
function described<T>(r: Result<T>, text: (data: T) => string): Result<string> {
  return r.ok ? { ok: true, data: text(r.data) } : r;
}

const ACCOUNT_CARDS: { id: AccountId; title: string; connect: () => Promise<Result<string>> }[] = [
  { id: 'managebac', title: 'ManageBac', connect: async () => described(await call('connect_managebac'), (d) => `${d.classes} 门课程`) },
  { id: 'edupage', title: 'EduPage 课表', connect: async () => described(await call('connect_edupage'), (d) => `${d.rooms} 间教室，本周 ${d.days} 天课表`) },
  { id: 'mail', title: '学校邮箱', connect: async () => described(await call('connect_mail'), (d) => `${d.unread} 封未读`) },
];

function ConnectionTest() {
  const [result, setResult] = useState<Record<string, string> | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    setNotice(null);
    const r = await call('connection_test');
    setBusy(false);
    if (r.ok) setResult(r.data);
    else setNotice(noticeOf(r, ''));
  };
  const names: [string, string][] = [
    ['managebac', 'ManageBac'],
    ['edupage', 'EduPage'],
    ['mail', '邮箱'],
  ];
  return (
    <Card title="连接测试" testid="connection-test" actions={<button class="btn small" onClick={run} disabled={busy} data-testid="connection-run">{busy ? '正在测试…' : '测试全部'}</button>}>
      {result ? (
        <ul class="plain-list">
          {names.map(([key, label]) => {
            const text = String(result[key] ?? '');
            const good = text.startsWith('✓');
            // A failed probe: "✗ " and the program's text, read as one sentence.
            const failure = good ? null : explainError(text.replace(/^✗\s*/, ''));
            return (
              <li class={`conn ${good ? 'ok' : 'bad'}`} data-testid={`conn-${key}`}>
                <strong>{label}</strong>
                <div class="conn-result">
                  <span>{failure ? `✗ ${failure.sentence}` : text}</span>
                  {failure && <ErrorDetail detail={failure.detail} />}
                </div>
              </li>
            );
          })}
        </ul>
      ) : (
        !busy && <p class="muted">一次检查三个学校账号能否连上。</p>
      )}
      <NoticeLine notice={notice} />
    </Card>
  );
}

// Deadlines swiped off home, and tasks marked done: each can come back.
function Dismissed() {
  const loaded = useCall('ddl_dismissed_list', []);
  const done = useCall('task_done_list', []);
  const [notice, setNotice] = useState<Notice>(null);
  const restore = async (key: string) => {
    const r = await call('ddl_restore', key);
    setNotice(noticeOf(r, '已恢复，首页会重新显示它'));
    loaded.reload();
  };
  const undone = async (key: string) => {
    const r = await call('task_unmark_done', key);
    setNotice(noticeOf(r, '已取消「完成」，它会回到截止列表'));
    done.reload();
  };
  const rows = (items: { key: string; title: string; due_at: string }[], act: (key: string) => void, label: string, testid: string) => (
    <ul class="plain-list">
      {items.map((it) => (
        <li class="file-row" data-testid={testid}>
          <span>{it.title}</span>
          <span class="muted small">{it.due_at && `截止 ${it.due_at.replace('T', ' ')}`}</span>
          <button class="btn small" onClick={() => act(it.key)} data-testid="restore">
            {label}
          </button>
        </li>
      ))}
    </ul>
  );
  return (
    <Card title="已隐藏的截止日期" testid="dismissed">
      <NoticeLine notice={notice} />
      <Show loaded={loaded}>
        {({ items }) => (items.length === 0 ? <Empty>没有隐藏的截止日期</Empty> : rows(items, restore, '恢复', 'dismissed-item'))}
      </Show>
      <Show loaded={done}>
        {({ items }) =>
          items.length > 0 && (
            <>
              <h4>已标记完成的作业</h4>
              {rows(items, undone, '取消完成', 'done-item')}
            </>
          )
        }
      </Show>
    </Card>
  );
}

// The data directory: the backups live in its "_backups" folder.
function dataDirOf(backupFolder: string): string {
  return backupFolder.replace(/[\\/]_backups[\\/]?$/, '');
}

// The automatic backups of settings, schedule, moods and conversations, a
// backup on request, the folder in the file manager, and restoring one.
function Backups() {
  const loaded = useCall('backup_list', []);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const backUpNow = async () => {
    setBusy(true);
    setNotice({ kind: 'ok', text: '正在备份…' });
    const r = await call('backup_now');
    setBusy(false);
    setNotice(noticeOf(r, r.ok ? `已备份（${formatSize(r.data.archive.size)}）` : ''));
    loaded.reload();
  };
  const openFolder = async () => {
    const r = await call('backup_open_folder');
    setNotice(r.ok ? null : noticeOf(r, ''));
  };
  // Restoring replaces the data of now, so the student is asked first; what
  // is replaced is backed up before (the program does that), and the answer
  // says where.
  const restore = async (name: string, time: string, dataDir: string) => {
    const when = time.replace('T', ' ');
    const question = `用 ${when} 的备份恢复设置、日程、心情记录和 AI 对话？\n数据目录：${dataDir}\n恢复前会先把现在的数据另存为一份新备份。`;
    if (!(await ask(question, '恢复', true))) return;
    setBusy(true);
    setNotice({ kind: 'ok', text: '正在恢复…' });
    const r = await call('backup_restore', name);
    setBusy(false);
    setNotice(
      noticeOf(
        r,
        r.ok
          ? `已恢复 ${when} 的备份（${r.data.files} 个文件）。${r.data.safety_archive ? `恢复前的数据在备份 ${r.data.safety_archive} 里。` : ''}`
          : '',
        '没有恢复',
      ),
    );
    loaded.reload();
  };
  return (
    <Card
      title="备份"
      testid="backups"
      actions={
        <>
          <button class="btn small" onClick={openFolder} data-testid="backup-open-folder">
            打开备份文件夹
          </button>
          <button class="btn small primary" onClick={backUpNow} disabled={busy} data-testid="backup-now">
            {busy ? '备份中…' : '立即备份'}
          </button>
        </>
      }
    >
      <Show loaded={loaded} loadingLabel="正在读取备份…">
        {(b) => (
          <>
            <p class="muted small" data-testid="backup-plan">
              {b.enabled
                ? `设置、日程、心情记录和 AI 对话每 ${b.interval_hours} 小时自动备份一次，保留最近 ${b.keep} 份。`
                : `自动备份已关闭（settings.yaml 里的 backup.enabled），仍可随时立即备份。`}
            </p>
            {b.archives.length === 0 ? (
              <Empty>还没有备份</Empty>
            ) : (
              <ul class="plain-list">
                {b.archives.map((a) => (
                  <li class="file-row" data-testid="backup-item" data-name={a.name}>
                    <span>{a.time.replace('T', ' ')}</span>
                    <span class="muted small">{formatSize(a.size)}</span>
                    <button class="btn small" disabled={busy} onClick={() => restore(a.name, a.time, dataDirOf(b.folder))} data-testid="backup-restore">
                      恢复
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <p class="muted small" data-testid="data-dir">
              数据目录：<code>{dataDirOf(b.folder)}</code>
            </p>
          </>
        )}
      </Show>
      <NoticeLine notice={notice} />
    </Card>
  );
}

function Privacy(props: { settings: Settings; onSaved: () => void }) {
  const [notice, setNotice] = useState<Notice>(null);
  const toggle = async (value: boolean) => {
    const r = await call('settings_save', JSON.stringify({ send_grades_to_llm: value }));
    setNotice(noticeOf(r, value ? '已允许助手读取成绩' : '助手不会读取成绩'));
    if (r.ok) props.onSaved();
  };
  return (
    <Card title="隐私" testid="privacy">
      <label class="checkbox">
        <input type="checkbox" checked={props.settings.send_grades_to_llm} data-testid="send-grades" onChange={(e) => toggle(e.currentTarget.checked)} />
        允许 AI 助手把我的成绩发给模型
      </label>
      <NoticeLine notice={notice} />
    </Card>
  );
}

function Lessons(props: { settings: Settings; onSaved: () => void }) {
  const [picking, setPicking] = useState(false);
  const list = props.settings.selected_lessons;
  return (
    <Card title={`我的选课（${list.length}）`} testid="selected-lessons" actions={<button class="btn small" onClick={() => setPicking(true)} data-testid="reselect">重新选课</button>}>
      {list.length === 0 ? (
        <Empty>还没有选课：课表里只显示全班的课。</Empty>
      ) : (
        <div class="chips">
          {list.map((l) => (
            <span class="chip">{[l.subject, l.group && `${l.group} 组`, l.teacher].filter(Boolean).join(' · ')}</span>
          ))}
        </div>
      )}
      {picking && (
        <Modal title="选择我的课" onClose={() => setPicking(false)}>
          <SubjectPicker
            initial={list}
            onSaved={() => {
              setPicking(false);
              props.onSaved();
            }}
          />
        </Modal>
      )}
    </Card>
  );
}

export function SettingsView(props: { section?: string }) {
  const loaded = useCall('settings_get', []);
  // After an account is saved, the connection test's old results say
  // nothing about it any more: the card starts afresh.
  const [saves, setSaves] = useState(0);
  const reload = () => {
    setSaves((n) => n + 1);
    loaded.reload();
  };
  return (
    <div class="view" data-view="settings">
      <ViewHeader title="设置" subtitle="账号密码只保存在这台电脑上，从不显示出来" />
      <Show loaded={loaded} loadingLabel="正在读取设置…">
        {(s) => (
          <div class="settings-grid">
            <div class="settings-col">
              {ACCOUNT_CARDS.map((card) => (
                <AccountCard key={card.id} {...card} highlight={props.section === card.id} settings={s} onSaved={reload} />
              ))}
            </div>
            <div class="settings-col">
              <ConnectionTest key={saves} />
              <Lessons settings={s} onSaved={reload} />
              <Dismissed />
              <Privacy settings={s} onSaved={reload} />
              <Backups />
            </div>
          </div>
        )}
      </Show>
    </div>
  );
}
