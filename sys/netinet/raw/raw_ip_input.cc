// Raw IPv4 input: every raw socket whose protocol, addresses and route
// table match a received packet gets a copy, the last one the packet
// itself. The sender's address handed with each is one static record,
// rewritten under "rip" for each packet.

#include "netinet/raw/raw_ip_var.h"

#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_var.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_view.h"
#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/jail.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

struct rip_sockaddr_in {
	uint8_t len, family;
	uint16_t port;
	uint32_t addr;
	uint8_t zero[8];
};
static_assert(sizeof(rip_sockaddr_in) == 16);

rip_sockaddr_in ripsrc = {16, 2, 0, 0, {}};

// The table the packet was received in: the family of the next hop it
// resolved to, else the receiving family's; 0xffff for none.
uint16_t
input_table(mbuf *m)
{
	iff *rf = ip_recv_family(m);
	rtb *rt0 = rf != nullptr ? ip_recv_table(rf) : nullptr;
	if (rt0 == nullptr)
		return MATCH_ANY_ROUTE_TABLE;
	if (uint32_t idx = m_pkthdr(m).rcv_nh_index; idx != 0)
		if (rnh *nh = nhid_lookup_idx(idx); nh != nullptr && nh->rnh_iff != nullptr) {
			rtb *t = rt_table_find(AF_INET_RT, nh->rnh_iff->iff_rtbindex);
			return t != nullptr ? t->rtb_index : MATCH_ANY_ROUTE_TABLE;
		}
	return rt0->rtb_index;
}

bool
matches(const inpcb *inp, uint8_t proto, uint32_t src, uint32_t dst, uint16_t table)
{
	if (inp->inp_socket == nullptr)
		return false;
	if (inp->inp_ip_p != 0 && inp->inp_ip_p != proto)
		return false;
	if (!(inp->inp_vflag & INP_IPV4))
		return false;
	if (inp->inp_laddr.ia4 != 0 && inp->inp_laddr.ia4 != dst)
		return false;
	if (inp->inp_faddr.ia4 != 0 && inp->inp_faddr.ia4 != src)
		return false;
	if (!match_inp_rtbl_index(AF_INET_RT, inp, table, 1, 0))
		return false;
	ucred *cred = inp->inp_socket->so_cred;
	if (cred != nullptr && jailed(cred)) {
		const auto *d = reinterpret_cast<const uint8_t *>(&dst);
		uint32_t host = be32_get(d);
		if (prison_getip(cred) != host)
			return false;
	}
	return true;
}

// Appends n (and its control data) to the block's socket; takes n.
void
deliver(inpcb *inp, mbuf *n, const uint8_t *header)
{
	socket *so = inp->inp_socket;
	mbuf *opts = nullptr;
	if ((inp->inp_flags & INP_CONTROLOPTS) || (so->so_options & SO_TIMESTAMP))
		ip_savecontrol(inp, &opts, header, n);
	parse_mtag_to_cmsg(&opts, n);
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, reinterpret_cast<const sockaddr *>(&ripsrc), n,
	    opts) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(n);
		if (opts != nullptr)
			m_freem(opts);
		return;
	}
	sorwakeup_locked(so);
}

} // namespace

void
rip_input(mbuf *m, int, int)
{
	if (m->len < 20 && (m = m_pullup(m, 20)) == nullptr)
		return;
	const uint8_t *ip = mtod<const uint8_t *>(m);
	uint8_t proto = ipv4_view(ip).protocol();
	uint32_t src, dst;
	__builtin_memcpy(&src, ipv4_view(ip).src(), 4);
	__builtin_memcpy(&dst, ipv4_view(ip).dst(), 4);
	uint16_t table = input_table(m);

	mtx_guard list(&ripcbinfo.ipi_mtx);
	ripsrc.addr = src;
	inpcb *last = nullptr;
	for (inpcb *inp = ripcb.first(); inp != nullptr; inp = inpcb_list::next(inp)) {
		mtx_lock(&inp->inp_mtx);
		if (!matches(inp, proto, src, dst, table)) {
			mtx_unlock(&inp->inp_mtx);
			continue;
		}
		if (last != nullptr) {
			if (mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
				deliver(last, n, ip);
			mtx_unlock(&last->inp_mtx);
		}
		last = inp;
	}
	if (last == nullptr) {
		m_freem(m);
		ipstat.ips_noproto++;
		ipstat.ips_delivered--;
		return;
	}
	if (last->inp_ip_p == 0)
		ipstat.ips_noproto++;
	deliver(last, m, ip);
	mtx_unlock(&last->inp_mtx);
}

void
rip_input_proto(mbuf *m, int hlen)
{
	rip_input(m, hlen, 0);
}

} // namespace kernel
