/*
 * Serves the page's mail requests against the school's IMAP and SMTP servers and the contact
 * files. Each reading method opens its own MailSession from the configured server and the chosen
 * login, asks the server for UIDs, and passes the newest to _rows for one header FETCH. read and
 * read_attachment fetch a whole message by UID through _fetch_message. Contacts come from the
 * harvest cache, or from _harvest (the headers of INBOX and sent folders) when the cache is stale
 * or a refresh is forced; edits go through _edited, which rebuilds the merged list from stored
 * files alone. Sending a mail, changing the account and editing contacts report stale snapshots
 * through drop_stale_, and the first two also clear the unread-count cache.
 */
#include "tessalykit/app/mail/mail_service.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "tessalykit/app/mail/download_file.h"
#include "tessalykit/app/mail/mail_session.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/mime/mail_message.h"
#include "tessalykit/mime/message_builder.h"
#include "tessalykit/net/imap_syntax.h"
#include "tessalykit/net/smtp_client.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

constexpr const char* kNoSubject = "(无主题)";
constexpr const char* kListItems = "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT FROM DATE)])";
constexpr const char* kHarvestItems = "(BODY.PEEK[HEADER.FIELDS (FROM TO CC)])";
// 400 mails per folder in batches of 100 means at most four header FETCHes per folder.
constexpr std::size_t kHarvestPerFolder = 400;
constexpr std::size_t kHarvestBatch = 100;
// Counted in characters by text::length, matching the cut applied to the body.
constexpr std::size_t kBodyChars = 20000;
// Harvested contacts shown under the student's own in the merged list.
constexpr std::size_t kMergedHarvest = 300;
// The pictures a read mail carries for its HTML travel to the page inline;
// beyond this many bytes in all, the rest stay out.
constexpr std::size_t kInlineImageBytes = 8 * 1024 * 1024;

// A UID as the page sends it: decimal digits of a number IMAP can name.
std::uint32_t checked_uid(const std::string& uid) {
  std::uint32_t value = 0;
  // Parsing into a 32-bit unsigned value fails on overflow: "4294967296" is refused. Leading
  // blanks are not skipped, so " 42" fails too.
  const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
  // The end check rejects trailing text such as "12a", and zero is refused because IMAP UIDs start
  // at 1.
  if (uid.empty() || ec != std::errc() || end != uid.data() + uid.size() || value == 0 ||
      uid.front() == '+' || uid.front() == '-') {
    throw TessalyError("邮件编号应为数字");
  }
  return value;
}

std::vector<std::uint32_t> search(net::ImapClient& imap, const net::imap::Writer& criteria) {
  try {
    return imap.uid_search(criteria);
  } catch (const net::ImapRefusal& e) {
    // Only a refusal is reworded, with the server's text added; other exceptions pass through
    // unchanged.
    throw TessalyError(std::string("SEARCH 失败: ") + e.what());
  }
}

std::vector<std::uint32_t> search(net::ImapClient& imap, std::string_view criteria) {
  net::imap::Writer command;
  command.raw(criteria);
  return search(imap, command);
}

// The last `count` items (all when there are fewer).
std::vector<std::uint32_t> newest(std::vector<std::uint32_t> uids, std::size_t count) {
  // Keeps the tail: [3, 5, 9, 12] with count 2 gives [9, 12], and count 0 gives nothing.
  if (uids.size() > count) uids.erase(uids.begin(), uids.end() - static_cast<long>(count));
  return uids;
}

// The mail's own pictures by Content-ID, as data: addresses, in the image
// formats the page shows (never a format that can carry script).
json inline_images(const mime::MailMessage& message) {
  static const std::vector<std::string> kShown = {"image/png", "image/gif", "image/jpeg",
                                                  "image/jpg", "image/webp"};
  json out = json::object();
  std::size_t budget = kInlineImageBytes;
  for (const auto& image : message.inline_images()) {
    // Only these five types are accepted; an inline image of any other type, SVG included, is left
    // out.
    if (std::find(kShown.begin(), kShown.end(), image.content_type) == kShown.end()) continue;
    // An image larger than what is left is skipped, but smaller ones after it may still fit: with
    // 1 MB left, a 2 MB image is skipped and a 500 KB one kept. For a repeated Content-ID, the
    // first image wins.
    if (image.data.size() > budget || out.contains(image.content_id)) continue;
    budget -= image.data.size();
    out[image.content_id] = mime::data_url(image.content_type, image.data);
  }
  return out;
}

