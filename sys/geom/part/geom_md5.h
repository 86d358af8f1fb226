#pragma once
// MD5 message digest (RFC 1321): the partition classes fingerprint the
// tables they serve with it, so a geom above can tell whether the table it
// is about to taste is already served below.

#include "sys/types.h"

namespace kernel {

struct MD5_CTX {
	uint32_t state[4];
	uint64_t count;		// bytes hashed so far
	uint8_t buffer[64];
};

void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const void *data, size_t len);
void MD5Final(uint8_t digest[16], MD5_CTX *ctx);

} // namespace kernel
