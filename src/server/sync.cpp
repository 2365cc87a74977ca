#include "server/sync.h"

#include <set>
#include <variant>

#include "base/uuid.h"
#include "protocol/sync_wire.h"

namespace lanjian::server {
namespace {

// The text every stored prompt has: the records' sorted-key value, as the pull sends it.
std::string stored_text(const Prompt& prompt) {
  std::string text;
  JsonWriter writer(text);
  write_prompt_sorted(writer, prompt);
  return text;
}

// Two tombstones say the same whenever they were made; otherwise the words and where the
// prompt stands (trash, conflict copy) must agree.
bool says_the_same(const Prompt& sent, const Prompt& stored) {
  if (sent.purged_at && stored.purged_at) return true;
  return same_in(FieldRole::words, sent, stored) && same_in(FieldRole::state, sent, stored);
}

using protocol::Change;

// What the service answers a change with: whether it took it, at which revision, and the
// stored prompt with the copy made beside it, if any.
std::string answer(const Change& change, bool accepted, const Prompt& stored,
                   const Prompt* conflict = nullptr) {
  protocol::Acknowledgement acknowledgement;
  acknowledgement.id = change.prompt.id;
  acknowledgement.operation_id = change.operation_id;
  acknowledgement.accepted = accepted;
  if (accepted) acknowledgement.accepted_revision = stored.revision;
  if (conflict) acknowledgement.conflict = *conflict;
  acknowledgement.prompt = stored;
  return protocol::acknowledgement_text(acknowledgement);
}

Message refusal_of(protocol::PushProblem problem) {
  switch (problem) {
    case protocol::PushProblem::not_json:
      return Message::not_json;
    case protocol::PushProblem::bad_protocol:
      return Message::bad_protocol;
    case protocol::PushProblem::too_many_changes:
      return Message::too_many_changes;
    case protocol::PushProblem::over_limits:
      return Message::over_limits;
    case protocol::PushProblem::bad_change:
      break;
  }
  return Message::bad_change;
}

class PullBody : public BodySource {
 public:
  PullBody(Storage& storage, std::string_view user, std::size_t page)
      : storage_(storage), user_(user), page_(page) {}

  Result<void> start() {
    TRY_ASSIGN(ready_, page());
    ready_.insert(0, protocol::pull_opening());
    return {};
  }

  Result<std::string> next() override {
    std::string piece = std::move(ready_);
    ready_.clear();
    if (!piece.empty() || finished_) return piece;
    return page();
  }

 private:
  // The next page's texts, each after a comma but the first; the closing of the answer
  // after the last page; nothing once that was given.
  Result<std::string> page() {
    if (closed_) {
      finished_ = true;
      return std::string();
    }
    TRY_ASSIGN(const std::vector<StoredPrompt> prompts,
               storage_.prompts_after(user_, last_id_, page_));
    std::string piece;
    for (const StoredPrompt& prompt : prompts) {
      if (!last_id_.empty()) piece += ',';
      piece += prompt.text;
      last_id_ = prompt.id;
    }
    if (prompts.size() < page_) {
      piece += protocol::pull_closing();
      closed_ = true;
    }
    return piece;
  }

  Storage& storage_;
  std::string user_;
  std::size_t page_;
  std::string last_id_;
  std::string ready_;
  bool closed_ = false;
  bool finished_ = false;
};

class PushRun {
 public:
  PushRun(PromptTransaction& transaction, std::string_view user, std::int64_t prompt_limit,
          std::int64_t now)
      : tx_(transaction), user_(user), prompt_limit_(prompt_limit), now_(now) {}

  bool over_limit() const { return over_limit_; }
  bool stored() const { return stored_; }

  Result<std::string> apply(const Change& change) {
    TRY_ASSIGN(const auto seen, tx_.acknowledgement(user_, change.operation_id));
    if (seen) return *seen;
    TRY_ASSIGN(const auto stored_text_found, tx_.prompt(user_, change.prompt.id));
    TRY_ASSIGN(const std::string answer, decide(change, stored_text_found));
    TRY(tx_.add_acknowledgement(user_, change.operation_id, change.prompt.id, answer, now_));
    return answer;
  }

