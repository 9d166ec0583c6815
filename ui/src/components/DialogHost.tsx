// Shows the questions and messages of lib/dialog.
import { useEffect, useState } from 'preact/hooks';
import { dialogState, onDialogs } from '../lib/dialog';

export function DialogHost() {
  const [state, setState] = useState(dialogState());
  useEffect(() => onDialogs(() => setState(dialogState())), []);
  const question = state.questions[0];
  return (
    <>
      {question && (
        <div class="modal-backdrop">
          <div class="modal confirm" role="alertdialog" aria-label={question.text} data-testid="confirm">
            <p>{question.text}</p>
            <div class="form-actions">
              <button class="btn ghost" data-testid="confirm-cancel" onClick={() => question.answer(false)}>
                取消
              </button>
              <button class={`btn primary ${question.danger ? 'danger-fill' : ''}`} data-testid="confirm-ok" autoFocus onClick={() => question.answer(true)}>
                {question.okLabel}
              </button>
            </div>
          </div>
        </div>
      )}
      {state.toasts.length > 0 && (
        <div class="toasts" role="status">
          {state.toasts.map((t) => (
            <div class="toast" data-testid="toast">
              {t.text}
            </div>
          ))}
        </div>
      )}
    </>
  );
}
