// Interface-mismatch reports, built in one packet-header mbuf and handed
// to classic listeners.

#include "netrtsock/rtsock_ifmm.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// The address is rounded up to 32-bit words: 0 bits give 40 bytes, 32 bits give 44 and 33 bits
// give 48.
uint32_t
rts_ifmmlen(uint16_t bits)
{
	return sizeof(rts_ifmmm) + 4 * ((uint32_t(bits) + 31) / 32);
}

uint32_t
rts_ifmmput(int16_t family, uint32_t iflidx, uint16_t bits, const uint8_t *addr, uint8_t *buf)
{
	uint32_t len = rts_ifmmlen(bits);
	// Clearing the full length zeroes the padding after the address, and the whole address area
	// when addr is null.
	memset(buf, 0, len);
	auto *m = reinterpret_cast<rts_ifmmm *>(buf);
	rts_plain_hdr(&m->hdr, RTS_IFMM_VERSION, RTS_IFMM_TYPE, RTM_ADD, 0, false, len,
	    sizeof(rts_ifmmm));
	m->hdr.rtm_origin = 1;
	m->family = uint8_t(family);
	m->ifl_index = iflidx;
	m->bits = bits;
	uint32_t whole = bits / 8;
	uint8_t *p = buf + sizeof(rts_ifmmm);
	if (addr != nullptr) {
		memcpy(p, addr, whole);
		// With 20 bits, two whole bytes are copied and the third is masked with 0xf0. When the
		// length is a multiple of 8, the byte after the address is not read.
		if (bits % 8)
			p[whole] = uint8_t(addr[whole] & (0xff << (8 - bits % 8)));
	}
	return len;
}

void
rts_ifmmreporter(void *arg, int16_t family, uint32_t iflidx, uint16_t bits,
    const uint8_t *addr)
{
	auto *list = static_cast<rts_list *>(arg);
	uint32_t len = rts_ifmmlen(bits);
	// One mbuf holds the report; a longer address is not a report.
	mbuf *m = len <= uint32_t(MHLEN) ? m_gethdr(M_NOWAIT, MT_DATA) : nullptr;
	// An address too long for one mbuf and a failed allocation end alike, as a gap in the
	// listeners' sequence.
	if (m == nullptr) {
		rts_bumpseq(list, family, RTS_IFMM_TYPE);
		return;
	}
	(void)rts_ifmmput(family, iflidx, bits, addr, mtod<uint8_t *>(m));
	m->len = int32_t(len);
	m_pkthdr(m).len = int32_t(len);
	// An index that no longer finds an interface does not stop the report; it goes out with
	// LR_ID_UNSPEC.
	ifl *l = ifl_by_index(iflidx);
	(void)rts_input(m, list, family, l != nullptr ? l->ifl_lrid : LR_ID_UNSPEC,
	    RTS_FILTER_IFMM, nullptr);
}

} // namespace kernel