std::string subject_of(const mime::MailMessage& message) {
  std::string subject = message.header_text("Subject");
  // A subject of only white space counts as missing; any other subject is returned unstripped.
  return text::strip(subject).empty() ? kNoSubject : subject;
}

// "03-05 09:05" in the sender's own time zone; the raw text when it does not
// parse.
std::string short_date(const mime::MailMessage& headers) {
  const std::string raw = text::to_valid_utf8(headers.raw_header("Date").value_or(""));
  if (auto date = mime::parse_date(raw)) return date->format("%m-%d %H:%M");
  // An unparsable date shows its first 16 characters as sent.
  return text::cut(raw, 16);
}

json list_row(std::uint32_t uid, const net::ImapFetch* fetch) {
  // fetch is null for a UID the FETCH left unanswered. The row still has its UID, the headers
  // parsed from empty text, and seen false.
  const std::string* block = fetch != nullptr ? fetch->body() : nullptr;
  const auto headers = mime::MailMessage::parse(block != nullptr ? *block : "");
  return json{{"uid", std::to_string(uid)},
              {"subject", text::cut(subject_of(headers), 120)},
              {"from", text::cut(headers.header_text("From"), 120)},
              {"date", short_date(headers)},
              {"seen", fetch != nullptr && fetch->has_flag("\\Seen")}};
}

double unix_seconds(SystemTime t) {
  // Seconds since the epoch as a double, keeping the fraction; the form stored as "ts" in the
  // harvest file.
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

json contacts_json(const std::vector<mail_contacts::Contact>& contacts) {
  json out = json::array();
  for (const auto& c : contacts)
    out.push_back(c.to_json());
  return out;
}

std::size_t count_of(long long limit) {
  // Zero and negative limits give 0, so newest returns nothing and a list comes back empty.
  return limit > 0 ? static_cast<std::size_t>(limit) : 0;
}

}  // namespace

MailService::MailService(Config& cfg, const Clock& clock, platform::Desktop desktop,
                         DropStale drop_stale)
    : cfg_(cfg),
      clock_(clock),
      desktop_(std::move(desktop)),
      drop_stale_(drop_stale ? std::move(drop_stale) : [](const Stale&) {}) {}

// ---- Account ----

void MailService::configure(const std::string& email, const std::string& imap_host,
                            const std::string& smtp_host) {
  const std::string address = text::strip(email);
  const std::string imap = text::strip(imap_host);
  const std::string smtp = text::strip(smtp_host);
  cfg_.update([&](ConfigValues& v) {
    // The address is always replaced, even with an empty one, while an empty host keeps the stored
    // host.
    v.mail_email = address;
    if (!imap.empty()) v.mail_imap_host = imap;
    if (!smtp.empty()) v.mail_smtp_host = smtp;
  });
}

void MailService::set_authcode(const std::string& email, const std::string& authcode) const {
  // Codes are often pasted with blanks or line breaks; none belongs to the code.
  std::string code;
  for (const char32_t c : text::to_u32(authcode)) {
    // White space anywhere is removed: "abcd efgh\n" is stored as "abcdefgh".
    if (!text::is_space(c)) text::append_utf8(code, c);
  }
  // A code made only of white space stores nothing and leaves any earlier code in place.
  if (code.empty()) return;
  secrets::set(secrets::key::mail_authcode(text::strip(email)), code);
}

bool MailService::set_web_password(const std::string& email, const std::string& password) const {
  const std::string account = text::strip(email);
  // Stored as typed, like every other password: spaces may belong to it. One
  // of white space alone counts as none.
  if (account.empty() || text::strip(password).empty()) return false;
  secrets::set(secrets::key::mail_password(account), password);
  return true;
}

void MailService::account_changed() {
  // The cached unread count belonged to the old account, so it goes before the stale snapshots are
  // reported.
  forget_unread_count();
  drop_stale_(stale::after_mail_account());
}

