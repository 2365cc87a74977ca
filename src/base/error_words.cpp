/*
 * Turns a Failure into text in two ways. `words` gives what a person reads, in Chinese or English,
 * from a fixed pattern per code whose placeholders are filled from the failure's fields, wrapped
 * outward through each step in `around`. `describe` and `log_line` give the English line an
 * operator or log needs, adding in brackets whatever the pattern had no place for and the system's
 * or SQLite's own text for a nonzero `system_error`. Both paths start from `words_of`. `shows`
 * checks a code's English pattern to decide what was left out, so both languages are expected to
 * carry the same placeholders.
 */
#include "base/error_words.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "base/text.h"

namespace lanjian {
namespace {

// Both members point at string literals, which live as long as the program, so a Words can be
// returned by value and its views kept freely.
struct Words {
  std::string_view zh;
  std::string_view en;
};

// Gives the pair of patterns for a code; every enumerator has its own case, so the compiler can
// warn when a new code lacks words.
Words words_of(ErrorCode code) {
  using enum ErrorCode;
  switch (code) {
    case text:
      return {"发生了意外错误，详情已写入日志",
              "Something unexpected failed; the log has the details"};
    case file_system:
      return {"{sys}：{}", "{sys}: {}"};
    case database:
      return {"{sys}", "{sys}"};
    case json_unreadable:
      return {"JSON 无法读取", "The JSON cannot be read"};
    case network_failed:
      return {"网络请求失败", "The network request failed"};
    case network_timeout:
      return {"连接服务器超时", "The server did not answer in time"};
    case network_unreachable:
      return {"无法连接服务器", "Cannot reach the server"};
    case network_library_missing:
      return {"无法载入网络库 {}，联网功能不可用；请安装它后重试",
              "Cannot load the network library {}, so nothing that needs the network works; "
              "install it and try again"};
    case shell_failed:
      return {"系统服务出错", "A system service failed"};
    case thread_refused:
      return {"无法启动任务：{sys}", "Cannot start a task: {sys}"};
    case archive_unreadable:
      return {"压缩包已损坏", "The archive is damaged"};
    case field_missing:
      return {"缺少字段 {}", "The field {} is missing"};
    case field_type:
      return {"字段 {} 的类型不对", "The field {} has the wrong type"};
    case not_an_object:
      return {"应为 JSON 对象", "A JSON object was expected"};
    case store_unavailable:
      return {"数据库暂不可用，请重新启动应用",
              "The database is unavailable; please restart the app"};
    case status_unavailable:
      return {"同步状态暂不可用，请重新启动应用",
              "The sync status is unavailable; please restart the app"};
    case unknown_action:
      return {"未知操作", "Unknown action"};
    case missing_id:
      return {"缺少条目 ID", "The entry ID is missing"};
    case invalid_settings:
      return {"无效设置", "Invalid settings"};
    case missing_pinned:
      return {"缺少置顶状态", "The pinned state is missing"};
    case invalid_values:
      return {"变量值无效", "The variable values are invalid"};
    case missing_order:
      return {"缺少排序方式", "The sort order is missing"};
    case entry_limits:
      return {"标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。",
              "The title, body or tags are beyond the limits. The body holds at most 50,000 "
              "characters, and a prompt at most 20 tags."};
    case tombstone_save:
      return {"此条目已永久删除，请新建条目。",
              "This entry was deleted permanently; please create a new one."};
    case no_entry:
      return {"找不到条目", "Entry not found"};
    case purged:
      return {"条目已永久删除", "The entry was deleted permanently"};
    case not_in_trash:
      return {"条目不在回收站", "The entry is not in the trash"};
    case missing_version_time:
      return {"缺少版本时间", "The version's time is missing"};
    case no_version:
      return {"找不到此版本", "Version not found"};
    case newer_schema:
      return {"此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。",
              "This version cannot read a newer database. Please install a newer version; the "
              "backup files can still be read in a text editor."};
    case invalid_backup_entry:
      return {"备份包含无效条目，未恢复任何内容",
              "The backup holds an invalid entry; nothing was restored"};
    case not_restore_file:
      return {"请选择岚笺备份中的 restore.json", "Please choose the restore.json of a 岚笺 backup"};
    case too_many_backup_entries:
      return {"备份条目过多", "The backup holds too many entries"};
    case pending_before_update:
      return {"请先同步待上传内容，再安装更新。",
              "Please sync the changes waiting for upload before installing the update."};
    case linked_backup_folder:
      return {"备份文件夹不能是符号链接：{}", "The backup folder cannot be a symbolic link: {}"};
    case no_home:
      return {"无法确定应用数据目录：HOME 未设置",
              "Cannot tell where the app's data folder is: HOME is not set"};
    case service_url_unreadable:
      return {"无法读取服务地址文件 {}", "Cannot read the service address file {}"};
    case no_service:
      return {
          "此版本没有设置账号服务，无法登录。请把账号服务的地址写在 {} "
          "的第一行，再点登录即可，无需重启。",
          "No account service is set for this build, so there is nowhere to sign in. Write "
          "the service's address on the first line of {}, then sign in again; no restart "
          "is needed."};
    case auto_backup_failed:
      return {"自动备份失败：{cause}。请检查备份目录，或从设置手动备份。",
              "The automatic backup failed: {cause}. Please check the backup folder, or back up "
              "by hand from the settings."};
    case owner_switched:
      return {"账号已切换", "The account was switched"};
    case session_expired:
      return {"登录已过期，请重新登录。本地修改已保留。",
              "The sign-in has expired; please sign in again. Local changes are kept."};
    case incompatible_protocol:
      return {"同步协议不兼容，请更新应用；本地查看和导出仍可用。",
              "Incompatible sync protocol; please update the app. Viewing and exporting still "
              "work here."};
    case sync_paused:
      return {"同步暂停：{}；本地修改已保留。", "Sync paused: {}. Local changes are kept."};
    case sync_paused_unavailable:
      return {"同步暂停：服务器暂不可用；本地修改已保留。",
              "Sync paused: the server is unavailable. Local changes are kept."};
    case sync_unfinished:
      return {"服务器返回 {}，同步尚未完成。", "The server answered {}; the sync is not finished."};
    case pending_left:
      return {"仍有本地修改等待同步", "Local changes still wait for sync"};
    case no_session:
      return {"请重新登录以继续同步；本地内容仍可使用。",
              "Please sign in again to keep syncing; the local content still works."};
    case sign_in_first:
      return {"请先登录账号", "Please sign in first"};
    case bad_acknowledgement:
      return {"无效同步确认", "Invalid sync acknowledgement"};
    case bad_operation:
      return {"无效同步操作", "Invalid sync operation"};
    case bad_sign_in_link:
      return {"无效登录回跳地址", "Invalid sign-in return link"};
    case nothing_pending:
      return {"没有等待中的登录，请从应用重新登录",
              "No sign-in is waiting; please sign in again from the app"};
    case state_mismatch:
      return {"登录请求不匹配，请重新登录", "The sign-in does not match; please sign in again"};
    case sign_in_expired:
      return {"登录请求已过期，请重试", "The sign-in has expired; please try again"};
    case no_token:
      return {"登录未完成，请重试", "The sign-in did not finish; please try again"};
    case exchange_refused:
      return {"登录凭据无效或已过期，请重新登录",
              "The sign-in token is invalid or expired; please sign in again"};
    case no_session_made:
      return {"服务器没有建立会话", "The server made no session"};
    case no_account:
      return {"登录未返回账号", "The sign-in returned no account"};
    case bad_account_id:
      return {"无效账号标识", "Invalid account identifier"};
    case no_cache_home:
      return {"无法确定缓存目录：HOME 未设置",
              "Cannot tell where the cache folder is: HOME is not set"};
    case update_unreadable_key:
      return {"内置的更新公钥无法读取", "The built-in update key cannot be read"};
    case update_unreadable_signature:
      return {"更新的签名无法读取", "The update's signature cannot be read"};
    case update_legacy_signature:
      return {"更新的签名是旧式（未预哈希）签名，已拒绝：只接受对文件 BLAKE2b 哈希的签名",
              "The update's signature is of the old kind (not prehashed) and was refused: only "
              "signatures of the file's BLAKE2b hash are accepted"};
    case update_other_key:
      return {"更新由另一把密钥签名，已拒绝（签名密钥 {}，应为 {2}）",
              "The update was signed by another key and was refused (signed by {}, expected "
              "{2})"};
    case update_forged_comment:
      return {"更新签名的可信注释未通过验证，已拒绝",
              "The trusted comment of the update's signature failed verification and was "
              "refused"};
    case update_no_version:
      return {"更新的签名没有注明版本，已拒绝", "The update's signature names no version; refused"};
    case update_several_versions:
      return {"更新的签名注明了多个版本，已拒绝",
              "The update's signature names several versions; refused"};
    case update_version_mismatch:
      return {"更新签名注明的版本与提供的版本不符，已拒绝（签名为 {}，提供的是 {2}）",
              "The version the update's signature names differs from the one offered; refused "
              "(signed {}, offered {2})"};
    case update_file_mismatch:
      return {"更新文件与签名不符（不完整或已被改动），已拒绝",
              "The update file does not match its signature (incomplete or altered); refused"};
    case update_unsupported:
      return {"当前安装方式需从下载页更新。",
              "This installation is updated from the downloads page."};
    case unknown_update:
      return {"没有这个更新：它已被释放或从未提供",
              "No such update: it was released or never offered"};
    case not_downloaded:
      return {"更新尚未下载", "The update has not been downloaded"};
    case download_failed:
      return {"下载更新失败：{cause}", "Downloading the update failed: {cause}"};
    case download_interrupted:
      return {"下载更新中断：{cause}；再次下载会从中断处继续",
              "The update's download was interrupted: {cause}. Downloading again resumes where "
              "it stopped"};
    case download_incomplete:
      return {"收到的文件不完整", "the file arrived incomplete"};
    case server_answered:
      return {"服务器返回 {}", "the server answered {}"};
    case server_refused:
      return {"服务器返回 {}：{2}", "the server answered {}: {2}"};
    case range_refused:
      return {"服务器拒绝了下载的范围", "the server refused the download's range"};
    case range_mismatch:
      return {"服务器返回的片段与请求的位置不符",
              "the server sent a piece other than the one asked for"};
    case unsafe_archive_entry:
      return {"更新包中有不安全的条目，已拒绝：{}",
              "The update package holds an unsafe entry and was refused: {}"};
    case archive_unreadable_around:
      return {"更新包无法读取：{cause}", "The update package cannot be read: {cause}"};
    case archive_unpack_failed:
      return {"更新包无法解开：{cause}", "The update package cannot be unpacked: {cause}"};
    case archive_missing_folder:
      return {"更新包中没有 {}/ 文件夹", "The update package has no {}/ folder"};
    case update_check_failed:
      return {"检查更新失败：{cause}", "Checking for updates failed: {cause}"};
    case offer_missing_field:
      return {"服务的回答缺少文本字段 \"{}\"", "the service's answer lacks the text field \"{}\""};
    case offer_not_object:
      return {"服务的回答不是 JSON 对象", "the service's answer is not a JSON object"};
    case offer_bad_version:
      return {"服务提供的版本 \"{}\" 不是语义化版本号",
              "the version \"{}\" the service offers is not a semantic version"};
    case offer_not_newer:
      return {"服务提供的版本 {} 不比当前版本 {2} 新",
              "the version {} the service offers is not newer than the current {2}"};
    case offer_bad_url:
      return {"更新的下载地址不是 http(s) 地址", "the update's download address is not http(s)"};
    case install_failed:
      return {"安装更新失败：{cause}", "Installing the update failed: {cause}"};
    case missing_executable:
      return {"更新包中缺少可执行的 {}/bin/lanjian",
              "The update package lacks an executable {}/bin/lanjian"};
    case bad_version_name:
      return {"\"{}\" 不是语义化版本号", "\"{}\" is not a semantic version"};
    case version_in_use:
      return {"版本 {} 正在使用中", "version {} is in use"};
    case missing_integration:
      return {"更新包中缺少可执行的 {}/integrate.sh",
              "The update package lacks an executable {}/integrate.sh"};
    case integration_failed:
      return {"更新已安装，但未能更新桌面菜单项和图标：{cause}",
              "The update is installed, but updating its menu entry and icons failed: {cause}"};
    case integration_said:
      return {"集成脚本报告：{}", "the integration script reports: {}"};
    case integration_status:
      return {"集成脚本以状态 {} 结束", "the integration script ended with status {}"};
    case update_missing_handle:
      return {"更新操作缺少数字字段 \"handle\"", "The update action lacks the number \"handle\""};
    case unknown_update_action:
      return {"未知的更新操作 \"{}\"", "Unknown update action \"{}\""};
    case name_hand_over_failed:
      return {"无法交出应用名称：{cause}", "Cannot hand over the application's name: {cause}"};
    case name_not_held:
      return {"无法交出应用名称：本进程并不持有它",
              "Cannot hand over the application's name: this process does not hold it"};
    case launch_failed:
      return {"无法启动新版本：{cause}", "Cannot start the new version: {cause}"};
    case page_message_not_object:
      return {"页面消息必须是一个 JSON 对象", "The page's message must be a JSON object"};
    case page_message_no_action:
      return {"页面消息缺少文本字段 \"action\"", "The page's message lacks the text \"action\""};
    case page_message_bad_held:
      return {"页面消息的 \"held\" 必须是快照的编号",
              "The page's message's \"held\" must be a snapshot's number"};
    case foreign_sender:
      return {"已拒绝：消息不是来自本应用的页面",
              "Refused: the message did not come from this application's page"};
    case page_loading:
      return {"页面尚未载入", "The page has not loaded yet"};
    case no_window:
      return {"没有窗口 \"{}\"", "No window \"{}\""};
    case window_exists:
      return {"已有窗口 \"{}\"", "A window \"{}\" exists already"};
    case import_unknown_format:
      return {"无法识别 {} 的格式：请选择 .csv、.json、.yaml、.yml 或 .md 文件",
              "The format of {} is not known: please choose a .csv, .json, .yaml, .yml or .md "
              "file"};
    case import_nothing:
      return {"文件中没有提示词", "The file holds no prompts"};
    case import_too_many:
      return {"文件中的提示词超过 {} 条", "The file holds more than {} prompts"};
    case import_unclosed_quote:
      return {"第 {} 行开始的引号没有闭合", "The quote opened on line {} is never closed"};
    case import_stray_quote:
      return {"第 {} 行：引号只能包住整个字段", "Line {}: a quote may only enclose a whole field"};
    case import_field_count:
      return {"第 {} 行的字段数与表头（{2} 个）不同",
              "Line {} has a different number of fields from the header ({2})"};
    case import_no_body_column:
      return {"找不到正文列：表头需要 body、prompt 或 content 之一",
              "No body column: the header needs one of body, prompt or content"};
    case import_invalid_line:
      return {"第 {} 行的提示词正文为空或超出限制（标题 200 字，正文 50,000 字，标签 20 个）",
              "The prompt on line {} has an empty body or is beyond the limits (title 200, body "
              "50,000 characters, 20 tags)"};
    case import_not_a_list:
      return {"应为提示词对象的数组", "A list of prompt objects was expected"};
    case import_item_not_object:
      return {"第 {} 项不是对象", "Item {} is not an object"};
    case import_invalid_item:
      return {"第 {} 项的提示词正文为空、类型不对或超出限制",
              "Item {} has an empty body, a member of the wrong type, or is beyond the limits"};
    case import_unreadable_yaml:
      return {"第 {} 行的 YAML 无法读取", "The YAML cannot be read at line {}"};
    case import_no_matches:
      return {"YAML 文件中没有 matches 列表", "The YAML file has no matches list"};
    case import_match_without_replace:
      return {"第 {} 行的条目缺少 trigger 或 replace",
              "The entry on line {} has no trigger or no replace"};
    case import_unclosed_front_matter:
      return {"{} 开头的 --- 信息块没有结束", "The --- block at the top of {} is never closed"};
    case import_column_ignored:
      return {"列“{}”不会导入", "The column “{}” is not imported"};
    case import_variable_kept:
      return {"变量 {}（{2}）在这里没有对应，保留为文本",
              "The variable {} ({2}) has no counterpart here and is kept as text"};
    case synced_skipping:
      return {"已同步；服务器上有 {} 条提示词超出长度限制，未保存到本机",
              "Synced; {} prompts on the server are beyond the length limits and were not saved "
              "here"};
    case email_taken:
      return {"这个邮箱已有账号", "An account with this email exists"};
    case storage_busy:
      return {"数据库繁忙", "The database is busy"};
  }
  // Reached only for a value outside the enumerators, such as an integer cast to ErrorCode; both
  // languages then get an empty pattern.
  return {"", ""};
}

// The system's error in our words: what a person can act on, never the C library's text.
Words errno_words(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return {"磁盘已满", "The disk is full"};
    case EACCES:
    case EPERM:
      return {"没有权限", "Permission denied"};
    case ENOENT:
      return {"文件或文件夹不存在", "No such file or folder"};
    case EROFS:
      return {"磁盘只能读取", "The disk is read-only"};
    case ENOTDIR:
      return {"路径中有一项不是文件夹", "A part of the path is not a folder"};
    case EISDIR:
      return {"这是一个文件夹", "It is a folder"};
    case EEXIST:
      return {"已经存在", "It exists already"};
    case ENOTEMPTY:
      return {"文件夹不是空的", "The folder is not empty"};
    case ELOOP:
      return {"路径中有符号链接", "The path holds a symbolic link"};
    case EIO:
      return {"磁盘读写出错", "The disk failed to read or write"};
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return {"系统资源不足", "The system is short of resources"};
    case EBUSY:
    case ETXTBSY:
      return {"正被占用", "It is in use"};
    default:
      return {"系统错误 {errno}", "System error {errno}"};
  }
}

// Picks words for a SQLite result code kept in `system_error` when the failure's code is
// `database`.
Words sqlite_words(int code) {
  // Extended result codes keep the primary code in their low byte, so masking sends each extended
  // code to its primary case: SQLITE_IOERR_READ, which is 266, gives 266 & 0xff = 10,
  // SQLITE_IOERR, and reads as the database's read-or-write failure.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return {"磁盘已满，数据库无法写入", "The disk is full; the database cannot be written"};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {"数据库正被占用，请稍后重试", "The database is in use; please try again shortly"};
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return {"数据库只能读取，无法写入", "The database is read-only"};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return {"数据库文件已损坏", "The database file is damaged"};
    case SQLITE_CANTOPEN:
      return {"无法打开数据库文件", "Cannot open the database file"};
    case SQLITE_IOERR:
      return {"数据库读写出错", "The database failed to read or write"};
    case SQLITE_NOMEM:
      return {"内存不足", "Out of memory"};
    default:
      return {"数据库出错（代码 {errno}）", "Database error (code {errno})"};
  }
}

