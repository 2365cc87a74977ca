/*
 * Reads and writes the prompt rows of each owner in the entries table, and builds the text of each
 * entry for the per-owner cache. Each writer opens a transaction unless one is already open and
 * tells the cache which rows changed before running its statement. entry_texts then rebuilds a
 * cached partition, either wholly or one stale id at a time, and expire purges from those texts.
 * save and action stamp times, choose revisions and give each write a new operation id.
 */
#include <utility>

#include "base/json_writer.h"
#include "base/uuid.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace lanjian {
namespace {

// The value is 30 times 86,400. expire purges an entry once this many whole seconds have passed
// since its deleted_at.
constexpr std::int64_t kTrashSeconds = 2'592'000;

constexpr const char* kSelectEntry =
    "SELECT data,operation_id,base_revision FROM entries WHERE owner=? AND id=?";
// Rows come ordered by id; entry_texts inserts each one with the end of its container as the hint.
constexpr const char* kSelectPartition =
    "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id";
// Only rows with an operation_id are selected, at most the bound limit of them, in id order.
constexpr const char* kSelectPending =
    "SELECT data,operation_id,base_revision FROM entries WHERE owner=? AND operation_id IS NOT "
    "NULL ORDER BY id LIMIT ?";
constexpr const char* kAnyPending =
    "SELECT EXISTS(SELECT 1 FROM entries WHERE owner=? AND operation_id IS NOT NULL)";
constexpr const char* kDeleteEntry = "DELETE FROM entries WHERE owner=? AND id=?";
constexpr const char* kDeleteOwner = "DELETE FROM entries WHERE owner=?";
// A row added as new always starts with base_revision 0.
constexpr const char* kInsertNew =
    "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES(?,?,?,?,0)";
// A second write to the same owner and id replaces the row's data, operation_id and base_revision
// together.
constexpr const char* kUpsertEntry =
    "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES(?,?,?,?,?) ON "
    "CONFLICT(owner,id) DO UPDATE SET "
    "data=excluded.data,operation_id=excluded.operation_id,base_revision=excluded.base_revision";

// Builds one entry from the current row of a statement selecting data, operation_id and
// base_revision.
Result<Entry> read_entry_row(simdjson::dom::parser& parser, const Statement& row) {
  TRY_ASSIGN(Prompt prompt, read_prompt_text(parser, row.text(0)));
  Entry entry{std::move(prompt), std::nullopt, row.integer(2)};
  // A NULL operation_id stays empty rather than becoming an empty string.
  if (!row.is_null(1)) entry.operation_id = std::string(row.text(1));
  return entry;
}

// Every row the statement selects (data, operation_id, base_revision), in its order.
Result<std::vector<Entry>> read_entries(simdjson::dom::parser& parser, Statement& statement) {
  std::vector<Entry> entries;
  while (true) {
    TRY_ASSIGN(const bool row, statement.step());
    if (!row) break;
    TRY_ASSIGN(Entry entry, read_entry_row(parser, statement));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// What the snapshot's text of an entry adds to the stored text of its prompt (the sync
// state's members), and then some: the text grows once at most, by its escapes.
constexpr std::size_t kEntryTextMargin = 160;

// The entry as the snapshot writes it, and what its expiry looks at. `stored` is the size
// of the row's stored text, which the snapshot's text is about as long as.
EntryText entry_text(const Entry& entry, std::size_t stored) {
  EntryText text;
  // The buffer is sized from the stored text plus the margin, so the writer seldom has to grow it.
  text.json.reserve(stored + kEntryTextMargin);
  JsonWriter writer(text.json);
  write_entry_sorted(writer, entry);
  text.purged = entry.prompt.purged_at.has_value();
  // A purged entry never reports deleted_at, so expire never picks it again.
  if (!text.purged) text.deleted_at = entry.prompt.deleted_at;
  return text;
}

struct IdAndText {
  std::string id;
  EntryText text;
};

// The same from the slices of a row in the writer's own form (records/stored_form.h), without
// reading the prompt: what a library of any size costs a new process. Nothing when the id or
// the time of deletion has an escape: the full reader takes those.
std::optional<IdAndText> entry_text_as_stored(const Statement& row) {
  const std::string_view data = row.text(0);
  const std::optional<StoredFields> fields = stored_fields(data);
  if (!fields) return std::nullopt;
  const std::optional<std::string_view> id = plain_string(fields->values[prompt_field_index("id")]);
  const std::string_view deleted = fields->values[prompt_field_index("deleted_at")];
  const std::optional<std::string_view> deleted_at = plain_string(deleted);
  // A field that is neither a plain string nor the literal null falls back to the full reader, as
  // does an id with an escape. A deleted_at of null is accepted and leaves no deletion time.
  if (!id || (!deleted_at && deleted != "null")) return std::nullopt;
  IdAndText entry{std::string(*id), {}};
  EntryText& text = entry.text;
  text.json.reserve(data.size() + kEntryTextMargin);
  JsonWriter writer(text.json);
  std::optional<std::string> operation_id;
  if (!row.is_null(1)) operation_id = std::string(row.text(1));
  write_entry_sorted(writer, *fields, operation_id, row.integer(2));
  // Any purged_at slice other than the literal null counts as purged.
  text.purged = fields->values[prompt_field_index("purged_at")] != "null";
  if (!text.purged && deleted_at) text.deleted_at = std::string(*deleted_at);
  return entry;
}

// The entry text of the current row of a statement selecting data, operation_id and
// base_revision, with its prompt's id.
Result<IdAndText> read_entry_text(simdjson::dom::parser& parser, const Statement& row) {
  // The quick form is tried first; the prompt is parsed only when it declines.
  if (std::optional<IdAndText> as_stored = entry_text_as_stored(row)) return *std::move(as_stored);
  TRY_ASSIGN(const Entry entry, read_entry_row(parser, row));
  return IdAndText{entry.prompt.id, entry_text(entry, row.text(0).size())};
}

// The statement standing on the row `id` of `owner`; nothing when there is none.
Result<std::optional<Statement>> entry_row(sqlite3* connection, std::string_view owner,
                                           std::string_view id) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection, kSelectEntry));
  statement.bind(1, owner).bind(2, id);
  TRY_ASSIGN(const bool row, statement.step());
  // The statement stays on its row, so callers read its columns without stepping again.
  if (!row) return std::optional<Statement>();
  return std::optional<Statement>(std::move(statement));
}

