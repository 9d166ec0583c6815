#pragma once
// What the bridge tests share: calling methods on a bridge the test builds,
// and a host that records the events pushed into the page.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/json.h"

namespace tessalykit::testing {

class RecordingHost : public ApiHost {
 public:
  void push(const json& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  std::optional<std::string> pick_file(const std::string&) override { return std::nullopt; }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::mutex mutex;
  std::vector<json> events;
};

// Calls with the arguments as a JSON array; `data` expects success and
// answers the payload.
class BridgeCalls {
 protected:
  json call(const char* method, const json& args = json::array()) {
    return api->call(method, args.dump());
  }
  json data(const char* method, const json& args = json::array()) {
    const json r = call(method, args);
    EXPECT_EQ(r["ok"], true) << method << ": " << r.dump();
    return r.value("data", json());
  }

  std::shared_ptr<Api> api;
};

}  // namespace tessalykit::testing
