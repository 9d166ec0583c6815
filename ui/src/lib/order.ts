// The student's own order of classes and tasks.

// The list with the item at `from` moved to position `to`.
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= out.length || to < 0 || to >= out.length || from === to) return out;
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

// The key under which a task is ordered and dismissed: title, "|" and due time.
export function taskKey(task: { title: string; due_at: string | null }): string {
  return `${task.title}|${task.due_at ?? ''}`;
}

// Joins a ManageBac path to the site address; absolute addresses stay.
export function siteUrl(base: string, path: string): string {
  if (/^https?:\/\//i.test(path)) return path;
  if (!base) return '';
  return base.replace(/\/+$/, '') + '/' + path.replace(/^\/+/, '');
}
