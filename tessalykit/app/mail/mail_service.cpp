#include "tessalykit/app/mail/mail_service.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "tessalykit/app/mail/download_file.h"
#include "tessalykit/app/mail/mail_session.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/mime/mail_message.h"
#include "tessalykit/mime/message_builder.h"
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
constexpr std::size_t kHarvestPerFolder = 400;
constexpr std::size_t kHarvestBatch = 100;
constexpr std::size_t kBodyChars = 20000;

// A UID as the page sends it: decimal digits of a number IMAP can name.
std::uint32_t checked_uid(const std::string& uid) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
  if (uid.empty() || ec != std::errc() || end != uid.data() + uid.size() || value == 0 ||
      uid.front() == '+' || uid.front() == '-') {
    throw TessalyError("邮件编号应为数字");
  }
  return value;
}

std::vector<std::uint32_t> search(net::ImapClient& imap, std::string_view criteria) {
  try {
    return imap.uid_search(criteria);
  } catch (const net::ImapRefusal& e) {
    throw TessalyError(std::string("SEARCH 失败: ") + e.what());
  }
}

// The last `count` items (all when there are fewer).
std::vector<std::uint32_t> newest(std::vector<std::uint32_t> uids, std::size_t count) {
  if (uids.size() > count) uids.erase(uids.begin(), uids.end() - static_cast<long>(count));
  return uids;
}

std::string subject_of(const mime::MailMessage& message) {
  std::string subject = message.header_text("Subject");
  return text::strip(subject).empty() ? kNoSubject : subject;
}

// "03-05 09:05" in the sender's own time zone; the raw text when it does not
// parse.
std::string short_date(const mime::MailMessage& headers) {
  const std::string raw = text::to_valid_utf8(headers.raw_header("Date").value_or(""));
  if (auto date = mime::parse_date(raw)) return date->format("%m-%d %H:%M");
  return text::cut(raw, 16);
}

json list_row(std::uint32_t uid, const net::ImapFetch* fetch) {
  const std::string* block = fetch != nullptr ? fetch->body() : nullptr;
  const auto headers = mime::MailMessage::parse(block != nullptr ? *block : "");
  return json{{"uid", std::to_string(uid)},
              {"subject", text::cut(subject_of(headers), 120)},
              {"from", text::cut(headers.header_text("From"), 120)},
              {"date", short_date(headers)},
              {"seen", fetch != nullptr && fetch->has_flag("\\Seen")}};
}

double unix_seconds(SystemTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

json contacts_json(const std::vector<mail_contacts::Contact>& contacts) {
  json out = json::array();
  for (const auto& c : contacts)
    out.push_back(c.to_json());
  return out;
}

std::size_t count_of(long long limit) {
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
    v.mail_email = address;
    if (!imap.empty()) v.mail_imap_host = imap;
    if (!smtp.empty()) v.mail_smtp_host = smtp;
  });
}

void MailService::set_authcode(const std::string& email, const std::string& authcode) const {
  // Codes are often pasted with blanks or line breaks; none belongs to the code.
  std::string code;
  for (const char32_t c : text::to_u32(authcode)) {
    if (!text::is_space(c)) text::append_utf8(code, c);
  }
  if (code.empty()) return;
  secrets::set(secrets::key::mail_authcode(text::strip(email)), code);
}

bool MailService::set_web_password(const std::string& email, const std::string& password) const {
  const std::string account = text::strip(email);
  const std::string secret = text::strip(password);
  if (account.empty() || secret.empty()) return false;
  secrets::set(secrets::key::mail_password(account), secret);
  return true;
}

void MailService::account_changed() {
  forget_unread_count();
  drop_stale_(stale::after_mail_account());
}

// ---- Reading ----

json MailService::list_mail(bool unseen_only, long long limit) const {
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  net::ImapClient& imap = session.imap();
  const auto uids = newest(search(imap, unseen_only ? "UNSEEN" : "ALL"), count_of(limit));

  // One FETCH for all the rows; a row whose answer is missing shows empty
  // headers rather than failing the list.
  std::map<std::uint32_t, net::ImapFetch> fetched;
  if (!uids.empty()) {
    try {
      for (auto& fetch : imap.uid_fetch(net::uid_set(uids), kListItems)) {
        if (fetch.uid && fetch.body() != nullptr) fetched.try_emplace(*fetch.uid, std::move(fetch));
      }
    } catch (const net::ImapRefusal& e) {
      logutil::warn(std::string("mail list: FETCH refused: ") + e.what());
    }
  }
  json rows = json::array();
  for (auto it = uids.rbegin(); it != uids.rend(); ++it) {
    const auto found = fetched.find(*it);
    rows.push_back(list_row(*it, found == fetched.end() ? nullptr : &found->second));
  }
  if (!unseen_only && !rows.empty()) _publish_summary(rows);
  return rows;
}

namespace {

// The sibling program's mail summary in place of the list, or nothing when it
// has no rows.
std::optional<json> shared_mail_list() {
  json summary = sharedschool::mail_summary();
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
    if (unseen_only) throw;
    auto shared = shared_mail_list();
    if (!shared) throw;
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
      if (!seen) ++unread;
      recent.push_back(json{{"uid", row["uid"]},
                            {"from", row["from"]},
                            {"subject", row["subject"]},
                            {"date", row["date"]},
                            {"unread", !seen}});
    }
    sharedschool::update(json{{"mail", sharedschool::mail_section(unread, recent, clock_)}},
                         paths::root(), clock_);
  } catch (const std::exception& e) {
    // The sibling's copy is a convenience; the list itself is what was asked.
    logutil::warn(std::string("mail summary not published: ") + e.what());
  }
}