// Any language other than English gets the Chinese words, so a new Language value falls back to
// Chinese until this is changed.
std::string_view pick(Words words, Language language) {
  return language == Language::en ? words.en : words.zh;
}

// Fills the "{sys}" mark of a pattern: SQLite's table for `database`, the errno table for every
// other code, including `thread_refused` and `file_system`.
std::string system_words(const Failure& failure, Language language) {
  std::string text(pick(failure.code == ErrorCode::database ? sqlite_words(failure.system_error)
                                                            : errno_words(failure.system_error),
                        language));
  // Only the default cases of both tables carry "{errno}", so a listed error shows no number; an
  // unlisted errno such as 9999 gives "System error 9999", and an unlisted SQLite code 9999 gives
  // "Database error (code 9999)".
  replace_all(text, "{errno}", std::to_string(failure.system_error));
  return text;
}

// `around` is innermost first, so each pass puts the text built so far into the next outer step's
// "{cause}". A download_incomplete failure with around {download_failed} reads "Downloading the
// update failed: the file arrived incomplete". With `around` empty, the text comes back unchanged.
std::string within_steps(std::string text, const Failure& failure, Language language) {
  for (const ErrorCode step : failure.around) {
    std::string outer(pattern(step, language));
    replace_all(outer, "{cause}", text);
    text = std::move(outer);
  }
  return text;
}

