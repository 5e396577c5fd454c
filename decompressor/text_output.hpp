#pragma once
// The decompressor's character output. There is no console on the path that decompresses, so
// it emits nothing; host builds can watch it through a hook (host_seams.hpp).

extern "C" void put_text(const char* text);
