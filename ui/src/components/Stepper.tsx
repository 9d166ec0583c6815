// Back, now and forward through weeks, months or days.
import type { ComponentChildren } from 'preact';

export function Stepper(props: {
  unit: string; // 周、个月、天
  testid: string;
  onPrev: () => void;
  onNext: () => void;
  onNow?: () => void;
  nowLabel?: string;
  nowDisabled?: boolean;
  children?: ComponentChildren; // shown between the arrows (a date picker)
}) {
  return (
    <div class="btn-group" data-testid={props.testid}>
      <button class="btn" data-testid={`${props.testid}-prev`} onClick={props.onPrev}>
        ← 上一{props.unit}
      </button>
      {props.onNow && (
        <button class="btn" data-testid={`${props.testid}-now`} disabled={props.nowDisabled} onClick={props.onNow}>
          {props.nowLabel}
        </button>
      )}
      {props.children}
      <button class="btn" data-testid={`${props.testid}-next`} onClick={props.onNext}>
        下一{props.unit} →
      </button>
    </div>
  );
}