// Looks only at the English pattern; a mark present in one language but not the other would make
// the log line and the Chinese words disagree.
bool shows(ErrorCode code, std::string_view mark) {
  return pattern(code, Language::en).find(mark) != std::string_view::npos;
}

// The component's own text for the log, in whatever language it speaks; empty when there is no
// system error to describe.
std::string system_text(const Failure& failure) {
  if (failure.system_error == 0) return {};
  // For `database`, `system_error` holds SQLite's code, not errno, so SQLite's own table describes
  // it.
  if (failure.code == ErrorCode::database) return sqlite3_errstr(failure.system_error);
  // strerror_r: strerror may share one buffer between threads. The GNU form returns the
  // text, in `buffer` or in a static table.
  char buffer[256];
  return strerror_r(failure.system_error, buffer, sizeof buffer);
}

}  // namespace

// Built once on first call, and the static initialisation is thread-safe, so callers may walk the
// list from any thread.
const std::vector<ErrorCode>& all_error_codes() {
  static const std::vector<ErrorCode> codes = [] {
    std::vector<ErrorCode> all;
    // Walks the underlying values from the first enumerator to the last. This covers every code
    // only while the enumerators keep their implicit consecutive values and `storage_busy` stays
    // last; a code added after it would be left out.
    for (auto code = static_cast<std::uint16_t>(ErrorCode::text);
         code <= static_cast<std::uint16_t>(ErrorCode::storage_busy); ++code) {
      all.push_back(static_cast<ErrorCode>(code));
    }
    return all;
  }();
  return codes;
}

