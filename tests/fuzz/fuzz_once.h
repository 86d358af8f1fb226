#pragma once
// The start of a target's every input: its world is built on the first
// one only (one target a process); a target with none passes null.

#include <cstddef>
#include <cstdint>

inline void
fuzz_once(void (*build)())
{
	static bool built;
	if (!built) {
		built = true;
		if (build != nullptr)
			build();
	}
}

// fuzz_once, then whether an input of size bytes is one the target takes:
// least bytes at the least, most at the most.
inline bool
fuzz_input(void (*build)(), size_t size, size_t least, size_t most = SIZE_MAX)
{
	fuzz_once(build);
	return size >= least && size <= most;
}

// A target's entry point, followed by the body that takes each input: the
// world is built once, and only inputs of least to most bytes reach the body.
#define FUZZ_TARGET(build, least, most)                                         \
	static void fuzz_body(const uint8_t *data, size_t size);                \
	extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) \
	{                                                                       \
		if (fuzz_input(build, size, least, most))                       \
			fuzz_body(data, size);                                  \
		return 0;                                                       \
	}                                                                       \
	static void fuzz_body(const uint8_t *data, size_t size)
