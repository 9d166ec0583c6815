// The assistant's chat as the page keeps it: the student's messages and the
// assistant's turns, each turn a sequence of streamed text and tool activity
// built from the events pushed while agent_chat runs.
import type { BridgeEvent } from './bridge';

export interface Proposal {
  id: string;
  title: string;
  detail: string;
}

// agent_chat answers at the top level: {ok, reply} or {ok: false, error, reply}.
export interface ChatAnswer {
  ok: boolean;
  reply?: string;
  error?: string;
}

export type TurnPart =
  | { kind: 'text'; text: string }
  | { kind: 'tool'; name: string; done: boolean; preview?: string; failed?: boolean; proposal?: boolean };

export interface AssistantTurn {
  role: 'assistant';
  parts: TurnPart[];
  running: boolean;
  error?: string;
}

export interface StudentMessage {
  role: 'user';
  text: string;
}

export type ChatEntry = StudentMessage | AssistantTurn;

export const TOOL_NAMES: Record<string, string> = {
  get_timetable: '查询课表',
  get_ddl: '查询截止日期',
  get_class_tasks: '查询课程作业',
  get_grades: '查询成绩',
  list_mail: '查看邮件列表',
  read_mail: '阅读邮件',
  get_schedule: '查询日程',
  list_workspace: '列出工作区文件',
  read_docx: '读取 Word 文档',
  read_text_file: '读取文本文件',
  create_docx: '新建 Word 文档',
  append_to_docx: '追加 Word 段落',
  add_schedule_event: '新增日程',
  search_contacts: '搜索联系人',
  send_email: '发送邮件',
  submit_managebac_task: '提交作业',
  list_discussions: '查看讨论列表',
  read_discussion: '阅读讨论',
  reply_discussion: '回复讨论',
};

export function toolLabel(name: string): string {
  return TOOL_NAMES[name] ?? name;
}

// Whether a tool's result preview says it failed ({"ok":false,...}).
function failedPreview(preview: string): boolean {
  return /^\s*\{\s*"ok"\s*:\s*false/.test(preview);
}

// The turn after one pushed event; events of other kinds leave it as it is.
export function applyEvent(turn: AssistantTurn, event: BridgeEvent): AssistantTurn {
  const parts = [...turn.parts];
  const last = parts[parts.length - 1];
  switch (event.type) {
    case 'delta': {
      const text = typeof event.text === 'string' ? event.text : '';
      if (!text) return turn;
      if (last && last.kind === 'text') parts[parts.length - 1] = { kind: 'text', text: last.text + text };
      else parts.push({ kind: 'text', text });
      return { ...turn, parts };
    }
    case 'tool':
      parts.push({ kind: 'tool', name: String(event.name ?? ''), done: false });
      return { ...turn, parts };
    case 'tool_result': {
      const name = String(event.name ?? '');
      const preview = typeof event.preview === 'string' ? event.preview : '';
      for (let i = parts.length - 1; i >= 0; i--) {
        const p = parts[i];
        if (p.kind === 'tool' && !p.done && p.name === name) {
          parts[i] = { ...p, done: true, preview, failed: failedPreview(preview) };
          return { ...turn, parts };
        }
      }
      parts.push({ kind: 'tool', name, done: true, preview, failed: failedPreview(preview) });
      return { ...turn, parts };
    }
    case 'proposal': {
      for (let i = parts.length - 1; i >= 0; i--) {
        const p = parts[i];
        if (p.kind === 'tool') {
          parts[i] = { ...p, proposal: true };
          return { ...turn, parts };
        }
      }
      return turn;
    }
    default:
      return turn;
  }
}

// The turn once agent_chat has answered. When no text streamed in (a page
// that missed the events), the reply is shown whole.
export function finishTurn(turn: AssistantTurn, answer: ChatAnswer): AssistantTurn {
  const streamed = turn.parts.some((p) => p.kind === 'text' && p.text);
  const parts = [...turn.parts];
  if (!streamed && answer.reply) parts.push({ kind: 'text', text: answer.reply });
  const closed = parts.map((p) => (p.kind === 'tool' && !p.done ? { ...p, done: true } : p));
  return { ...turn, parts: closed, running: false, error: answer.ok ? undefined : answer.error || '未知错误' };
}
