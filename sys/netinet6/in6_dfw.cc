// The IPv6 filter adapter: the packet's filter key, the layouts of the
// program formats, and the reset or error a reject sends.

#include "netinet6/in6_dfw.h"

#include "netinet/tcp/tcp_var.h"

#include "net/dfw/dfw_family.h"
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
constexpr uint8_t KEYKIND_IPV6 = 3;

// The layouts of formats 0 to 3.
constexpr dfw_move f0[] = {{0, 0, 2}, {2, IN6_DFW_K_LEN, 2}, {5, 7, 1}, {6, IN6_DFW_K_IFL, 2},
    {8, IN6_DFW_K_DST, 32}, {40, IN6_DFW_K_NXT, 5}, {45, IN6_DFW_K_FLOW, 2},
    {47, IN6_DFW_K_TCPFLAGS, 1}};
constexpr dfw_move f1[] = {{0, 0, 2}, {2, IN6_DFW_K_LEN, 2, DFW_MOVE_LEN}, {6, 7, 1}, {7, 9, 1},
    {8, IN6_DFW_K_IFL, 1}, {12, IN6_DFW_K_DST, 32}, {44, IN6_DFW_K_NXT, 5},
    {49, IN6_DFW_K_FLOW, 2}, {51, IN6_DFW_K_TCPFLAGS, 1}};
constexpr dfw_move f2[] = {{0, IN6_DFW_K_CLASS, 1}, {1, 0, 1}, {2, 2, 2}, {6, 6, 2},
    {8, IN6_DFW_K_LEN, 2}, {10, IN6_DFW_K_IFL, 2}, {12, IN6_DFW_K_DST, 32},
    {44, IN6_DFW_K_NXT, 5}, {49, IN6_DFW_K_FLOW, 2}, {51, IN6_DFW_K_TCPFLAGS, 1}};
// Format 3 keeps only the length's high byte.
constexpr dfw_move f3[] = {{0, IN6_DFW_K_CLASS, 1}, {1, 0, 1}, {2, 2, 2}, {5, 6, 1}, {7, 7, 1},
    {9, 9, 1}, {10, IN6_DFW_K_IFL, 1}, {11, IN6_DFW_K_LEN, 1}, {16, IN6_DFW_K_DST, 32},
    {48, IN6_DFW_K_NXT, 5}, {53, IN6_DFW_K_FLOW, 2}, {55, IN6_DFW_K_TCPFLAGS, 1}};
constexpr dfw_keymap ipv6_layouts[] = {
    dfw_keymap_of(f0, 48), dfw_keymap_of(f1, 52), dfw_keymap_of(f2, 52), dfw_keymap_of(f3, 56),
};
static_assert(IN6_DFW_KEY <= DFW_FAM_KEY_MAX);
static_assert(dfw_keymaps_fit(ipv6_layouts, IN6_DFW_KEY, IN6_DFW_KEY));

// Every packet has a key: what its chain lacks stays 0.
int
key_fields(const mbuf *m, const iff *f, int output, uint8_t *K, int *)
{
	in6_dfw_key(m, f, output, K);
	return 0;
}

// The reset follows the extension headers to the TCP header.
bool
send_reset(mbuf *m, const uint8_t *, int)
{
	uint8_t nxt = 0;
	const int upper = in6_dfw_upper(m, &nxt);
	if (nxt != NXT_TCP || upper < 0)
		return false;
	tcp6_sendreset(m, upper);
	return true;
}

void
send_unreachable(mbuf *m, uint8_t code)
{
	icmp6_error(m, ICMP6_DST_UNREACH, code, 0);
}

// No format tags a sampled packet.
constexpr dfw_family ipv6_filters = {
    KEYKIND_IPV6, IN6_DFW_KEY, IN6_DFW_KEY, 4, 0, ipv6_layouts, uint8_t(nitems(ipv6_layouts)),
    key_fields, in6_dfw_police, in6_dfw_alert, in6_dfw_dialer, send_reset, send_unreachable,
};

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
	return dfw_map_key(ipv6_layouts, uint8_t(nitems(ipv6_layouts)), format, K, r, IN6_DFW_KEY);
}

int
in6_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output)
{
	return dfw_family_match(&ipv6_filters, filter, m, f, result, output);
}

} // namespace kernel
