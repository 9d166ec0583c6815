/*
 * Builds the student-facing ModelError for each kind of endpoint failure, each one led by the
 * provider's name. Text from the server, and network messages, are passed through net::redact with
 * the endpoint's key before they are put into a message.
 */
#include "tessalykit/llm/endpoint_error.h"

#include "tessalykit/docvalue.h"
#include "tessalykit/net/redact.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::llm {
namespace {

std::string detail_of(const Endpoint& endpoint, const json& body) {
  std::string detail = net::redact(server_detail(body), endpoint.api_key);
  // The ": " prefix is added only when there is detail, so a message without detail has no
  // dangling colon.
  return detail.empty() ? std::string() : ": " + detail;
}

std::string status_text(long status) {
  return "(HTTP " + std::to_string(status) + ")";
}

}  // namespace

std::string server_detail(const json& body) {
  const json& error = docvalue::member(body, "error");
  // Candidates are tried in order, and the first string wins. For example,
  // {"error":{"message":"bad key"},"detail":"x"} gives "bad key", and {"error":"quota"} gives
  // "quota".
  for (const json* candidate :
       {&docvalue::member(error, "message"), &error, &docvalue::member(body, "message"),
        &docvalue::member(body, "detail")}) {
    if (candidate->is_string()) return text::clean(candidate->get<std::string>(), 200);
  }
  return {};
}

ModelError answer_error(const Endpoint& endpoint, long status, std::string_view body) {
  // A body that is not JSON, such as an HTML page, adds no detail; only the status code appears.
  const json parsed = json::parse(body, nullptr, false);
  const std::string& p = endpoint.provider;
  const std::string detail = parsed.is_discarded() ? std::string() : detail_of(endpoint, parsed);
  const std::string code = status_text(status);
  // Four statuses get specific advice. Others are grouped by range: 500 and up is server trouble,
  // 400 to 499 is a refused request, and anything lower is an unexpected answer.
  switch (status) {
    case 401:
      return ModelError(p + " 拒绝了 API Key " + code + detail +
                        "。请在 AI 设置里检查这个提供商的密钥。");
    case 403:
      return ModelError(p + " 拒绝访问 " + code + detail + "。请检查 API Key 的权限或账户状态。");
    case 404:
      // The 404 message names the configured model, since a wrong model name is one of the things
      // to check.
      return ModelError(p + " 找不到模型或接口 " + code + detail + "。请检查接口地址和模型名「" +
                        endpoint.model + "」。");
    case 429:
      return ModelError(p + " 请求过于频繁或额度已用完 " + code + detail +
                        "。请稍后再试, 或检查账户余额。");
    default:
      break;
  }
  if (status >= 500) return ModelError(p + " 服务出错 " + code + detail + "。请稍后再试。");
  if (status >= 400) return ModelError(p + " 拒绝了这次请求 " + code + detail + "。");
  return ModelError(p + " 返回了意外的答复 " + code + detail + "。");
}

ModelError stream_error(const Endpoint& endpoint, const json& payload) {
  return ModelError(endpoint.provider + " 在回答途中报错" + detail_of(endpoint, payload) +
                    "。请稍后再试。");
}

ModelError incomplete_answer(const Endpoint& endpoint) {
  return ModelError(endpoint.provider + " 的回答不完整: 连接在回答结束前断开。请再试一次。");
}

ModelError unreadable_answer(const Endpoint& endpoint) {
  return ModelError(endpoint.provider + " 返回了无法识别的数据, 请检查接口地址和协议设置。");
}

ModelError network_failure(const Endpoint& endpoint, std::string_view message, bool started) {
  // The transport message is redacted with the key in the same way as server text.
  const std::string text = net::redact(std::string(message), endpoint.api_key);
  // started means at least one piece of the body had arrived before the failure.
  if (started) return ModelError(endpoint.provider + " 的回答中断: " + text);
  return ModelError("无法连接 " + endpoint.provider + ": " + text);
}

}  // namespace tessalykit::llm
