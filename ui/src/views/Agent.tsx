// The assistant: a chat whose replies stream in as the model writes them, the
// tools it runs shown as they run, and the writes it proposes as cards to
// confirm or reject. Everything the model says is shown as plain text.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, onEvent } from '../lib/bridge';
import {
  applyEvent,
  finishTurn,
  toolLabel,
  type AssistantTurn,
  type ChatAnswer,
  type ChatEntry,
  type Proposal,
  type TurnPart,
} from '../lib/agent';
import { Card, NoticeLine, ViewHeader, noticeOf, type Notice } from '../components/ui';
import type { AgentState } from '../lib/agentSettings';
import { ModeSwitch, ProviderEditor, SessionList, WorkspacePane } from './AgentPanels';
import './agent.css';

const SUGGESTIONS = ['今天有什么课？', '这周有哪些作业要交？', '帮我明晚七点安排复习物理'];
const FOLD_CHARS = 240;

function ToolLine(props: { part: Extract<TurnPart, { kind: 'tool' }> }) {
  const p = props.part;
  const state = !p.done ? 'running' : p.failed ? 'failed' : 'done';
  return (
    <div class={`agent-tool agent-tool-${state}`} data-testid="agent-tool" data-tool={p.name} data-state={state}>
      <div class="agent-tool-line">
        <span aria-hidden="true">{!p.done ? '⏳' : p.failed ? '⚠️' : '🔧'}</span>
        <span>{toolLabel(p.name)}</span>
        <code class="muted small">{p.name}</code>
        {!p.done && <span class="muted small">运行中…</span>}
        {p.proposal && <span class="tag">待你确认</span>}
      </div>
      {p.done && p.preview && (
        <details class="agent-tool-preview">
          <summary>{p.failed ? '查看错误' : '查看结果'}</summary>
          <pre>{p.preview}</pre>
        </details>
      )}
    </div>
  );
}

function Turn(props: { turn: AssistantTurn }) {
  const { turn } = props;
  return (
    <div class="agent-msg agent-msg-assistant" data-testid="agent-reply" data-running={turn.running ? 'true' : 'false'}>
      <div class="agent-avatar" aria-hidden="true">
        🤖
      </div>
      <div class="agent-bubble">
        {turn.parts.map((p) =>
          p.kind === 'text' ? (
            <div class="agent-text" data-testid="agent-text">
              {p.text}
            </div>
          ) : (
            <ToolLine part={p} />
          ),
        )}
        {turn.running && turn.parts.length === 0 && (
          <div class="agent-thinking muted" data-testid="agent-thinking">
            <span class="spinner" aria-hidden="true" /> 正在思考…
          </div>
        )}
        {turn.error && (
          <p class="notice notice-error" data-testid="agent-error" role="alert">
            {turn.error}
          </p>
        )}
      </div>
    </div>
  );
}

function ProposalCard(props: { proposal: Proposal; busy: boolean; onConfirm: () => void; onReject: () => void }) {
  const { proposal, busy } = props;
  const [open, setOpen] = useState(false);
  const long = proposal.detail.length > FOLD_CHARS;
  const detail = long && !open ? `${proposal.detail.slice(0, FOLD_CHARS)}…` : proposal.detail;
  return (
    <div class="agent-proposal" data-testid="proposal" data-id={proposal.id}>
      <div class="agent-proposal-title">📝 {proposal.title}</div>
      {proposal.detail && <pre class="agent-proposal-detail">{detail}</pre>}
      {long && (
        <button class="btn ghost small" data-testid="proposal-unfold" onClick={() => setOpen(!open)}>
          {open ? '收起' : '展开全文'}
        </button>
      )}
      <div class="form-actions">
        <button class="btn" data-testid="proposal-reject" disabled={busy} onClick={props.onReject}>
          拒绝
        </button>
        <button class="btn primary" data-testid="proposal-confirm" disabled={busy} onClick={props.onConfirm}>
          {busy ? '执行中…' : '确认执行'}
        </button>
      </div>
    </div>
  );
}

