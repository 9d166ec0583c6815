#pragma once
// The file store: every data file is read whole, written atomically (temporary
// file in the same folder, fsync, rename) and changed by read-modify-write under
// one lock per path. Reads never fail: a missing or damaged file gives the
// caller's default. Nothing is cached; every read goes to disk.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tessalykit/json.h"

namespace tessalykit::filestore {

namespace fs = std::filesystem;

// The lock of a file, keyed by the path text exactly as the caller built it.
// Created on first use, never removed, not re-entrant: a change function must
// not save or update the same file again.
std::mutex& lock_for(const fs::path& path);

// Writes `text` to `path` atomically. On any failure the temporary file is
// removed, the target keeps its old content and the error propagates
// (std::system_error, kind "OSError").
void atomic_write(const fs::path& path, std::string_view text);

// The same through a temporary file of a fixed name beside the target (a
// document shared with another program whose writers agree on that name). The
// caller holds the target's lock.
void atomic_write_via(const fs::path& path, const fs::path& temp_path, std::string_view text);

// Copies a file that could not be read as what it should be to
// "<name>.damaged-<time>" (owner-only) and logs it, so that the write about to
// replace it loses nothing the student could still recover. Never throws.
void keep_aside(const fs::path& path);

// The whole file as bytes, or nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& path);

// A change function may change the document in place (return nothing) or return
// a replacement.
using Mutate = std::function<std::optional<json>(json&)>;

json load_json(const fs::path& path, json fallback = nullptr);
void save_json(const fs::path& path, const json& data);
// Under the path's lock: load (missing, damaged or null gives `fallback`, or an
// empty map without one), mutate, write atomically; returns what was written.
// Updates of one file from several threads at once may be written together in
// one atomic write, each change function applied in turn to the result of the
// one before; a change function that throws leaves only its own change out.
json update_json(const fs::path& path, const Mutate& mutate,
                 std::optional<json> fallback = std::nullopt);

json load_yaml(const fs::path& path, json fallback = nullptr);
// Writes YAML atomically, then restricts the file to its owner (0600).
void save_yaml(const fs::path& path, const json& data);

// The settings document at an explicit path: an empty map when missing,
// damaged, empty or not a map.
json load_settings_at(const fs::path& path);
// Locked read-modify-write of a settings document. A file that exists but does
// not parse is first copied aside as "<name>.damaged-<time>" (and logged), so a
// slip while hand-editing never erases the student's passwords.
json update_settings_at(const fs::path& path, const Mutate& mutate);
json load_settings();
json update_settings(const Mutate& mutate);

// Change functions that return nothing (change the document in place only).
template <typename F>
using IfVoidMutate = std::enable_if_t<std::is_void_v<std::invoke_result_t<F&, json&>>, int>;

template <typename F, IfVoidMutate<F> = 0>
Mutate as_mutate(F f) {
  return [f = std::move(f)](json& doc) mutable -> std::optional<json> {
    f(doc);
    return std::nullopt;
  };
}

template <typename F, IfVoidMutate<F> = 0>
json update_json(const fs::path& path, F mutate, std::optional<json> fallback = std::nullopt) {
  return update_json(path, as_mutate(std::move(mutate)), std::move(fallback));
}

template <typename F, IfVoidMutate<F> = 0>
json update_settings_at(const fs::path& path, F mutate) {
  return update_settings_at(path, as_mutate(std::move(mutate)));
}

template <typename F, IfVoidMutate<F> = 0>
json update_settings(F mutate) {
  return update_settings(as_mutate(std::move(mutate)));
}

}  // namespace tessalykit::filestore