// ---- Reading ----

json MailService::list_mail(bool unseen_only, long long limit) const {
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  const json rows = _rows(
      session, newest(search(session.imap(), unseen_only ? "UNSEEN" : "ALL"), count_of(limit)));
  // Only a full, non-empty list is published. An unread-only or empty list leaves the last
  // published summary as it was.
  if (!unseen_only && !rows.empty()) _publish_summary(rows);
  return rows;
}

json MailService::_rows(MailSession& session, const std::vector<std::uint32_t>& uids) const {
  // One FETCH for all the rows; a row whose answer is missing shows empty
  // headers rather than failing the list.
  std::map<std::uint32_t, net::ImapFetch> fetched;
  if (!uids.empty()) {
    try {
      // Answers without a UID or a body, such as unsolicited flag updates, are ignored;
      // try_emplace keeps the first answer for each UID.
      for (auto& fetch : session.imap().uid_fetch(net::uid_set(uids), kListItems)) {
        if (fetch.uid && fetch.body() != nullptr) fetched.try_emplace(*fetch.uid, std::move(fetch));
      }
    } catch (const net::ImapRefusal& e) {
      // A refused FETCH is only logged; every row then shows empty headers.
      logutil::warn(std::string("mail list: FETCH refused: ") + e.what());
    }
  }
  json rows = json::array();
  // Walked from the back, so the highest UID, the newest mail, comes first.
  for (auto it = uids.rbegin(); it != uids.rend(); ++it) {
    const auto found = fetched.find(*it);
    rows.push_back(list_row(*it, found == fetched.end() ? nullptr : &found->second));
  }
  return rows;
}

json MailService::list_page(bool unseen_only, const std::string& before_uid,
                            long long limit) const {
  const std::uint32_t before = checked_uid(before_uid);
  // No UID lies below 1, so there is nothing older to ask for.
  if (before <= 1) return json{{"mails", json::array()}, {"more", false}};
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  // The server picks the older mail; only its UIDs come back.
  const std::string criteria =
      std::string(unseen_only ? "UNSEEN " : "") + "UID 1:" + std::to_string(before - 1);
  const auto uids = search(session.imap(), criteria);
  // A server answers "1:N" with the highest UID even when it is above N.
  std::vector<std::uint32_t> older;
  for (const std::uint32_t uid : uids) {
    if (uid < before) older.push_back(uid);
  }
  std::sort(older.begin(), older.end());
  // With 45 older mails and a limit of 30, the 30 highest are returned and more is true.
  const bool more = older.size() > count_of(limit);
  return json{{"mails", _rows(session, newest(std::move(older), count_of(limit)))}, {"more", more}};
}

json MailService::search_mail(const std::string& query, long long limit) const {
  // Runs of blanks collapse to one before the length check; the length is counted in characters.
  const std::string text = text::collapse_spaces(text::strip(query));
  if (text.empty()) throw TessalyError("请输入要找的发件人、主题或正文里的字。");
  if (text::length(text) > 100) throw TessalyError("搜索的内容太长了，请少于 100 个字。");
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  // The server searches; no charset is named (the school's server refuses
  // one), and text beyond ASCII travels as a literal of UTF-8.
  net::imap::Writer criteria;
  // Reads as FROM t or SUBJECT t or TEXT t. astring quotes the text or sends it as a literal, so
  // quotes and non-ASCII in it cannot break the command.
  criteria.raw("OR OR FROM").astring(text).raw(" SUBJECT").astring(text).raw(" TEXT").astring(text);
  auto uids = search(session.imap(), criteria);
  std::sort(uids.begin(), uids.end());
  // Sorted and made unique so that newest takes the highest UIDs and more counts each mail once.
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  const bool more = uids.size() > count_of(limit);
  return json{{"mails", _rows(session, newest(std::move(uids), count_of(limit)))}, {"more", more}};
}