// A reopened conversation as the chat shows it: the student's messages and
// the assistant's texts (tool rounds come back as the compatibility hint).
export function entriesOf(history: unknown[]): ChatEntry[] {
  const out: ChatEntry[] = [];
  for (const item of history) {
    if (!item || typeof item !== 'object') continue;
    const m = item as { role?: unknown; content?: unknown };
    const text = typeof m.content === 'string' ? m.content : '';
    if (m.role === 'user') out.push({ role: 'user', text });
    else if (m.role === 'assistant') out.push({ role: 'assistant', parts: text ? [{ kind: 'text', text }] : [], running: false });
  }
  return out;
}

function resultText(result: unknown): string {
  if (typeof result === 'string') return result;
  if (result === undefined || result === null) return '';
  return JSON.stringify(result);
}

// `session`: a conversation to open at once (the search box leads here).
export function AgentView(props: { session?: string } = {}) {
  const [entries, setEntries] = useState<ChatEntry[]>([]);
  const [draft, setDraft] = useState('');
  const [busy, setBusy] = useState(false);
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [acting, setActing] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const turnRunning = useRef(false);
  const log = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<AgentState | null>(null);
  const [session, setSession] = useState('');
  const [sessionsChanged, setSessionsChanged] = useState(0);
  const [editing, setEditing] = useState(false);

  const refreshState = async () => {
    const r = await call('agent_state');
    if (r.ok) {
      setState(r.data);
      setProposals(r.data.proposals ?? []);
    }
    const s = await call('agent_sessions');
    if (s.ok) setSession(s.data.current);
  };

  const refreshProposals = async () => {
    const r = await call('agent_proposals');
    if (r.ok) setProposals(r.data.proposals ?? []);
  };

  useEffect(() => {
    void refreshState();
    // Events belong to the chat call this page is waiting for.
    return onEvent((event) => {
      if (!turnRunning.current) return;
      setEntries((all) => {
        const last = all[all.length - 1];
        if (!last || last.role !== 'assistant') return all;
        return [...all.slice(0, -1), applyEvent(last, event)];
      });
      if (event.type === 'proposal') void refreshProposals();
    });
  }, []);

  useEffect(() => {
    const el = log.current;
    if (el && typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight });
  }, [entries]);

  const send = async (text: string) => {
    const message = text.trim();
    if (!message || busy) return;
    setDraft('');
    setNotice(null);
    setBusy(true);
    turnRunning.current = true;
    setEntries((all) => [...all, { role: 'user', text: message }, { role: 'assistant', parts: [], running: true }]);
    const r = await call('agent_chat', message);
    turnRunning.current = false;
    const answer: ChatAnswer = r.ok ? { ok: true, reply: (r as unknown as ChatAnswer).reply } : { ok: false, error: r.error };
    setEntries((all) => {
      const last = all[all.length - 1];
      if (!last || last.role !== 'assistant') return all;
      return [...all.slice(0, -1), finishTurn(last, answer)];
    });
    setBusy(false);
    void refreshProposals();
    setSessionsChanged((n) => n + 1);
  };

  const reset = async () => {
    const r = await call('agent_reset');
    if (!r.ok) {
      setNotice({ kind: 'error', text: r.error });
      return;
    }
    setEntries([]);
    setProposals([]);
    setNotice({ kind: 'ok', text: '已开始新对话' });
    void refreshState();
    setSessionsChanged((n) => n + 1);
  };

  const opened = (id: string, history: unknown[]) => {
    setSession(id);
    setEntries(entriesOf(history));
    setProposals([]);
    setNotice(null);
    setSessionsChanged((n) => n + 1);
  };

  useEffect(() => {
    if (!props.session) return;
    void call('agent_open_session', props.session).then((r) => {
      if (r.ok) opened(r.data.session, r.data.history ?? []);
      else setNotice(noticeOf(r, ''));
    });
  }, [props.session]);

  const decide = async (proposal: Proposal, confirm: boolean) => {
    setActing(proposal.id);
    const r = await call(confirm ? 'agent_confirm' : 'agent_reject', proposal.id);
    setActing(null);
    if (!r.ok) setNotice({ kind: 'error', text: r.error });
    else if (confirm) {
      const result = resultText((r as unknown as { result?: unknown }).result);
      setNotice({ kind: 'ok', text: `已执行「${proposal.title}」${result ? `: ${result}` : ''}` });
    } else setNotice({ kind: 'ok', text: `已拒绝「${proposal.title}」` });
    void refreshProposals();
  };

  return (
    <div class="view agent-view" data-view="agent">
      <ViewHeader
        title="Agent 助手"
        subtitle="查课表、作业、邮件和日程；想写入文件、日程或发邮件时，会按权限模式先请你确认。"
        actions={
          <button class="btn" data-testid="agent-new" disabled={busy} onClick={reset}>
            新对话
          </button>
        }
      />
      <NoticeLine notice={notice} />
      {state && (
        <div class="agent-provider-line" data-testid="agent-provider">
          <span>
            🧠 {state.provider.name || '未设置模型服务'} · <code>{state.provider.model}</code>
            {!state.provider.has_key && state.provider.name && <span class="muted small">（未填 API Key）</span>}
          </span>
          <button class="btn small ghost" data-testid="agent-edit-providers" onClick={() => setEditing(!editing)}>
            {editing ? '收起' : '模型设置'}
          </button>
        </div>
      )}
      {editing && (
        <ProviderEditor
          onClose={() => setEditing(false)}
          onSaved={() => {
            setEditing(false);
            setNotice({ kind: 'ok', text: '模型设置已保存' });
            void refreshState();
          }}
        />
      )}
      <div class="agent-layout">
      <div class="agent-main">
      {proposals.length > 0 && (
        <Card title={`待确认的操作（${proposals.length}）`} testid="proposals" class="agent-proposals">
          {proposals.map((p) => (
            <ProposalCard
              proposal={p}
              busy={acting === p.id}
              onConfirm={() => decide(p, true)}
              onReject={() => decide(p, false)}
            />
          ))}
        </Card>
      )}
      <section class="card agent-chat">
        <div class="agent-log" ref={log} data-testid="agent-log" aria-live="polite">
          {entries.length === 0 ? (
            <div class="agent-intro" data-testid="agent-intro">
              <div class="agent-intro-icon" aria-hidden="true">
                🤖
              </div>
              <p>你好！我可以帮你查课表、截止日期、邮件和日程，也能帮你起草文档。</p>
              <div class="chips">
                {SUGGESTIONS.map((s) => (
                  <button class="chip agent-suggestion" data-testid="agent-suggestion" onClick={() => setDraft(s)}>
                    {s}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            entries.map((e) =>
              e.role === 'user' ? (
                <div class="agent-msg agent-msg-user" data-testid="agent-question">
                  <div class="agent-bubble">{e.text}</div>
                </div>
              ) : (
                <Turn turn={e} />
              ),
            )
          )}
        </div>
        <form
          class="agent-input"
          onSubmit={(e) => {
            e.preventDefault();
            void send(draft);
          }}
        >
          <textarea
            rows={2}
            value={draft}
            placeholder="输入问题，Enter 发送，Shift+Enter 换行"
            data-testid="agent-draft"
            onInput={(e) => setDraft((e.currentTarget as HTMLTextAreaElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
                e.preventDefault();
                void send(draft);
              }
            }}
          />
          <button class="btn primary" type="submit" data-testid="agent-send" disabled={busy || !draft.trim()}>
            {busy ? '回答中…' : '发送'}
          </button>
        </form>
      </section>
      </div>
      <aside class="agent-side">
        {state && <ModeSwitch mode={state.mode} disabled={busy} onChanged={(mode) => setState({ ...state, mode })} />}
        <SessionList current={session} busy={busy} refresh={sessionsChanged} onOpened={opened} />
        {state && (
          <WorkspacePane
            workspace={state.workspace}
            workspaces={state.workspaces}
            refresh={sessionsChanged}
            onChanged={() => void refreshState()}
          />
        )}
      </aside>
      </div>
    </div>
  );
}
