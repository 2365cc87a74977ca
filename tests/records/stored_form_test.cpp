/*
 * Tests stored_fields, which takes apart text only when it is in exactly the form prompt_text
 * writes, and the write_entry_sorted overload that rearranges those slices into an entry's sorted
 * text. The rule checked throughout: whenever stored_fields accepts a text, the slices must give
 * the same entry text as reading with read_prompt_text and writing the parsed Prompt. Any other
 * spelling (extra spaces, other escapes, reordered, missing or repeated keys, non-canonical
 * numbers, bad UTF-8) must be refused, so that the full reader handles it. Awkward prompts feed
 * both hand-written cases and a seeded random-edit run.
 */
#include "records/stored_form.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "support/field_variants.h"

namespace lanjian {
namespace {

// The entry's text as the full reader and the sorted writer make it; nothing when the reader
// refuses the text.
std::optional<std::string> read_and_sorted(std::string_view stored,
                                           const std::optional<std::string>& operation_id,
                                           std::int64_t base_revision) {
  // Each call uses a fresh parser, and a refusal gives nothing, which the caller treats as a
  // failure when stored_fields accepted the text.
  simdjson::dom::parser parser;
  Result<Prompt> prompt = read_prompt_text(parser, stored);
  if (!prompt) return std::nullopt;
  std::string text;
  JsonWriter writer(text);
  write_entry_sorted(writer, Entry{*std::move(prompt), operation_id, base_revision});
  return text;
}

// This is the slice-based overload of write_entry_sorted: it takes StoredFields instead of a
// Prompt.
std::string from_slices(const StoredFields& fields, const std::optional<std::string>& operation_id,
                        std::int64_t base_revision) {
  std::string text;
  JsonWriter writer(text);
  write_entry_sorted(writer, fields, operation_id, base_revision);
  return text;
}

// What the rearranging takes must come out exactly as reading and writing it would.
void expect_same_as_full_reader(std::string_view stored) {
  const std::optional<StoredFields> fields = stored_fields(stored);
  // A refusal by stored_fields is always allowed, because the full reader then handles the text.
  // Only an accepted text has to agree.
  if (!fields) return;
  // The pairs cover a null id with zero, and an id with a quote and a newline with a negative base
  // revision, so the entry's own members are escaped as well.
  for (const auto& [operation_id, base_revision] :
       std::vector<std::pair<std::optional<std::string>, std::int64_t>>{{std::nullopt, 0},
                                                                        {"op-\"1\"\n", -9}}) {
    const std::optional<std::string> expected =
        read_and_sorted(stored, operation_id, base_revision);
    ASSERT_TRUE(expected) << "taken apart, but the full reader refuses: " << stored;
    EXPECT_EQ(from_slices(*fields, operation_id, base_revision), *expected) << stored;
  }
}

// Texts for every kind of field, with every byte the writer escapes or passes through.
std::vector<Prompt> awkward_prompts() {
  std::vector<Prompt> prompts;
  Prompt every = testing::every_field_set();
  std::string controls;
  // Adds every control byte from 0x00 to 0x1F, each of which needs an escape. 0x7F is appended
  // after them.
  for (char c = 0; c < 0x20; ++c) controls += c;
  every.title = "\"引号\" \\ / " + controls + "\x7f";
  every.body = "岚笺 🎐 \u2028\u2029 \\u0041 \"\" \\\\ \t\r\n end";
  // The tags are an empty text, a lone quote, a backslash, a NUL byte and multi-byte text.
  every.tags = {"", "\"", "\\", std::string(1, '\0'), "标签"};
  // INT64_MIN is the longest number the revision can hold, with its sign.
  every.revision = INT64_MIN;
  prompts.push_back(every);
  // Each variant of the full prompt is added as its own case.
  for (testing::FieldVariant& variant : testing::field_variants(every)) {
    prompts.push_back(std::move(variant.prompt));
  }
  Prompt tombstone = every;
  // A copy with clear_words applied and the largest revision serves as the tombstone case.
  clear_words(tombstone);
  tombstone.revision = INT64_MAX;
  prompts.push_back(tombstone);
  Prompt bare;
  // Only the id is set, so every other field keeps its default.
  bare.id = "bare";
  prompts.push_back(bare);
  return prompts;
}

TEST(StoredForm, EveryTextTheWriterStoresIsTakenApartIntoTheSameEntry) {
  for (const Prompt& prompt : awkward_prompts()) {
    const std::string stored = prompt_text(prompt);
    SCOPED_TRACE(stored);
    // The writer's own output must always be accepted. Otherwise these prompts would never reach
    // the slice path being compared.
    ASSERT_TRUE(stored_fields(stored)) << "the writer's own form was not taken apart";
    expect_same_as_full_reader(stored);
  }
}

TEST(StoredForm, OtherFormsAreLeftToTheFullReader) {
  const std::string stored = prompt_text(testing::every_field_set());
  // replaced changes the first occurrence only. The EXPECT_NE flags a case whose search text is
  // missing, which would otherwise test the unchanged text and pass trivially.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = stored;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    std::string_view name;
    std::string text;
  } cases[] = {
      {"an escape the writer does not write", replaced(R"("title":"标题")", R"("title":"\u0041")")},
      {"an escaped slash", replaced(R"("title":"标题")", R"("title":"a\/b")")},
      {"upper-case hex", replaced(R"("title":"标题")", R"("title":"\u001F")")},
      {"a long escape for a short one", replaced(R"("title":"标题")", R"("title":"\u000a")")},
      {"an escaped character beyond the controls",
       replaced(R"("body":"正文")", R"("body":"\u5cb3")")},
      {"a raw control character", replaced(R"("body":"正文")", "\"body\":\"a\tb\"")},
      {"a broken escape", replaced(R"("body":"正文")", R"("body":"\u00")")},
      {"a space", replaced(R"("title":)", R"("title": )")},
      {"a newer version's member",
       replaced(R"(,"revision":7})", R"(,"revision":7,"color":"red"})")},
      {"fields out of order",
       replaced(R"("title":"标题","body":"正文")", R"("body":"正文","title":"标题")")},
      {"a missing field", replaced(R"(,"conflict_of":"p0")", "")},
      {"a repeated field", replaced(R"(,"revision":7})", R"(,"revision":7,"revision":8})")},
      {"a fraction", replaced(R"("revision":7)", R"("revision":7.0)")},
      {"an exponent", replaced(R"("revision":7)", R"("revision":7e0)")},
      {"a leading zero", replaced(R"("revision":7)", R"("revision":07)")},
      {"minus zero", replaced(R"("revision":7)", R"("revision":-0)")},
      {"beyond 64 bits", replaced(R"("revision":7)", R"("revision":9223372036854775808)")},
      {"a string for a number", replaced(R"("revision":7)", R"("revision":"7")")},
      {"a number for a string", replaced(R"("title":"标题")", R"("title":1)")},
      {"null for a required text", replaced(R"("title":"标题")", R"("title":null)")},
      {"a number among the tags", replaced(R"(["甲","乙"])", R"(["甲",1])")},
      {"a trailing comma", replaced(R"(["甲","乙"])", R"(["甲","乙",])")},
      {"something after the object", stored + " "},
      {"an unfinished text", stored.substr(0, stored.size() - 1)},
      {"not UTF-8", replaced("标题", "\xe6\xa0")},
      {"an encoded surrogate", replaced("标题", "\xed\xa0\x80")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(stored_fields(c.text)) << c.text;
  }
}

// Whatever a damaged or foreign row holds, a text taken apart reads as the full reader reads
// it: random edits of stored texts, kept or refused, never come out different.
TEST(StoredForm, NoEditedTextComesOutDifferentFromTheFullReader) {
  // A fixed seed makes every run make the same edits.
  std::mt19937 random(20261214);
  // The pieces are escape fragments, digits and signs, JSON punctuation, null, a space, a raw
  // control byte, and single UTF-8 lead and continuation bytes.
  static constexpr std::string_view kPieces[] = {
      "\"", "\\", "\\\"", "\\u", "\\u00", "\\u001f", "\\u0020", "\\n", "\\/",  "0",    "-",   "1",
      ",",  ":",  "[",    "]",   "{",     "}",       "null",    " ",   "\x01", "\xc3", "\xa9"};
  std::size_t taken = 0;
  for (const Prompt& prompt : awkward_prompts()) {
    const std::string stored = prompt_text(prompt);
    for (int round = 0; round < 400; ++round) {
      std::string text = stored;
      // Between one and three edits per round.
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int edit = 0; edit < edits; ++edit) {
        // The position may equal the size, so an insert can land at the very end. erase and
        // replace clamp what they remove at the end of the text.
        const std::size_t at = random() % (text.size() + 1);
        const std::string_view piece = kPieces[random() % std::size(kPieces)];
        switch (random() % 3) {
          case 0:
            text.insert(at, piece);
            break;
          case 1:
            text.erase(at, 1 + random() % 3);
            break;
          default:
            text.replace(at, piece.size(), piece);
        }
      }
      // taken counts the edited texts that were still accepted, so the final check proves that at
      // least one comparison really ran.
      if (stored_fields(text)) ++taken;
      expect_same_as_full_reader(text);
      // Stops at the first failure so one disagreement does not repeat over the remaining rounds.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Some edits keep the writer's form (a character in a text): those were compared.
  EXPECT_GT(taken, 0U);
}

TEST(StoredForm, PlainStringsAreThoseWithoutEscapes) {
  // plain_string gives the contents of a quoted JSON string that has no backslash. Escapes,
  // non-strings and an unterminated quote give nothing.
  EXPECT_EQ(plain_string(R"("2026-01-04T00:00:00.000Z")"), "2026-01-04T00:00:00.000Z");
  EXPECT_EQ(plain_string(R"("")"), "");
  EXPECT_EQ(plain_string(R"("a\"b")"), std::nullopt);
  EXPECT_EQ(plain_string("null"), std::nullopt);
  EXPECT_EQ(plain_string("\""), std::nullopt);
}

}  // namespace
}  // namespace lanjian
