// The IPv6 filter adapter: the packet's filter key, the layout of the
// program's format, the executor's run and what its verdict does to the
// packet. Nothing is allocated: the key and the layout live on the stack.

#include "netinet6/in6_dfw.h"

#include "netinet/tcp/tcp_var.h"

#include "net/bpfdesc.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_view.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t NXT_TCP = 6;
constexpr uint8_t REJECT_TCP_RESET = 255;
constexpr uint8_t KEYKIND_IPV6 = 3;

} // namespace

int
in6_dfw_upper(const mbuf *m, uint8_t *nxt)
{
	mbuf *p = const_cast<mbuf *>(m);
	int proto = IPPROTO6_NONE;
	int off = ip6_lasthdr(p, 0, IPPROTO6_IPV6, &proto);
	if (off < 0) {
		*nxt = IPPROTO6_NONE;
		return -1;
	}
	*nxt = uint8_t(proto);
	// The walk stops at a fragment header only when the fragment is not
	// the first: it names the protocol but holds none of its header.
	if (proto == IPPROTO6_FRAGMENT) {
		uint8_t next = 0;
		if (m_copydata_nopanic(m, off, 1, &next) == 0)
			*nxt = next;
		return -1;
	}
	// A header that runs past the packet leaves nothing of the next.
	return off < m->M_dat.mh.hdr.len ? off : -1;
}

void
in6_dfw_key(const mbuf *m, const iff *f, int output, uint8_t *K)
{
	// The flow key the route lookup reads, with no filter group on output,
	// keyed on the upper layer behind the extension headers.
	ip6_flow_key k;
	mbuf *p = const_cast<mbuf *>(m);
	ip6_build_flow_key(&k, f, p);
	uint8_t nxt = 0;
	const int off = in6_dfw_upper(m, &nxt);
	ip6_flow_key_upper(&k, p, nxt, off);
	static_assert(sizeof k <= IN6_DFW_KEY);
	memset(K, 0, IN6_DFW_KEY);
	memcpy(K, &k, sizeof k);
	if (output)
		K[IN6_DFW_K_CLASS] = 0;
}

uint32_t
in6_dfw_layout(uint32_t format, const uint8_t *K, uint8_t *r)
{
	memset(r, 0, IN6_DFW_KEY);
	switch (format) {
	case 0:
		r[0] = K[0];
		r[1] = K[1];
		memcpy(r + 2, K + 4, 2);
		r[5] = K[7];
		memcpy(r + 6, K + 8, 2);
		memcpy(r + 8, K + IN6_DFW_K_DST, 32);
		memcpy(r + 40, K + IN6_DFW_K_NXT, 5);
		memcpy(r + 45, K + IN6_DFW_K_FLOW, 2);
		r[47] = K[IN6_DFW_K_TCPFLAGS];
		return 48;
	case 1: {
		r[0] = K[0];
		r[1] = K[1];
		const uint16_t l = be16_get(K + 4);
		be16_put(r + 2, uint16_t(l + (l <= 52 ? 12 : 14)));
		r[6] = K[7];
		r[7] = K[9];
		r[8] = K[8];
		memcpy(r + 12, K + IN6_DFW_K_DST, 32);
		memcpy(r + 44, K + IN6_DFW_K_NXT, 5);
		memcpy(r + 49, K + IN6_DFW_K_FLOW, 2);
		r[51] = K[IN6_DFW_K_TCPFLAGS];
		return 52;
	}
	case 2:
		r[0] = K[1];
		r[1] = K[0];
		r[2] = K[2];
		r[3] = K[3];
		r[6] = K[6];
		r[7] = K[7];
		memcpy(r + 8, K + 4, 2);
		memcpy(r + 10, K + 8, 2);
		memcpy(r + 12, K + IN6_DFW_K_DST, 32);
		memcpy(r + 44, K + IN6_DFW_K_NXT, 5);
		memcpy(r + 49, K + IN6_DFW_K_FLOW, 2);
		r[51] = K[IN6_DFW_K_TCPFLAGS];
		return 52;
	case 3:
		r[0] = K[1];
		r[1] = K[0];
		r[2] = K[2];
		r[3] = K[3];
		r[5] = K[6];
		r[7] = K[7];
		r[9] = K[9];
		r[10] = K[8];
		r[11] = K[4];
		memcpy(r + 16, K + IN6_DFW_K_DST, 32);
		memcpy(r + 48, K + IN6_DFW_K_NXT, 5);
		memcpy(r + 53, K + IN6_DFW_K_FLOW, 2);
		r[55] = K[IN6_DFW_K_TCPFLAGS];
		return 56;
	default:
		return 0;
	}
}

int
in6_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output)
{
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, filter));
	if (e == nullptr || e->dfw_dph == nullptr)
		return IN_DFW_ACCEPT;
	const dfw_program_header *h = e->dfw_dph;
	const uint32_t format = h->dph_version >> 4;
	// Later formats, and images kept only for the forwarding engines
	// (never validated for running), are not run here.
	if (format > 3 || h->dph_flavor == DFW_FLAVOR_RELAY)
		return IN_DFW_ACCEPT;
	uint8_t K[IN6_DFW_KEY], layout[IN6_DFW_KEY];
	in6_dfw_key(m, f, output, K);
	const uint32_t n = in6_dfw_layout(format, K, layout);
	// A program validated for another family's key would read past the
	// layout: it cannot judge this packet, which fails closed.
	if (h->dph_keykind != KEYKIND_IPV6 || n != dfw_key_length(h))
		return IN_DFW_DISCARD;
	uint8_t code = 0;
	int sample = 0;
	dfw_ri_out ri = {0, nullptr};
	const int v = dfw_match(filter, h, n, layout, IN6_DFW_KEY, K, in6_dfw_police,
	    in6_dfw_alert, in6_dfw_dialer, &code, f != nullptr ? f->iff_ifl : nullptr,
	    result != nullptr ? &ri : nullptr, output, &sample);
	if (v == DFW_ACCEPT)
		return IN_DFW_ACCEPT;
	if (v == DFW_ROUTE && result != nullptr) {
		result->kind = 1;
		result->name = ri.name;
		result->namelen = ri.name != nullptr ? ri.len : 0;
		return IN_DFW_INSTANCE;
	}
	if (ifd_local.ifd_bpf != nullptr)
		bpf_ifdmtap(&ifd_local, m, 1);
	if (v != DFW_REJECT)
		return IN_DFW_DISCARD;
	uint8_t nxt = 0;
	const int upper = in6_dfw_upper(m, &nxt);
	if (code == REJECT_TCP_RESET && nxt == NXT_TCP && upper >= 0)
		tcp6_sendreset(m, upper);
	else
		icmp6_error(m, ICMP6_DST_UNREACH, code, 0);
	return IN_DFW_REJECTED;
}

} // namespace kernel
