// Fuzz target for the PF_KEY policies on the packet paths as the packets
// land and leave: any IPv4 or IPv6 header and upper bytes over any buffer
// layout, matched against inbound policies (discard TCP, require ESP for
// UDP and ICMPv6, optional for the rest) and outbound ones (require an
// ESP SA that never comes, discard IPv6 UDP). Byte 0: bit 7 picks IPv6,
// bit 6 the outbound side, bit 5 sends it twice, bits 0-3 split the
// chain; byte 1 the upper protocol and byte 2 its offset given to the
// inbound check; then the packet, its version forced. An arriving packet is refused only with 13
// and never freed; a leaving one goes on unchanged or is freed with its
// error; nothing leaks, and no acquire record outlives its input.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "netinet/in_pending.h"
#include "netipsec/paths/ipsec_policy.h"
#include "netkey/key.h"
#include "netkey/key_handlers.h"
#include "netkey/key_spd.h"
#include "netkey/key_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

using namespace kernel;
using namespace kernel::keydb;

namespace kernel {
MALLOC_DECLARE(M_KEYDB);
}

namespace {

// A whole-family selector (prefix 0) for an upper protocol.
void
policy(uint8_t family, uint8_t dir, uint16_t ul, int kind, uint8_t req_proto, uint32_t level)
{
	secpolicy *sp = key_newsp(0);
	auto *x = static_cast<secpolicyindex *>(malloc(sizeof(secpolicyindex), M_KEYDB,
	    M_NOWAIT | M_ZERO));
	auto *isr = static_cast<ipsecrequest *>(malloc(sizeof(ipsecrequest), M_KEYDB,
	    M_NOWAIT | M_ZERO));
	if (sp == nullptr || x == nullptr || isr == nullptr)
		abort();
	for (uint8_t *sa : {x->src, x->dst}) {
		sa[0] = family == 2 ? 16 : 28;
		sa[1] = family;
	}
	x->ul_proto = ul;
	sp->spidx = x;
	sp->dir = dir;
	sp->state = IPSEC_SPSTATE_ALIVE;
	sp->policy = kind;
	if (kind == IPSEC_POLICY_IPSEC) {
		isr->saidx.proto = req_proto;
		isr->saidx.mode = IPSEC_MODE_TRANSPORT;
		isr->level = level;
		isr->sp = sp;
		sp->req = isr;
	} else {
		free(isr, M_KEYDB);
	}
	key_sp_insert(sp);
}

void
boot()
{
	host_mbuf_boot();
	arc4_init(nullptr);
	kernel::key_init(nullptr);
	keydb::key_init(0);
	key_db_ready = true;
	ipsec_policy_attach(nullptr);
	policy(2, IPSEC_DIR_INBOUND, 6, IPSEC_POLICY_DISCARD, 0, 0);
	policy(2, IPSEC_DIR_INBOUND, 17, IPSEC_POLICY_IPSEC, 50, IPSEC_LEVEL_REQUIRE);
	policy(2, IPSEC_DIR_INBOUND, 255, IPSEC_POLICY_IPSEC, 50, IPSEC_LEVEL_USE);
	policy(28, IPSEC_DIR_INBOUND, 58, IPSEC_POLICY_IPSEC, 50, IPSEC_LEVEL_UNIQUE);
	policy(2, IPSEC_DIR_OUTBOUND, 255, IPSEC_POLICY_IPSEC, 50, IPSEC_LEVEL_REQUIRE);
	policy(28, IPSEC_DIR_OUTBOUND, 17, IPSEC_POLICY_DISCARD, 0, 0);
}

mbuf *
chain(const std::vector<uint8_t> &p, unsigned split)
{
	mbuf *top = nullptr, **at = &top;
	size_t off = 0;
	for (unsigned i = 0; off < p.size() || top == nullptr; i++) {
		size_t n = p.size() - off;
		if (i < split && n > 1 + i * 7)
			n = 1 + i * 7;
		mbuf *m = top == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			abort();
		if (n > size_t(MHLEN))
			m_clget(m, M_DONTWAIT);
		memcpy(m->data, p.data() + off, n);
		m->len = int32_t(n);
		off += n;
		*at = m;
		at = &m->next;
	}
	m_pkthdr(top).len = int32_t(p.size());
	return top;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 4, 2000))
		return 0;
	const u_int mbufs = mbstat.m_mbufs;
	std::vector<uint8_t> p(data + 3, data + size);
	p[0] = uint8_t((data[0] & 0x80 ? 0x60 : 0x40) | (p[0] & 0xf));
	if (data[0] & 0x40) {
		// Sent twice, the second finds its acquire record and is held
		// back: the verdict is the same.
		int first = -1;
		for (int n = 0; n < (data[0] & 0x20 ? 2 : 1); n++) {
			mbuf *m = chain(p, data[0] & 0xf);
			void *sa = nullptr;
			const int e = ipsec_policy_output(&m, &sa);
			if (sa != nullptr || (e == 0) != (m != nullptr))
				abort();
			if ((e != 0 && e != EACCES && e != EHOSTUNREACH) || (n == 1 && e != first))
				abort();
			first = e;
			if (m != nullptr) {
				std::vector<uint8_t> back(p.size());
				m_copydata(m, 0, int(p.size()), back.data());
				if (back != p)
					abort();
				m_freem(m);
			}
		}
	} else {
		mbuf *m = chain(p, data[0] & 0xf);
		const int e = ipsec_policy_input(m, data[2], data[1]);
		if (e != 0 && e != EACCES)
			abort();
		m_freem(m);
	}
	if (mbstat.m_mbufs != mbufs)
		abort();
	// Each input starts from the same databases: the acquire records its
	// packet left go, as the timer would let them go once held long enough
	// (kept, they pile up, one a new address pair, and every later
	// lookup walks them).
	key_timehandler_acq(~uint64_t(0) >> 1);
	return 0;
}
