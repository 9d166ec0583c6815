#pragma once
// The one owner of the snapshot cache's keys, their lifetimes, and what each
// change makes stale. Methods cache under these keys; services drop what their
// writes make stale through a `DropStale` handed to them by the assembly, so a
// change made from the page, by the assistant or by a sync run drops the same
// snapshots.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/timeutil.h"

namespace tessalykit {

// A cached payload's key and how long it stays fresh.
struct SnapshotKey {
  std::string key;
  double ttl_seconds;
};

namespace snapshot {

SnapshotKey home();                                        // "home", 60 s
SnapshotKey timetable_week(long long offset);              // "tt|{offset}", 120 s
SnapshotKey grade_plan(const Date& day);                   // "gt|{YYYY-MM-DD}", 300 s
SnapshotKey courses();                                     // "courses", 180 s
SnapshotKey contacts(bool forced);                         // "contacts|{flag}", 600 s
SnapshotKey mail_list(bool unseen_only, long long limit);  // "mail|{flag}|{limit}", 45 s
SnapshotKey class_files(std::string_view class_id);        // "cfiles|{id}", 300 s
SnapshotKey class_events(std::string_view class_id);       // "cevents|{id}", 300 s
SnapshotKey class_units(std::string_view class_id);        // "cunits|{id}", 600 s
SnapshotKey class_discussions(std::string_view class_id);  // "cdisc|{id}", 180 s
SnapshotKey task_detail(std::string_view class_id, std::string_view task_id);  // 300 s
SnapshotKey cas();                                                             // "cas", 600 s
SnapshotKey ee();                                                              // "ee", 600 s

}  // namespace snapshot

// Snapshots a change makes stale: whole keys, and prefixes for keys that carry
// arguments (every week offset, every class).
struct Stale {
  std::vector<std::string> keys;
  std::vector<std::string> prefixes;
};

// Drops stale snapshots; services call it after each write. The default does
// nothing (a service used on its own, as in tests).
using DropStale = std::function<void(const Stale&)>;

namespace stale {

Stale after_mail_account();        // a mailbox login stored: the unread count
Stale after_edupage_account();     // an EduPage login: weeks and the dashboard
Stale after_managebac_account();   // a ManageBac login: courses and the dashboard
Stale after_subject_selection();   // the chosen groups: weeks and the dashboard
Stale after_settings_saved();      // the settings page: the dashboard
Stale after_dismissal_restored();  // a deadline back: dashboard and courses
Stale after_task_marked();         // a task marked done or not: dashboard and courses
Stale after_order_saved();         // the student's class or task order
Stale after_tasks_refreshed();     // a forced task fetch
Stale after_task_submitted(std::string_view class_id, std::string_view task_id);
Stale after_mail_sent();         // the unread count
Stale after_contacts_edited();   // both contact lists
Stale after_discussion_reply();  // every class's discussion list
Stale after_sync();              // what a sync run may have rewritten
Stale after_backup_restored();   // the data files replaced: every snapshot

}  // namespace stale

}  // namespace tessalykit
