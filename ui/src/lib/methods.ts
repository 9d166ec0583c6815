// The catalogue of bridge methods: every method the program offers the page,
// with its arguments (by position, as `window.api` takes them) and the `data`
// of a successful answer. `call` and `callRaw` (lib/bridge) are typed by it, so
// a view cannot call a method that does not exist, pass arguments it does not
// take, or read a field the program does not send.
//
// A new method is one line: `name: method<[arg: Type, ...], DataType>(),`
// (optional arguments end with `?`; the data types live in lib/types).
import type {
  BackupArchive,
  BackupOverview,
  CoursesData,
  Contact,
  DayEntry,
  Digest,
  DiscussionSummary,
  DiscussionThread,
  FileEntry,
  GradePlan,
  HomeData,
  MailList,
  MailMessage,
  MailPage,
  Occupancy,
  Restored,
  ScheduleEvent,
  SearchResult,
  Settings,
  SubjectEntry,
  Task,
  TaskDetail,
  WizardStatus,
} from './types';
import type { AddAnswer, Catalog, LoginAnswer, LumviStatus, MoodMonth, Profile, Recommendation, SyncReport } from './mood';
import type { Proposal } from './agent';
import type { AgentMode, AgentState, AiEnvironment, AiSettingsView, SessionEntry } from './agentSettings';

// A method's type: its argument tuple and the data of its answer. The object
// itself is empty; only its type and its key are used.
export interface MethodType<A extends unknown[], D> {
  readonly args?: A;
  readonly data?: D;
}
const method = <A extends unknown[], D>(): MethodType<A, D> => ({});

interface Contacts {
  contacts: Contact[];
}

export interface DismissedItem {
  key: string;
  title: string;
  due_at: string;
  created: string;
}

