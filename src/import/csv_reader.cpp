/*
 * Splits CSV text into rows of fields in one forward pass of CsvScanner, and writes one row back
 * as a line. The scanner keeps a position and a line counter over the text. rows() calls read_row
 * until the text is used up. read_row picks read_quoted or read_plain by each field's first
 * character, then consumes the comma or line break after it. Lines are counted at row breaks and
 * at newlines inside quoted fields, so each row records the line it begins on.
 */
#include "import/csv_reader.h"

namespace lanjian {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class CsvScanner {
 public:
  explicit CsvScanner(std::string_view text) : text_(text) {
    // Dropping the mark here means the first header name starts at its own first character.
    if (text_.starts_with(kByteOrderMark)) text_.remove_prefix(kByteOrderMark.size());
  }

  Result<std::vector<CsvRow>> rows() {
    std::vector<CsvRow> rows;
    while (at_ < text_.size()) {
      // The line is taken before reading, so a row whose quoted field spans lines still names the
      // line it starts on.
      CsvRow row{.line = line_, .fields = {}};
      TRY(read_row(row));
      // An empty line reads as one empty field and is skipped; a line of only commas, such as
      // ",,", gives three empty fields and is kept.
      const bool blank = row.fields.size() == 1 && row.fields.front().empty();
      if (!blank) rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // One row, up to and past its line break.
  Result<void> read_row(CsvRow& row) {
    while (true) {
      std::string field;
      if (peek() == '"') {
        TRY(read_quoted(field));
      } else {
        TRY(read_plain(field));
      }
      row.fields.push_back(std::move(field));
      // Text that ends right after a comma still yields a last empty field: "a," gives "a" and "".
      if (at_ >= text_.size()) return {};
      const char separator = text_[at_++];
      if (separator == ',') continue;
      // CRLF counts as one break; a lone CR or LF also ends the row.
      if (separator == '\r' && peek() == '\n') ++at_;
      ++line_;
      return {};
    }
  }

  Result<void> read_plain(std::string& field) {
    const std::size_t start = at_;
    while (at_ < text_.size() && !ends_field(text_[at_])) {
      if (text_[at_] == '"') return fail(ErrorCode::import_stray_quote, std::to_string(line_));
      ++at_;
    }
    field.assign(text_.substr(start, at_ - start));
    return {};
  }

  Result<void> read_quoted(std::string& field) {
    // Kept so that an unclosed quote is reported at the line where it opened, not at the end of
    // the text.
    const std::size_t opened_on = line_;
    ++at_;
    while (true) {
      const std::size_t quote = text_.find('"', at_);
      if (quote == std::string_view::npos) {
        return fail(ErrorCode::import_unclosed_quote, std::to_string(opened_on));
      }
      const std::string_view piece = text_.substr(at_, quote - at_);
      // Newlines inside the quotes advance the counter, so later rows keep their true line
      // numbers.
      for (const char c : piece) line_ += c == '\n' ? 1 : 0;
      field += piece;
      at_ = quote + 1;
      // Two quotes in a row are one literal quote: "a""b" reads as a"b.
      if (peek() != '"') break;
      field += '"';
      ++at_;
    }
    // After the closing quote only a separator or the end may follow: "ab"c fails.
    if (at_ < text_.size() && !ends_field(text_[at_])) {
      return fail(ErrorCode::import_stray_quote, std::to_string(line_));
    }
    return {};
  }

  [[nodiscard]] static bool ends_field(char c) { return c == ',' || c == '\n' || c == '\r'; }
  // At the end this returns '\0', which matches neither a quote nor a line break.
  [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

Result<std::vector<CsvRow>> read_csv(std::string_view text) {
  return CsvScanner(text).rows();
}

std::string csv_line(const std::vector<std::string_view>& fields) {
  std::string line;
  for (std::size_t at = 0; at < fields.size(); ++at) {
    if (at > 0) line += ',';
    const std::string_view field = fields[at];
    // Only fields holding a comma, quote, CR or LF are quoted.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
      line += field;
      continue;
    }
    line += '"';
    for (const char c : field) {
      // Quotes are doubled inside quotes: say "hi" becomes "say ""hi""".
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += "\r\n";
  return line;
}

}  // namespace lanjian
