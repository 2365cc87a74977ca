#pragma once

// Every text the service shows a person: the error texts of the API, which the application
// shows as they are, and the sign-in page's. Chinese first; English when the request's
// Accept-Language prefers it.

#include <string_view>

#include "base/language.h"

namespace lanjian::server {

using lanjian::Language;
using lanjian::preferred_language;

enum class Message {
  not_found,
  not_json,
  bad_protocol,
  too_many_changes,
  bad_change,
  over_limits,
  too_many_prompts,
  body_too_large,
  signed_out,
  bad_token,
  internal,
  busy,
  bad_version,
  range_not_satisfiable,
  // Refused by the connection before any route runs.
  bad_request,
  headers_too_large,
  encoded_body,
  request_timeout,
  // The sign-in page's.
  page_title,
  page_heading,
  email_label,
  password_label,
  submit,
  signup_submit,
  bad_return,
  bad_form,
  wrong_credentials,
  signup_refused,
  too_many_attempts,
  sign_in_busy,
  // The library page's: a state-changing request without the page's CSRF token, or sent
  // from another site.
  not_from_page,
  // The downloads page's.
  downloads_title,
  downloads_heading,
  downloads_intro,
  no_releases,
  kind_portable,
  kind_deb,
  kind_server_deb,
  signature_link,
};

[[nodiscard]] std::string_view text(Message message, Language language);

}  // namespace lanjian::server
