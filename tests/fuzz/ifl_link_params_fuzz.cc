// Fuzz target for the unit request's MTU-and-encapsulation record: the
// input is the record itself, in a buffer of exactly its size, so a read
// past its end is the sanitizers' to catch. The decoder must give the
// bytes the record carries and zeros for the rest, and the tunnel units'
// readers must agree with it.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "net/tunnel/if_tunnel_unit.h"

using namespace kernel;

FUZZ_TARGET(nullptr, 0, 64)
{
	std::vector<uint8_t> rec(data, data + size);
	ifl_msg m = {};
	m.iflm_link_params = size != 0 ? rec.data() : nullptr;
	m.iflm_link_params_len = uint32_t(size);
	ifl_link_params p;
	std::memset(&p, 0xa5, sizeof p);
	const uint32_t n = ifl_link_params_get(&m, &p);
	const uint32_t want = size < IFL_LP_LEN ? uint32_t(size) : IFL_LP_LEN;
	if (n != want || p.lp_len != want)
		abort();
	uint8_t b[IFL_LP_LEN] = {};
	std::memcpy(b, data, want);
	uint32_t mtu = 0;
	if (want >= 4)
		std::memcpy(&mtu, b, 4);
	if (p.lp_mtu != mtu || p.lp_type1 != b[4] || p.lp_type2 != b[5] || p.lp_more[0] != b[6] ||
	    p.lp_more[1] != b[7])
		abort();
	if (tun_msg_mtu(&m) != mtu)
		abort();
	// Bytes 4-5 as an IP-IP unit's decapsulation setting.
	for (bool cur : {false, true}) {
		bool expect = cur;
		if (want >= 6) {
			uint16_t v;
			std::memcpy(&v, b + 4, 2);
			if (v & 0x8000)
				expect = (v & 1) != 0;
		}
		if (tun_msg_decaps(&m, cur) != expect)
			abort();
	}
}
