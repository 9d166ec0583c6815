// The page's one way to the program: `window.api`, a Proxy that the host puts
// into the page before our scripts (the desktop window injects it; browser mode
// serves it). Every method answers a result map and never throws; this module
// keeps that promise even when the host is missing or a call goes wrong, so a
// view only ever has to look at `ok`. Calls are typed by the method catalogue
// (lib/methods).
import type { ArgsOf, DataOf, MethodName } from './methods';

export type Platform = 'edupage' | 'managebac' | 'mail' | 'lumvi';

export interface Ok<T> {
  ok: true;
  data: T;
}
export interface Failure {
  ok: false;
  error: string;
  login_required?: Platform | string;
  code?: string;
}
export interface Cancelled {
  ok?: undefined;
  cancelled: true;
}
export type Result<T> = Ok<T> | Failure;
export type DialogResult<T> = Result<T> | Cancelled;

export interface BridgeEvent {
  type: string;
  [key: string]: unknown;
}

type ApiFunction = (...args: unknown[]) => Promise<unknown>;
declare global {
  interface Window {
    api?: Record<string, ApiFunction>;
  }
}

export const NO_HOST = '没有连接到程序：请从 Tessaly Launcher Lite 或 tessaly-cli serve 打开这个页面';

// Turns whatever the host answered into a result map.
export function normalise<T>(answer: unknown): DialogResult<T> {
  if (answer && typeof answer === 'object') {
    const map = answer as Record<string, unknown>;
    if (map.cancelled === true && !('ok' in map)) return { cancelled: true };
    if (map.ok === true) return map as unknown as Ok<T>;
    if (map.ok === false) {
      const error = typeof map.error === 'string' && map.error ? map.error : '未知错误';
      return { ...(map as object), ok: false, error } as Failure;
    }
  }
  return { ok: false, error: '程序的回答无法识别' };
}

// Calls a bridge method that opens no dialog.
export function call<M extends MethodName>(method: M, ...args: ArgsOf<M>): Promise<Result<DataOf<M>>> {
  return callWith(method, args);
}

// The same, with the arguments as one list (for helpers that pass them on).
export async function callWith<M extends MethodName>(method: M, args: ArgsOf<M>): Promise<Result<DataOf<M>>> {
  const answer = await invoke(method, args as unknown[]);
  if ('cancelled' in answer && answer.cancelled) return { ok: false, error: '已取消' };
  return answer as Result<DataOf<M>>;
}

// Calls a method that may answer {cancelled: true} (a system dialog).
export async function callRaw<M extends MethodName>(method: M, ...args: ArgsOf<M>): Promise<DialogResult<DataOf<M>>> {
  return (await invoke(method, args as unknown[])) as DialogResult<DataOf<M>>;
}

async function invoke(method: string, args: unknown[]): Promise<DialogResult<unknown>> {
  const api = window.api;
  if (!api) return { ok: false, error: NO_HOST };
  try {
    const fn = api[method];
    if (typeof fn !== 'function') return { ok: false, error: NO_HOST };
    return normalise<unknown>(await fn(...args));
  } catch (e) {
    return { ok: false, error: `调用 ${method} 失败：${e instanceof Error ? e.message : String(e)}` };
  }
}

// An error text as the student reads it. The program puts the kind of an
// unexpected error in front of its message ("ValueError: 日期格式应为 …");
// the kind means nothing to a student, so it is left out here and the whole
// text stays available (on hover, in details).
export function readableError(text: string): string {
  const m = /^[A-Za-z_][A-Za-z0-9_]*: ([\s\S]+)$/.exec(text);
  return m && m[1].trim() ? m[1] : text;
}

// Pushed events: the host calls window.__agentEvent(event); views subscribe here.
type Listener = (event: BridgeEvent) => void;
const listeners = new Set<Listener>();

export function onEvent(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function dispatchEvent(event: unknown): void {
  if (!event || typeof event !== 'object') return;
  const e = event as BridgeEvent;
  if (typeof e.type !== 'string') return;
  for (const listener of [...listeners]) {
    try {
      listener(e);
    } catch (err) {
      console.error('event listener failed', err);
    }
  }
}

export const PLATFORM_NAMES: Record<string, string> = {
  edupage: 'EduPage 课表',
  managebac: 'ManageBac',
  mail: '学校邮箱',
  lumvi: '澜栖',
};

// The platform whose login a failure asks for: the bridge's `login_required`,
// or a dashboard part whose error text is just the platform name.
export function loginPlatform(failure: { error?: string; login_required?: string } | string | undefined): string | undefined {
  if (!failure) return undefined;
  if (typeof failure === 'string') return failure in PLATFORM_NAMES ? failure : undefined;
  if (failure.login_required) return failure.login_required;
  return failure.error && failure.error in PLATFORM_NAMES ? failure.error : undefined;
}
