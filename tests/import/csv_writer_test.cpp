// What the export writes, read back by the import: fields and tags of every awkward kind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/csv_reader.h"
#include "import/import_fields.h"

namespace lanjian {
namespace {

// The fields cover a comma, quotes, an embedded LF and a CRLF, an empty field and full-width
// punctuation; two identical rows check that csv_line ends each row so the next one starts
// cleanly.
TEST(CsvLine, ReadsBackAsWritten) {
  const std::vector<std::string> fields = {"plain",    "a, comma", "\"quoted\"", "two\nlines",
                                           "cr\r\nlf", "",         "中文，标点"};
  std::vector<std::string_view> views(fields.begin(), fields.end());
  const std::string text = csv_line(views) + csv_line(views);
  const auto rows = read_csv(text);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).fields, fields);
  EXPECT_EQ(rows->at(1).fields, fields);
  EXPECT_EQ(rows->at(1).line, 4u) << "two line breaks inside the first row's fields";
}

// Tags holding semicolons, even at either edge, and the empty list must survive joined_tags then
// split_tags unchanged.
TEST(JoinedTags, SplitBackToTheSameTags) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"one"}, {"a", "b c", "中文"}, {"semi;colon", "other"}, {"x;", ";y"}};
  for (const auto& tags : cases) {
    EXPECT_EQ(split_tags(joined_tags(tags)), tags) << joined_tags(tags);
  }
}

}  // namespace
}  // namespace lanjian
