/*
 * Tests how Prompt, Entry and Settings records are written to JSON and read back. One fixture
 * prompt holds escaped quotes, control characters, non-ASCII text and a negative revision. It is
 * written in the compact form, which keeps field order, and in the sorted form, which orders keys
 * by byte, and each result is compared with a fixed text. Both texts must read back to the
 * fixture. Table-driven cases then pin down the reader's rules: which types each member accepts,
 * what happens to unknown members, and how a missing required member is named along with the
 * position where the reader stopped. Settings get the same treatment.
 */
#include "records/records.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/json_value.h"

namespace lanjian {
namespace {

// Leaves last_used_at, purged_at and conflict_of unset, so every written form shows both null and
// string optionals. The title needs escaped quotes, and the body needs escaped newline and tab
// next to a raw multi-byte character.
Prompt fixture_prompt() {
  Prompt p;
  p.id = "p1";
  p.title = "Tea \"time\"";
  p.body = "Line1\nLine2\t岚";
  p.tags = {"a", "b"};
  p.created_at = "2025-03-05T08:09:10.123Z";
  p.updated_at = "2025-03-06T00:00:00.000Z";
  p.deleted_at = "2025-03-07T01:02:03.004Z";
  p.revision = -3;
  return p;
}

// Eleven members, no white space, in the writer's field order. In the raw literal, \" and \n are
// the two-character JSON escapes that the writer must produce.
constexpr std::string_view kFixtureCompact =
    R"({"id":"p1","title":"Tea \"time\"","body":"Line1\nLine2\t岚","tags":["a","b"],)"
    R"("created_at":"2025-03-05T08:09:10.123Z","updated_at":"2025-03-06T00:00:00.000Z",)"
    R"("last_used_at":null,"deleted_at":"2025-03-07T01:02:03.004Z","purged_at":null,)"
    R"("conflict_of":null,"revision":-3})";

// Keys are in plain byte order, so "conflict_of" comes before "created_at" because 'o' (0x6F) is
// less than 'r' (0x72), and "tags" comes before "title".
constexpr std::string_view kFixtureSorted =
    R"({"body":"Line1\nLine2\t岚","conflict_of":null,"created_at":"2025-03-05T08:09:10.123Z",)"
    R"("deleted_at":"2025-03-07T01:02:03.004Z","id":"p1","last_used_at":null,"purged_at":null,)"
    R"("revision":-3,"tags":["a","b"],"title":"Tea \"time\"",)"
    R"("updated_at":"2025-03-06T00:00:00.000Z"})";

// Only the compact form has a ready string helper (prompt_text); the sorted form has to go through
// a JsonWriter, which appends to the string it was given.
std::string sorted_text(const Prompt& prompt) {
  std::string text;
  JsonWriter writer(text);
  write_prompt_sorted(writer, prompt);
  return text;
}

TEST(PromptJson, CompactFormKeepsFieldOrder) {
  EXPECT_EQ(prompt_text(fixture_prompt()), kFixtureCompact);
}

TEST(PromptJson, SortedFormOrdersKeysByByte) {
  EXPECT_EQ(sorted_text(fixture_prompt()), kFixtureSorted);
}

TEST(PromptJson, EntrySortedFormPlacesItsTwoKeysAmongThePromptKeys) {
  // The Entry takes the prompt, an operation id and a base revision. In byte order "base_revision"
  // sorts first (its 'a' is less than "body"'s 'o'), and "operation_id" falls between
  // "last_used_at" and "purged_at".
  const Entry entry{fixture_prompt(), "op-1", 7};
  std::string text;
  JsonWriter writer(text);
  write_entry_sorted(writer, entry);
  EXPECT_EQ(text,
            R"({"base_revision":7,"body":"Line1\nLine2\t岚","conflict_of":null,)"
            R"("created_at":"2025-03-05T08:09:10.123Z","deleted_at":"2025-03-07T01:02:03.004Z",)"
            R"("id":"p1","last_used_at":null,"operation_id":"op-1","purged_at":null,)"
            R"("revision":-3,"tags":["a","b"],"title":"Tea \"time\"",)"
            R"("updated_at":"2025-03-06T00:00:00.000Z"})");

  // Clearing the string is enough to reuse it, because a second writer is bound to the same text.
  text.clear();
  JsonWriter second(text);
  // With no operation id, the key is still written, as null, in its sorted place instead of being
  // left out.
  write_entry_sorted(second, Entry{fixture_prompt(), std::nullopt, 0});
  EXPECT_NE(text.find(R"("last_used_at":null,"operation_id":null,"purged_at")"), std::string::npos)
      << text;
}

