// In-page questions and short messages, instead of the browser's own confirm
// and alert boxes: they look like the rest of the page, and tests find them by
// their selectors.

export interface Question {
  id: number;
  text: string;
  okLabel: string;
  danger: boolean;
  answer: (yes: boolean) => void;
}

export interface Toast {
  id: number;
  text: string;
}

type Listener = () => void;
let questions: Question[] = [];
let toasts: Toast[] = [];
let serial = 0;
const listeners = new Set<Listener>();
const changed = () => listeners.forEach((l) => l());

export function onDialogs(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function dialogState(): { questions: Question[]; toasts: Toast[] } {
  return { questions, toasts };
}

export function ask(text: string, okLabel = '确定', danger = false): Promise<boolean> {
  return new Promise((resolve) => {
    const id = ++serial;
    questions = [
      ...questions,
      {
        id,
        text,
        okLabel,
        danger,
        answer: (yes) => {
          questions = questions.filter((q) => q.id !== id);
          changed();
          resolve(yes);
        },
      },
    ];
    changed();
  });
}

export function toast(text: string, ms = 5000): void {
  const id = ++serial;
  toasts = [...toasts, { id, text }];
  changed();
  setTimeout(() => {
    toasts = toasts.filter((t) => t.id !== id);
    changed();
  }, ms);
}
