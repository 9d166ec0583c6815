// Labelled inputs of a form.
import type { FieldSpec } from '../lib/accounts';

export function Field(props: {
  label: string;
  value: string;
  onInput: (value: string) => void;
  type?: string;
  placeholder?: string;
  hint?: string;
  testid?: string;
  autoFocus?: boolean;
  // For a secret: whether one is stored (said, never shown).
  stored?: boolean;
}) {
  return (
    <label class="field">
      <span class="field-label">
        {props.label}
        {props.stored !== undefined && (
          <span class={`tag ${props.stored ? '' : 'tag-muted'}`} data-testid={props.testid && `${props.testid}-stored`} data-stored={String(props.stored)}>
            {props.stored ? '已保存' : '未保存'}
          </span>
        )}
      </span>
      <input
        type={props.type ?? 'text'}
        value={props.value}
        placeholder={props.placeholder}
        data-testid={props.testid}
        autoFocus={props.autoFocus}
        autoComplete={props.type === 'password' ? 'new-password' : 'off'}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
      {props.hint && <span class="field-hint">{props.hint}</span>}
    </label>
  );
}

// A list of fields over one map of values. Stored passwords are never shown:
// with `stored` (which secrets are stored) each secret field says whether one
// is kept and that leaving it empty changes nothing.
export function Fields(props: {
  fields: FieldSpec[];
  values: Record<string, string>;
  onChange: (values: Record<string, string>) => void;
  testPrefix: string;
  focus?: 'first' | 'password';
  stored?: (key: string) => boolean;
}) {
  const firstPassword = props.fields.findIndex((f) => f.type === 'password');
  return (
    <div class="form-grid">
      {props.fields.map((f, i) => (
        <Field
          label={f.label}
          type={f.type}
          hint={f.hint}
          placeholder={props.stored && f.type === 'password' ? (props.stored(f.key) ? '已保存，不修改请留空' : '未保存') : undefined}
          stored={props.stored && f.type === 'password' ? props.stored(f.key) : undefined}
          value={props.values[f.key] ?? ''}
          testid={`${props.testPrefix}-${f.key}`}
          autoFocus={props.focus === 'first' ? i === 0 : props.focus === 'password' && i === firstPassword}
          onInput={(v) => props.onChange({ ...props.values, [f.key]: v })}
        />
      ))}
    </div>
  );
}

// The buttons under a form: an optional way out, and the submit button that
// says when it is busy.
export function FormActions(props: {
  busy: boolean;
  label: string;
  busyLabel: string;
  testid: string;
  onCancel?: () => void;
  cancelLabel?: string;
  cancelTestid?: string;
}) {
  return (
    <div class="form-actions">
      {props.onCancel && (
        <button class="btn ghost" type="button" onClick={props.onCancel} data-testid={props.cancelTestid}>
          {props.cancelLabel ?? '取消'}
        </button>
      )}
      <button class="btn primary" type="submit" disabled={props.busy} data-testid={props.testid}>
        {props.busy ? props.busyLabel : props.label}
      </button>
    </div>
  );
}
