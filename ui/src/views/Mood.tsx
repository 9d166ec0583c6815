// The mood journal ("澜栖"): a month calendar coloured by mood, a form to
// record a mood, the day's and the recent entries, the sync state with what
// still waits to be sent, the streak, the service's suggestions and
// exercises, and logging in or registering. The journal is read from the
// program's local mirror, so it shows at once and also without a network; the
// program synchronises it with the service after every change.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, loginPlatform, type Result } from '../lib/bridge';
import { ask } from '../lib/dialog';
import { addMonths, hhmm, isoDay, isoMonth, longDay, monthGrid, monthTitle, WEEKDAYS } from '../lib/dates';
import {
  badgeOf,
  byDay,
  dayColour,
  describe,
  LEVELS,
  moodOf,
  MOODS,
  streakOf,
  syncText,
  type AddAnswer,
  type Catalog,
  type LoginAnswer,
  type LumviStatus,
  type MoodEntry,
  type MoodMonth,
  type Profile,
  type Recommendation,
  type SyncReport,
} from '../lib/mood';
import { FormActions } from '../components/Field';
import { Stepper } from '../components/Stepper';
import { Card, Empty, ErrorState, NoticeLine, Spinner, ViewHeader, type Notice } from '../components/ui';
import './mood.css';

const RECENT_SHOWN = 8;

function EntryItem(props: { entry: MoodEntry; onDelete: (e: MoodEntry) => void; showDay?: boolean }) {
  const { entry } = props;
  const mood = moodOf(entry.mood);
  return (
    <li class="mood-entry" data-testid="mood-entry" data-uuid={entry.uuid} style={{ borderLeftColor: mood.colour }}>
      <span class="mood-entry-emoji" aria-hidden="true">
        {mood.emoji}
      </span>
      <div class="mood-entry-main">
        <div class="mood-entry-title">
          {describe(entry)}
          {entry.dirty && <span class="tag tag-muted" data-testid="mood-entry-pending">待同步</span>}
        </div>
        <div class="mood-entry-meta">
          {props.showDay && <span>{longDay(entry.date)}</span>}
          <span>{entry.at || '未记录时间'}</span>
        </div>
        {entry.note && <p class="mood-entry-note">{entry.note}</p>}
      </div>
      <button class="btn ghost small danger" data-testid="mood-entry-delete" onClick={() => props.onDelete(entry)}>
        删除
      </button>
    </li>
  );
}

function MoodCalendar(props: {
  month: string;
  days: Map<string, MoodEntry[]>;
  today: string;
  selected: string;
  onSelect: (day: string) => void;
}) {
  return (
    <div class="month mood-month" data-testid="mood-calendar">
      {WEEKDAYS.map((w) => (
        <div class="month-head">周{w}</div>
      ))}
      {monthGrid(props.month).map((cell) => {
        const list = props.days.get(cell.day) ?? [];
        const colour = cell.inMonth ? dayColour(list) : null;
        const future = cell.day > props.today;
        const cls = [
          'month-cell',
          'mood-cell',
          cell.inMonth ? '' : 'outside',
          cell.day === props.today ? 'today' : '',
          cell.day === props.selected ? 'selected' : '',
          future ? 'future' : '',
        ];
        return (
          <button
            class={cls.join(' ')}
            data-testid="mood-day"
            data-day={cell.day}
            data-mood={colour?.mood.key ?? ''}
            title={list.map((e) => describe(e)).join('\n')}
            style={colour ? { background: colour.background } : undefined}
            onClick={() => props.onSelect(cell.day)}
          >
            <span class="month-date">{Number(cell.day.slice(8))}</span>
            {colour && (
              <span class="mood-cell-emoji" aria-hidden="true">
                {colour.mood.emoji}
              </span>
            )}
            {list.length > 1 && <span class="mood-cell-count">{list.length} 条</span>}
          </button>
        );
      })}
    </div>
  );
}

interface Draft {
  mood: string;
  level: number;
  percent: number;
  date: string;
  at: string;
  note: string;
}