std::string MailService::_fetch_message(MailSession& session, const std::string& uid) const {
  const std::uint32_t number = checked_uid(uid);
  try {
    for (const auto& fetch : session.imap().uid_fetch(uid, "(BODY.PEEK[])")) {
      if (fetch.uid && *fetch.uid != number) continue;  // an unsolicited update of another mail
      if (const std::string* body = fetch.body(); body != nullptr && !body->empty()) return *body;
    }
  } catch (const net::ImapRefusal&) {
    // A server may refuse a UID it does not know instead of answering nothing.
  }
  throw TessalyError("邮件 " + uid + " 不存在");
}

json MailService::read(const std::string& uid) const {
  checked_uid(uid);
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  const auto message = mime::MailMessage::parse(_fetch_message(session, uid));
  try {
    session.imap().uid_store(uid, "+FLAGS", "(\\Seen)");
  } catch (const std::exception& e) {
    logutil::warn(std::string("mail read: the seen flag was not set: ") + e.what());
  }
  json attachments = json::array();
  for (const auto& part : message.attachments()) {
    attachments.push_back(json{{"index", attachments.size()},
                               {"filename", text::cut(part.filename, 200)},
                               {"size", part.data.size()}});
  }
  const auto raw_date = message.raw_header("Date").value_or("");
  return json{{"uid", uid},
              {"subject", subject_of(message)},
              {"from", message.header_text("From")},
              {"to", message.header_text("To")},
              {"cc", message.header_text("Cc")},
              {"date", text::cut(text::to_valid_utf8(raw_date), 24)},
              {"body", text::cut(message.body().text, kBodyChars)},
              {"is_html", message.body().is_html},
              {"attachments", std::move(attachments)}};
}

std::string MailService::read_attachment(const std::string& uid, long long part_index,
                                         const std::string& filename) const {
  checked_uid(uid);
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  const auto message = mime::MailMessage::parse(_fetch_message(session, uid));
  const auto& parts = message.attachments();
  if (part_index < 0 || static_cast<std::size_t>(part_index) >= parts.size())
    throw TessalyError("附件不存在");
  const auto& part = parts[static_cast<std::size_t>(part_index)];
  return download_file::save_new(desktop_.downloads(), filename, part.data, part.filename).string();
}

std::string MailService::download_attachment(const std::string& uid, long long part_index,
                                             const std::string& filename) const {
  const std::string path = read_attachment(uid, part_index, filename);
  if (!desktop_.open(path)) logutil::warn("mail attachment saved but not opened: " + path);
  return path;
}

long long MailService::unread_count() {
  {
    std::lock_guard lock(unread_mutex_);
    if (unread_cache_ && clock_.monotonic() - unread_cache_->first < UNREAD_CACHE_SECONDS)
      return unread_cache_->second;
  }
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
    if (auto cached = mail_contacts::load_harvest(unix_seconds(clock_.now()))) {
      if (cached->size() > limit) cached->resize(limit);
      return std::move(*cached);
    }
  }
  auto harvest = _harvest(limit);
  try {
    mail_contacts::save_harvest(harvest, unix_seconds(clock_.now()));
  } catch (const std::exception& e) {
    logutil::warn(std::string("contacts cache not written: ") + e.what());
  }
  return harvest;
}

std::vector<mail_contacts::Contact> MailService::_harvest(std::size_t limit) const {
  mail_contacts::ContactTally tally(cfg_.read([](const ConfigValues& v) { return v.mail_email; }));
  MailSession session(imap_server(cfg_), choose_mail_login(cfg_));
  net::ImapClient& imap = session.imap();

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
      if (!imap.examine(folder).exists) continue;
      const auto uids = newest(imap.uid_search("ALL"), kHarvestPerFolder);
      for (std::size_t start = 0; start < uids.size(); start += kHarvestBatch) {
        const std::vector<std::uint32_t> batch(
            uids.begin() + static_cast<long>(start),
            uids.begin() + static_cast<long>(std::min(start + kHarvestBatch, uids.size())));
        std::vector<net::ImapFetch> fetches;
        try {
          fetches = imap.uid_fetch(net::uid_set(batch), kHarvestItems);
        } catch (const net::ImapRefusal&) {
          continue;
        }
        for (const auto& fetch : fetches) {
          for (const auto& [name, bytes] : fetch.sections) {
            if (bytes) tally.add_header_block(*bytes);
          }
        }
      }
    } catch (const std::exception& e) {
      logutil::warn("contacts: folder " + text::to_valid_utf8(folder) + " skipped: " + e.what());
    }
  }
  return tally.ranked(limit);
}

json MailService::contacts(Refresh refresh, long long limit) const {
  return contacts_json(_contacts(refresh, count_of(limit)));
}

json MailService::contacts_merged(Refresh refresh) const {
  const auto harvest = _contacts(refresh, 300);
  return mail_contacts::merge(mail_contacts::load_custom(), harvest);
}

json MailService::contacts_search(const std::string& query, long long limit) const {
  return mail_contacts::search(contacts_merged(), query, count_of(limit));
}

json MailService::_edited(const std::function<void()>& edit) const {
  struct DropContacts {
    const DropStale& drop;
    ~DropContacts() { drop(stale::after_contacts_edited()); }
  } dropped{drop_stale_};
  edit();
  return contacts_merged();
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
  const MailLogin login = choose_mail_login(cfg_);
  const std::string recipient = text::strip(to);
  // The builder refuses anything but one plain address in From and To, so no
  // header can carry a line break or a second recipient.
  const std::string message =
      mime::build_text_message({login.email, recipient, subject, body}, clock_);
  net::SmtpClient(smtp_server(cfg_))
      .send({login.email, login.password, login.email, recipient}, message);
  forget_unread_count();
  drop_stale_(stale::after_mail_sent());
}

}  // namespace tessalykit