namespace {

// The sibling program's mail summary in place of the list, or nothing when it
// has no rows.
std::optional<json> shared_mail_list() {
  json summary = sharedschool::mail_summary();
  // operator[] on a missing member gives null, which counts as empty, so a summary without items
  // gives nothing.
  if (summary["items"].empty()) return std::nullopt;
  std::string note = "这是另一个程序上次同步到的邮箱摘要（只能看标题）";
  const std::string fetched_at = summary.value("fetched_at", "");
  if (!fetched_at.empty()) note += "，读取于 " + fetched_at;
  note += "。要读正文，请在本机登录邮箱。";
  return json{{"mails", std::move(summary["items"])}, {"shared", true}, {"note", note}};
}

}  // namespace

json MailService::list_view(bool unseen_only, long long limit) const {
  try {
    return json{{"mails", list_mail(unseen_only, limit)}, {"shared", false}};
  } catch (const TessalyError& e) {
    // An unread-only list has no shared fallback; the original error is rethrown, as it is when
    // there is no summary.
    if (unseen_only) throw;
    auto shared = shared_mail_list();
    if (!shared) throw;
    // Only a TessalyError falls back to the summary; other exceptions leave list_view.
    logutil::warn(std::string("mail_list: showing the shared summary: ") + e.what());
    return std::move(*shared);
  }
}

void MailService::_publish_summary(const json& rows) const {
  try {
    json recent = json::array();
    long long unread = 0;
    for (const json& row : rows) {
      const bool seen = row.value("seen", false);
      // The unread count covers the rows just listed, not the whole mailbox.
      if (!seen) ++unread;
      recent.push_back(json{{"uid", row["uid"]},
                            {"from", row["from"]},
                            {"subject", row["subject"]},
                            {"date", row["date"]},
                            {"unread", !seen}});
    }
    // Any failure, from building the section to writing the file, is only logged.
    sharedschool::update(json{{"mail", sharedschool::mail_section(unread, recent, clock_)}},
                         paths::root(), clock_);
  } catch (const std::exception& e) {
    // The sibling's copy is a convenience; the list itself is what was asked.
    logutil::warn(std::string("mail summary not published: ") + e.what());
  }
}

std::string MailService::_fetch_message(MailSession& session, const std::string& uid) const {
  // Parsed here so a returned body can be checked against the UID the server echoes.
  const std::uint32_t number = checked_uid(uid);
  try {
    for (const auto& fetch : session.imap().uid_fetch(uid, "(BODY.PEEK[])")) {
      if (fetch.uid && *fetch.uid != number) continue;  // an unsolicited update of another mail
      // An empty body counts as no answer, and the search goes on to the next fetch.
      if (const std::string* body = fetch.body(); body != nullptr && !body->empty()) return *body;
    }
  } catch (const net::ImapRefusal&) {
    // A server may refuse a UID it does not know instead of answering nothing.
  }
  // Reached when no fetch held this mail's body, or the server refused the UID.
  throw TessalyError("邮件 " + uid + " 不存在");
}

json MailService::read(const std::string& uid) const {
  // Checked before connecting, so a malformed UID never opens a session.
  checked_uid(uid);
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  const auto message = mime::MailMessage::parse(_fetch_message(session, uid));
  try {
    // BODY.PEEK left the mail unread, so the Seen flag is set explicitly; if that fails the mail
    // is still shown.
    session.imap().uid_store(uid, "+FLAGS", "(\\Seen)");
  } catch (const std::exception& e) {
    logutil::warn(std::string("mail read: the seen flag was not set: ") + e.what());
  }
  json attachments = json::array();
  for (const auto& part : message.attachments()) {
    // The index is the position in attachments(), the same numbering read_attachment expects as
    // part_index.
    attachments.push_back(json{{"index", attachments.size()},
                               {"filename", text::cut(part.filename, 200)},
                               {"size", part.data.size()}});
  }
  const auto raw_date = message.raw_header("Date").value_or("");
  const std::string& body = message.body().text;
  return json{{"uid", uid},
              {"subject", subject_of(message)},
              {"from", message.header_text("From")},
              {"to", message.header_text("To")},
              {"cc", message.header_text("Cc")},
              {"date", text::cut(text::to_valid_utf8(raw_date), 24)},
              {"body", text::cut(body, kBodyChars)},
              {"is_html", message.body().is_html},
              // The page says so when the text ends where it was cut.
              {"body_cut", text::length(body) > kBodyChars},
              {"inline_images", inline_images(message)},
              {"attachments", std::move(attachments)}};
}