function EntryForm(props: { day: string; today: string; onSaved: (answer: Result<AddAnswer>, draft: Draft) => void }) {
  const fresh = (): Draft => ({ mood: '', level: 2, percent: 50, date: props.day > props.today ? props.today : props.day, at: hhmm(new Date()), note: '' });
  const [draft, setDraft] = useState<Draft>(fresh);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => setDraft((d) => ({ ...d, date: props.day > props.today ? props.today : props.day })), [props.day, props.today]);
  const set = (change: Partial<Draft>) => setDraft({ ...draft, ...change });

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!draft.mood) {
      setNotice({ kind: 'error', text: '请先选择一种心情' });
      return;
    }
    setNotice(null);
    setBusy(true);
    const answer = await call('lumvi_add', draft.date, draft.at, draft.mood, draft.note, draft.level, draft.percent);
    setBusy(false);
    // Refused by a check: nothing was stored, the form keeps what was typed.
    if (!answer.ok && !loginPlatform(answer)) {
      setNotice({ kind: 'error', text: answer.error });
      return;
    }
    props.onSaved(answer, draft);
    setDraft({ ...fresh(), date: draft.date });
  };

  return (
    // The program checks the date and says why; the browser's own bubbles would not.
    <form class="form mood-form" noValidate onSubmit={submit} data-testid="mood-form">
      <div class="mood-picker" role="group" aria-label="心情">
        {MOODS.map((m) => (
          <button
            type="button"
            class={`mood-pick ${draft.mood === m.key ? 'active' : ''}`}
            data-testid={`mood-pick-${m.key}`}
            aria-pressed={draft.mood === m.key}
            style={draft.mood === m.key ? { background: m.colour, borderColor: m.colour } : undefined}
            onClick={() => set({ mood: m.key })}
          >
            <span class="mood-pick-emoji" aria-hidden="true">
              {m.emoji}
            </span>
            <span>{m.label}</span>
          </button>
        ))}
      </div>
      <div class="mood-intensity">
        <span class="field-label">强度</span>
        <div class="btn-group" role="group" aria-label="强度等级">
          {LEVELS.map((name, i) => (
            <button
              type="button"
              class={`btn small ${draft.level === i + 1 ? 'active' : ''}`}
              data-testid={`mood-level-${i + 1}`}
              aria-pressed={draft.level === i + 1}
              onClick={() => set({ level: i + 1 })}
            >
              {name}
            </button>
          ))}
        </div>
        <div class="mood-percent">
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            value={draft.percent}
            aria-label="强度百分比"
            onInput={(e) => set({ percent: Number(e.currentTarget.value) })}
          />
          <input
            type="number"
            min={0}
            max={100}
            value={draft.percent}
            data-testid="mood-percent"
            aria-label="强度百分比（数字）"
            onInput={(e) => set({ percent: e.currentTarget.value === '' ? 0 : Number(e.currentTarget.value) })}
          />
          <span class="muted">%</span>
        </div>
      </div>
      <div class="mood-when">
        <label>
          日期
          <input type="date" value={draft.date} max={props.today} data-testid="mood-date" onInput={(e) => set({ date: e.currentTarget.value })} />
        </label>
        <label>
          <span>
            时间 <span class="muted">（可空）</span>
          </span>
          <input type="time" value={draft.at} data-testid="mood-time" onInput={(e) => set({ at: e.currentTarget.value })} />
        </label>
      </div>
      <label>
        <span>
          记一笔 <span class="muted">（可空，最多 2000 字）</span>
        </span>
        <textarea value={draft.note} rows={3} maxLength={2000} data-testid="mood-note" onInput={(e) => set({ note: e.currentTarget.value })} />
      </label>
      <NoticeLine notice={notice} />
      <FormActions busy={busy} label="记录心情" busyLabel="保存中…" testid="mood-save" />
    </form>
  );
}

const DISCLAIMER =
  '澜栖是记录心情的工具，不提供医疗或心理诊断。记录会同步到澜栖服务，仅你本人可见。如果你持续感到难过、焦虑或无助，请及时联系学校心理老师、班主任或家人。';

