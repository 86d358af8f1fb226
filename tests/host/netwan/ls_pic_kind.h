#pragma once
// What the WAN fixtures' link-services devices are and expect: a PIC
// kind that takes 1023 bundles, and the header each kind of bundle PIC
// reads in front of a family's packets.

#include <cstdint>
#include <vector>

#include "net/if_var.h"
#include "netwan/ls/ls_bundle.h"

inline constexpr uint16_t LS_TEST_PICTYPE = 566;

// The header in front of family af's packets on bundle unit l (28
// MLPPP, 29 MLFR) with queue 0 and no queue path: ls PICs 54, queue,
// encapsulation, id, framing; lsq PICs 47, C2 (42 for MPLS), 0, 0, 0,
// payload code, id x 16; multilink PICs the id, 0, framing.
inline std::vector<uint8_t>
ls_test_cookie(const kernel::ifl *l, int af)
{
	const uint16_t pt = l->ifl_ifd->ifd_type;
	const bool mlfr = l->ifl_encaps == 29;
	const char *name = l->ifl_ifd->ifd_name;
	const uint16_t bid = kernel::ls_bundle_bid(l);
	const int fam = af == 2 ? 0 : af == 28 ? 1 : af == 7 ? 2 : 3;
	const uint8_t framing[4][2][2] = {{{0x00, 0x21}, {0x03, 0xcc}}, {{0x00, 0x57}, {0x03, 0x8e}},
	    {{0x00, 0x23}, {0x03, 0x00}}, {{0x02, 0x81}, {0x03, 0x81}}};
	if (name[0] == 'm') {
		// The multilink PIC's: ISO on MLFR leaves the NLPID to the packet.
		const bool iso_mlfr = fam == 2 && mlfr;
		return {uint8_t(bid), 0, iso_mlfr ? uint8_t(0x00) : framing[fam][mlfr][0],
		    iso_mlfr ? uint8_t(0x03) : framing[fam][mlfr][1]};
	}
	if (pt == 64 || pt == 73 || pt == 79) {
		const uint8_t code[4] = {0x00, 0x10, 0x30, 0x20};
		return {0x47, uint8_t(fam == 3 ? 0x42 : 0xc2), 0, 0, 0, uint8_t(code[fam] + mlfr),
		    uint8_t(bid >> 4), uint8_t(bid << 4)};
	}
	return {0x54, 0, uint8_t(mlfr ? 0x10 : 0), uint8_t(bid), framing[fam][mlfr][0],
	    framing[fam][mlfr][1]};
}
