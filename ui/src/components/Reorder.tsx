// A list the student can reorder by dragging, or with the arrow buttons
// (keyboard users and tests). `onReorder` gets the whole new order.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { moveItem } from '../lib/order';

export function ReorderList<T>(props: {
  items: T[];
  keyOf: (item: T) => string;
  render: (item: T, index: number) => ComponentChildren;
  onReorder: (items: T[]) => void;
  testid?: string;
  itemClass?: (item: T) => string;
}) {
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);
  const move = (from: number, to: number) => props.onReorder(moveItem(props.items, from, to));
  return (
    <ul class="reorder" data-testid={props.testid}>
      {props.items.map((item, i) => (
        <li
          key={props.keyOf(item)}
          class={`reorder-item ${over === i ? 'drop-target' : ''} ${dragFrom === i ? 'dragging' : ''} ${props.itemClass?.(item) ?? ''}`}
          draggable
          data-key={props.keyOf(item)}
          onDragStart={(e) => {
            setDragFrom(i);
            e.dataTransfer?.setData('text/plain', String(i));
          }}
          onDragOver={(e) => {
            e.preventDefault();
            setOver(i);
          }}
          onDragLeave={() => setOver(null)}
          onDrop={(e) => {
            e.preventDefault();
            if (dragFrom !== null) move(dragFrom, i);
            setDragFrom(null);
            setOver(null);
          }}
          onDragEnd={() => {
            setDragFrom(null);
            setOver(null);
          }}
        >
          <span class="drag-handle" aria-hidden="true" title="拖动排序">
            ⋮⋮
          </span>
          <div class="reorder-body">{props.render(item, i)}</div>
          <span class="reorder-buttons">
            <button class="btn ghost tiny" aria-label="上移" data-testid="move-up" disabled={i === 0} onClick={(e) => { e.stopPropagation(); move(i, i - 1); }}>
              ↑
            </button>
            <button class="btn ghost tiny" aria-label="下移" data-testid="move-down" disabled={i === props.items.length - 1} onClick={(e) => { e.stopPropagation(); move(i, i + 1); }}>
              ↓
            </button>
          </span>
        </li>
      ))}
    </ul>
  );
}
