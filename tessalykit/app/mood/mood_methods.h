#pragma once
// The mood journal's bridge methods: lumvi_status .. lumvi_catalog.

namespace tessalykit {

class Api;
class LumviService;

void register_mood_methods(Api& api, LumviService& lumvi);

}  // namespace tessalykit
