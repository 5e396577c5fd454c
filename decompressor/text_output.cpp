#include "text_output.hpp"

#include "host_seams.hpp"

#ifdef KELVO_HOST_BUILD
void (*put_text_hook)(const char* text);
#endif

// No console is reachable while the decompressor runs; the text is read and dropped.
void put_text(const char* text) {
#ifdef KELVO_HOST_BUILD
  if (put_text_hook != nullptr) put_text_hook(text);
#endif
  while (*text != '\0') ++text;
}
