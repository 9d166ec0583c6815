#pragma once
// Reduces a stored conversation, when it is reopened, to plain text messages
// that both protocols can send. Messages in a richer form (tool rounds, block
// lists written by the sibling program) cannot be replayed and are shown as a
// fixed hint instead.

#include <string_view>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/llm/conversation.h"

namespace tessalykit::llm {

inline constexpr std::string_view COMPAT_HINT =
    "（这一条消息使用了 VI Vazirudo 的高级格式，当前这一条消息格式不支持，请使用 VI Vazirudo "
    "查看。）";

// From a conversation file's `history` (any JSON values; not a list counts as
// empty):
//  - items that are not maps are skipped;
//  - a system message is kept (role and content) when its content is text with
//    something besides white space, otherwise dropped;
//  - messages of any other role than system, user and assistant (tool
//    messages among them) are dropped;
//  - a user or assistant message with non-blank text and no tool calls is kept
//    as role and content;
//  - every other user or assistant message becomes the hint, same role.
std::vector<Message> compatible_history(const json& stored);

}  // namespace tessalykit::llm
