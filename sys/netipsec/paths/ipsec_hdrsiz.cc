// IPsec header sizes for a socket's packets.

#include "netipsec/paths/ipsec_hdrsiz.h"

#include "net/if_var.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_pending.h"
#include "netinet/pcb/in_pcb.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

// Works out the IPsec overhead of a packet by finding the SA that its socket's bindings select and
// asking ipsec_hdrsiz for that SA's size. The IPv4 and IPv6 entry points differ just in route
// family and address offsets, and share one lookup. At start-up both are stored in hook pointers.
constexpr int AF_INET_RT = 2, AF_INET6_RT = 28;
constexpr uint16_t NO_TABLE = 0xffff;

rtb *
table_of(const iff *f)
{
	return f != nullptr ? rt_table_find(f->iff_af, f->iff_rtbindex) : nullptr;
}

// The route table the packet's arrival unit uses, or that of the family
// its next hop leaves by: its index, or 0xffff when there is none.
uint16_t
packet_table(mbuf *m, int af)
{
	const uint32_t ifl = m_pkthdr(m).rcv_ifl_index;
	const iff *f = iftable[af] != nullptr ?
	    static_cast<const iff *>(itable32_lookup(iftable[af], ifl)) : nullptr;
	// The arrival unit's table must exist before the next hop is looked at. A next hop with an
	// interface then replaces it, even when that interface has no table, which gives 0xffff.
	rtb *t = table_of(f);
	if (t != nullptr) {
		const rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
		if (nh != nullptr && nh->rnh_iff != nullptr)
			t = table_of(nh->rnh_iff);
	}
	return t != nullptr ? t->rtb_index : NO_TABLE;
}

int
hdrsiz(mbuf *m, inpcb *inp, int af, int src_at, int dst_at)
{
	// A socket without SA bindings gets 0 before the packet is read.
	if (m == nullptr || inp == nullptr || inp->inp_socket == nullptr ||
	    inp->inp_socket->so_sainfo == nullptr)
		return 0;
	const auto *ip = reinterpret_cast<const uint8_t *>(m->data);
	int allowed = 1;
	auto *sa = static_cast<ipsec_sadb_entry *>(ipsec_find_sa_in_so(inp->inp_socket,
	    ip + src_at, ip + dst_at, m_pkthdr(m).rcv_ifl_index, packet_table(m, af), &allowed));
	return sa != nullptr ? ipsec_hdrsiz(sa) : 0;
}

} // namespace

int
ipsec4_hdrsiz(mbuf *m, int, inpcb *inp)
{
	// An IPv4 header has its source at byte 12 and its destination at 16.
	return hdrsiz(m, inp, AF_INET_RT, 12, 16);
}

int
ipsec6_hdrsiz(mbuf *m, int, inpcb *inp)
{
	return hdrsiz(m, inp, AF_INET6_RT, 8, 24);
}

void
ipsec_hdrsiz_attach(void *)
{
	ipsec4_hdrsiz_hook = ipsec4_hdrsiz;
	ipsec6_hdrsiz_hook = ipsec6_hdrsiz;
}

SYSINIT(ipsec_hdrsiz_attach, SI_SUB_PSEUDO, SI_ORDER_ANY, ipsec_hdrsiz_attach, nullptr);

} // namespace kernel