std::string MailService::read_attachment(const std::string& uid, long long part_index,
                                         const std::string& filename) const {
  checked_uid(uid);
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  const auto message = mime::MailMessage::parse(_fetch_message(session, uid));
  const auto& parts = message.attachments();
  // Negative indexes and those past the last attachment are refused before any cast.
  if (part_index < 0 || static_cast<std::size_t>(part_index) >= parts.size())
    throw TessalyError("附件不存在");
  const auto& part = parts[static_cast<std::size_t>(part_index)];
  // The page's filename comes first, and the part's own name is the fallback. The file goes to the
  // downloads folder under a fresh name and never overwrites an existing file.
  return download_file::save_new(desktop_.downloads(), filename, part.data, part.filename).string();
}

std::string MailService::download_attachment(const std::string& uid, long long part_index,
                                             const std::string& filename) const {
  const std::string path = read_attachment(uid, part_index, filename);
  // If opening fails, that is only logged; the saved path is still returned.
  if (!desktop_.open(path)) logutil::warn("mail attachment saved but not opened: " + path);
  return path;
}

long long MailService::unread_count() {
  {
    std::lock_guard lock(unread_mutex_);
    // The cache is trusted for UNREAD_CACHE_SECONDS on the monotonic clock, so changes to the wall
    // clock do not affect it.
    if (unread_cache_ && clock_.monotonic() - unread_cache_->first < UNREAD_CACHE_SECONDS)
      return unread_cache_->second;
  }
  // The lock is released during the IMAP search, so other callers do not wait on the network. Two
  // callers may both search, and the later store wins.
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  const auto count = static_cast<long long>(search(session.imap(), "UNSEEN").size());
  std::lock_guard lock(unread_mutex_);
  unread_cache_.emplace(clock_.monotonic(), count);
  return count;
}

void MailService::forget_unread_count() {
  std::lock_guard lock(unread_mutex_);
  unread_cache_.reset();
}

// ---- Contacts ----

std::vector<mail_contacts::Contact> MailService::_contacts(Refresh refresh,
                                                           std::size_t limit) const {
  if (refresh == Refresh::IfStale) {
    // IfStale uses the cache file when it is younger than its default maximum age, trimmed to
    // limit.
    if (auto cached = mail_contacts::load_harvest(unix_seconds(clock_.now()))) {
      if (cached->size() > limit) cached->resize(limit);
      return std::move(*cached);
    }
  }
  auto harvest = _harvest(limit);
  try {
    // A cache that cannot be written is only logged, and the new harvest is still returned.
    mail_contacts::save_harvest(harvest, unix_seconds(clock_.now()));
  } catch (const std::exception& e) {
    logutil::warn(std::string("contacts cache not written: ") + e.what());
  }
  return harvest;
}

std::vector<mail_contacts::Contact> MailService::_harvest(std::size_t limit) const {
  // The configured address goes to the tally, so the student is never listed as a contact.
  mail_contacts::ContactTally tally(cfg_.read([](const ConfigValues& v) { return v.mail_email; }));
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  net::ImapClient& imap = session.imap();

  // INBOX is always read. Sent folders are added from LIST, and a failed LIST leaves INBOX alone.
  std::vector<std::string> folders{"INBOX"};
  try {
    for (const auto& entry : imap.list("", "*")) {
      if (mail_contacts::is_sent_folder(entry.name)) folders.push_back(entry.name);
    }
  } catch (const std::exception& e) {
    logutil::warn(std::string("contacts: LIST failed: ") + e.what());
  }

  for (const auto& folder : folders) {
    // A folder that fails ends its own harvest; what it counted stays.
    try {
      // EXAMINE opens the folder read-only; a folder with no messages is skipped before any
      // search.
      if (!imap.examine(folder).exists) continue;
      const auto uids = newest(imap.uid_search("ALL"), kHarvestPerFolder);
      // 250 UIDs give batches [0, 100), [100, 200) and [200, 250).
      for (std::size_t start = 0; start < uids.size(); start += kHarvestBatch) {
        const std::vector<std::uint32_t> batch(
            uids.begin() + static_cast<long>(start),
            uids.begin() + static_cast<long>(std::min(start + kHarvestBatch, uids.size())));
        std::vector<net::ImapFetch> fetches;
        try {
          fetches = imap.uid_fetch(net::uid_set(batch), kHarvestItems);
        } catch (const net::ImapRefusal&) {
          // A refused batch is skipped, and the next batch is still tried.
          continue;
        }
        for (const auto& fetch : fetches) {
          for (const auto& [name, bytes] : fetch.sections) {
            // Every section that came back with bytes is read as a header block.
            if (bytes) tally.add_header_block(*bytes);
          }
        }
      }
    } catch (const std::exception& e) {
      // The folder name is made valid UTF-8 for the log, since servers send it in modified UTF-7.
      logutil::warn("contacts: folder " + text::to_valid_utf8(folder) + " skipped: " + e.what());
    }
  }
  return tally.ranked(limit);
}

