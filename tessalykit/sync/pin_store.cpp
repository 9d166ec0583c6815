/*
 * Maps a server address to a pin file in one folder, then reads, writes and removes the hex key
 * stored there. Each failure becomes an absent value, false, or nothing.
 */
#include "tessalykit/sync/pin_store.h"

#include <sys/stat.h>

#include "tessalykit/filestore.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::sync {

std::string pin_file_name(std::string_view server) {
  const auto scheme = server.find("://");
  // Without "://" the whole address is used: "host:8443/x" becomes "host_8443_x.txt".
  const std::string_view rest =
      scheme == std::string_view::npos ? server : server.substr(scheme + 3);
  std::string name;
  // Counted in characters: a multi-byte character becomes one "_".
  for (char32_t c : text::to_u32(rest)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    name += keep ? static_cast<char>(c) : '_';
    // Each character adds one byte to name, so the cut falls at 120 characters, before ".txt" is
    // added.
    if (name.size() == 120) break;
  }
  return name + ".txt";
}

std::optional<std::string> PinStore::read(std::string_view server) const {
  const auto text = filestore::read_text(file_for(server));
  if (!text) return std::nullopt;
  // Whitespace around the text, such as the line feed that write adds, is stripped before
  // decoding.
  auto key = crypto::hex_decode(text::strip(*text));
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

bool PinStore::write(std::string_view server, std::string_view key) const {
  try {
    // The folder is created and restricted again on every write, so a pin can still be written
    // after the folder was removed.
    make_private_folder(folder_);
    filestore::atomic_write(file_for(server), crypto::hex_encode(key) + "\n");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void PinStore::remove(std::string_view server) const {
  std::error_code ignored;
  fs::remove(file_for(server), ignored);
}

void make_private_folder(const fs::path& folder) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
}

}  // namespace tessalykit::sync
