#pragma once
// A stand-in device that a target includes between FUZZ_UNTRACED_BEGIN and
// FUZZ_UNTRACED_END is built without the fuzzer's coverage hooks: its
// branches and comparisons are the model's, not the driver's, and a driver
// that polls it for every byte would spend most of each input in them.
// The sanitizers still check it. Its functions stay out of line so that
// the hooks are not put back where they are inlined into traced code.
// FUZZ_UNTRACED_FLAT_BEGIN/END also has each of them take in what it
// calls: a small model polled for every byte spends half its time in the
// calls to its containers' iterators otherwise. A model with large
// functions is left unflattened: taking in everything made the card
// stand-in twice as slow.

//
// FUZZ_UNTRACED marks one function of a target's own, such as a check
// that walks every buffer after every packet: its loops teach the fuzzer
// nothing about the code under test.

#if defined(__clang__)
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#define FUZZ_UNTRACED_BEGIN                                                               \
	_Pragma("clang attribute push(__attribute__((no_sanitize(\"coverage\"))), apply_to = function)") \
	_Pragma("clang attribute push(__attribute__((noinline)), apply_to = function)")
#define FUZZ_UNTRACED_END _Pragma("clang attribute pop") _Pragma("clang attribute pop")
#define FUZZ_UNTRACED_FLAT_BEGIN                                                          \
	FUZZ_UNTRACED_BEGIN                                                               \
	_Pragma("clang attribute push(__attribute__((flatten)), apply_to = function)")
#define FUZZ_UNTRACED_FLAT_END _Pragma("clang attribute pop") FUZZ_UNTRACED_END
#else
#define FUZZ_UNTRACED
#define FUZZ_UNTRACED_BEGIN
#define FUZZ_UNTRACED_END
#define FUZZ_UNTRACED_FLAT_BEGIN
#define FUZZ_UNTRACED_FLAT_END
#endif
