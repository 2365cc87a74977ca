#pragma once

// The statements both storages run, written once: SQLite reads PostgreSQL's $1-style
// parameters (numbered by first appearance, so each statement names $1, $2, … in order and
// binding by position works on both), and both have ON CONFLICT and RETURNING. Comparisons
// with a parameter cast it where PostgreSQL could not tell its type from the column alone.

namespace lanjian::server::sql {

// --- Accounts ---------------------------------------------------------------------------
inline constexpr const char* kEmailTaken = "SELECT 1 FROM users WHERE email=$1";
inline constexpr const char* kAddUser =
    "INSERT INTO users(id,email,password_hash) VALUES($1,$2,$3)";
inline constexpr const char* kUserByEmail =
    "SELECT id,email,password_hash FROM users WHERE email=$1";
inline constexpr const char* kUserById = "SELECT id,email,password_hash FROM users WHERE id=$1";
inline constexpr const char* kUsers = "SELECT id,email,password_hash FROM users ORDER BY email";
inline constexpr const char* kSetPassword = "UPDATE users SET password_hash=$1 WHERE email=$2";
// Of the account of the email ($1).
inline constexpr const char* kRemoveSessionsOfEmail =
    "DELETE FROM sessions WHERE user_id IN (SELECT id FROM users WHERE email=$1)";
inline constexpr const char* kRemoveTokensOfEmail =
    "DELETE FROM sign_in_tokens WHERE user_id IN (SELECT id FROM users WHERE email=$1)";
inline constexpr const char* kRemovePromptsOfEmail =
    "DELETE FROM prompts WHERE user_id IN (SELECT id FROM users WHERE email=$1)";
inline constexpr const char* kRemoveOperationsOfEmail =
    "DELETE FROM operations WHERE user_id IN (SELECT id FROM users WHERE email=$1)";
// What a password change takes back: a token handed out before the change would otherwise
// become a session after it.
inline constexpr const char* kEndAccessOfEmail[] = {kRemoveSessionsOfEmail, kRemoveTokensOfEmail};
// What the account owns, removed before the account itself (kRemoveUser).
inline constexpr const char* kRemoveOwnedByEmail[] = {
    kRemoveSessionsOfEmail, kRemoveTokensOfEmail, kRemovePromptsOfEmail, kRemoveOperationsOfEmail};
inline constexpr const char* kRemoveUser = "DELETE FROM users WHERE email=$1";

// --- Sign-in tokens and sessions --------------------------------------------------------
inline constexpr const char* kRemoveExpiredTokens =
    "DELETE FROM sign_in_tokens WHERE expires_at<$1";
inline constexpr const char* kAddToken =
    "INSERT INTO sign_in_tokens(token_hash,user_id,expires_at) VALUES($1,$2,$3)";
inline constexpr const char* kTakeToken =
    "DELETE FROM sign_in_tokens WHERE token_hash=$1 RETURNING user_id,expires_at";
// At most $2 sessions last used before $1.
inline constexpr const char* kRemoveIdleSessions =
    "DELETE FROM sessions WHERE session_hash IN "
    "(SELECT session_hash FROM sessions WHERE last_used_at<$1 LIMIT $2)";
// A new session, last used when it began ($3).
inline constexpr const char* kAddSession =
    "INSERT INTO sessions(session_hash,user_id,created_at,last_used_at) VALUES($1,$2,$3,$3)";
inline constexpr const char* kSessionUser =
    "SELECT users.id,users.email,users.password_hash,sessions.created_at,"
    "sessions.last_used_at FROM sessions JOIN users ON users.id=sessions.user_id "
    "WHERE sessions.session_hash=$1";
inline constexpr const char* kRemoveSession = "DELETE FROM sessions WHERE session_hash=$1";
// Never moves a use back: two recorded at once leave the later.
inline constexpr const char* kRecordSessionUse =
    "UPDATE sessions SET last_used_at=$1 WHERE session_hash=$2 AND last_used_at<$1";

// --- Prompts and acknowledgements -------------------------------------------------------
inline constexpr const char* kPromptsAfter =
    "SELECT id,data FROM prompts WHERE user_id=$1 AND id>$2 ORDER BY id LIMIT $3";
inline constexpr const char* kPrompt = "SELECT data FROM prompts WHERE user_id=$1 AND id=$2";
inline constexpr const char* kPutPrompt =
    "INSERT INTO prompts(user_id,id,data) VALUES($1,$2,$3) "
    "ON CONFLICT(user_id,id) DO UPDATE SET data=excluded.data";
inline constexpr const char* kAccountRevision = "SELECT revision FROM users WHERE id=$1";
// The account's ($2) revision moves to the time $1 (ms), or one past itself when that is not
// later: a revision is never given twice, even by a database restored from a copy.
inline constexpr const char* kAdvanceRevision =
    "UPDATE users SET revision=CASE WHEN revision<CAST($1 AS BIGINT) THEN CAST($1 AS BIGINT) "
    "ELSE revision+1 END WHERE id=$2";
inline constexpr const char* kPromptCount = "SELECT count(*) FROM prompts WHERE user_id=$1";
inline constexpr const char* kAcknowledgement =
    "SELECT acknowledgement FROM operations WHERE user_id=$1 AND operation_id=$2";
inline constexpr const char* kAddAcknowledgement =
    "INSERT INTO operations(user_id,operation_id,acknowledgement,prompt_id,acknowledged_at) "
    "VALUES($1,$2,$3,$4,$5)";
// Of the user's ($1) acknowledgements of the prompt $2, all but the newest $3.
inline constexpr const char* kForgetOlderAcknowledgements =
    "DELETE FROM operations WHERE user_id=$1 AND prompt_id=$2 AND operation_id NOT IN "
    "(SELECT operation_id FROM operations WHERE user_id=$1 AND prompt_id=$2 "
    "ORDER BY acknowledged_at DESC, operation_id LIMIT $3)";
// Of the user's ($1), at most $3 given before $2.
inline constexpr const char* kForgetAcknowledgementsBefore =
    "DELETE FROM operations WHERE user_id=$1 AND operation_id IN "
    "(SELECT operation_id FROM operations WHERE user_id=$1 AND acknowledged_at<$2 LIMIT $3)";

// --- Sign-in limits and the server's secret ---------------------------------------------
// Counts one attempt on the counter ($1, $2) at $4: a window that ended by then starts again
// as a window to $3 with one attempt. One atomic upsert, so concurrent counts of one counter
// take turns on its row.
inline constexpr const char* kCountAttempt =
    "INSERT INTO sign_in_attempts(scope,subject,window_end,attempts) "
    "VALUES($1,$2,CAST($3 AS BIGINT),1) "
    "ON CONFLICT(scope,subject) DO UPDATE SET "
    "attempts=CASE WHEN sign_in_attempts.window_end<=CAST($4 AS BIGINT) THEN 1 "
    "ELSE sign_in_attempts.attempts+1 END, "
    "window_end=CASE WHEN sign_in_attempts.window_end<=CAST($4 AS BIGINT) "
    "THEN CAST($3 AS BIGINT) ELSE sign_in_attempts.window_end END "
    "RETURNING attempts,window_end";
inline constexpr const char* kTakeBackAttempt =
    "UPDATE sign_in_attempts SET attempts=attempts-1 "
    "WHERE scope=$1 AND subject=$2 AND window_end>CAST($3 AS BIGINT) AND attempts>0";
// Keeps the later of two sign-ins recorded at once.
inline constexpr const char* kAddKnownAddress =
    "INSERT INTO sign_in_addresses(user_id,address,signed_in_at) "
    "VALUES($1,$2,CAST($3 AS BIGINT)) ON CONFLICT(user_id,address) DO UPDATE SET "
    "signed_in_at=CASE WHEN excluded.signed_in_at>sign_in_addresses.signed_in_at "
    "THEN excluded.signed_in_at ELSE sign_in_addresses.signed_in_at END";
inline constexpr const char* kKnownAddress =
    "SELECT 1 FROM sign_in_addresses "
    "WHERE user_id=$1 AND address=$2 AND signed_in_at>=CAST($3 AS BIGINT)";
inline constexpr const char* kPruneAttempts =
    "DELETE FROM sign_in_attempts WHERE window_end<=CAST($1 AS BIGINT)";
inline constexpr const char* kPruneAddresses =
    "DELETE FROM sign_in_addresses WHERE signed_in_at<CAST($1 AS BIGINT)";
// Of several servers keeping a secret at once, the first keeps its candidate.
inline constexpr const char* kKeepSecret =
    "INSERT INTO server_secrets(name,value) VALUES($1,$2) ON CONFLICT(name) DO NOTHING";
inline constexpr const char* kSecret = "SELECT value FROM server_secrets WHERE name=$1";

}  // namespace lanjian::server::sql
