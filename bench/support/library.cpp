/*
 * Builds a reproducible synthetic prompt library from one seed. A private Generator wraps a 64-bit
 * Mersenne Twister, and make_library calls it in a fixed order for each entry, so the same count
 * and seed give the same entries. Every random choice passes through between and chance, so
 * changing the order or number of draws shifts every later entry. write_library stores the entries
 * for one owner in a single transaction, and prompts_of keeps the prompts that are not purged.
 */
#include "support/library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "base/sqlite.h"
#include "support/store_connection.h"

namespace lanjian::bench {
namespace {

// Each phrase is CJK text at three UTF-8 bytes per character, which body relies on when it counts
// characters.
constexpr std::array<std::string_view, 24> kChinesePhrases = {
    "请帮我",           "总结以下内容", "用简洁的语言", "翻译成英文", "列出要点",
    "改写这段文字",     "保持原意",     "语气更正式",   "分析优缺点", "给出三个例子",
    "作为一名资深编辑", "检查语法错误", "提炼标题",     "逐步推理",   "生成大纲",
    "面向初学者",       "解释这个概念", "写一封邮件",   "输出为表格", "注意事项",
    "代码审查",         "产品需求",     "会议纪要",     "市场分析"};

constexpr std::array<std::string_view, 24> kEnglishWords = {
    "Summarize", "the",  "following", "text",    "in",    "three",  "bullet",  "points",
    "Rewrite",   "as",   "a",         "formal",  "email", "review", "this",    "code",
    "for",       "bugs", "and",       "explain", "step",  "by",     "context", "prompt"};

constexpr std::array<std::string_view, 16> kTags = {
    "写作", "翻译",     "代码", "work",  "email", "总结", "学习", "review",
    "产品", "research", "营销", "daily", "润色",  "data", "会议", "ideas"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  // Fills 36 characters in the version-4 UUID layout: hex digits everywhere except the dashes at
  // 8, 13, 18 and 23, with position 14 forced to 4 and position 19 to one of 8, 9, a or b.
  std::string id() {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(36, '-');
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) continue;
      text[i] = hex[random_() & 0xF];
    }
    text[14] = '4';
    text[19] = hex[8 + (random_() & 0x3)];
    return text;
  }

  // A few phrases on one line, Chinese or English.
  std::string title() {
    std::string out;
    // Draws one to four picks, both bounds included. Chinese phrases are joined without spaces,
    // and an English word gets a space only when some text precedes it.
    const std::size_t words = between(1, 4);
    for (std::size_t i = 0; i < words; ++i) {
      if (chance(0.6)) {
        out += pick(kChinesePhrases);
      } else {
        if (!out.empty()) out += ' ';
        out += pick(kEnglishWords);
      }
    }
    return out;
  }

  // Appends words until the text holds at least `characters` characters (Chinese phrases
  // count their characters, English words their letters), with a paragraph break now and then.
  std::string body(std::size_t characters) {
    std::string out;
    std::size_t length = 0;
    while (length < characters) {
      if (chance(0.55)) {
        const std::string_view phrase = pick(kChinesePhrases);
        out += phrase;
        // A phrase's byte size divided by three gives its characters: "请帮我" is 9 bytes, so 3. The
        // full-width comma or full stop adds one more.
        length += phrase.size() / 3;
        out += chance(0.2) ? "。" : "，";
        ++length;
      } else {
        const std::string_view word = pick(kEnglishWords);
        out += word;
        out += ' ';
        length += word.size() + 1;
      }
      if (chance(0.03)) {
        out += "\n\n";
        length += 2;
      }
    }
    return out;
  }

  // About 800 characters at the median, a long tail towards a few thousand.
  std::size_t body_length() {
    // The median is exp(log 800) = 800. One sigma up is about 800 × e^0.6 ≈ 1458, and the clamp
    // keeps every result between 20 and 12,000.
    std::lognormal_distribution<double> spread(std::log(800.0), 0.6);
    return std::clamp<std::size_t>(static_cast<std::size_t>(spread(random_)), 20, 12'000);
  }

  std::vector<std::string> tags() {
    std::vector<std::string> list;
    const auto count = std::uniform_int_distribution<int>(0, 5)(random_);
    for (int i = 0; i < count; ++i) {
      std::string tag(pick(kTags));
      // Duplicates are dropped rather than redrawn, so the list may hold fewer tags than the count
      // drawn.
      if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(std::move(tag));
    }
    return list;
  }

  std::string stamp() {
    // Days stop at 28, so every month accepts them. A second of 3725 splits into 01:02:05.
    const int day = std::uniform_int_distribution<int>(1, 28)(random_);
    const int second = std::uniform_int_distribution<int>(0, 86'399)(random_);
    char text[32];
    std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  std::uniform_int_distribution<int>(1, 12)(random_), day, second / 3600,
                  second / 60 % 60, second % 60,
                  std::uniform_int_distribution<int>(0, 999)(random_));
    return text;
  }

  std::size_t between(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

  bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

  template <typename List>
  std::string_view pick(const List& list) {
    return list[between(0, list.size() - 1)];
  }

 private:
  std::mt19937_64 random_;
};

}  // namespace

std::vector<Entry> make_library(std::size_t count, std::uint64_t seed) {
  Generator generate(seed);
  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Entry entry;
    Prompt& p = entry.prompt;
    p.id = generate.id();
    p.title = generate.title();
    p.body = generate.body(generate.body_length());
    p.tags = generate.tags();
    p.created_at = generate.stamp();
    p.updated_at = generate.stamp();
    if (generate.chance(0.1)) p.last_used_at = generate.stamp();
    if (generate.chance(0.03)) p.deleted_at = generate.stamp();
    // Points at the previous entry's id, so the first entry can never be a conflict copy.
    if (generate.chance(0.01) && !entries.empty()) p.conflict_of = entries.back().prompt.id;
    // A purge overrides any deletion drawn above: deleted_at and purged_at share one stamp, and
    // the content is emptied.
    if (generate.chance(0.01)) {
      p.deleted_at = generate.stamp();
      p.purged_at = p.deleted_at;
      p.title.clear();
      p.body.clear();
      p.tags.clear();
    }
    // Seven in ten entries get a revision from 1 to 97; entry 200 gets 200 % 97 + 1 = 7. The rest
    // stay at 0, and base_revision mirrors the value.
    p.revision = generate.chance(0.7) ? static_cast<std::int64_t>(i % 97) + 1 : 0;
    entry.base_revision = p.revision;
    if (generate.chance(0.05)) entry.operation_id = generate.id();
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<void> write_library(Store& store, std::string_view owner,
                           const std::vector<Entry>& entries) {
  TRY_ASSIGN(Transaction transaction, Transaction::begin(StoreConnection::of(store)));
  for (const Entry& entry : entries) {
    // The first failing put returns its failure before the commit is reached.
    TRY(store.put(owner, entry.prompt, entry.operation_id, entry.base_revision));
  }
  return transaction.commit();
}

std::vector<Prompt> prompts_of(const std::vector<Entry>& entries) {
  std::vector<Prompt> prompts;
  prompts.reserve(entries.size());
  for (const Entry& entry : entries) {
    // Purged entries are left out, while trashed ones, with only deleted_at set, stay.
    if (!entry.prompt.purged_at) prompts.push_back(entry.prompt);
  }
  return prompts;
}

}  // namespace lanjian::bench
