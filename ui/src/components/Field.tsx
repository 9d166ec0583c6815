// A labelled input of a form.
export function Field(props: {
  label: string;
  value: string;
  onInput: (value: string) => void;
  type?: string;
  placeholder?: string;
  hint?: string;
  testid?: string;
  autoFocus?: boolean;
}) {
  return (
    <label class="field">
      <span class="field-label">{props.label}</span>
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
