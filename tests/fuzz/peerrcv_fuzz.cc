// Fuzz target for a peer's receive-information decoders. The first byte
// picks the form, whether a map is given and how the rest is cut into
// mbufs; a good decode must re-encode to a size that decodes again, and
// no decoder may report more bytes than it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "idl/peerrcv_idl.h"
#include "fuzz_once.h"
#include "idl_chain_fuzz.h"

using namespace idlfuzz;

FUZZ_TARGET([] { target_name = "peerrcv_fuzz"; }, 1, SIZE_MAX)
{
	const uint8_t ctl = data[0];
	data++;
	size--;
	mbuf *chain = make_chain(data, size, ctl >> 2);
	pfe_peer_rcv_info ri;
	uint8_t map[tlv_rtti_sizeof_map_pfe_peer_rcv_info_0];
	int32_t r;
	if (ctl & 1) {
		void *mp = (ctl & 2) ? map : nullptr;
		r = tlv_decode_pfe_peer_rcv_info_0(&ri, mp, chain, 0, static_cast<int32_t>(size), nullptr, nullptr);
		check(r <= static_cast<int32_t>(size), "TLV decode consumed past the data");
		if (r >= 0) {
			int32_t n = tlv_encode_pfe_peer_rcv_info_0(&ri, mp, nullptr, 0, 0);
			check(n >= 0 && n <= 2192, "TLV re-encoding has a bad size");
		}
	} else {
		r = idr_decode_pfe_peer_rcv_info_0(&ri, chain, 0, (ctl & 2) ? -1 : static_cast<int32_t>(size),
		    nullptr, nullptr);
		check(r == -1 || r == 1640, "IDR decode gave a size other than the block's");
		if (r == 1640) {
			uint8_t buf[1640];
			check(idr_encode_pfe_peer_rcv_info_0(&ri, buf, sizeof buf) == 1640, "IDR re-encode");
			check(std::memcmp(buf + 12, data + 12, 41) == 0, "first row changed");
		}
	}
	free_chain(chain);
}
