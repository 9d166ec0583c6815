// Small building blocks shared by every view: cards, the states a view can be
// in (loading, empty, error with what to do next) and the login prompt.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { call, loginPlatform, PLATFORM_NAMES, type Failure, type Result } from '../lib/bridge';
import { navigate } from '../lib/nav';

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

const LOGIN_HINT: Record<string, string> = {
  edupage: '课表需要登录 EduPage。请在设置里填写 EduPage 账号和密码。',
  managebac: 'ManageBac 的登录已过期。请在设置里重新输入 ManageBac 密码。',
  mail: '还没有登录学校邮箱。请在设置里填写邮箱地址和客户端授权码。',
  lumvi: '心情日记需要登录澜栖账号。',
};

export function LoginPrompt(props: { platform: string }) {
  const name = PLATFORM_NAMES[props.platform] ?? props.platform;
  return (
    <div class="state state-login" data-testid="login-required" data-platform={props.platform}>
      <div class="state-title">🔑 需要登录 {name}</div>
      <p>{LOGIN_HINT[props.platform] ?? `请在设置里重新登录 ${name}。`}</p>
      {props.platform === 'lumvi' ? (
        <button class="btn primary" onClick={() => navigate('lumvi')}>
          去澜栖登录
        </button>
      ) : (
        <button class="btn primary" onClick={() => navigate('settings', props.platform)}>
          去设置登录 {name}
        </button>
      )}
    </div>
  );
}

// A failed call: the login prompt when a login is what is missing, else the
// message and a way to try again.
export function ErrorState(props: { failure: Pick<Failure, 'error' | 'login_required'>; onRetry?: () => void }) {
  const platform = loginPlatform(props.failure);
  if (platform) return <LoginPrompt platform={platform} />;
  const missing = props.failure.error.includes('没有这个方法');
  return (
    <div class="state state-error" data-testid="error" role="alert">
      <div class="state-title">⚠️ {missing ? '这个功能还没有接入' : '出错了'}</div>
      <p class="error-text">{props.failure.error}</p>
      {props.onRetry && (
        <button class="btn" onClick={props.onRetry}>
          重试
        </button>
      )}
    </div>
  );
}

export interface Loaded<T> {
  result: Result<T> | null; // null while the first answer is awaited
  loading: boolean;
  reload: () => void;
}

// Calls a bridge method when the view opens and whenever `deps` change; a
// later answer never overwrites a newer call's answer.
export function useCall<T>(method: string, args: unknown[], deps: unknown[] = args): Loaded<T> {
  const [result, setResult] = useState<Result<T> | null>(null);
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  const serial = useRef(0);
  useEffect(() => {
    const mine = ++serial.current;
    setLoading(true);
    call<T>(method, ...args).then((r) => {
      if (mine !== serial.current) return;
      setResult(r);
      setLoading(false);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [method, tick, ...deps]);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { result, loading, reload };
}

// Renders a call's states: spinner, error, or the data through `children`.
export function Show<T>(props: {
  loaded: Loaded<T>;
  loadingLabel?: string;
  children: (data: T) => ComponentChildren;
}) {
  const { result, reload } = props.loaded;
  if (!result) return <Spinner label={props.loadingLabel} />;
  if (!result.ok) return <ErrorState failure={result} onRetry={reload} />;
  return <>{props.children(result.data)}</>;
}

// A short message after an action ("已保存"), or its error.
export type Notice = { kind: 'ok' | 'error'; text: string; platform?: string } | null;

export function NoticeLine(props: { notice: Notice }) {
  const n = props.notice;
  if (!n) return null;
  if (n.kind === 'error' && n.platform) return <LoginPrompt platform={n.platform} />;
  return (
    <p class={`notice notice-${n.kind}`} data-testid="notice" role={n.kind === 'error' ? 'alert' : 'status'}>
      {n.text}
    </p>
  );
}

export function noticeOf(result: Result<unknown>, okText: string): Notice {
  if (result.ok) return { kind: 'ok', text: okText };
  return { kind: 'error', text: result.error, platform: loginPlatform(result) };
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
