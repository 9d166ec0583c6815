#pragma once
// The one reader for JSON that comes from outside the program: answers of the
// school's sites, the sync server, the mood journal and the model endpoints,
// and the request bodies that the sync server and browser mode receive.
//
// nlohmann's own parse into ordered_json inserts every key by a linear search
// (160,000 keys took 25 s) and has no depth limit, so a hostile text could
// stall or exhaust the program. This reader caps the text's size and its
// nesting depth, and builds each map in time linear in its key count (a key
// given twice keeps its first place and its last value, as the library does).

#include <cstddef>
#include <optional>
#include <string_view>

#include "tessalykit/errors.h"
#include "tessalykit/json.h"

namespace tessalykit {

// What one source of outside JSON may send.
struct JsonLimits {
  std::size_t max_bytes = 8u << 20;  // the whole text
  std::size_t max_depth = 64;        // maps and lists inside one another
};

enum class JsonProblem { TooLarge, TooDeep, Malformed };

// A text the reader refused; the message says why in the student's language.
class OutsideJsonError : public TessalyError {
 public:
  OutsideJsonError(JsonProblem problem, const std::string& message)
      : TessalyError(message), problem_(problem) {}
  JsonProblem problem() const noexcept { return problem_; }

 private:
  JsonProblem problem_;
};

// Reads `text` as one JSON value within `limits`; throws OutsideJsonError.
json read_outside_json(std::string_view text, const JsonLimits& limits = {});

// The same, with no value when the text is refused.
std::optional<json> try_read_outside_json(std::string_view text,
                                          const JsonLimits& limits = {}) noexcept;

}  // namespace tessalykit