// The raw pattern with its marks unfilled; `words` fills it, and `shows` reads it to learn which
// fields the words will show.
std::string_view pattern(ErrorCode code, Language language) {
  return pick(words_of(code), language);
}

// Fills marks in a fixed order: "{sys}", then "{}" from `detail`, then "{2}" from `against`, then
// the outer steps. A step's words go in only after the failure's own are complete.
std::string words(const Failure& failure, Language language) {
  // A system error without a path is the system's words alone.
  const bool alone = failure.code == ErrorCode::file_system && failure.detail.empty();
  // Without this, a `file_system` failure with no path would read "{sys}: " with a dangling
  // separator; with a path, ENOENT and "/a/b" give "No such file or folder: /a/b".
  std::string text(alone ? "{sys}" : pattern(failure.code, language));
  // The check skips computing system words for the many patterns that never show them.
  if (text.find("{sys}") != std::string::npos) {
    replace_all(text, "{sys}", system_words(failure, language));
  }
  // "{sys}" is filled first, so text taken from the system tables may itself hold a "{}" that this
  // step then fills; the tables shown hold none.
  replace_all(text, "{}", failure.detail);
  replace_all(text, "{2}", failure.against);
  return within_steps(std::move(text), failure, language);
}

// A failure whose words show all it carries needs no log line. A `field_missing` failure with
// detail "title" and no system error gives nothing, since its pattern shows "{}". A `text` failure
// is always logged when it has a detail, because its pattern has no "{}".
std::optional<std::string> log_line(const Failure& failure) {
  // Something is left out when a field is set but the code's pattern has no place for it; a set
  // `against` on a code whose pattern lacks "{2}" counts the same way.
  const bool left_out = (!failure.detail.empty() && !shows(failure.code, "{}")) ||
                        (!failure.against.empty() && !shows(failure.code, "{2}"));
  // A nonzero system error always earns a line, since the words never include the system's or
  // SQLite's own description.
  if (!left_out && failure.system_error == 0) return std::nullopt;
  return describe(failure);
}