TEST(PromptJson, BothFormsReadBackToTheSamePrompt) {
  simdjson::dom::parser parser;
  // Both the compact and the sorted text must read to the same Prompt, so the reader cannot depend
  // on key order.
  for (const std::string_view text : {kFixtureCompact, kFixtureSorted}) {
    SCOPED_TRACE(text);
    const auto read = read_prompt_text(parser, text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, fixture_prompt());
  }
}

TEST(PromptJson, OnlyTheRequiredKeysReadAsDefaultsAndWriteAllEleven) {
  simdjson::dom::parser parser;
  // The six required members are given in reverse field order. The other five (revision and the
  // four optional timestamps and references) are absent and must take their defaults.
  const auto read = read_prompt_text(
      parser, R"({"updated_at":"u","created_at":"c","tags":[],"body":"b","title":"","id":"x"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->revision, 0);
  EXPECT_FALSE(read->last_used_at);
  EXPECT_FALSE(read->deleted_at);
  EXPECT_FALSE(read->purged_at);
  EXPECT_FALSE(read->conflict_of);
  // Writing the defaults back always yields all eleven members: absent optionals become null and
  // revision becomes 0.
  EXPECT_EQ(prompt_text(*read),
            R"({"id":"x","title":"","body":"b","tags":[],"created_at":"c","updated_at":"u",)"
            R"("last_used_at":null,"deleted_at":null,"purged_at":null,"conflict_of":null,)"
            R"("revision":0})");
}

// The members shared by every case below; each case appends its own.
constexpr std::string_view kRequired =
    R"("id":"x","title":"t","body":"b","tags":["a"],"created_at":"c","updated_at":"u")";

TEST(PromptJson, ReadingRules) {
  struct Case {
    const char* name;
    std::string extra;  // members after the required ones
    bool ok;
    // The default check does nothing, so refusal cases need not supply one.
    std::function<void(const Prompt&)> check = [](const Prompt&) {};
  };
  // A revision must be an integer token within int64. "2.0" and "1e2" are refused even though
  // their values are whole, and 9223372036854775808 (2^63) is one past INT64_MAX.
  const Case cases[] = {
      {"negative revision", R"("revision":-3)", true,
       [](const Prompt& p) { EXPECT_EQ(p.revision, -3); }},
      {"largest revision", R"("revision":9223372036854775807)", true,
       [](const Prompt& p) { EXPECT_EQ(p.revision, INT64_MAX); }},
      {"smallest revision", R"("revision":-9223372036854775808)", true,
       [](const Prompt& p) { EXPECT_EQ(p.revision, INT64_MIN); }},
      {"fractional revision", R"("revision":1.5)", false},
      {"revision with a zero fraction", R"("revision":2.0)", false},
      {"revision in exponent form", R"("revision":1e2)", false},
      {"revision as text", R"("revision":"2")", false},
      {"revision of 2^63", R"("revision":9223372036854775808)", false},
      {"revision below the signed range", R"("revision":-9223372036854775809)", false},
      {"revision null", R"("revision":null)", false},
      {"optional members null",
       R"("last_used_at":null,"deleted_at":null,"purged_at":null,)"
       R"("conflict_of":null)",
       true,
       [](const Prompt& p) {
         EXPECT_FALSE(p.last_used_at);
         EXPECT_FALSE(p.deleted_at);
         EXPECT_FALSE(p.purged_at);
         EXPECT_FALSE(p.conflict_of);
       }},
      {"optional members as text",
       R"("last_used_at":"l","deleted_at":"d","purged_at":"p",)"
       R"("conflict_of":"o")",
       true,
       [](const Prompt& p) {
         EXPECT_EQ(p.last_used_at, "l");
         EXPECT_EQ(p.deleted_at, "d");
         EXPECT_EQ(p.purged_at, "p");
         EXPECT_EQ(p.conflict_of, "o");
       }},
      {"optional member of another type", R"("deleted_at":5)", false},
      {"the entry's keys and a newer version's member",
       R"("operation_id":"op","base_revision":4,"x":{"y":[1]})", true,
       [](const Prompt& p) {
         // operation_id and base_revision, which are an Entry's keys, are dropped by the prompt
         // reader and do not land in unknown.
         EXPECT_EQ(p.revision, 0);
         // An unrecognised member is kept by name, together with its value's JSON text, so it can
         // be written out again.
         EXPECT_EQ(p.unknown, (std::vector<UnknownMember>{{"x", R"({"y":[1]})"}}));
       }},
      {"escaped and non-ASCII text", R"("conflict_of":"\u5c9a\n岚")", true,
       [](const Prompt& p) { EXPECT_EQ(p.conflict_of, "岚\n岚"); }},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a non-empty extra, so there is no trailing comma. For example, "revision
    // null" reads {"id":"x",...,"updated_at":"u","revision":null}.
    const std::string text = "{" + std::string(kRequired) + "," + c.extra + "}";
    const auto read = read_prompt_text(parser, text);
    // When the outcome is wrong, the trace shows either the prompt as read or the reader's error
    // text.
    ASSERT_EQ(read.has_value(), c.ok) << (read ? prompt_text(*read) : said(read.error()));
    if (read) {
      c.check(*read);
    } else {
      // Every refusal must carry a message that can be shown.
      EXPECT_FALSE(said(read.error()).empty());
    }
  }
}

TEST(PromptJson, RequiredMembersOfTheWrongTypeAreRefused) {
  // Covers wrong-typed required members, including a non-string among the tags, a top level that
  // is not an object, a cut-off object, and empty input.
  const std::string cases[] = {
      R"({"id":1,"title":"t","body":"b","tags":[],"created_at":"c","updated_at":"u"})",
      R"({"id":"x","title":null,"body":"b","tags":[],"created_at":"c","updated_at":"u"})",
      R"({"id":"x","title":"t","body":"b","tags":"a","created_at":"c","updated_at":"u"})",
      R"({"id":"x","title":"t","body":"b","tags":["a",1],"created_at":"c","updated_at":"u"})",
      R"({"id":"x","title":"t","body":"b","tags":[],"created_at":false,"updated_at":"u"})",
      R"(["id","title"])",
      R"("text")",
      R"({"id":"x",)",
      "",
  };
  simdjson::dom::parser parser;
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto read = read_prompt_text(parser, text);
    ASSERT_FALSE(read);
    EXPECT_FALSE(said(read.error()).empty());
  }
}

