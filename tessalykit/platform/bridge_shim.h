#pragma once
// The script injected into our page at document start, before the page's own
// scripts. It defines window.api as a Proxy: api.any_name(a, b, ...) posts
// {method, args} to the native message handler and returns a Promise of the
// result map. A failure anywhere on the way still resolves to {ok: false,
// error}, so the page never sees an exception from a bridge call.

namespace tessalykit::platform {

// The name of the script message handler the shim posts to.
inline constexpr const char* BRIDGE_HANDLER_NAME = "tessaly";

extern const char* const BRIDGE_SHIM_SCRIPT;

}  // namespace tessalykit::platform