// The entry text of the row `id` of `owner`; nothing when there is none.
Result<std::optional<IdAndText>> row_entry_text(sqlite3* connection, simdjson::dom::parser& parser,
                                                std::string_view owner, std::string_view id) {
  TRY_ASSIGN(const std::optional<Statement> row, entry_row(connection, owner, id));
  if (!row) return std::optional<IdAndText>();
  TRY_ASSIGN(IdAndText entry, read_entry_text(parser, *row));
  return std::optional<IdAndText>(std::move(entry));
}

}  // namespace

Result<std::string> Store::owner() {
  TRY_ASSIGN(const std::optional<std::string> stored, meta(kOwnerKey));
  // An owner never stored reads as kGuest.
  return stored.value_or(std::string(kGuest));
}

Result<std::optional<Entry>> Store::entry(std::string_view owner, std::string_view id) {
  TRY_ASSIGN(const std::optional<Statement> row, entry_row(connection(), owner, id));
  if (!row) return std::optional<Entry>();
  TRY_ASSIGN(Entry found, read_entry_row(parser(), *row));
  return std::optional<Entry>(std::move(found));
}

Result<void> Store::put(std::string_view owner, const Prompt& prompt,
                        const std::optional<std::string>& operation_id,
                        std::int64_t base_revision) {
  // The current row is read first so that write_entry receives the version it replaces.
  TRY_ASSIGN(const std::optional<Entry> replaced, entry(owner, prompt.id));
  return write_entry(owner, prompt, operation_id, base_revision, replaced);
}

