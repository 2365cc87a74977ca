/*
 * Stores, looks up and erases one text secret per account in the Secret Service, using libsecret's
 * synchronous password calls. Every call uses the same static schema and matches on two string
 * attributes: the application identifier given at construction and the account id. A GError
 * becomes a shell_failed failure carrying the GLib message. The password libsecret returns is
 * freed by a unique_ptr.
 */
#include "shell/secret/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace lanjian {
namespace {

constexpr const char* kApplicationAttribute = "application";
constexpr const char* kAccountAttribute = "account";

// The schema names the kind of secret; the application it belongs to is an attribute, so
// one name serves every identifier.
const SecretSchema* schema() {
  // A function-local static is built once, and its address stays valid for every later libsecret
  // call.
  static const SecretSchema session_schema = {
      "lanjian.Session",
      SECRET_SCHEMA_NONE,
      {
          {kApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &session_schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};

// GLib reports failures through a GError; its message goes to the log.
Failure failure(GError* error, std::string_view fallback) {
  const std::unique_ptr<GError, ErrorFree> owned(error);
  // A null error, as when the store call returns false without one, falls back to the given text.
  return fail(ErrorCode::shell_failed, owned ? std::string(owned->message) : std::string(fallback));
}

}  // namespace

LibsecretStore::LibsecretStore(std::string application) : application_(std::move(application)) {}

Result<void> LibsecretStore::store(std::string_view account, std::string_view secret) {
  const std::string id(account);
  const std::string password(secret);
  // The label is only what keyring tools display; lookup and erase match on the attributes alone.
  const std::string label = "岚笺 session (" + id + ")";
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &error,
      kApplicationAttribute, application_.c_str(), kAccountAttribute, id.c_str(), nullptr);
  // Either a false return or a set error counts as a failure. failure() takes ownership of the
  // error and frees it.
  if (!stored || error) return failure(error, "secret_password_store_sync failed");
  return {};
}

Result<std::optional<std::string>> LibsecretStore::lookup(std::string_view account) {
  const std::string id(account);
  GError* error = nullptr;
  const std::unique_ptr<gchar, PasswordFree> password(
      secret_password_lookup_sync(schema(), nullptr, &error, kApplicationAttribute,
                                  application_.c_str(), kAccountAttribute, id.c_str(), nullptr));
  if (error) return failure(error, "");
  // A missing secret is not an error: it yields an empty optional.
  if (!password) return std::optional<std::string>();
  // The text is copied out before the unique_ptr frees libsecret's buffer.
  return std::optional<std::string>(std::string(password.get()));
}

Result<void> LibsecretStore::erase(std::string_view account) {
  const std::string id(account);
  GError* error = nullptr;
  // False without an error means there was nothing to forget.
  secret_password_clear_sync(schema(), nullptr, &error, kApplicationAttribute, application_.c_str(),
                             kAccountAttribute, id.c_str(), nullptr);
  if (error) return failure(error, "");
  return {};
}

}  // namespace lanjian
