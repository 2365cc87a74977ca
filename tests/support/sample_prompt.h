#pragma once

#include "records/records.h"

namespace lanjian::testing {

// A valid prompt to start from.
inline Prompt sample_prompt() {
  Prompt p;
  p.title = "Greeting";
  p.body = "Say hello.";
  p.tags = {"social", "short"};
  return p;
}

}  // namespace lanjian::testing
