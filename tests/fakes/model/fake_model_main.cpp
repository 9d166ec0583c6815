// fake-model: the scripted model double on its own, for the demo school,
// benchmarks and trying the assistant by hand. Prints its origin on the first
// line, then serves until SIGINT or SIGTERM. Without a script it answers every
// message with a short streamed reply.

#include <signal.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/fakes/fake_program.h"
#include "tests/fakes/model/fake_model.h"
#include "tests/fakes/serving.h"

namespace {

using tessalykit::json;
using tessalykit::fakes::FakeModel;
using tessalykit::fakes::FakeModelOptions;
using tessalykit::fakes::FakeProgram;
using tessalykit::fakes::ModelScript;
using tessalykit::fakes::ScriptRound;

// Printed to standard output by --help.
constexpr const char* kUsage = R"(usage: fake-model [options]
  --port N               port to listen on (default: an ephemeral one)
  --host ADDRESS         address to listen on (default 127.0.0.1)
  --script FILE          the rounds to answer with (JSON, see model_script.h)
  --delay-ms N           wait N milliseconds before every answer
  --piece-delay-ms N     wait N milliseconds between streamed pieces
Serves POST .../chat/completions (OpenAI) and POST .../v1/messages (Anthropic).
)";

const FakeProgram kProgram("fake-model", kUsage);

// Reads the whole file before parsing. A file that cannot be opened goes to usage_error; JSON or
// script-shape errors throw and are reported by the caller.
ModelScript read_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) kProgram.usage_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return ModelScript::from_json(json::parse(text.str()));
}

}  // namespace

int main(int argc, char** argv) {
  FakeModelOptions options;
  ModelScript script;
  // The default script has only this fallback: three streamed pieces, the last echoing the
  // student's message through {message}. It answers every request, because there are no sequential
  // rounds or rules.
  script.fallback = {ScriptRound::reply({"你好, ", "我是测试用的模型。", "你说: {message}"})};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Returns the next argument and moves i past it, so the loop does not treat the value as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) kProgram.usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = kProgram.number(value());
    } else if (arg == "--host") {
      options.host = value();
    } else if (arg == "--script") {
      // Both parse errors and script-shape errors are reported through usage_error.
      try {
        script = read_script(value());
      } catch (const std::exception& e) {
        kProgram.usage_error(std::string("the script cannot be used: ") + e.what());
      }
    } else if (arg == "--delay-ms") {
      options.delay_ms = kProgram.number(value());
    } else if (arg == "--piece-delay-ms") {
      options.piece_delay_ms = kProgram.number(value());
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      kProgram.usage_error("unknown option " + std::string(arg));
    }
  }

  // The stop signals are blocked before the model's server thread is created; the returned set is
  // what wait_for_stop_signal waits on.
  const sigset_t stop_signals = tessalykit::fakes::block_stop_signals();

  try {
    // The model lives only inside this try block; leaving it runs the destructor, which stops the
    // server and ends any stalled answers.
    FakeModel model(options, std::move(script));
    // The origin is the only line on standard output, flushed by endl so a process reading that
    // first line gets it at once; the base addresses go to standard error.
    std::cout << model.origin() << std::endl;
    std::cerr << "fake-model: OpenAI base " << model.openai_base_url() << ", Anthropic base "
              << model.anthropic_base_url() << std::endl;
    tessalykit::fakes::wait_for_stop_signal(stop_signals);
  } catch (const std::exception& e) {
    std::cerr << "fake-model: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