// Writes nothing when `log_line` has nothing; std::endl flushes, so the line reaches the stream
// even if the process ends soon after.
void log_failure(std::string_view program, const Failure& failure) {
  if (const auto line = log_line(failure)) std::cerr << program << ": " << *line << std::endl;
}

// Gives the complete English form, with no regard to what a person would be shown. `log_line`
// returns it only after deciding that something is left out.
std::string describe(const Failure& failure) {
  // For `text` the detail is the message itself, so it replaces the generic words and is still
  // wrapped by any outer steps. A `system_error` on a `text` failure is not appended here.
  if (failure.code == ErrorCode::text) {
    return within_steps(failure.detail, failure, Language::en);
  }
  std::string text = words(failure, Language::en);
  // A detail or against value the pattern did not place is appended in square brackets, in that
  // order, so nothing the failure carries is lost.
  if (!failure.detail.empty() && !shows(failure.code, "{}")) text += " [" + failure.detail + "]";
  if (!failure.against.empty() && !shows(failure.code, "{2}")) {
    text += " [" + failure.against + "]";
  }
  // The component's own description goes last in parentheses, after our words for the same error,
  // so an operator sees both.
  if (failure.system_error != 0) text += " (" + system_text(failure) + ")";
  return text;
}

}  // namespace lanjian
