// The ARM run-time ABI's memory entries, for objects from compilers that call them instead of
// memcpy and memset. The 4 and 8 forms are promised aligned pointers; the general routines
// find that out for themselves, so all forms share them.
#include "runtime/runtime.hpp"

#include <cstddef>

extern "C" {

void RUNTIME_NAME(__aeabi_memcpy)(void* destination, const void* source, std::size_t count) {
  RUNTIME_NAME(memcpy)(destination, source, count);
}
void RUNTIME_NAME(__aeabi_memcpy4)(void* destination, const void* source, std::size_t count) {
  RUNTIME_NAME(memcpy)(destination, source, count);
}
void RUNTIME_NAME(__aeabi_memcpy8)(void* destination, const void* source, std::size_t count) {
  RUNTIME_NAME(memcpy)(destination, source, count);
}

void RUNTIME_NAME(__aeabi_memmove)(void* destination, const void* source, std::size_t count) {
  RUNTIME_NAME(memmove)(destination, source, count);
}
void RUNTIME_NAME(__aeabi_memmove4)(void* destination, const void* source, std::size_t count) {
  RUNTIME_NAME(memmove)(destination, source, count);
}
void RUNTIME_NAME(__aeabi_memmove8)(void* destination, const void* source, std::size_t count) {
  RUNTIME_NAME(memmove)(destination, source, count);
}

// Unlike memset, the count comes before the value.
void RUNTIME_NAME(__aeabi_memset)(void* destination, std::size_t count, int value) {
  RUNTIME_NAME(memset)(destination, value, count);
}
void RUNTIME_NAME(__aeabi_memset4)(void* destination, std::size_t count, int value) {
  RUNTIME_NAME(memset)(destination, value, count);
}
void RUNTIME_NAME(__aeabi_memset8)(void* destination, std::size_t count, int value) {
  RUNTIME_NAME(memset)(destination, value, count);
}

void RUNTIME_NAME(__aeabi_memclr)(void* destination, std::size_t count) {
  RUNTIME_NAME(memset)(destination, 0, count);
}
void RUNTIME_NAME(__aeabi_memclr4)(void* destination, std::size_t count) {
  RUNTIME_NAME(memset)(destination, 0, count);
}
void RUNTIME_NAME(__aeabi_memclr8)(void* destination, std::size_t count) {
  RUNTIME_NAME(memset)(destination, 0, count);
}

}  // extern "C"
