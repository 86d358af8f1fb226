// The IGMP messages this host sends: reports and leaves, each a 32-byte
// packet (a header with the router-alert option, then the message) sent
// through the family's multicast output with the table's multicast next
// hop. A message that cannot be sent is skipped.

#include "netinet/igmp/igmp_var.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/in_rtb.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t IPOPT_RA = 148;

// The source: the family's first address, else the table's primary.
bool
source_of(const iff *f, const rtb *t, uint8_t *out)
{
	if (f->iff_addrs != nullptr) {
		memcpy(out, f->iff_addrs->ifa_addr, 4);
		return true;
	}
	if (auto *aux = static_cast<const in_rtb_aux *>(t->rtb_afdata)) {
		memcpy(out, aux->sin_addr, 4);
		return true;
	}
	memset(out, 0, 4);
	return true;
}

uint16_t
sum16(const uint8_t *p, int len)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < len; i += 2)
		s += uint32_t(p[i]) << 8 | p[i + 1];
	s = (s >> 16) + (s & 0xffff);
	s = (s >> 16) + (s & 0xffff);
	return uint16_t(~s);
}

} // namespace

bool
igmp_source(const iff *f, uint8_t *out)
{
	rtb *t = rt_table_find(AF_INET_RT, f->iff_rtbindex);
	return t != nullptr && source_of(f, t, out);
}

void
igmp_sendmsg(uint32_t iflidx, const uint8_t *dst, uint8_t type, const uint8_t *group)
{
	auto *f = iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], iflidx))
			      : nullptr;
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr)
		return;
	rtb *t = rt_table_find(AF_INET_RT, f->iff_rtbindex);
	if (t == nullptr || t->rtb_nh_mcast == nullptr)
		return;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	m->data = m_storage(m) + MHLEN - IGMP_MSG_LEN;
	m->len = IGMP_MSG_LEN;
	m_pkthdr(m).len = IGMP_MSG_LEN;
	m_pkthdr(m).rcv_ifl_index = 0;
	m_pkthdr(m).lookup_ifl_index = iflidx;
	auto *h = reinterpret_cast<uint8_t *>(m->data);
	memset(h, 0, IGMP_MSG_LEN);
	h[0] = 0x46;
	be16_put(h + 2, IGMP_MSG_LEN);
	be16_put(h + 4, ip_id++);
	h[8] = 1;
	h[9] = 2;
	(void)source_of(f, t, h + 12);
	memcpy(h + 16, dst, 4);
	h[20] = IPOPT_RA;
	h[21] = 4;
	uint8_t *g = h + 24;
	g[0] = type;
	memcpy(g + 4, group, 4);
	be16_put(g + 2, sum16(g, 8));
	set_local_traffic_ip4_dscp_bits(m, h);
	ip_header_cksum(h);
	(void)f->iff_proc->moutput(f, m, t->rtb_nh_mcast);
	igmpstat.igps_snd_reports++;
}

} // namespace kernel
