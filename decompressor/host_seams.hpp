#pragma once
// Host builds only: hooks that let tests watch the silent character output and get out of the
// endless halt loop (a hook that throws or jumps out). None of this exists in the image, which
// must hold no globals beyond the decompressor's own.

#ifdef KELVO_HOST_BUILD
extern "C" {
extern void (*put_text_hook)(const char* text);
extern void (*halt_hook)(const char* message);
}
#endif
