#include "store/update_gate.h"

#include <charconv>

#include "store/text.h"

namespace lanjian {
namespace {

constexpr int kPagesPerStep = 100;

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t valid_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The text with every byte that starts no well-formed sequence replaced by U+FFFD, so that
// trimming never mistakes a broken sequence for white space.
std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = valid_sequence(text);
    if (length == 0) {
      out += "\uFFFD";
      text.remove_prefix(1);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace

std::uint64_t major_version(std::string_view version_text) {
  const std::string text = replace_invalid_utf8(version_text);
  const std::string_view trimmed = trim_white_space(text);
  std::string_view major = trimmed.substr(0, trimmed.find('.'));
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), value);
  if (major.empty() || error != std::errc() || end != major.data() + major.size()) return 0;
  return value;
}

std::optional<std::uint64_t> required_major(simdjson::dom::element minimum,
                                            std::string_view member) {
  simdjson::dom::element value;
  if (minimum.type() != simdjson::dom::element_type::OBJECT || minimum[member].get(value)) {
    return std::nullopt;
  }
  if (value.type() == simdjson::dom::element_type::INT64) {
    const std::int64_t number = value.get_int64().value_unsafe();
    if (number > 0) return static_cast<std::uint64_t>(number);
  } else if (value.type() == simdjson::dom::element_type::UINT64) {
    return value.get_uint64().value_unsafe();
  }
  return std::nullopt;
}

Result<void> before_update(Store& store, std::string_view owner) {
  TRY_ASSIGN(const std::vector<Entry> pending, store.load_entries(owner, true));
  if (!pending.empty() && owner != kGuest) return fail(kPendingBeforeUpdate);
  TRY(store.backup(owner, true));
  return store.database_backup();
}

Result<void> Store::database_backup() {
  const std::filesystem::path destination = data_dir() / kUpdateCopyName;
  TRY_ASSIGN(const Database copy, open_database(destination.string()));
  sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", connection(), "main");
  if (!backup) return fail(database_error(copy.get()));
  int step;
  do {
    step = sqlite3_backup_step(backup, kPagesPerStep);
  } while (step == SQLITE_OK);
  // Busy or locked ends the copy at once: the update waits for no other process.
  const int finished = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) return fail(sqlite3_errstr(step));
  if (finished != SQLITE_OK) return fail(database_error(copy.get()));
  return {};
}

}  // namespace lanjian
