// Mounts the page against a fake window.api that records every call, the way
// the desktop window or browser mode would answer.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { App } from '../src/App';
import { navigate } from '../src/lib/nav';

export type Handler = (...args: any[]) => unknown;

export interface Mounted {
  root: HTMLElement;
  calls: unknown[][];
  callsOf: (method: string) => unknown[][];
  $: (selector: string) => HTMLElement | null;
  $$: (selector: string) => HTMLElement[];
  unmount: () => void;
}

export function installApi(handlers: Record<string, Handler>): unknown[][] {
  const calls: unknown[][] = [];
  window.api = new Proxy(
    {},
    {
      get: (_t, name) => {
        if (typeof name !== 'string' || name === 'then') return undefined;
        return (...args: unknown[]) => {
          calls.push([name, ...args]);
          const handler = handlers[name];
          if (!handler) return Promise.resolve({ ok: false, error: `KeyError: 没有这个方法: ${name}` });
          return Promise.resolve(handler(...args));
        };
      },
    },
  ) as never;
  return calls;
}

export const ok = (data: unknown) => ({ ok: true, data });

// Lets pending answers arrive and the page render them.
export async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

export async function mount(handlers: Record<string, Handler>): Promise<Mounted> {
  navigate('home');
  const calls = installApi({ wizard_status: () => ok({ done: true }), ...handlers });
  const root = document.createElement('div');
  document.body.appendChild(root);
  await act(async () => {
    render(<App />, root);
  });
  await settle();
  return {
    root,
    calls,
    callsOf: (method) => calls.filter((c) => c[0] === method).map((c) => c.slice(1)),
    $: (s) => root.querySelector(s),
    $$: (s) => Array.from(root.querySelectorAll(s)),
    unmount: () => {
      render(null, root);
      root.remove();
    },
  };
}

export async function click(el: Element | null): Promise<void> {
  if (!el) throw new Error('nothing to click');
  await act(async () => {
    (el as HTMLElement).click();
  });
  await settle();
}

export async function type(el: Element | null, value: string): Promise<void> {
  if (!el) throw new Error('nothing to type into');
  await act(async () => {
    (el as HTMLInputElement).value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export async function submit(form: Element | null): Promise<void> {
  if (!form) throw new Error('no form');
  await act(async () => {
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
  await settle();
}

export async function go(action: () => void): Promise<void> {
  await act(async () => action());
  await settle();
}
