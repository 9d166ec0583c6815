// The search box over the whole program: Ctrl+K (or the sidebar's 搜索)
// opens it anywhere; it answers as the student types from what the program
// already holds (search_all) and leads to the task, class, schedule entry,
// mail or conversation chosen. Arrow keys move, Enter opens, Escape closes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../lib/bridge';
import { shortDue } from '../lib/dates';
import { navigate } from '../lib/nav';
import type { SearchResult } from '../lib/types';
import { coursesPlace } from '../views/Courses';
import { mailPlace } from '../views/Mail';

const KIND_LABEL: Record<SearchResult['kind'], string> = {
  task: '作业',
  class: '课程',
  event: '日程',
  mail: '邮件',
  conversation: '对话',
};

let opener: (() => void) | null = null;

export function openSearch(): void {
  opener?.();
}

function go(r: SearchResult): void {
  switch (r.kind) {
    case 'task':
      return navigate('courses', coursesPlace({ class_id: r.class_id, task_id: r.task_id, title: r.title, due_at: r.due_at }));
    case 'class':
      return navigate('courses', coursesPlace({ class_id: r.class_id }));
    case 'event':
      return navigate('schedule', r.day);
    case 'mail':
      return navigate('mail', mailPlace({ uid: r.uid }));
    case 'conversation':
      return navigate('agent', r.id);
  }
}

// One way on from the box: a result, or the mailbox's own search.
type Choice = { kind: 'result'; result: SearchResult } | { kind: 'mail-search'; query: string };

export function SearchBox() {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<SearchResult[]>([]);
  const [error, setError] = useState('');
  const [chosen, setChosen] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const serial = useRef(0);

  useEffect(() => {
    opener = () => setOpen(true);
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        setOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      opener = null;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  useEffect(() => {
    if (open) input.current?.focus();
    else {
      setQuery('');
      setResults([]);
      setError('');
    }
  }, [open]);

  // Each keystroke asks; a late answer never replaces a newer one.
  useEffect(() => {
    const q = query.trim();
    const mine = ++serial.current;
    setChosen(0);
    if (!q) {
      setResults([]);
      setError('');
      return;
    }
    void call('search_all', q, 30).then((r) => {
      if (mine !== serial.current) return;
      if (r.ok) {
        setResults(r.data.results);
        setError('');
      } else {
        setResults([]);
        setError(r.error);
      }
    });
  }, [query]);

  if (!open) return null;
  const q = query.trim();
  const choices: Choice[] = [...results.map((result): Choice => ({ kind: 'result', result })), ...(q ? [{ kind: 'mail-search', query: q } as Choice] : [])];
  const pick = (c: Choice) => {
    setOpen(false);
    if (c.kind === 'result') go(c.result);
    else navigate('mail', mailPlace({ search: c.query }));
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      setOpen(false);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (choices.length) setChosen((chosen + (e.key === 'ArrowDown' ? 1 : -1) + choices.length) % choices.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (choices[chosen]) pick(choices[chosen]);
    }
  };
  return (
    <div class="modal-backdrop search-backdrop" onClick={(e) => e.target === e.currentTarget && setOpen(false)}>
      <div class="modal search-box" role="dialog" aria-label="搜索" data-testid="search-box">
        <input
          ref={input}
          value={query}
          placeholder="搜索作业、课程、日程、邮件主题和对话…"
          aria-label="搜索"
          data-testid="search-input"
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={onKey}
        />
        {error && <p class="notice notice-error">{error}</p>}
        {q && results.length === 0 && !error && (
          <p class="muted small" data-testid="search-empty">
            程序里没有找到「{q}」。
          </p>
        )}
        <ul class="search-results" role="listbox" data-testid="search-results">
          {choices.map((c, i) => (
            <li role="option" aria-selected={i === chosen}>
              <button
                class={`search-result ${i === chosen ? 'highlighted' : ''}`}
                data-testid="search-result"
                data-kind={c.kind === 'result' ? c.result.kind : 'mail-search'}
                onMouseEnter={() => setChosen(i)}
                onClick={() => pick(c)}
              >
                {c.kind === 'result' ? (
                  <>
                    <span class={`tag search-kind kind-${c.result.kind}`}>{KIND_LABEL[c.result.kind]}</span>
                    <span class="search-title">{c.result.title || '（无标题）'}</span>
                    <span class="muted small search-detail">
                      {c.result.kind === 'task' ? [c.result.detail, c.result.due_at && `截止 ${shortDue(c.result.due_at)}`].filter(Boolean).join(' · ') : c.result.detail}
                    </span>
                  </>
                ) : (
                  <>
                    <span class="tag search-kind kind-mail">邮箱</span>
                    <span class="search-title">在邮箱服务器上搜索「{c.query}」</span>
                    <span class="muted small search-detail">找发件人、主题和正文，包括更早的邮件</span>
                  </>
                )}
              </button>
            </li>
          ))}
        </ul>
        <p class="muted small search-hint">↑↓ 选择 · 回车打开 · Esc 关闭</p>
      </div>
    </div>
  );
}
