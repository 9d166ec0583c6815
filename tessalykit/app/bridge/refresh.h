#pragma once
// Whether a service may answer from what it holds or must fetch afresh.

namespace tessalykit {

enum class Refresh {
  IfStale,  // a fresh enough cache answers
  Force,    // fetch anew (the student asked for it)
};

}  // namespace tessalykit
