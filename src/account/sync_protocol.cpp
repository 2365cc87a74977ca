#include "account/sync_protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "account/reason_phrase.h"
#include "account/server_changes.h"
#include "base/json_value.h"
#include "base/text.h"
#include "protocol/error_wire.h"
#include "protocol/service_paths.h"
#include "protocol/sync_wire.h"
#include "store/meta_keys.h"

namespace lanjian {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr const char* kOwnerSwitched = "账号已切换";
constexpr const char* kSessionExpired = "登录已过期，请重新登录。本地修改已保留。";
constexpr const char* kIncompatible = "同步协议不兼容，请更新应用；本地查看和导出仍可用。";

bool success(long status) {
  return status >= 200 && status <= 299;
}

// The run works on one owner's partition; a sign-in or sign-out in between ends it.
Result<void> check_owner(Store& store, std::string_view owner) {
  TRY_ASSIGN(const std::string current, store.owner());
  if (current != owner) return fail(kOwnerSwitched);
  return {};
}

constexpr long kNotModified = 304;
// Longer than any tag a service makes; a tag is sent back as a header, so only printable ASCII.
constexpr std::size_t kLongestPullTag = 256;

std::string pull_tag_of(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (!std::ranges::equal(name, protocol::kPullTagHeader, [](char lower, char given) {
          return lower == std::tolower(static_cast<unsigned char>(given));
        })) {
      continue;
    }
    if (value.size() > kLongestPullTag || !printable_ascii(value)) return {};
    return value;
  }
  return {};
}

}  // namespace

Result<std::vector<Entry>> next_push_batch(Store& store, std::string_view owner) {
  TRY(check_owner(store, owner));
  TRY(store.expire(owner));
  return store.pending_batch(owner, static_cast<std::int64_t>(protocol::kChangesPerPush));
}

Result<void> apply_push_answer(Store& store, std::string_view owner, element answer) {
  TRY(check_owner(store, owner));
  simdjson::dom::array acknowledgements;
  if (answer.type() != element_type::OBJECT || answer["acknowledgements"].get(acknowledgements)) {
    return {};
  }
  for (const element acknowledgement : acknowledgements) {
    TRY(apply_acknowledgement(store, owner, acknowledgement));
  }
  return {};
}

Result<void> push_outcome(long status, element answer) {
  if (success(status)) return {};
  if (status == 401) return fail(kSessionExpired);
  const std::string_view error = protocol::read_error(answer).value_or("服务器暂不可用");
  return fail("同步暂停：" + std::string(error) + "；本地修改已保留。");
}

Result<PullAnswer> read_pull_answer(simdjson::dom::parser& parser, const HttpResponse& response) {
  if (response.status == kNotModified) return PullAnswer{true, {}, {}};
  if (response.status == 401) return fail(kSessionExpired);
  if (!success(response.status)) {
    return fail("服务器返回 " + status_line(response.status) + "，同步尚未完成。");
  }
  TRY_ASSIGN(const element answer, parse_json(parser, response.body));
  if (!protocol::speaks_protocol(answer)) return fail(kIncompatible);
  TRY_ASSIGN(std::vector<Prompt> prompts, read_prompt_list(answer, "changes"));
  return PullAnswer{false, std::move(prompts), pull_tag_of(response)};
}

Result<std::string> held_pull_tag(Store& store, std::string_view owner) {
  TRY_ASSIGN(const auto tag, store.meta(std::string(kPullTagKey) + std::string(owner)));
  return tag.value_or("");
}

Result<void> keep_pull_tag(Store& store, std::string_view owner, std::string_view held,
                           std::string_view tag, std::int64_t skipped) {
  const std::string_view kept = skipped == 0 ? tag : std::string_view();
  if (kept == held) return {};
  TRY(check_owner(store, owner));
  return store.set_meta(std::string(kPullTagKey) + std::string(owner), kept);
}

Result<std::int64_t> merge_pull(Store& store, std::string_view owner,
                                const std::vector<Prompt>& prompts) {
  TRY(check_owner(store, owner));
  std::int64_t skipped = 0;
  for (const Prompt& prompt : prompts) {
    TRY_ASSIGN(const Merged merged, merge_remote(store, owner, prompt));
    if (merged == Merged::beyond_limits) ++skipped;
  }
  TRY_ASSIGN(const bool pending, store.has_pending(owner));
  if (pending) return fail(kPendingLeftMessage);
  return skipped;
}

std::string skipped_prompts_status(std::int64_t skipped) {
  return "已同步；服务器上有 " + std::to_string(skipped) + " 条提示词超出长度限制，未保存到本机";
}

}  // namespace lanjian
