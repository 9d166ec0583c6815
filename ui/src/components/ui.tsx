// Small building blocks shared by every view: cards, the states a view can be
// in (loading, empty, error with what to do next) and the login prompt.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { call, callWith, loginPlatform, PLATFORM_NAMES, readableError, type Failure, type Result } from '../lib/bridge';
import { afterChinese, explainDoing, explainError, type Explained } from '../lib/errors';
import { loginHint, type AccountId } from '../lib/accounts';
import type { ArgsOf, DataOf, MethodName } from '../lib/methods';
import { navigate } from '../lib/nav';
import type { Settings } from '../lib/types';

export function Card(props: {
  title?: ComponentChildren;
  actions?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
  testid?: string;
}) {
  return (
    <section class={`card ${props.class ?? ''}`} data-testid={props.testid}>
      {(props.title || props.actions) && (
        <header class="card-head">
          <h2>{props.title}</h2>
          {props.actions && <div class="card-actions">{props.actions}</div>}
        </header>
      )}
      {props.children}
    </section>
  );
}

export function Spinner(props: { label?: string }) {
  return (
    <div class="state state-loading" data-testid="loading" role="status">
      <span class="spinner" aria-hidden="true" />
      <span>{props.label ?? '正在加载…'}</span>
    </div>
  );
}

export function Empty(props: { children: ComponentChildren }) {
  return (
    <div class="state state-empty" data-testid="empty">
      {props.children}
    </div>
  );
}

export function LoginPrompt(props: { platform: string }) {
  const name = PLATFORM_NAMES[props.platform] ?? props.platform;
  const settings = useSettingsOnce();
  return (
    <div class="state state-login" data-testid="login-required" data-platform={props.platform}>
      <div class="state-title">🔑 {afterChinese('需要登录', name)}</div>
      <p data-testid="login-hint">{loginHint(props.platform, settings)}</p>
      {props.platform === 'lumvi' ? (
        <button class="btn primary" data-testid="login-go" onClick={() => navigate('lumvi')}>
          去澜栖登录
        </button>
      ) : (
        <button class="btn primary" data-testid="login-go" onClick={() => navigate('settings', props.platform)}>
          {afterChinese('去设置登录', name)}
        </button>
      )}
    </div>
  );
}

// The stored settings, asked once when the component appears (for wording that
// depends on whether an account was ever set up); null until they arrive.
function useSettingsOnce(): Settings | null {
  const [settings, setSettings] = useState<Settings | null>(null);
  useEffect(() => {
    let live = true;
    void call('settings_get').then((r) => live && r.ok && setSettings(r.data));
    return () => {
      live = false;
    };
  }, []);
  return settings;
}

// The technical text under a failure's sentence, folded until asked for.
export function ErrorDetail(props: { detail: string | null }) {
  if (!props.detail) return null;
  return (
    <details class="error-detail" data-testid="error-detail">
      <summary>详细信息</summary>
      <pre>{props.detail}</pre>
    </details>
  );
}

// A failure as the student reads it: one sentence that says what to do next,
// the program's whole text folded under it (explainError).
export function ErrorText(props: { text: string; class?: string; doing?: string }) {
  const e: Explained = props.doing ? explainDoing(props.doing, props.text) : explainError(props.text);
  return (
    <>
      <p class={props.class ?? 'error-text'} data-testid="error-text">
        {e.sentence}
      </p>
      <ErrorDetail detail={e.detail} />
    </>
  );
}

const CHECK_ACCOUNT: Record<AccountId, string> = {
  edupage: '去设置检查 EduPage 账号',
  managebac: '去设置检查 ManageBac 账号',
  mail: '去设置检查邮箱账号',
};

// A failed call: the login prompt when a login is what is missing, else the
// message, a way to try again and, for a view that lives on one school
// account, the way to that account in the settings.
export function ErrorState(props: { failure: Pick<Failure, 'error' | 'login_required'>; onRetry?: () => void; account?: AccountId }) {
  const platform = loginPlatform(props.failure);
  if (platform) return <LoginPrompt platform={platform} />;
  const missing = props.failure.error.includes('没有这个方法');
  const account = props.account;
  return (
    <div class="state state-error" data-testid="error" role="alert">
      <div class="state-title">⚠️ {missing ? '这个功能还没有接入' : '出错了'}</div>
      <ErrorText text={props.failure.error} />
      <div class="state-actions">
        {props.onRetry && (
          <button class="btn" data-testid="retry" onClick={props.onRetry}>
            重试
          </button>
        )}
        {account && !missing && (
          <button class="btn" data-testid="check-account" onClick={() => navigate('settings', account)}>
            {CHECK_ACCOUNT[account]}
          </button>
        )}
      </div>
    </div>
  );
}

