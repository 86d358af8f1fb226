// Fuzz target for the WAN media layer's parsers of outside bytes: a unit
// request's link-level address record of each medium, a static DLCI
// map's link-level address as the IPv4 frame-relay binding reads it, and
// the link header of a frame an engine hands up for a unit of each
// medium. The
// first byte picks the medium, the second the unit's encapsulation and
// ATM VC header length; the rest is the record or the frame. A decoded
// header never claims more than the frame holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "netinet/media/in_frame.h"
#include "netwan/if_wan.h"
#include "fuzz_once.h"

#include <vector>

using namespace kernel;

FUZZ_TARGET(nullptr, 2, SIZE_MAX)
{
	const uint8_t kind = uint8_t(data[0] % WAN_NKINDS);
	const uint8_t *p = data + 2;
	const uint32_t n = uint32_t(size - 2);
	wan_lladdr a;
	if (wan_lladdr_parse(kind, p, n, &a) == 0 &&
	    (a.alen + a.namelen + 12u > n || a.namelen + 12u > p[0]))
		abort();
	// A map's record: its length byte never claims more than it holds.
	std::vector<uint8_t> rec(p, p + n);
	if (!rec.empty()) {
		rec[0] = uint8_t(rec[0] > rec.size() ? rec.size() : rec[0]);
		uint32_t dlci = 0;
		if (inframe_map_dlci(rec.data(), &dlci) == 0 &&
		    (rec[0] < 14 || uint32_t(wan_q922_len(dlci)) != rec[10] ||
		    inframe_normalize(dlci) != dlci))
			abort();
	}
	wan_frame_unit u = {kind, data[1], uint8_t(data[1] & 1 ? 8 : 4), 7, 70};
	uint32_t hdrlen = 0;
	const int af = wan_frame_decode(u, p, n, &hdrlen);
	if ((af != 0 && af != 2 && af != 28) || hdrlen > n || (af == 0 && hdrlen != 0))
		abort();
}