TEST(PromptJson, MissingMemberNamesTheKeyAndWhereTheReaderStood) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"empty object", "{}", "missing field `id` at line 1 column 2"},
      {"first missing in field order", R"({"title":"t","id":"x"})",
       "missing field `body` at line 1 column 22"},
      {"tags", R"({"id":"x","title":"t","body":"b"})", "missing field `tags` at line 1 column 33"},
      {"updated_at", R"({"id":"x","title":"t","body":"b","tags":[],"created_at":"c"})",
       "missing field `updated_at` at line 1 column 60"},
      {"several lines and trailing white space", "{\n  \"id\": \"x\",\n  \"title\": \"\"\n}\n\n",
       "missing field `body` at line 4 column 1"},
      {"column counts bytes", "{\"id\":\"岚\"}", "missing field `title` at line 1 column 12"},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_prompt_text(parser, c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(said(read.error()), c.message);
  }
}

TEST(PromptJson, MissingMemberOfAParsedValueHasNoPosition) {
  simdjson::dom::parser parser;
  // parse_json yields a DOM value with no source text behind it, so read_prompt can name the key
  // but not a position.
  const auto value = parse_json(parser, R"({"id":"x","title":"t"})");
  ASSERT_TRUE(value) << value.error();
  const auto read = read_prompt(*value);
  ASSERT_FALSE(read);
  EXPECT_EQ(said(read.error()), "missing field `body`");
}