Result<void> Store::write_entry(std::string_view owner, const Prompt& prompt,
                                const std::optional<std::string>& operation_id,
                                std::int64_t base_revision, const std::optional<Entry>& replaced) {
  // Nothing is opened when the caller already holds a transaction; committing is then left to that
  // caller.
  TRY_ASSIGN(std::optional<Transaction> transaction, Transaction::begin_unless_open(connection()));
  // This runs before the upsert overwrites the row, within the same transaction.
  if (replaced) TRY(keep_replaced_version(owner, replaced->prompt, prompt));
  const std::string data = prompt_text(prompt);
  // Marking the row means the next entry_texts call reads it from the table again.
  texts_->row_written(owner, prompt.id);
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kUpsertEntry));
  statement.bind(1, owner)
      .bind(2, prompt.id)
      .bind(3, data)
      .bind(4, operation_id)
      .bind(5, base_revision);
  TRY(statement.run());
  // Only a transaction opened here is committed here.
  return transaction ? transaction->commit() : Result<void>();
}

Result<std::vector<Entry>> Store::load_entries(std::string_view owner) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kSelectPartition));
  statement.bind(1, owner);
  return read_entries(parser(), statement);
}

Result<const EntryTexts*> Store::entry_texts(std::string_view owner) {
  TRY_ASSIGN(const std::int64_t version, data_version());
  // A data_version that changed since the last call sends every partition back to a full read.
  texts_->follow(version);
  EntryTextCache::Partition& partition = texts_->partition(owner);
  if (partition.whole) {
    TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kSelectPartition));
    statement.bind(1, owner);
    EntryTextCache::Texts read;
    while (true) {
      TRY_ASSIGN(const bool row, statement.step());
      if (!row) break;
      TRY_ASSIGN(IdAndText entry, read_entry_text(parser(), statement));
      // The rows arrive in id order, so each insert goes at the end.
      read.emplace_hint(read.end(), std::move(entry.id), std::move(entry.text));
    }
    texts_->replace(partition, std::move(read));
    return &partition.texts;
  }
  while (!partition.stale.empty()) {
    const auto next = partition.stale.begin();
    Result<std::optional<IdAndText>> row = row_entry_text(connection(), parser(), owner, *next);
    if (!row) {
      // The failed id stays stale, and the partition is marked for a full read on the next call.
      partition.whole = true;
      return row.failure();
    }
    if (*row) {
      texts_->keep(partition, *next, std::move((*row)->text));
    } else {
      // A row that no longer exists leaves the cached texts.
      partition.texts.by_id.erase(*next);
    }
    partition.stale.erase(next);
  }
  return &partition.texts;
}

void Store::note_backed_up(std::string_view owner, bool matches) {
  EntryTextCache::Partition& partition = texts_->partition(owner);
  // backed_up is true only when nothing is waiting to be reread. row_written clears it again on
  // the next write.
  partition.texts.backed_up = matches && !partition.whole && partition.stale.empty();
}

Result<std::vector<Entry>> Store::pending_batch(std::string_view owner, std::int64_t limit) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kSelectPending));
  statement.bind(1, owner).bind(2, limit);
  return read_entries(parser(), statement);
}

Result<bool> Store::has_pending(std::string_view owner) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kAnyPending));
  statement.bind(1, owner);
  // EXISTS always yields exactly one row, so column 0 is read without checking the step's result.
  TRY(statement.step());
  return statement.integer(0) != 0;
}

Result<void> Store::remove_entry(std::string_view owner, std::string_view id) {
  TRY_ASSIGN(std::optional<Transaction> transaction, Transaction::begin_unless_open(connection()));
  TRY(forget_history(owner, id));
  texts_->row_written(owner, id);
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kDeleteEntry));
  statement.bind(1, owner).bind(2, id);
  TRY(statement.run());
  return transaction ? transaction->commit() : Result<void>();
}

Result<void> Store::clear_owner(std::string_view owner) {
  TRY_ASSIGN(std::optional<Transaction> transaction, Transaction::begin_unless_open(connection()));
  TRY(forget_owner_history(owner));
  // The whole partition is reread rather than each deleted id being marked.
  texts_->partition_written(owner);
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kDeleteOwner));
  statement.bind(1, owner);
  TRY(statement.run());
  return transaction ? transaction->commit() : Result<void>();
}

