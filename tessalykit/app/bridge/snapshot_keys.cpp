/*
 * Builds each cached payload's key from a fixed text plus its arguments, paired with a lifetime in
 * seconds, and lists for each kind of change the exact keys and key prefixes it makes stale. The
 * prefix constants are shared by the key builders and the stale sets, so a key such as "tt|-1" is
 * always covered when a stale set names "tt|".
 */
#include "tessalykit/app/bridge/snapshot_keys.h"

namespace tessalykit {
namespace {

// The flag texts inside keys; their spelling is ours alone.
std::string flag(bool value) {
  // Boolean arguments become "1" or "0", so contacts(false) is "contacts|0" and mail_list(true,
  // 20) is "mail|1|20".
  return value ? "1" : "0";
}

// Only these four texts serve as prefixes in the stale sets; the other argument-carrying keys are
// never dropped by prefix and age out by their lifetime.
constexpr const char* kWeekPrefix = "tt|";
constexpr const char* kGradePlanPrefix = "gt|";
constexpr const char* kMailPrefix = "mail|";
constexpr const char* kDiscussionsPrefix = "cdisc|";

}  // namespace

namespace snapshot {

SnapshotKey home() {
  return {"home", 60};
}
SnapshotKey timetable_week(long long offset) {
  return {kWeekPrefix + std::to_string(offset), 120};
}
SnapshotKey grade_plan(const Date& day) {
  return {kGradePlanPrefix + day.iso(), 300};
}
SnapshotKey courses() {
  return {"courses", 180};
}
SnapshotKey contacts(bool forced) {
  return {"contacts|" + flag(forced), 600};
}
SnapshotKey mail_list(bool unseen_only, long long limit) {
  return {kMailPrefix + flag(unseen_only) + "|" + std::to_string(limit), 45};
}
// A course file's download link expires after about 36 minutes.
SnapshotKey class_files(std::string_view class_id) {
  return {"cfiles|" + std::string(class_id), 300};
}
SnapshotKey class_events(std::string_view class_id) {
  return {"cevents|" + std::string(class_id), 300};
}
SnapshotKey class_units(std::string_view class_id) {
  return {"cunits|" + std::string(class_id), 600};
}
SnapshotKey class_discussions(std::string_view class_id) {
  return {kDiscussionsPrefix + std::string(class_id), 180};
}
SnapshotKey task_detail(std::string_view class_id, std::string_view task_id) {
  // Class and task ids are joined with "|", giving "tdetail|c|t", the exact key
  // after_task_submitted drops.
  return {"tdetail|" + std::string(class_id) + "|" + std::string(task_id), 300};
}
SnapshotKey cas() {
  return {"cas", 600};
}
SnapshotKey ee() {
  return {"ee", 600};
}

}  // namespace snapshot

namespace stale {

Stale after_mail_account() {
  return {{snapshot::home().key}, {}};
}
Stale after_edupage_account() {
  return {{snapshot::home().key}, {kWeekPrefix}};
}
Stale after_managebac_account() {
  return {{snapshot::courses().key, snapshot::home().key}, {}};
}
Stale after_subject_selection() {
  return {{snapshot::home().key}, {kWeekPrefix}};
}
Stale after_settings_saved() {
  return {{snapshot::home().key}, {}};
}
Stale after_dismissal_restored() {
  return {{snapshot::home().key, snapshot::courses().key}, {}};
}
Stale after_task_marked() {
  // Delegates so that marking a task and restoring a dismissal drop the same snapshots.
  return after_dismissal_restored();
}
Stale after_order_saved() {
  return {{snapshot::courses().key}, {}};
}
Stale after_tasks_refreshed() {
  return {{snapshot::courses().key, snapshot::home().key}, {}};
}
Stale after_task_submitted(std::string_view class_id, std::string_view task_id) {
  return {
      {snapshot::task_detail(class_id, task_id).key, snapshot::courses().key, snapshot::home().key},
      {}};
}
Stale after_mail_sent() {
  return {{snapshot::home().key}, {}};
}
Stale after_contacts_edited() {
  // Both flag variants are named, since there is no contacts prefix to drop them together.
  return {{snapshot::contacts(false).key, snapshot::contacts(true).key}, {}};
}
Stale after_discussion_reply() {
  // The reply shows in the thread's preview of every list it appears in.
  return {{}, {kDiscussionsPrefix}};
}
Stale after_sync() {
  // Per-class snapshots are not listed here and stay until their lifetimes end.
  return {{snapshot::home().key, snapshot::courses().key},
          {kWeekPrefix, kMailPrefix, kGradePlanPrefix}};
}
Stale after_backup_restored() {
  // Every key begins with the empty text.
  return {{}, {""}};
}

}  // namespace stale

}  // namespace tessalykit