  // What no client will ask for again (sync.h), of the prompts these changes were of.
  Result<void> forget_acknowledgements(const std::vector<Change>& changes) {
    std::set<std::string_view> prompts;
    for (const Change& change : changes) prompts.insert(change.prompt.id);
    for (std::string_view prompt : prompts) {
      TRY(tx_.forget_older_acknowledgements(user_, prompt, kAcknowledgementsKeptPerPrompt));
    }
    return tx_.forget_acknowledgements_before(user_, now_ - kAcknowledgementLifetimeMs,
                                              kAcknowledgementsForgottenPerPush);
  }

 private:
  Result<std::string> decide(const Change& change, const std::optional<std::string>& found) {
    Prompt sent = change.prompt;
    if (!found) {
      TRY(make_room());
      sent.revision = 1;
      TRY(store(sent));
      return answer(change, true, sent);
    }
    simdjson::dom::parser parser;
    TRY_ASSIGN(const Prompt stored, read_prompt_text(parser, *found));
    if (change.base_revision == stored.revision) {
      sent.revision = stored.revision + 1;
      TRY(store(sent));
      return answer(change, true, sent);
    }
    if (says_the_same(sent, stored)) {
      return answer(change, true, stored);
    }
    if (change.purged) return answer(change, false, stored);
    // Nothing a person typed is lost: their version stays beside the stored one.
    TRY(make_room());
    Prompt copy = std::move(sent);
    copy.id = new_uuid();
    copy.conflict_of = stored.id;
    copy.revision = 1;
    TRY(store(copy));
    return answer(change, false, stored, &copy);
  }

  Result<void> make_room() {
    TRY_ASSIGN(const std::int64_t count, tx_.prompt_count(user_));
    if (count < prompt_limit_) return {};
    over_limit_ = true;
    return fail_text("prompt limit");
  }

  Result<void> store(const Prompt& prompt) {
    stored_ = true;
    return tx_.put_prompt(user_, prompt.id, stored_text(prompt));
  }

  PromptTransaction& tx_;
  std::string_view user_;
  std::int64_t prompt_limit_;
  std::int64_t now_;
  bool over_limit_ = false;
  bool stored_ = false;
};

}  // namespace

Answer push(Storage& storage, std::string_view user, std::string_view body,
            std::int64_t prompt_limit, TimePoint now) {
  auto read = protocol::read_push(body);
  if (const auto* refused = std::get_if<protocol::PushProblem>(&read)) {
    return refuse(400, refusal_of(*refused));
  }
  const auto& changes = std::get<std::vector<Change>>(read);

  std::vector<std::string> acknowledgements;
  bool over_limit = false;
  const auto done = storage.in_transaction([&](PromptTransaction& transaction) -> Result<void> {
    PushRun run(transaction, user, prompt_limit, epoch_ms(now));
    acknowledgements.clear();
    for (const Change& change : changes) {
      auto acknowledgement = run.apply(change);
      over_limit = run.over_limit();
      if (!acknowledgement) return acknowledgement.failure();
      acknowledgements.push_back(std::move(*acknowledgement));
    }
    // Once per push, and only when a prompt changed: a push answered from acknowledgements or
    // as no-ops leaves every device's copy current.
    if (run.stored()) TRY(transaction.advance_revision(user, epoch_ms(now)));
    return run.forget_acknowledgements(changes);
  });
  if (over_limit) return refuse(409, Message::too_many_prompts);
  if (!done) return storage_failure(done.error());
  return Answer{200, protocol::push_answer(acknowledgements), std::nullopt};
}

Result<std::shared_ptr<BodySource>> pull(Storage& storage, std::string_view user,
                                         std::size_t page) {
  auto body = std::make_shared<PullBody>(storage, user, page);
  TRY(body->start());
  return std::shared_ptr<BodySource>(std::move(body));
}

std::string pull_tag(std::int64_t revision) {
  return "W/\"" + std::to_string(protocol::kSyncVersion) + "." + std::to_string(revision) + "\"";
}

}  // namespace lanjian::server
