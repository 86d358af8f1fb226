#pragma once
// The 16-bit frame check sequence of PPP in HDLC-like framing (RFC 1662):
// reflected CRC-CCITT, initial value 0xFFFF, sent complemented low byte
// first; a frame whose FCS is included ends with the good residue.

#include "sys/types.h"

namespace kernel {

constexpr uint16_t PPP_INITFCS = 0xffff;
constexpr uint16_t PPP_GOODFCS = 0xf0b8;

struct ppp_fcs_table {
	uint16_t v[256];
};
constexpr ppp_fcs_table
ppp_fcs_make()
{
	ppp_fcs_table t{};
	for (uint32_t b = 0; b < 256; b++) {
		uint32_t v = b;
		for (int i = 0; i < 8; i++)
			v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
		t.v[b] = uint16_t(v);
	}
	return t;
}
inline constexpr ppp_fcs_table fcstab = ppp_fcs_make();
static_assert(fcstab.v[1] == 0x1189 && fcstab.v[255] == 0x0f78);

constexpr uint16_t
ppp_fcs(uint16_t fcs, const uint8_t *p, uint32_t len)
{
	while (len-- != 0)
		fcs = uint16_t((fcs >> 8) ^ fcstab.v[(fcs ^ *p++) & 0xff]);
	return fcs;
}

} // namespace kernel
