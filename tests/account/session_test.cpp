/*
 * Tests where a session token lives. keep_session writes the token to the secret store under the
 * account id and returns kSessionMarker for the meta key, or returns the token itself when there
 * is no store or the store refuses. session_token and forget_session take that meta value back:
 * the marker sends them to the secret store, and any other value is the token.
 */
#include "account/session.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include "account/memory_secret_store.h"

namespace lanjian::testing {
namespace {

TEST(Session, TheSecretStoreKeepsTheTokenAndTheMetaKeyOnlyTheMarker) {
  MemorySecretStore secrets;
  // The returned string is what the caller saves as the meta value.
  const std::string stored = keep_session(&secrets, "acc-1", "tok-1");
  EXPECT_EQ(stored, kSessionMarker);
  EXPECT_EQ(secrets.secrets(), (std::map<std::string, std::string>{{"acc-1", "tok-1"}}));
  EXPECT_EQ(session_token(&secrets, "acc-1", stored).value(), "tok-1");
  // Another account's marker finds no token of its own.
  EXPECT_EQ(session_token(&secrets, "acc-2", stored).value(), std::nullopt);

  ASSERT_TRUE(forget_session(&secrets, "acc-1", stored));
  EXPECT_TRUE(secrets.secrets().empty());
  EXPECT_EQ(session_token(&secrets, "acc-1", stored).value(), std::nullopt);
}

TEST(Session, WithoutAnAnsweringSecretStoreTheMetaKeyKeepsTheToken) {
  MemorySecretStore unavailable;
  unavailable.set_available(false);
  // A null pointer and a refusing store behave alike: the token itself becomes the meta value.
  for (SecretStore* secrets :
       {static_cast<SecretStore*>(&unavailable), static_cast<SecretStore*>(nullptr)}) {
    const std::string stored = keep_session(secrets, "acc-1", "tok-1");
    EXPECT_EQ(stored, "tok-1");
    EXPECT_EQ(session_token(secrets, "acc-1", stored).value(), "tok-1");
    EXPECT_TRUE(forget_session(secrets, "acc-1", stored));
  }
}

TEST(Session, AnyValueButTheMarkerIsTheTokenItself) {
  MemorySecretStore secrets;
  ASSERT_TRUE(secrets.store("acc-1", "from the store"));
  EXPECT_EQ(session_token(&secrets, "acc-1", std::string("older-token")).value(), "older-token");
  EXPECT_EQ(session_token(&secrets, "acc-1", std::string()).value(), "");
  // A missing meta value means no session, even though the store holds a secret for acc-1.
  EXPECT_EQ(session_token(&secrets, "acc-1", std::nullopt).value(), std::nullopt);
  // Forgetting a token that lives in the meta key leaves the secret store alone.
  ASSERT_TRUE(forget_session(&secrets, "acc-1", std::string("older-token")));
  EXPECT_EQ(secrets.secrets().size(), 1u);
}

TEST(Session, AMarkerWithASilentSecretStoreIsItsError) {
  MemorySecretStore secrets;
  secrets.set_available(false);
  // With the marker there is no fallback, so the store's failure is returned as the error.
  const auto token = session_token(&secrets, "acc-1", std::string(kSessionMarker));
  ASSERT_FALSE(token);
  EXPECT_EQ(said(token.error()), kNoSecretService);
  EXPECT_FALSE(forget_session(&secrets, "acc-1", std::string(kSessionMarker)));
}

}  // namespace
}  // namespace lanjian::testing
