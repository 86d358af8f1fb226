#pragma once
// Interface-mismatch reports (type 19, plain): traffic for an address came
// in on a logical interface it was not expected on.

#include <cstddef>

#include "rtsmsg/rtsock_msg.h"

namespace kernel {

constexpr uint8_t RTS_IFMM_TYPE = 19, RTS_IFMM_VERSION = 89;
constexpr int RTS_FILTER_IFMM = 11;

struct rts_ifmmm {
	rts_msghdr hdr;		// fixed-part length 40
	uint8_t family;
	uint8_t spare25[3];
	uint32_t zero28;
	uint32_t ifl_index;
	uint16_t zero36;
	uint16_t bits;		// address length in bits
};
static_assert(sizeof(rts_ifmmm) == 40);
static_assert(offsetof(rts_ifmmm, family) == 24 && offsetof(rts_ifmmm, ifl_index) == 32 &&
    offsetof(rts_ifmmm, bits) == 38);

// The report's length: the header and the address in whole 32-bit words.
uint32_t rts_ifmmlen(uint16_t bits);
// Writes the report into buf (rts_ifmmlen bytes); the length written. The
// address's whole bytes are copied, the last partial byte masked.
uint32_t rts_ifmmput(int16_t family, uint32_t iflidx, uint16_t bits, const uint8_t *addr,
    uint8_t *buf);
// The interface-mismatch listeners' reporter (report bit 11).
void rts_ifmmreporter(void *list, int16_t family, uint32_t iflidx, uint16_t bits,
    const uint8_t *addr);

} // namespace kernel
