#pragma once
// The platform capability record: a row of 32-bit boolean words kept by the
// routing-engine platform code. Until that code is built the record stays
// all zero (a master routing engine of a single chassis that takes its
// state from nobody).

#include "sys/types.h"

namespace kernel {

constexpr int VLX_CAP_WORDS = 32;

enum : int {
	VLX_CAP_REPLICATED = 8,	// this engine takes its state from another
};

struct vlx_kernel_caps {
	uint32_t word[VLX_CAP_WORDS];
};

extern vlx_kernel_caps *vlx_cap_p;

inline bool
vlx_cap(int word)
{
	return vlx_cap_p != nullptr && vlx_cap_p->word[word] != 0;
}

} // namespace kernel