function LoginCard(props: { onDone: (answer: LoginAnswer) => void; username: string }) {
  const [mode, setMode] = useState<'login' | 'register'>('login');
  const [username, setUsername] = useState(props.username);
  const [password, setPassword] = useState('');
  const [agree, setAgree] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!username.trim() || !password) {
      setNotice({ kind: 'error', text: '请填写用户名和密码' });
      return;
    }
    if (mode === 'register' && !agree) {
      setNotice({ kind: 'error', text: '需要先阅读并同意免责声明' });
      return;
    }
    setBusy(true);
    const r =
      mode === 'login'
        ? await call('lumvi_login', username, password)
        : await call('lumvi_register', username, password, agree);
    setBusy(false);
    if (!r.ok) {
      setNotice({ kind: 'error', text: r.error });
      return;
    }
    setPassword('');
    props.onDone(r.data);
  };
  return (
    <Card title="🔑 登录澜栖" testid="mood-login">
      <p class="muted small">登录后，心情记录会在你的设备之间同步。没有登录时记下的心情会先保存在这台电脑上。</p>
      <div class="tabs">
        <button class={`tab ${mode === 'login' ? 'active' : ''}`} data-testid="mood-login-tab" onClick={() => setMode('login')}>
          登录
        </button>
        <button class={`tab ${mode === 'register' ? 'active' : ''}`} data-testid="mood-register-tab" onClick={() => setMode('register')}>
          注册
        </button>
      </div>
      <form class="form" onSubmit={submit}>
        <label>
          用户名
          <input value={username} autoComplete="username" data-testid="mood-username" onInput={(e) => setUsername(e.currentTarget.value)} />
        </label>
        <label>
          密码
          <input
            type="password"
            value={password}
            autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
            data-testid="mood-password"
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        {mode === 'register' && (
          <>
            <p class="mood-disclaimer">{DISCLAIMER}</p>
            <label class="checkbox">
              <input type="checkbox" checked={agree} data-testid="mood-agree" onChange={(e) => setAgree(e.currentTarget.checked)} />
              我已阅读并同意免责声明
            </label>
          </>
        )}
        <NoticeLine notice={notice} />
        <FormActions
          busy={busy}
          label={mode === 'login' ? '登录' : '注册并登录'}
          busyLabel={mode === 'login' ? '登录中…' : '注册中…'}
          testid="mood-login-submit"
        />
      </form>
    </Card>
  );
}

function StreakCard(props: { streak: number; fromService: boolean; total?: number }) {
  const badge = badgeOf(props.streak);
  return (
    <Card title="🔥 连续记录" testid="mood-streak">
      <div class="mood-streak">
        <span class="mood-streak-number" data-testid="mood-streak-days">
          {props.streak}
        </span>
        <span>天</span>
        {badge.current && <span class="tag tag-accent">「{badge.current}」</span>}
      </div>
      <p class="muted small">
        {badge.next ? `再坚持 ${badge.next.left} 天获得「${badge.next.name}」（${badge.next.days} 天）` : '所有徽章都拿到了，了不起！'}
        {props.total !== undefined && ` · 共 ${props.total} 条记录`}
        {!props.fromService && ' · 按本机记录计算'}
      </p>
    </Card>
  );
}

