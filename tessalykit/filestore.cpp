/*
 * Implements the file store over POSIX calls: each write goes to a temporary file in the target's
 * folder, is fsync'd and renamed over the target, and a per-path mutex from lock_for serialises
 * the read-modify-write of one file. update_json adds group commit: concurrent callers queue
 * requests in a per-path UpdateQueue, and a caller that finds no write in progress applies the
 * whole pending batch under the file lock and writes once. Settings updates take the lock directly
 * and copy an unparsable file aside before overwriting it.
 */
#include "tessalykit/filestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"
#include "tessalykit/yamlio.h"

namespace tessalykit::filestore {
namespace {

// Reads errno when called, so it must follow the failing call with nothing in between that could
// change it.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  explicit TempFile(const fs::path& target) {
    // mkstemps fills in the XXXXXX and keeps the 5-character ".part" suffix; the file lies beside
    // the target so the later rename stays on one filesystem.
    std::string pattern = (target.parent_path() / ".tmp-XXXXXX.part").string();
    fd_ = ::mkstemps(pattern.data(), 5);
    if (fd_ < 0) throw_errno("cannot create a temporary file beside", target);
    path_ = pattern;
  }
  // A temporary file of a fixed name, emptied first (the caller holds the
  // target's lock, so no one else writes it).
  TempFile(const fs::path& target, const fs::path& fixed) {
    // O_TRUNC empties a leftover from an earlier failed write; mode 0600 applies only when the
    // file is created.
    fd_ = ::open(fixed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw_errno("cannot create a temporary file beside", target);
    path_ = fixed;
  }
  // Until replace() succeeds the temporary file is removed, so a failed write leaves the old
  // target as it was.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write_all(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0) {
        // Interrupted writes are retried, and short writes continue from where they stopped.
        if (errno == EINTR) continue;
        throw_errno("cannot write", path_);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd_) != 0) throw_errno("cannot flush", path_);
    const int fd = fd_;
    // fd_ is cleared before close so the destructor never closes the descriptor again, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0) throw_errno("cannot close", path_);
  }

  void replace(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) throw_errno("cannot replace", target);
    // After the rename the path names the target, so it is cleared to keep the destructor from
    // unlinking it.
    path_.clear();
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

