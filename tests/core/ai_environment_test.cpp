/*
 * Checks the pure helpers that assess a machine for running AI locally: choosing which display
 * adapter to report from a list of names, turning RAM size and adapter into advice with a
 * recommended model, rounding byte counts to GiB, and building the JSON report from MachineFacts.
 * No hardware is queried; every input is given literally.
 */
#include "tessalykit/ai_environment.h"

#include <gtest/gtest.h>

namespace tessalykit::ai_env {
namespace {

// 2^30 bytes.
constexpr std::uint64_t kGiB = 1073741824;

TEST(AiEnvironment, AdapterRanksAndChoice) {
  const struct Case {
    std::vector<std::string> names;
    std::string chosen;
  } cases[] = {
      {{"Microsoft Basic Display Adapter", "Intel(R) UHD Graphics 620"},
       "Intel(R) UHD Graphics 620"},
      {{"Intel(R) Iris(R) Xe Graphics", "NVIDIA GeForce RTX 3050 Laptop GPU"},
       "NVIDIA GeForce RTX 3050 Laptop GPU"},
      {{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23", "Intel Corporation UHD"},
       "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23"},
      {{"Radeon RX 580", "nvidia quadro"}, "Radeon RX 580"},  // equals: the first listed
      {{"Parsec Virtual Display Adapter", "Intel IDD Display", "Red Hat Virtio GPU"},
       "Red Hat Virtio GPU"},
      {{"Mirror Driver", "  "}, "Mirror Driver"},
      {{"", " \t "}, ""},
      {{}, ""},
  };
  // Virtual, mirror and basic display adapters lose to real ones, a tie keeps the first listed,
  // and a blank name never beats a named one; with only blank names or none the choice is empty.
  for (const auto& c : cases)
    EXPECT_EQ(choose_adapter(c.names), c.chosen) << c.names.size();
  // A name carrying a virtual marker ranks 9; a plain integrated adapter ranks 1.
  EXPECT_EQ(adapter_rank("Intel Virtual GPU"), 9);
  EXPECT_EQ(adapter_rank("intel hd graphics"), 1);
}

TEST(AiEnvironment, AdviceFollowsMemoryAndNvidia) {
  const struct Case {
    double ram_gb;
    std::string adapter;
    std::string advice, model;
  } cases[] = {
      {16.0, "", "local", "qwen2.5:7b"},
      {16.0, "Intel(R) UHD Graphics", "local", "qwen2.5:7b"},
      {8.0, "NVIDIA GeForce GTX 1650", "local", "qwen2.5:14b"},
      {8.0, "Intel(R) UHD Graphics", "api", "qwen2.5:3b"},
      {15.9, "AMD Radeon 780M", "api", "qwen2.5:3b"},
      {24.0, "", "local", "qwen2.5:14b"},
      {23.9, "", "local", "qwen2.5:7b"},
      {0.0, "", "api", "qwen2.5:3b"},
  };
  // From the cases: 16 GB or more gives local advice and 24 GB or more the larger model. Below 16
  // GB, only the discrete adapter vendor named in the test title still gives local advice, with
  // the largest model; otherwise the advice is api with the smallest. 15.9 and 23.9 sit just under
  // the limits.
  for (const auto& c : cases) {
    const Advice a = advise(c.ram_gb, c.adapter);
    EXPECT_EQ(a.advice, c.advice) << c.ram_gb << " " << c.adapter;
    EXPECT_EQ(a.recommended_model, c.model) << c.ram_gb << " " << c.adapter;
  }
}

TEST(AiEnvironment, ReportRoundsMemoryAndNamesAMissingAdapter) {
  EXPECT_EQ(memory_gib(16 * kGiB), 16.0);
  // 16 GiB minus half a GiB plus one byte is just over 15.5, which rounds to 15.5 at one decimal.
  EXPECT_EQ(memory_gib(16 * kGiB - kGiB / 2 + 1), 15.5);
  // kGiB/25 is 0.04 GiB, so the value is 15.96, which rounds to 16.0.
  EXPECT_EQ(memory_gib(16 * kGiB - kGiB / 25), 16.0);  // 15.96 rounds up
  EXPECT_EQ(memory_gib(0), 0.0);

  const MachineFacts laptop{
      "Linux-6.1.0-x86_64", 8, 16 * kGiB - kGiB / 25, {"Intel Corporation UHD Graphics 620"}};
  EXPECT_EQ(environment_report(laptop).dump(),
            R"({"platform":"Linux-6.1.0-x86_64","cpu":8,"ram_gb":16.0,)"
            R"("gpu":"Intel Corporation UHD Graphics 620","advice":"local",)"
            R"("recommended_model":"qwen2.5:7b"})");
  const json bare = environment_report(MachineFacts{"Linux", 2, 4 * kGiB, {}});
  // With no adapter names the report gives a fixed placeholder in place of a name.
  EXPECT_EQ(bare["gpu"], "(未检测到)");
  EXPECT_EQ(bare["advice"], "api");
}

}  // namespace
}  // namespace tessalykit::ai_env