json MailService::contacts(Refresh refresh, long long limit) const {
  return contacts_json(_contacts(refresh, count_of(limit)));
}

json MailService::contacts_merged(Refresh refresh) const {
  // At most 300 harvested contacts go under the custom ones.
  const auto harvest = _contacts(refresh, kMergedHarvest);
  return mail_contacts::merge(mail_contacts::load_custom(), harvest);
}

json MailService::contacts_search(const std::string& query, long long limit) const {
  // The merged list comes from contacts_merged with its default refresh, and search then cuts it
  // to limit.
  return mail_contacts::search(contacts_merged(), query, count_of(limit));
}

json MailService::_edited(const std::function<void()>& edit) const {
  struct DropContacts {
    const DropStale& drop;
    // A destructor reports the stale contacts snapshot when _edited leaves by any path, including
    // an edit that throws.
    ~DropContacts() { drop(stale::after_contacts_edited()); }
  } dropped{drop_stale_};
  edit();
  // The edit is stored: the list comes from what is at hand, the harvest
  // stored last of any age or none, so a mailbox that cannot be reached now
  // never turns a saved edit into an error.
  auto harvest = mail_contacts::load_harvest(unix_seconds(clock_.now()),
                                             std::numeric_limits<double>::infinity())
                     .value_or(std::vector<mail_contacts::Contact>{});
  // Trimmed to the same 300 as contacts_merged, so both answers list the same contacts.
  if (harvest.size() > kMergedHarvest) harvest.resize(kMergedHarvest);
  return mail_contacts::merge(mail_contacts::load_custom(), harvest);
}

json MailService::contact_add(const std::string& name, const std::string& email) const {
  return _edited([&] { mail_contacts::add_custom(name, email); });
}

json MailService::contact_update(const std::string& old_email, const std::string& name,
                                 const std::string& email) const {
  return _edited([&] { mail_contacts::update_custom(old_email, name, email); });
}

json MailService::contact_delete(const std::string& email) const {
  return _edited([&] { mail_contacts::delete_custom(email); });
}

// ---- Sending ----

void MailService::send(const std::string& to, const std::string& subject, const std::string& body) {
  // The login is chosen before the message is built, so a missing login fails before any SMTP
  // work.
  const MailLogin login = choose_mail_login(cfg_);
  const std::string recipient = text::strip(to);
  // The builder refuses anything but one plain address in From and To, so no
  // header can carry a line break or a second recipient.
  const std::string message =
      mime::build_text_message({login.email, recipient, subject, body}, clock_);
  net::SmtpClient(smtp_server(cfg_))
      .send({login.email, login.password, login.email, recipient}, message);
  // Only a send that returned clears the unread cache and reports the stale snapshots; a failed
  // send skips both.
  forget_unread_count();
  drop_stale_(stale::after_mail_sent());
}

void MailService::verify_sending() const {
  const MailLogin login = choose_mail_login(cfg_);
  try {
    net::SmtpClient(smtp_server(cfg_)).verify(login.email, login.password);
  } catch (const std::exception& e) {
    // Every exception, of any kind, becomes a TessalyError with its cause appended to the message.
    throw TessalyError(std::string("收信正常，但发不出邮件：") + e.what());
  }
}

}  // namespace tessalykit
