// The compiler emits calls to these for copies and clears of records; the test kernel links
// no library, so it brings its own. Built with -fno-tree-loop-distribute-patterns, so that the
// loops do not turn into calls to themselves.
#include <cstddef>

extern "C" {

__attribute__((visibility("hidden"))) void* memcpy(void* destination, const void* source,
                                                   std::size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < count; ++i) {
    to[i] = from[i];
  }
  return destination;
}

__attribute__((visibility("hidden"))) void* memset(void* destination, int value,
                                                   std::size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < count; ++i) {
    to[i] = static_cast<unsigned char>(value);
  }
  return destination;
}
}
