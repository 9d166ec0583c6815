#pragma once
// The AI environment check's rules: which graphics adapter counts, and whether
// the computer is advised to run a local model (and which) or to use a hosted
// API. Pure functions of what the platform probes found
// (platform/machine_probe.h), so they are the same on every platform.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::ai_env {

// What the platform reports about the computer.
struct MachineFacts {
  std::string platform;               // the operating system's description
  unsigned cpu_count = 0;             // logical processors
  std::uint64_t memory_bytes = 0;     // total physical memory; 0 when unknown
  std::vector<std::string> adapters;  // graphics adapter names, as listed
};

// A dedicated card (NVIDIA, GeForce, Radeon, AMD) 0; Intel 1 (unless an
// indirect or virtual display); any other name 5; indirect, virtual and
// mirror displays 9. Compared on the upper-cased name.
int adapter_rank(std::string_view name);

// The adapter with the lowest rank, the first listed among equals; empty when
// there is none. Blank names are not adapters.
std::string choose_adapter(const std::vector<std::string>& names);

// Total memory in GiB rounded to one decimal.
double memory_gib(std::uint64_t bytes);

struct Advice {
  std::string advice;  // "local" or "api"
  std::string recommended_model;
};

// At least 16 GiB or an NVIDIA adapter: a local model, "qwen2.5:14b" with at
// least 24 GiB or an NVIDIA adapter, else "qwen2.5:7b"; otherwise the hosted
// API, with "qwen2.5:3b" for the local server all the same.
Advice advise(double ram_gb, std::string_view adapter);

// The report: platform, cpu, ram_gb, gpu (the chosen adapter, or "(未检测到)"),
// advice, recommended_model.
json environment_report(const MachineFacts& facts);

}  // namespace tessalykit::ai_env
