/*
 * Turns what the platform probes found into the AI environment report. Adapter names are ranked by
 * keywords, the best-ranked adapter and the memory rounded to tenths of a GiB decide between local
 * and API advice, and environment_report puts these into one JSON object.
 */
#include "tessalykit/ai_environment.h"

#include <cmath>

#include "tessalykit/text/unicode.h"

namespace tessalykit::ai_env {
namespace {

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  for (const auto word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

bool is_nvidia(std::string_view adapter) {
  return text::upper(adapter).find("NVIDIA") != std::string::npos;
}

}  // namespace

int adapter_rank(std::string_view name) {
  const std::string upper = text::upper(name);
  if (contains_any(upper, {"NVIDIA", "GEFORCE", "RADEON", "AMD"})) return 0;
  // An Intel name that also contains IDD or VIRTUAL is skipped here and falls through to rank 9
  // below.
  if (contains_any(upper, {"INTEL"}) && !contains_any(upper, {"IDD", "VIRTUAL"})) return 1;
  if (contains_any(upper, {"IDD", "VIRTUAL", "MIRROR"})) return 9;
  return 5;
}

std::string choose_adapter(const std::vector<std::string>& names) {
  std::string best;
  // The starting 0 is never compared while best is empty, so the first non-blank name is always
  // taken; the strict < keeps the earlier name when ranks are equal.
  int best_rank = 0;
  for (const auto& raw : names) {
    const std::string name = text::strip(raw);
    if (name.empty()) continue;
    const int rank = adapter_rank(name);
    if (best.empty() || rank < best_rank) {
      best = name;
      best_rank = rank;
    }
  }
  return best;
}

double memory_gib(std::uint64_t bytes) {
  // For example, 12000000000 bytes is 11.176 GiB, which becomes 111.76 tenths, rounds to 112 and
  // gives 11.2.
  return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

Advice advise(double ram_gb, std::string_view adapter) {
  const bool nvidia = is_nvidia(adapter);
  // An NVIDIA adapter gives the 14b model at any memory size; 20 GiB without NVIDIA gives local
  // with 7b.
  if (ram_gb >= 16 || nvidia)
    return {"local", ram_gb >= 24 || nvidia ? "qwen2.5:14b" : "qwen2.5:7b"};
  return {"api", "qwen2.5:3b"};
}

json environment_report(const MachineFacts& facts) {
  const double ram_gb = memory_gib(facts.memory_bytes);
  const std::string gpu = choose_adapter(facts.adapters);
  const Advice advice = advise(ram_gb, gpu);
  return json{{"platform", facts.platform}, {"cpu", facts.cpu_count},
              {"ram_gb", ram_gb},           {"gpu", gpu.empty() ? "(未检测到)" : gpu},
              {"advice", advice.advice},    {"recommended_model", advice.recommended_model}};
}

}  // namespace tessalykit::ai_env