function RecommendCard(props: { mood: string; recommendation: Recommendation | null; error: string }) {
  const mood = moodOf(props.mood);
  const suggestions = Array.isArray(props.recommendation?.suggestions) ? props.recommendation!.suggestions! : [];
  return (
    <Card title={`${mood.emoji} 给${mood.label}的你`} testid="mood-recommend">
      {props.error ? (
        <p class="muted small">{props.error}</p>
      ) : !props.recommendation ? (
        <Spinner label="正在获取建议…" />
      ) : (
        <>
          {props.recommendation.title && <p class="mood-rec-title">{props.recommendation.title}</p>}
          {suggestions.length === 0 ? (
            <Empty>暂时没有建议</Empty>
          ) : (
            <ul class="plain-list mood-suggestions">
              {suggestions.map((s) => (
                <li data-testid="mood-suggestion">
                  <strong>{s.title ?? s.kind ?? ''}</strong>
                  {s.text && <span class="muted"> {s.text}</span>}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </Card>
  );
}

function CatalogCard(props: { catalog: Catalog }) {
  const activities = Array.isArray(props.catalog.activities) ? props.catalog.activities : [];
  if (activities.length === 0) return null;
  return (
    <Card title="🌱 放松小练习" testid="mood-catalog">
      <ul class="plain-list mood-activities">
        {activities.map((a) => (
          <li class="mood-activity" data-testid="mood-activity">
            <div class="mood-activity-title">
              {a.title ?? a.id}
              <span class="mood-activity-moods" aria-hidden="true">
                {(Array.isArray(a.moods) ? a.moods : []).map((m) => moodOf(m).emoji).join(' ')}
              </span>
            </div>
            {a.text && <span class="muted small">{a.text}</span>}
          </li>
        ))}
      </ul>
    </Card>
  );
}

type SyncState = { running: boolean; report: SyncReport | null };

export function MoodView() {
  const today = isoDay(new Date());
  const [month, setMonth] = useState(isoMonth(new Date()));
  const [selected, setSelected] = useState(today);
  const [status, setStatus] = useState<Result<LumviStatus> | null>(null);
  const [data, setData] = useState<Result<MoodMonth> | null>(null);
  const [sync, setSync] = useState<SyncState>({ running: false, report: null });
  const [notice, setNotice] = useState<Notice>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [rec, setRec] = useState<{ mood: string; answer: Recommendation | null; error: string } | null>(null);
  const [showAll, setShowAll] = useState(false);
  const monthRef = useRef(month);
  monthRef.current = month;

  const loggedIn = status?.ok === true && status.data.logged_in;

  const reload = async () => {
    const [s, m] = await Promise.all([call('lumvi_status'), call('lumvi_month', monthRef.current)]);
    setStatus(s);
    setData(m);
    return { s, m };
  };

  const recommend = async (mood: string) => {
    setRec({ mood, answer: null, error: '' });
    const r = await call('lumvi_recommend', mood);
    setRec({ mood, answer: r.ok ? r.data : null, error: r.ok ? '' : `暂时拿不到建议：${r.error}` });
  };

  // Everything that needs the service, after a login or a sync.
  const loadOnline = async (recent: MoodEntry[]) => {
    const [p, c] = await Promise.all([call('lumvi_profile'), call('lumvi_catalog')]);
    setProfile(p.ok ? p.data : null);
    setCatalog(c.ok ? c.data : null);
    if (recent[0]) void recommend(recent[0].mood);
  };

  const runSync = async () => {
    setSync((s) => ({ ...s, running: true }));
    const r = await call('lumvi_sync');
    setSync({ running: false, report: r.ok ? r.data : { pushed: 0, pulled: 0, failed: 0, error: r.error } });
    const { s, m } = await reload();
    if (!r.ok && !loginPlatform(r)) setNotice({ kind: 'error', text: r.error });
    if (s.ok && s.data.logged_in) await loadOnline(m.ok ? m.data.recent : []);
  };

  useEffect(() => {
    void (async () => {
      const { s } = await reload();
      if (s.ok && s.data.logged_in) await runSync();
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    void call('lumvi_month', month).then((m) => {
      if (monthRef.current === month) setData(m);
    });
  }, [month]);

  const onSaved = async (answer: Result<AddAnswer>, draft: { date: string; mood: string }) => {
    if (answer.ok) {
      const report = answer.data.sync;
      setSync({ running: false, report });
      setNotice(
        report.error
          ? { kind: 'error', text: `已保存在本机，同步没有完成：${report.error}` }
          : { kind: 'ok', text: `已记录：${describe(answer.data.entry)}` },
      );
    } else {
      setNotice({ kind: 'ok', text: '已保存在本机，登录澜栖后会自动同步' });
    }
    setSelected(draft.date);
    if (draft.date.slice(0, 7) !== monthRef.current) {
      monthRef.current = draft.date.slice(0, 7);
      setMonth(draft.date.slice(0, 7));
    }
    const { s } = await reload();
    if (s.ok && s.data.logged_in) {
      void recommend(draft.mood);
      const p = await call('lumvi_profile');
      if (p.ok) setProfile(p.data);
    }
  };

  const remove = async (entry: MoodEntry) => {
    if (!(await ask(`删除 ${longDay(entry.date)} 的「${describe(entry)}」？`, '删除', true))) return;
    const r = await call('lumvi_delete', entry.uuid);
    if (r.ok) {
      setSync({ running: false, report: r.data.sync });
      setNotice(r.data.sync.error ? { kind: 'error', text: `已在本机删除，同步没有完成：${r.data.sync.error}` } : { kind: 'ok', text: '已删除' });
    } else {
      setNotice(loginPlatform(r) ? { kind: 'ok', text: '已在本机删除，登录澜栖后会自动同步' } : { kind: 'error', text: r.error });
    }
    await reload();
  };

  const logout = async () => {
    if (!(await ask('退出澜栖登录？本机的心情记录会保留。', '退出登录'))) return;
    const r = await call('lumvi_logout');
    setNotice(r.ok ? { kind: 'ok', text: '已退出澜栖' } : { kind: 'error', text: r.error });
    setProfile(null);
    setRec(null);
    setSync({ running: false, report: null });
    await reload();
  };

  const onLogin = async (answer: LoginAnswer) => {
    setSync({ running: false, report: answer.sync });
    setNotice({ kind: 'ok', text: `欢迎，${answer.username}` });
    const { m } = await reload();
    await loadOnline(m.ok ? m.data.recent : []);
  };

  if (!status || !data) {
    return (
      <div class="view" data-view="lumvi">
        <ViewHeader title="澜栖 · 心情日记" />
        <Spinner label="正在读取心情记录…" />
      </div>
    );
  }
  if (!data.ok) {
    return (
      <div class="view" data-view="lumvi">
        <ViewHeader title="澜栖 · 心情日记" />
        <ErrorState failure={data} onRetry={() => void reload()} />
      </div>
    );
  }

  const days = byDay(data.data.entries);
  const dayEntries = [...(days.get(selected) ?? [])].reverse();
  const recent = data.data.recent;
  const pending = status.ok ? status.data.pending : data.data.pending;
  const line = sync.running ? { kind: 'info' as const, text: '正在同步…' } : syncText(sync.report, pending);
  const localStreak = streakOf(
    recent.map((e) => e.date),
    today,
  );
  const streak = profile && typeof profile.streak === 'number' ? profile.streak : localStreak;

  return (
    <div class="view" data-view="lumvi">
      <ViewHeader
        title="澜栖 · 心情日记"
        subtitle={monthTitle(month)}
        actions={
          <>
            <Stepper
              unit="个月"
              testid="mood-month"
              onPrev={() => setMonth(addMonths(month, -1))}
              onNext={() => setMonth(addMonths(month, 1))}
              onNow={() => {
                setMonth(isoMonth(new Date()));
                setSelected(today);
              }}
              nowLabel="本月"
            />
            {loggedIn && (
              <span class="mood-account" data-testid="mood-account">
                🌿 {status.ok ? status.data.username : ''}
                <button class="btn ghost small" data-testid="mood-logout" onClick={() => void logout()}>
                  退出登录
                </button>
              </span>
            )}
          </>
        }
      />
      <div class={`mood-sync notice notice-${line.kind}`} data-testid="mood-sync" role="status">
        <span data-testid="mood-sync-text">{line.text}</span>
        <span class="mood-sync-pending" data-testid="mood-pending" data-count={pending}>
          {pending > 0 ? `待同步 ${pending} 条` : '全部已同步'}
        </span>
        {loggedIn && (
          <button class="btn small" data-testid="mood-sync-now" disabled={sync.running} onClick={() => void runSync()}>
            {sync.running ? '同步中…' : '立即同步'}
          </button>
        )}
      </div>
      <NoticeLine notice={notice} />
      <div class="mood-layout">
        <div class="mood-col">
          <Card title="本月心情" testid="mood-month-card">
            <MoodCalendar month={month} days={days} today={today} selected={selected} onSelect={setSelected} />
            <div class="mood-legend" aria-label="图例">
              {MOODS.map((m) => (
                <span class="mood-legend-item">
                  <span class="mood-legend-dot" style={{ background: m.colour }} />
                  {m.label}
                </span>
              ))}
            </div>
          </Card>
          <Card title={longDay(selected)} testid="mood-day-entries">
            {dayEntries.length === 0 ? (
              <Empty>{selected > today ? '还没到这一天' : '这一天没有记录'}</Empty>
            ) : (
              <ul class="plain-list">
                {dayEntries.map((e) => (
                  <EntryItem entry={e} onDelete={(x) => void remove(x)} />
                ))}
              </ul>
            )}
          </Card>
          <Card title="最近的记录" testid="mood-recent">
            {recent.length === 0 ? (
              <Empty>还没有心情记录，从右边记下今天的心情吧</Empty>
            ) : (
              <>
                <ul class="plain-list">
                  {(showAll ? recent : recent.slice(0, RECENT_SHOWN)).map((e) => (
                    <EntryItem entry={e} showDay onDelete={(x) => void remove(x)} />
                  ))}
                </ul>
                {recent.length > RECENT_SHOWN && (
                  <button class="btn small" onClick={() => setShowAll(!showAll)}>
                    {showAll ? '收起' : `显示全部 ${recent.length} 条`}
                  </button>
                )}
              </>
            )}
          </Card>
        </div>
        <div class="mood-col">
          {status.ok && !status.data.logged_in && <LoginCard username={status.data.username} onDone={(a) => void onLogin(a)} />}
          <Card title="✏️ 记录此刻的心情" testid="mood-add">
            <EntryForm day={selected} today={today} onSaved={(a, d) => void onSaved(a, d)} />
          </Card>
          <StreakCard streak={streak} fromService={!!profile && typeof profile.streak === 'number'} total={profile?.total_entries} />
          {loggedIn && rec && <RecommendCard mood={rec.mood} recommendation={rec.answer} error={rec.error} />}
          {loggedIn && catalog && <CatalogCard catalog={catalog} />}
        </div>
      </div>
    </div>
  );
}