export const METHODS = {
  // Setup wizard
  wizard_status: method<[], WizardStatus>(),
  wizard_edupage_login: method<[username: string, password: string, subdomain: string], { subdomain: string }>(),
  wizard_managebac_login: method<[base_url: string, email: string, password: string], { base_url: string }>(),
  wizard_subject_options: method<[], SubjectEntry[]>(),
  wizard_mail_save: method<
    [email: string, password: string, authcode: string, imap_host: string, smtp_host: string],
    { verified: boolean; unread: number }
  >(),
  wizard_save_selection: method<[selection_json: string], { selected: number }>(),
  wizard_finish: method<[], { done: boolean }>(),

  // Home and the search box
  home_data: method<[], HomeData>(),
  search_all: method<[query: string, limit?: number], { results: SearchResult[] }>(),

  // Settings and connections
  ddl_dismiss: method<[key: string], { dismissed: string }>(),
  ddl_dismissed_list: method<[], { items: DismissedItem[] }>(),
  ddl_restore: method<[key: string], { restored: string }>(),
  connect_edupage: method<[], { rooms: number; days: number }>(),
  connect_managebac: method<[], { classes: number }>(),
  connect_mail: method<[], { unread: number }>(),
  open_external: method<[url: string], { opened: string }>(),
  settings_get: method<[], Settings>(),
  settings_save: method<[payload_json: string], { saved: boolean }>(),
  connection_test: method<[], { managebac: string; edupage: string; mail: string }>(),

  // Backups
  backup_list: method<[], BackupOverview>(),
  backup_now: method<[], { archive: BackupArchive }>(),
  backup_open_folder: method<[], { opened: string }>(),
  backup_restore: method<[name: string], Restored>(),

  // Timetable, rooms and the grade plan
  timetable_week: method<[offset?: number], { week: DayEntry[] }>(),
  classrooms_state: method<[moment?: string], Occupancy>(),
  rodadod_data: method<[date?: string], GradePlan>(),

  // Personal schedule
  schedule_month: method<[month: string], ScheduleEvent[]>(),
  schedule_range: method<[first_day: string, last_day: string], { events: ScheduleEvent[] }>(),
  schedule_add: method<[day: string, time: string, title: string, note?: string], { id: number }>(),
  schedule_update: method<[id: number, day: string, time: string, title: string, note?: string], { updated: number }>(),
  schedule_delete: method<[id: number], { deleted: number }>(),

  // ManageBac
  courses_data: method<[], CoursesData>(),
  course_save_order: method<[order_json: string], { saved: number }>(),
  task_save_order: method<[order_json: string], { saved: number }>(),
  course_tasks: method<[class_id: string], { tasks: Task[] }>(),
  course_files: method<[class_id: string], { files: FileEntry[] }>(),
  course_events: method<[class_id: string], { events: Record<string, unknown>[] }>(),
  course_units: method<[class_id: string], { text: string; empty: boolean }>(),
  course_discussions: method<[class_id: string], { discussions: DiscussionSummary[] }>(),
  discussion_detail: method<[class_id: string, discussion_id: string], { discussion: DiscussionThread }>(),
  discussion_reply: method<[class_id: string, discussion_id: string, body_html: string, private_reply?: boolean], { posted: boolean }>(),
  task_detail: method<[class_id: string, task_id: string], TaskDetail>(),
  cas_overview: method<[], Digest>(),
  ee_overview: method<[], Digest>(),
  refresh_tasks: method<[], { tasks: Task[] }>(),
  task_mark_done: method<[title: string, due_at: string], { done: string }>(),
  task_unmark_done: method<[key: string], { undone: string }>(),
  task_done_list: method<[], { items: DismissedItem[] }>(),
  // Opens the file dialog first: call it with callRaw, it may answer `cancelled`.
  task_pick_and_submit: method<[class_id: string, task_id: string], { submitted: boolean; message: string; path: string }>(),

  // Mail
  mail_list: method<[unseen_only?: boolean, limit?: number], MailList>(),
  mail_more: method<[unseen_only: boolean, before_uid: string, limit?: number], MailPage>(),
  mail_search: method<[query: string, limit?: number], MailPage>(),
  mail_read: method<[uid: string], MailMessage>(),
  mail_download_attachment: method<[uid: string, part_index: number, filename: string], { path: string }>(),
  mail_unread: method<[], { count: number }>(),
  mail_contacts: method<[force?: boolean], Contacts>(),
  mail_contact_add: method<[name: string, email: string], Contacts>(),
  mail_contact_update: method<[old_email: string, name: string, email: string], Contacts>(),
  mail_contact_delete: method<[email: string], Contacts>(),
  mail_send: method<[to: string, subject: string, body: string], { sent: boolean }>(),

  // Mood journal (澜栖)
  lumvi_status: method<[], LumviStatus>(),
  lumvi_login: method<[username: string, password: string], LoginAnswer>(),
  lumvi_register: method<[username: string, password: string, agree?: boolean], LoginAnswer>(),
  lumvi_logout: method<[], { logged_out: boolean }>(),
  lumvi_sync: method<[], SyncReport>(),
  lumvi_add: method<
    [
      date: string,
      at: string | null,
      mood: string,
      note?: string | null,
      level?: number | null,
      percent?: number | null,
    ],
    AddAnswer
  >(),
  lumvi_delete: method<[uuid: string], { sync: SyncReport }>(),
  lumvi_month: method<[month: string], MoodMonth>(),
  lumvi_recommend: method<[mood: string], Recommendation>(),
  lumvi_profile: method<[], Profile>(),
  lumvi_catalog: method<[force?: boolean], Catalog>(),

  // Assistant. Chat, confirm and reject answer at the top level ({ok, reply}
  // and {ok, result}, see lib/agent), so their data is not typed here.
  agent_chat: method<[message: string], unknown>(),
  agent_reset: method<[], null>(),
  agent_proposals: method<[], { proposals: Proposal[] }>(),
  agent_confirm: method<[proposal_id: string], unknown>(),
  agent_reject: method<[proposal_id: string], unknown>(),
  agent_state: method<[], AgentState>(),
  agent_set_mode: method<[mode: AgentMode], { mode: AgentMode }>(),
  agent_set_workspace: method<[path: string], { workspace: string }>(),
  agent_new_workspace: method<[name?: string | null], { workspace: string }>(),
  // Opens the folder dialog first: call it with callRaw, it may answer `cancelled`.
  agent_pick_workspace: method<[], { workspace: string }>(),
  agent_files: method<[], { workspace: string; files: string[] }>(),
  agent_open_explorer: method<[], { opened: string }>(),
  agent_sessions: method<[], { sessions: SessionEntry[]; current: string }>(),
  agent_open_session: method<[session_id: string], { session: string; title: string; history: unknown[] }>(),
  agent_new_session: method<[], { session: string }>(),
  ai_get: method<[], AiSettingsView>(),
  ai_save_all: method<[payload_json: string], { count: number; active: string }>(),
  ai_set_active: method<[provider_id: string, model?: string | null], { provider: string; model: string }>(),
  wizard_ai_env: method<[], AiEnvironment>(),
  wizard_ai_save: method<
    [preset_id: string, api_key: string, base_url: string, model: string, protocol: string, local: boolean],
    { provider: string; model: string }
  >(),
};

export type Methods = typeof METHODS;
export type MethodName = keyof Methods;
export type ArgsOf<M extends MethodName> = NonNullable<Methods[M]['args']>;
export type DataOf<M extends MethodName> = NonNullable<Methods[M]['data']>;

export const METHOD_NAMES = Object.keys(METHODS) as MethodName[];