std::optional<json> parse_json(const std::string& bytes) {
  try {
    return json::parse(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json> parse_yaml(const std::string& bytes) {
  try {
    return yamlio::parse(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void restrict_to_owner(const fs::path& path) {
  ::chmod(path.c_str(), 0600);
}

// The change function's replacement wins when it returns one; otherwise the document it changed in
// place.
json write_result(json& doc, std::optional<json>&& replacement) {
  return replacement ? std::move(*replacement) : std::move(doc);
}

// Updates of one file that arrive while another is being written wait in a
// queue; the next writer applies all of them in order to one loaded document and
// writes once (group commit), so concurrent updates of one file share an fsync
// instead of queueing for one each.
struct UpdateRequest {
  // Both pointers point into the update_json call that owns this request, which stays blocked
  // until done is set.
  const Mutate* mutate;
  const std::optional<json>* fallback;
  json result;
  std::exception_ptr error;
  // applied means the change ran without throwing; done, set under the queue mutex, means the
  // batch holding this request is finished.
  bool applied = false;
  bool done = false;
};

struct UpdateQueue {
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<UpdateRequest*> pending;
  // True while one caller applies a batch; the others wait on `finished`.
  bool writing = false;
};

UpdateQueue& queue_for(const fs::path& path) {
  static std::mutex map_guard;
  // Allocated and never destroyed, like the locks in lock_for; queues are never removed.
  static auto* queues = new std::unordered_map<std::string, std::unique_ptr<UpdateQueue>>();
  std::lock_guard guard(map_guard);
  auto& slot = (*queues)[path.string()];
  if (!slot) slot = std::make_unique<UpdateQueue>();
  return *slot;
}

// Applies a batch under the file's lock; never throws (errors go to requests).
void apply_batch(const fs::path& path, const std::vector<UpdateRequest*>& batch) {
  try {
    // The file lock is still taken, so a batch does not interleave with save_json or other writers
    // of the path.
    std::lock_guard lock(lock_for(path));
    json doc = load_json(path, nullptr);
    bool any = false;
    for (UpdateRequest* r : batch) {
      // A missing, damaged or null file gives a request its fallback or an empty map until some
      // change succeeds. With several requests the document is copied, so one that throws leaves
      // the others' changes intact; a lone request may move it, since a throw then means nothing
      // is written.
      json working = doc.is_null()       ? (*r->fallback ? **r->fallback : json::object())
                     : batch.size() == 1 ? std::move(doc)
                                         : doc;
      try {
        std::optional<json> replacement = (*r->mutate)(working);
        doc = replacement ? std::move(*replacement) : std::move(working);
        r->applied = any = true;
      } catch (...) {
        r->error = std::current_exception();
      }
    }
    // When every change function threw, the file is left untouched.
    if (!any) return;
    atomic_write(path, dump_document(doc));
    for (UpdateRequest* r : batch) {
      // Each applied request returns the final written document, which also holds changes applied
      // after its own.
      if (r->applied) r->result = doc;
    }
  } catch (...) {
    for (UpdateRequest* r : batch) {
      // A load or write failure goes to every request that had no error of its own, including
      // those whose change ran.
      if (r->applied || !r->error) r->error = std::current_exception();
    }
  }
}

}  // namespace

std::mutex& lock_for(const fs::path& path) {
  static std::mutex map_guard;
  static auto* locks = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>();
  // Never destroyed: background threads may still take a file lock while the
  // process ends.
  std::lock_guard guard(map_guard);
  auto& slot = (*locks)[path.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

void atomic_write(const fs::path& path, std::string_view text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  TempFile temp(path);
  temp.write_all(text);
  temp.replace(path);
}

void atomic_write_via(const fs::path& path, const fs::path& temp_path, std::string_view text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  TempFile temp(path, temp_path);
  temp.write_all(text);
  temp.replace(path);
}

void keep_aside(const fs::path& path) try {
  const std::string name = path.filename().string();
  // Local time to the second; a second copy made within the same second overwrites the first.
  const std::string stamp = format_local(system_clock().now(), "%Y%m%d-%H%M%S");
  fs::path aside = path;
  aside += ".damaged-" + stamp;
  std::error_code ec;
  // A copy, not a move: the damaged file stays in place until the caller's write replaces it.
  fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    restrict_to_owner(aside);
    logutil::warn(name + " could not be read; kept aside as " + aside.filename().string());
  } else {
    logutil::warn(name + " could not be read, nor kept aside: " + ec.message());
  }
} catch (...) {
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  // A file that cannot be opened and a failed read both give nothing; an empty file gives an empty
  // string.
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

json load_json(const fs::path& path, json fallback) {
  const auto bytes = read_text(path);
  if (!bytes) return fallback;
  auto doc = parse_json(*bytes);
  return doc ? std::move(*doc) : std::move(fallback);
}

void save_json(const fs::path& path, const json& data) {
  // Serialised before the lock is taken, so the lock covers only the write.
  const std::string text = dump_document(data);
  std::lock_guard lock(lock_for(path));
  atomic_write(path, text);
}

json update_json(const fs::path& path, const Mutate& mutate, std::optional<json> fallback) {
  UpdateQueue& queue = queue_for(path);
  // Lives on this thread's stack; the batch writer touches it only while this thread waits.
  UpdateRequest request{&mutate, &fallback, json(), nullptr};
  std::unique_lock lock(queue.mutex);
  queue.pending.push_back(&request);
  // A woken waiter either finds its request already done by another caller's batch or, when no
  // write is running, becomes the writer of the next batch.
  while (!request.done) {
    if (queue.writing) {
      queue.finished.wait(lock);
      continue;
    }
    queue.writing = true;
    std::vector<UpdateRequest*> batch;
    batch.swap(queue.pending);
    // The queue mutex is released while writing, so new callers can queue for the following batch.
    lock.unlock();
    apply_batch(path, batch);
    lock.lock();
    for (UpdateRequest* r : batch)
      r->done = true;
    queue.writing = false;
    // Wakes the members of this batch and any waiter that can start the next one.
    queue.finished.notify_all();
  }
  // A change function's exception, or the write's, is rethrown in the caller's own thread.
  if (request.error) std::rethrow_exception(request.error);
  return std::move(request.result);
}

json load_yaml(const fs::path& path, json fallback) {
  const auto bytes = read_text(path);
  if (!bytes) return fallback;
  auto doc = parse_yaml(*bytes);
  // An empty YAML file parses as null and gets the fallback, like a missing one.
  if (!doc || doc->is_null()) return fallback;
  return std::move(*doc);
}

void save_yaml(const fs::path& path, const json& data) {
  const std::string text = yamlio::emit(data);
  std::lock_guard lock(lock_for(path));
  atomic_write(path, text);
  restrict_to_owner(path);
}

json load_settings_at(const fs::path& path) {
  json doc = load_yaml(path, json::object());
  return doc.is_object() ? doc : json::object();
}

json update_settings_at(const fs::path& path, const Mutate& mutate) {
  std::lock_guard lock(lock_for(path));
  json doc = json::object();
  if (const auto bytes = read_text(path)) {
    auto parsed = parse_yaml(*bytes);
    if (parsed && parsed->is_object()) {
      doc = std::move(*parsed);
    } else if (!parsed || !parsed->is_null()) {
      keep_aside(path);
    }
  }
  // The change runs under the file lock, so it must not save or update the same path.
  json result = write_result(doc, mutate(doc));
  atomic_write(path, yamlio::emit(result));
  restrict_to_owner(path);
  return result;
}

json load_settings() {
  return load_settings_at(paths::settings_path());
}

json update_settings(const Mutate& mutate) {
  return update_settings_at(paths::settings_path(), mutate);
}

}  // namespace tessalykit::filestore
