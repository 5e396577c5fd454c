#pragma once
// The decompressor's fatal exit. The driver hands it to the decoder as the error callback, and
// the runtime's fatal reports (runtime/fatal_report.hpp), which halt.cpp defines for the image,
// end in it too. The message goes to the character output (text_output.hpp), and the core
// then stops in an endless loop.

extern "C" [[noreturn]] void halt_with_message(const char* message);
