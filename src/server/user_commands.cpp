/*
 * Runs the account commands given on the command line against the storage. The email is normalized
 * once and then used by every command. Passwords are read from `in`, and the questions asking for
 * them go to `questions`. Only results are written to `out`. An email that matches no account
 * becomes a failure naming it.
 */
#include <ostream>

#include "server/accounts.h"
#include "server/commands.h"
#include "server/password_input.h"

namespace lanjian::server {
namespace {

std::string missing(const std::string& email) {
  return "no account with the email " + email;
}

}  // namespace

Result<void> run_user_command(const Options& options, Storage& storage, std::istream& in,
                              int in_descriptor, std::ostream& out, std::ostream& questions) {
  TRY_ASSIGN(const auto accounts, Accounts::create(storage, options.allow_signup));
  // An email that does not normalize is used as typed.
  const std::string email = normalized_email(options.email).value_or(options.email);
  switch (options.command) {
    case Command::user_add: {
      TRY_ASSIGN(const std::string password, read_new_password(in, in_descriptor, questions));
      // Adding goes through Accounts, while a password change below writes the new hash straight
      // to the storage.
      TRY_ASSIGN(const User user, accounts->add_user(email, password));
      out << user.id << '\n';
      return {};
    }
    case Command::user_passwd: {
      TRY_ASSIGN(const std::string password, read_new_password(in, in_descriptor, questions));
      TRY_ASSIGN(const std::string hash, new_password_hash(password));
      TRY_ASSIGN(const bool changed, storage.set_password(email, hash));
      if (!changed) return fail_text(missing(email));
      return {};
    }
    case Command::user_remove: {
      TRY_ASSIGN(const bool removed, storage.remove_user(email));
      if (!removed) return fail_text(missing(email));
      return {};
    }
    case Command::user_list: {
      TRY_ASSIGN(const std::vector<User> users, storage.users());
      // One account per line: email, a tab, then its id.
      for (const User& user : users) out << user.email << '\t' << user.id << '\n';
      return {};
    }
    // serve is not handled here, so it falls through to the failure below.
    case Command::serve:
      break;
  }
  return fail_text("not a user command");
}

}  // namespace lanjian::server
