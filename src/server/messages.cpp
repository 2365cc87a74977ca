/*
 * Maps each Message to its Chinese and English wording and returns the one for the requested
 * language. English is chosen only for Language::en, and Chinese for every other language value.
 * The texts are string literals, so the returned views stay valid for the whole program.
 */
#include "server/messages.h"

namespace lanjian::server {
namespace {

// One pair per message, built on each lookup; nothing is cached or allocated.
struct Texts {
  std::string_view zh;
  std::string_view en;
};

// The switch has no default and lists every enumerator, so compilers that warn on unhandled enum
// values can flag a new Message that has no wording.
Texts texts_of(Message message) {
  switch (message) {
    case Message::not_found:
      return {"没有这个地址", "No such address"};
    case Message::not_json:
      return {"请求不是有效的 JSON", "The request is not valid JSON"};
    case Message::bad_protocol:
      return {"同步协议不兼容，请更新应用", "Incompatible sync protocol; please update the app"};
    case Message::too_many_changes:
      // The 5 here is the same count of changes that kBodyLimit in http_server.h is sized for;
      // change both together.
      return {"一次最多提交 5 项修改", "At most 5 changes per request"};
    case Message::bad_change:
      return {"修改内容格式无效", "A change is malformed"};
    case Message::over_limits:
      return {"提示词超出长度或标签限制", "A prompt exceeds the length or tag limits"};
    case Message::too_many_prompts:
      return {"账号中的提示词数量已达上限", "The account has reached its prompt limit"};
    case Message::body_too_large:
      return {"请求内容过大", "The request is too large"};
    case Message::signed_out:
      return {"登录已失效，请重新登录", "The session has ended; please sign in again"};
    case Message::bad_token:
      return {"登录凭据无效或已过期", "The sign-in token is invalid or expired"};
    case Message::internal:
      return {"服务器内部错误，请稍后重试", "Internal server error; please try again later"};
    case Message::busy:
      return {"服务器繁忙，请稍后重试", "The server is busy; please try again shortly"};
    case Message::bad_version:
      return {"当前版本号无效：应为语义化版本（如 1.2.3）",
              "The current version is not a semantic version (such as 1.2.3)"};
    case Message::range_not_satisfiable:
      return {"请求的范围超出了文件", "The requested range is outside the file"};
    case Message::bad_request:
      return {"请求格式无效", "The request is malformed"};
    case Message::headers_too_large:
      return {"请求头过多或过大", "The request's headers are too many or too large"};
    case Message::encoded_body:
      return {"不接受压缩或编码的请求内容",
              "Compressed or encoded request bodies are not accepted"};
    case Message::request_timeout:
      return {"请求未能及时送达", "The request did not arrive in time"};
    case Message::page_title:
      // The English titles keep the service's name in Chinese characters.
      return {"登录 · 岚笺", "Sign in · 岚笺"};
    case Message::page_heading:
      return {"登录岚笺", "Sign in to 岚笺"};
    case Message::email_label:
      return {"邮箱", "Email"};
    case Message::password_label:
      return {"密码", "Password"};
    case Message::submit:
      return {"登录", "Sign in"};
    case Message::signup_submit:
      return {"注册新账号", "Create account"};
    case Message::bad_return:
      return {"登录链接无效，请从应用重新登录",
              "This sign-in link is invalid; start again from the app"};
    case Message::bad_form:
      return {"页面已过期，请重新提交", "The page expired; please submit again"};
    case Message::wrong_credentials:
      return {"邮箱或密码错误", "Wrong email or password"};
    case Message::signup_refused:
      return {"无法用这个邮箱和密码注册", "Cannot create an account with this email and password"};
    case Message::too_many_attempts:
      return {"尝试次数过多，请稍后再试", "Too many attempts; please try again later"};
    case Message::not_from_page:
      return {"请求不是来自本站的页面，请刷新页面后重试",
              "The request did not come from this site's page; reload the page and try again"};
    case Message::sign_in_busy:
      return {"登录的人太多，请过几秒再试",
              "Too many sign-ins at once; try again in a few seconds"};
    case Message::downloads_title:
      return {"下载 · 岚笺", "Downloads · 岚笺"};
    case Message::downloads_heading:
      return {"下载岚笺", "Download 岚笺"};
    case Message::downloads_intro:
      return {"每个文件旁都有它的 minisign 签名。",
              "Every file has its minisign signature beside it."};
    case Message::no_releases:
      return {"暂时没有可下载的版本", "No releases yet"};
    case Message::kind_portable:
      return {"便携版", "Portable"};
    case Message::kind_deb:
      return {"Debian 软件包", "Debian package"};
    case Message::kind_server_deb:
      return {"服务器 Debian 软件包", "Server Debian package"};
    case Message::signature_link:
      return {"签名", "Signature"};
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer;
  // both wordings are then empty.
  return {"", ""};
}

}  // namespace

// Language::en gives the English side of the pair, and zh or any other Language value gives the
// Chinese.
std::string_view text(Message message, Language language) {
  const Texts texts = texts_of(message);
  return language == Language::en ? texts.en : texts.zh;
}

}  // namespace lanjian::server
