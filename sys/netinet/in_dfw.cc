// The IPv4 filter adapter: the packet's fields, the records of the layout
// versions, and the reset or error a reject sends.

#include "netinet/in_dfw.h"

#include "net/dfw/dfw_family.h"
#include "net/if_var.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_view.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t IPPROTO_TCP_NUM = 6;
constexpr uint8_t KEYKIND_IPV4 = 2;

// The records of layout versions 0 to 3.
constexpr dfw_move v0[] = {{0, 0, 2}, {2, IN_DFW_F_LEN, 2}, {4, 6, 1}, {5, IN_DFW_F_LONGHDR, 1},
    {5, IN_DFW_F_OPTIONS, 1, DFW_MOVE_OR}, {6, IN_DFW_F_IFL, 2}, {8, IN_DFW_F_DST, 9},
    {17, IN_DFW_F_TRANSPORT, 8}, {25, IN_DFW_F_TOS, 1}, {26, IN_DFW_F_OFF, 2},
    {28, IN_DFW_F_TCPFLAGS, 1}};
constexpr dfw_move v1[] = {{0, 0, 2}, {2, IN_DFW_F_LEN, 2, DFW_MOVE_LEN},
    {6, IN_DFW_F_LONGHDR, 1, DFW_MOVE_FLAG, 0x20}, {7, 9, 1}, {8, IN_DFW_F_IFL, 1},
    {12, IN_DFW_F_DST, 13}, {25, IN_DFW_F_TOS, 1}, {26, IN_DFW_F_OFF, 2},
    {28, IN_DFW_F_TCPFLAGS, 1}, {29, IN_DFW_F_OPTIONS, 1}, {30, IN_DFW_F_TTL, 1}};
constexpr dfw_move v2[] = {{0, IN_DFW_F_CLASS, 1}, {1, 0, 1}, {2, 2, 2}, {6, 6, 1},
    {7, IN_DFW_F_LONGHDR, 1, DFW_MOVE_FLAG, 0x10}, {8, IN_DFW_F_LEN, 2}, {10, IN_DFW_F_IFL, 2},
    {12, IN_DFW_F_DST, 17}, {29, IN_DFW_F_TOS, 1}, {30, IN_DFW_F_OFF, 2},
    {32, IN_DFW_F_TCPFLAGS, 1}, {33, IN_DFW_F_OPTIONS, 1}, {34, IN_DFW_F_TTL, 1}};
constexpr dfw_move v3[] = {{0, IN_DFW_F_CLASS, 1}, {1, 0, 1}, {2, 2, 2}, {5, 6, 1},
    {7, IN_DFW_F_LONGHDR, 1}, {7, IN_DFW_F_OPTIONS, 1, DFW_MOVE_OR}, {9, 9, 1},
    {10, IN_DFW_F_IFL, 1}, {11, IN_DFW_F_LEN, 2}, {16, IN_DFW_F_DST, 17}, {33, IN_DFW_F_TOS, 1},
    {34, IN_DFW_F_OFF, 2}, {36, IN_DFW_F_TCPFLAGS, 1}, {37, IN_DFW_F_OPTIONS, 1},
    {38, IN_DFW_F_TTL, 1}};
constexpr dfw_keymap ipv4_layouts[] = {
    dfw_keymap_of(v0, 29), dfw_keymap_of(v1, 31), dfw_keymap_of(v2, 35), dfw_keymap_of(v3, 39),
};
static_assert(IN_DFW_RECORD_MAX <= DFW_FAM_KEY_MAX && IN_DFW_FIELDS <= DFW_FAM_KEY_MAX);
static_assert(dfw_keymaps_fit(ipv4_layouts, IN_DFW_FIELDS, IN_DFW_RECORD_MAX));

bool
send_reset(mbuf *m, const uint8_t *F, int hlen)
{
	if (F[IN_DFW_F_PROTO] != IPPROTO_TCP_NUM)
		return false;
	tcp_sendreset(m, hlen);
	return true;
}

void
send_unreachable(mbuf *m, uint8_t code)
{
	icmp_error(m, ICMP_UNREACH, code, 0, 0);
}

// Version 2's sample flag tags the packet.
constexpr dfw_family ipv4_filters = {
    KEYKIND_IPV4, IN_DFW_FIELDS, IN_DFW_RECORD_MAX, 2, MTAG_DFW_SAMPLE, ipv4_layouts,
    uint8_t(nitems(ipv4_layouts)), in_dfw_fields, in_dfw_police, in_dfw_alert, in_dfw_dialer,
    send_reset, send_unreachable,
};

} // namespace

int
in_dfw_fields(const mbuf *m, const iff *f, int output, uint8_t *F, int *hlen)
{
	memset(F, 0, IN_DFW_FIELDS);
	*hlen = 0;
	uint8_t ip[IP_HLEN];
	if (!(m->flags & M_PKTHDR) || m_copydata_nopanic(m, 0, IP_HLEN, ip) != 0)
		return EINVAL;
	const ipv4_view v(ip);
	const int hl = v.hlen();
	if (hl < IP_HLEN)
		return EINVAL;
	const pkthdr &ph = m->M_dat.mh.hdr;
	const uint16_t off = v.off();
	const bool later_fragment = (off & 0x1fff) != 0;
	F[IN_DFW_F_CLASS] = !output && f != nullptr ? f->iff_filters[4] : 0;
	be16_put(F + IN_DFW_F_LEN, uint16_t(ph.len));
	F[IN_DFW_F_LONGHDR] = hl > IP_HLEN ? 0x80 : 0;
	be32_put(F + IN_DFW_F_IFL, ph.rcv_ifl_index);
	memcpy(F + IN_DFW_F_DST, v.dst(), 4);
	memcpy(F + IN_DFW_F_SRC, v.src(), 4);
	F[IN_DFW_F_PROTO] = v.protocol();
	F[IN_DFW_F_TOS] = v.tos();
	F[IN_DFW_F_TTL] = v.ttl();
	memcpy(F + IN_DFW_F_OFF, ip + offsetof(ipv4_wire, off), 2);
	F[IN_DFW_F_OPTIONS] = uint8_t((m->flags >> 11) & 0x7f);
	if (!later_fragment) {
		// Bytes the chain does not hold stay 0.
		for (int i = 0; i < 4; i++)
			(void)m_copydata_nopanic(m, hl + i, 1, F + IN_DFW_F_TRANSPORT + i);
		(void)m_copydata_nopanic(m, hl + int(offsetof(tcphdr, th_flags)), 1,
		    F + IN_DFW_F_TCPFLAGS);
	}
	*hlen = later_fragment ? IP_HLEN : hl;
	return 0;
}

uint32_t
in_dfw_record(uint32_t version, const uint8_t *F, uint8_t *r)
{
	return dfw_map_key(ipv4_layouts, uint8_t(nitems(ipv4_layouts)), version, F, r, IN_DFW_RECORD_MAX);
}

int
in_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output)
{
	return dfw_family_match(&ipv4_filters, filter, m, f, result, output);
}

} // namespace kernel
