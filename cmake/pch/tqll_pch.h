// The headers that nearly every source of ours includes, precompiled once per
// build tree (cmake/TqllTargets.cmake). Parsing JSON and the standard library
// anew in every file was most of the compile time. Only widely used, stable
// headers belong here: a change to this file rebuilds everything.
#pragma once
// What these headers warn about is theirs, not ours: precompiled, GCC would
// otherwise lose their standing as system headers.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
