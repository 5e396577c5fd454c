// Reasons for a failed run, joined with commas into "result=fail reason=...": every check of
// the test kernel adds its short name here when what it found cannot be right on any boot.
#pragma once
#pragma GCC visibility push(hidden)

#include <cstddef>

struct failure_list {
  char text[128];
  std::size_t length;
};

inline void add_failure(failure_list& failures, const char* reason) {
  if (failures.length != 0 && failures.length < sizeof failures.text - 1) {
    failures.text[failures.length++] = ',';
  }
  for (; *reason != '\0' && failures.length < sizeof failures.text - 1; ++reason) {
    failures.text[failures.length++] = *reason;
  }
  failures.text[failures.length] = '\0';
}

#pragma GCC visibility pop
