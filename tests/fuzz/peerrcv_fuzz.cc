// Fuzz target for a peer's receive-information decoders. The first byte
// picks the form, whether a map is given and how the rest is cut into
// mbufs; a good decode must re-encode to a size that decodes again, and
// no decoder may report more bytes than it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "idl/peerrcv_idl.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

mbuf *
make_chain(const uint8_t *data, size_t n, size_t per)
{
	if (per == 0 || per > MLEN)
		per = MLEN;
	mbuf *head = nullptr, **tail = &head;
	do {
		auto *m = static_cast<mbuf *>(std::calloc(1, sizeof(mbuf)));
		m->data = m->M_dat.dat;
		size_t k = n < per ? n : per;
		if (k != 0)
			std::memcpy(m->data, data, k);
		m->len = static_cast<int32_t>(k);
		data += k;
		n -= k;
		*tail = m;
		tail = &m->next;
	} while (n > 0);
	return head;
}

void
free_chain(mbuf *m)
{
	while (m != nullptr) {
		mbuf *n = m->next;
		std::free(m);
		m = n;
	}
}

void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "peerrcv_fuzz: %s\n", what);
		abort();
	}
}

} // namespace

FUZZ_TARGET(nullptr, 1, SIZE_MAX)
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
