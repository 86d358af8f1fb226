#pragma once
// The raw-deflate decoder (RFC 1951, no zlib or gzip wrapper) behind a
// byte-pull, window-push interface. The caller fills in the public part
// and zeroes the rest; the decoding itself is Debian's zlib.

#include "sys/types.h"

namespace kernel {

constexpr u_int GZ_WSIZE = 0x8000;	// the decoder's window

struct inflate {
	void *gz_private;
	// Next input byte 0-255, or -1 when the input is exhausted.
	int (*gz_input)(void *priv);
	// Takes count bytes of output; non-zero aborts the decoding.
	int (*gz_output)(void *priv, u_char *buf, u_long count);
	u_char *gz_slide;	// window; allocated by the decoder when null
};

// 0 on success; 1 exhausted input or bad data, 2 a block of type 3,
// 3 no memory for the code tables, or the output function's non-zero result.
[[nodiscard]] int inflate(struct inflate *inf);

} // namespace kernel
