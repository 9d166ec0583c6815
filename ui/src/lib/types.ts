// Payloads of the bridge methods, as the program sends them.

export interface Lesson {
  start: string;
  end: string;
  subject: string;
  teacher: string;
  room: string;
  group: string;
  cancelled: boolean;
  curriculum: string;
}

export interface NextLesson extends Lesson {
  day: string;
  day_label: string;
}

export interface ScheduleEvent {
  id: number;
  day: string;
  time: string;
  title: string;
  note: string;
}

export interface Deadline {
  title: string;
  course: string;
  due_at: string;
  status: string;
  category: string;
  key: string;
  urgent: boolean;
  // Its status says the work is in: never shown overdue.
  handed_in?: boolean;
}

export interface HomeData {
  now: string;
  weekday: string;
  clock: string;
  today_events: ScheduleEvent[];
  today_lessons: Lesson[];
  current_lesson: Lesson | null;
  next_lesson: NextLesson | null;
  timetable_error?: string;
  ddl: Deadline[];
  ddl_error?: string;
  unread_mail: number | null;
  mail_error?: string;
}

export interface DayEntry {
  day: string;
  label: string;
  lessons: Lesson[];
  error: string;
}

export interface Occupancy {
  total: number;
  occupied: { room: string; info: string }[];
  free: string[];
  at: string;
}

export interface PlanLesson {
  subject: string;
  teacher: string;
  room: string;
  groups: string;
  classes: string[];
  cancelled: boolean;
}

export interface GradePlan {
  day: string;
  count: number;
  slots: { time: string; lessons: PlanLesson[] }[];
}

export interface Task {
  task_id: string;
  class_id: string;
  class_name: string;
  title: string;
  due_at: string | null;
  status: string | null;
  past_due: boolean;
  can_submit: boolean;
  // In the courses view's lists: its status says the work is in (never shown
  // overdue), and whether the student marked it done.
  handed_in?: boolean;
  done?: boolean;
}

export interface CourseClass {
  id: string;
  name: string;
  grade: string | null;
}

export interface CoursesData {
  classes: CourseClass[];
  tasks_upcoming: Task[];
  tasks_past: Task[];
  grades: Record<string, string | null>;
}

export interface TaskDetail {
  task_id?: string;
  class_id?: string;
  title: string;
  category: string | null;
  kind: string | null;
  status: string | null;
  due_badge: string;
  past_due: boolean;
  due_text: string;
  score: string;
  dropbox: string;
  description: string;
}

export interface FileEntry {
  name: string;
  url: string;
  meta: string;
}

export interface DiscussionSummary {
  id: string;
  title: string;
  author: string;
  category: string;
  preview: string;
  attachments: string[];
}

export interface Post {
  id?: string;
  author: string;
  category: string;
  date: string;
  body_html: string;
  body_text: string;
  attachments: string[];
  private?: boolean;
}

export interface DiscussionThread {
  title: string;
  main: Post | null;
  comments: Post[];
  discussion_id?: string;
  class_id?: string;
}

export interface Digest {
  title: string;
  sections: { h: string; text: string }[];
  url?: string;
}

export interface MailRow {
  uid: string;
  subject: string;
  from: string;
  date: string;
  seen: boolean;
}

export interface MailList {
  mails: MailRow[];
  shared: boolean;
  note?: string;
}

// A page of older mail, or what a search found.
export interface MailPage {
  mails: MailRow[];
  more: boolean;
}

export interface MailMessage {
  uid: string;
  subject: string;
  from: string;
  to: string;
  cc: string;
  date: string;
  body: string;
  is_html: boolean;
  // The body was longer than the program hands over and ends where it was cut.
  body_cut?: boolean;
  // Pictures the mail carries in its own parts, by Content-ID, as data: addresses.
  inline_images?: Record<string, string>;
  attachments: { index: number; filename: string; size: number }[];
}

export interface Contact {
  name: string;
  email: string;
  count?: number;
  custom?: boolean;
}

export interface Settings {
  managebac_base_url: string;
  managebac_email: string;
  edupage_username: string;
  edupage_subdomain: string;
  mail_email: string;
  mail_imap_host: string;
  mail_smtp_host: string;
  selected_lessons: { subject: string; teacher: string; group: string }[];
  send_grades_to_llm: boolean;
  // Whether each secret is stored; the secrets themselves never reach the page.
  password_set: { managebac: boolean; edupage: boolean; mail: boolean; mail_authcode: boolean };
}

export interface BackupArchive {
  name: string;
  time: string; // local "YYYY-MM-DDTHH:MM:SS"
  size: number; // bytes
}

export interface BackupOverview {
  folder: string;
  enabled: boolean;
  interval_hours: number;
  keep: number;
  archives: BackupArchive[];
}

export interface WizardStatus {
  done: boolean;
  edupage_ready: boolean;
  managebac_ready: boolean;
  selected_count: number;
  ai_ready: boolean;
}

export interface SubjectOption {
  id: string;
  group: string;
  teacher: string;
  subject: string;
  default: boolean;
  rooms: string[];
  times: { day: string; start: string; end: string }[];
}

export interface SubjectEntry {
  subject: string;
  groups: SubjectOption[];
}

export interface Restored {
  restored: string;
  safety_archive: string;
  files: number;
  data_dir: string;
}

// One answer of the search box, and where it leads.
export type SearchResult =
  | { kind: 'task'; title: string; detail: string; due_at: string | null; class_id: string; task_id: string }
  | { kind: 'class'; title: string; detail: string; class_id: string }
  | { kind: 'event'; title: string; detail: string; day: string; id: number }
  | { kind: 'mail'; title: string; detail: string; uid: string }
  | { kind: 'conversation'; title: string; detail: string; id: string };