Result<void> Store::add_as_new(std::string_view owner, std::vector<Prompt> prompts,
                               std::optional<std::string_view> emptied) {
  // Rolled back on every early return.
  TRY_ASSIGN(Transaction transaction, Transaction::begin(connection()));
  TRY_ASSIGN(Statement insert, Statement::prepare(connection(), kInsertNew));
  for (Prompt& prompt : prompts) {
    // The old id is kept so the use records and history of emptied can move to the new id.
    const std::string old_id = std::exchange(prompt.id, new_uuid());
    prompt.revision = 0;
    texts_->row_written(owner, prompt.id);
    // The one prepared statement is reset before each rebinding.
    insert.reset();
    // Each row gets a new operation id, so it is written as pending.
    insert.bind(1, owner).bind(2, prompt.id).bind(3, prompt_text(prompt)).bind(4, new_uuid());
    TRY(insert.run());
    if (emptied) {
      TRY(move_use(*emptied, old_id, owner, prompt.id));
      TRY(move_history(*emptied, old_id, owner, prompt.id));
    }
  }
  // This is called while the transaction opened above is still open.
  if (emptied) TRY(clear_owner(*emptied));
  return transaction.commit();
}

Result<Prompt> Store::save(std::string_view owner, Prompt prompt) {
  if (!within_limits(prompt, TagCheck::characters)) return fail(ErrorCode::entry_limits);
  TRY_ASSIGN(const std::optional<Entry> existing, entry(owner, prompt.id));
  if (existing && existing->prompt.purged_at) return fail(ErrorCode::tombstone_save);
  // The page sends the fields it knows; what a newer version added stays as stored.
  if (existing && prompt.unknown.empty()) prompt.unknown = existing->prompt.unknown;
  // An existing row takes the revision the page sent; for example, revision 5 is written as both
  // revision and base revision 5. A new row gets 0.
  const std::int64_t revision = existing ? prompt.revision : 0;
  if (prompt.id.empty()) prompt.id = new_uuid();
  const std::string stamp = now();
  if (prompt.created_at.empty()) prompt.created_at = stamp;
  prompt.updated_at = stamp;
  prompt.revision = revision;
  // A fresh operation id is given on every save.
  TRY(write_entry(owner, prompt, new_uuid(), revision, existing));
  return prompt;
}

Result<void> Store::action(std::string_view owner, std::string_view id, EntryAction what) {
  TRY_ASSIGN(const std::optional<Entry> existing, entry(owner, id));
  if (!existing) return fail(ErrorCode::no_entry);
  Prompt prompt = existing->prompt;
  if (prompt.purged_at) return fail(ErrorCode::purged);

  const std::string stamp = now();
  switch (what) {
    case EntryAction::trash:
      prompt.deleted_at = stamp;
      break;
    case EntryAction::purge:
      prompt.deleted_at = stamp;
      prompt.purged_at = stamp;
      clear_words(prompt);
      break;
    case EntryAction::restore:
      // Restoring an entry that is not in the trash fails and writes nothing.
      if (!prompt.deleted_at) return fail(ErrorCode::not_in_trash);
      prompt.deleted_at.reset();
      break;
    case EntryAction::resolve:
      prompt.conflict_of.reset();
      break;
  }
  prompt.updated_at = stamp;
  // The base revision is carried over from the stored row.
  TRY(write_entry(owner, prompt, new_uuid(), existing->base_revision, existing));
  // A prompt leaving the library leaves this device's record of its use with it.
  if (what == EntryAction::trash || what == EntryAction::purge) TRY(forget_use(owner, id));
  return {};
}

Result<bool> Store::expire(std::string_view owner) {
  TRY_ASSIGN(const EntryTexts* texts, entry_texts(owner));
  const Instant current = instant_of(now_point());
  std::vector<std::string> due;
  for (const auto& [id, text] : texts->by_id) {
    if (!text.deleted_at) continue;
    // A deleted_at that does not parse is never purged.
    const std::optional<Instant> deleted = parse_rfc3339(*text.deleted_at);
    if (!deleted) continue;
    // If deleted_at is T, the entry is kept at T+2,591,999 and purged at T+2,592,000.
    if (whole_seconds_between(*deleted, current) < kTrashSeconds) continue;
    due.push_back(id);
  }
  // Collected first: each purge marks its row stale.
  for (const std::string& id : due) TRY(action(owner, id, EntryAction::purge));
  return !due.empty();
}

}  // namespace lanjian