export interface Loaded<T> {
  result: Result<T> | null; // null while the first answer is awaited
  loading: boolean;
  reload: () => void;
}

// Loads data when the view opens and whenever `deps` change; a later answer
// never overwrites a newer load's answer.
export function useLoad<T>(load: () => Promise<Result<T>>, deps: unknown[]): Loaded<T> {
  const [result, setResult] = useState<Result<T> | null>(null);
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  const serial = useRef(0);
  useEffect(() => {
    const mine = ++serial.current;
    setLoading(true);
    load().then((r) => {
      if (mine !== serial.current) return;
      setResult(r);
      setLoading(false);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tick, ...deps]);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { result, loading, reload };
}

// Calls a bridge method when the view opens and whenever `deps` change.
export function useCall<M extends MethodName>(method: M, args: ArgsOf<M>, deps: unknown[] = args): Loaded<DataOf<M>> {
  return useLoad(() => callWith(method, args), [method, ...deps]);
}

// Renders a call's states: spinner, error, or the data through `children`.
// `account`: the school account the data comes from, offered when it fails.
export function Show<T>(props: {
  loaded: Loaded<T>;
  loadingLabel?: string;
  account?: AccountId;
  children: (data: T) => ComponentChildren;
}) {
  const { result, reload } = props.loaded;
  if (!result) return <Spinner label={props.loadingLabel} />;
  if (!result.ok) return <ErrorState failure={result} onRetry={reload} account={props.account} />;
  return <>{props.children(result.data)}</>;
}

// A short message after an action ("已保存"), or its error. An error the
// program answered (`program`, as noticeOf makes it) is shown as its sentence
// with the detail folded (explainError), `doing` naming what failed ("邮件没有
// 发出") in front; the page's own messages are shown whole.
export type Notice = { kind: 'ok' | 'error'; text: string; platform?: string; doing?: string; program?: boolean } | null;

// A notice the page wrote itself, shown whole; a program's text put there as
// it came loses only the English kind in front, which stays in the detail.
function ownNotice(text: string): Explained {
  const shown = readableError(text);
  return { sentence: shown, detail: shown === text ? null : text };
}

// A message that something was done goes after a while; one that says what is
// being done ("正在保存…") and a failure stay until replaced.
const OK_NOTICE_MS = 10000;

export function NoticeLine(props: { notice: Notice }) {
  const n = props.notice;
  const [gone, setGone] = useState<Notice>(null);
  useEffect(() => {
    if (!n || n.kind !== 'ok' || n.text.endsWith('…')) return;
    const timer = setTimeout(() => setGone(n), OK_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [n]);
  if (!n || gone === n) return null;
  if (n.kind === 'error' && n.platform) return <LoginPrompt platform={n.platform} />;
  if (n.kind === 'ok') {
    return (
      <p class="notice notice-ok" data-testid="notice" data-kind="ok" role="status">
        {n.text}
      </p>
    );
  }
  const e: Explained = !n.program ? ownNotice(n.text) : n.doing ? explainDoing(n.doing, n.text) : explainError(n.text);
  return (
    <div class="notice-block" role="alert">
      <p class="notice notice-error" data-testid="notice" data-kind="error">
        {e.sentence}
      </p>
      <ErrorDetail detail={e.detail} />
    </div>
  );
}

export function noticeOf(result: Result<unknown>, okText: string, doing?: string): Notice {
  if (result.ok) return { kind: 'ok', text: okText };
  return { kind: 'error', text: result.error, platform: loginPlatform(result), doing, program: true };
}

export function Modal(props: { title: string; onClose: () => void; children: ComponentChildren; testid?: string }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.onClose]);
  return (
    <div class="modal-backdrop" onClick={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class="modal" role="dialog" aria-label={props.title} data-testid={props.testid}>
        <header class="card-head">
          <h2>{props.title}</h2>
          <button class="btn ghost" aria-label="关闭" onClick={props.onClose}>
            ✕
          </button>
        </header>
        {props.children}
      </div>
    </div>
  );
}

export function ViewHeader(props: { title: string; subtitle?: ComponentChildren; actions?: ComponentChildren }) {
  return (
    <header class="view-head">
      <div>
        <h1>{props.title}</h1>
        {props.subtitle && <p class="subtitle">{props.subtitle}</p>}
      </div>
      {props.actions && <div class="view-actions">{props.actions}</div>}
    </header>
  );
}
