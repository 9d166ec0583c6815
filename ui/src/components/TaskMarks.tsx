// The small marks tasks and deadlines carry wherever they are listed: the
// status in Chinese (the school's word on hover), and a line that says what
// was just done to one, with a way to undo it.
import { statusLabel } from '../lib/status';

export function StatusTag(props: { status: string | null | undefined }) {
  const status = (props.status ?? '').trim();
  if (!status) return null;
  const label = statusLabel(status);
  return (
    <span class="tag tag-muted" title={label ? status : undefined} data-testid="status" data-status={status}>
      {label ?? status}
    </span>
  );
}

// "已隐藏「Essay」 撤销": the undo runs once, then the line goes.
export interface Undoable {
  text: string;
  undo: () => Promise<void> | void;
}

export function UndoLine(props: { undoable: Undoable | null }) {
  const u = props.undoable;
  if (!u) return null;
  return (
    <p class="notice notice-ok undo-line" data-testid="notice" data-kind="ok" role="status">
      <span>{u.text}</span>
      <button class="btn ghost tiny" data-testid="undo" onClick={() => void u.undo()}>
        撤销
      </button>
    </p>
  );
}