// ---- Settings ----

TEST(SettingsJson, BothFormsOfTheDefaults) {
  // The compact settings order is tray, update_mode, backup, backup_dir, theme, locale,
  // after_pick, which is also the order of the Settings aggregate.
  EXPECT_EQ(settings_text(Settings{}),
            R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"",)"
            R"("theme":"system","locale":"zh","after_pick":"paste"})");
  std::string sorted;
  JsonWriter writer(sorted);
  write_settings_sorted(writer, Settings{});
  EXPECT_EQ(
      sorted,
      R"({"after_pick":"paste","backup":true,"backup_dir":"","locale":"zh","theme":"system","tray":true,)"
      R"("update_mode":"download"})");
}

TEST(SettingsJson, ReadsWhatItWrites) {
  // The values follow the aggregate order. backup_dir mixes a multi-byte character, a space and
  // quotes to exercise escaping on the round trip.
  const Settings changed{false, "manual", false, "/tmp/岚 \"b\"", "dark", "en", "copy"};
  simdjson::dom::parser parser;
  const auto read = read_settings_text(parser, settings_text(changed));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, changed);
}

TEST(SettingsJson, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    // "?" stands for any non-empty error. Any other non-empty text must match the error exactly.
    std::string error;  // empty when the text reads
  };
  // The reader does not check update_mode, theme or locale against fixed lists. after_pick may be
  // absent but must be a string when present. The other six members are required and typed. Text
  // after the object is refused.
  const Case cases[] = {
      {"extra key ignored",
       R"({"tray":false,"update_mode":"notify","backup":true,"backup_dir":"d","theme":"light",)"
       R"("locale":"en","extra":[1,2]})",
       ""},
      {"values outside the lists still read",
       R"({"tray":true,"update_mode":"x","backup":true,"backup_dir":"","theme":"blue",)"
       R"("locale":"EN"})",
       ""},
      {"after_pick missing (stored before it existed)",
       R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"","theme":"system",)"
       R"("locale":"zh"})",
       ""},
      {"after_pick of the wrong type",
       R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"","theme":"system",)"
       R"("locale":"zh","after_pick":true})",
       "?"},
      {"locale missing",
       R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"","theme":"system"})",
       "missing field `locale` at line 1 column 85"},
      {"only the tray flag", R"({"tray":false})",
       "missing field `update_mode` at line 1 column 14"},
      {"tray of the wrong type",
       R"({"tray":"yes","update_mode":"download","backup":true,"backup_dir":"","theme":"system",)"
       R"("locale":"zh"})",
       "?"},
      {"backup_dir null",
       R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":null,"theme":"system",)"
       R"("locale":"zh"})",
       "?"},
      {"trailing text",
       R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"","theme":"system",)"
       R"("locale":"zh"} x)",
       "?"},
      {"not JSON", "tray=true", "?"},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_settings_text(parser, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else if (c.error == "?") {
      ASSERT_FALSE(read);
      EXPECT_FALSE(said(read.error()).empty());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(said(read.error()), c.error);
    }
  }
}

}  // namespace
}  // namespace lanjian
