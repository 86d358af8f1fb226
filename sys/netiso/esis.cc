// ES-IS and IS-IS PDU sockets: the routing daemon's datagram sockets of
// protocols 34 and 35. Every received PDU of the protocol reaches each
// socket with its sender's link address; a sent PDU leaves on the link
// the address names.

#include "netiso/esis.h"

#include "netiso/clnp.h"
#include "netiso/iso_cksum.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_usrreq.h"
#include "netiso/iso_var.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/pcpu.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/raw_cb.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

constexpr u_long esis_sendspace = 524288;
constexpr u_long esis_recvspace = 524288;
constexpr int ISO_ESIS = 34;
constexpr int ISO_ISIS = 35;

using esis_pcb = iso_pcb;

esis_pcb *esis_pcb_list;
esis_pcb *isis_pcb_list;

esis_pcb **
list_of(int proto)
{
	return proto == ISO_ESIS ? &esis_pcb_list : &isis_pcb_list;
}

esis_pcb *pcb_of(socket *so) { return static_cast<esis_pcb *>(so->so_pcb); }

int
esis_usr_attach(socket *so, int proto, thread *td)
{
	if (!iso_superuser(td))
		return EACCES;
	if ((proto != ISO_ESIS && proto != ISO_ISIS) || pcb_of(so) != nullptr)
		return EINVAL;
	auto *p = static_cast<esis_pcb *>(malloc(sizeof(esis_pcb), M_PCB, M_WAITOK | M_ZERO));
	if (p == nullptr)
		return ENOBUFS;
	if (int error = soreserve(so, esis_sendspace, esis_recvspace); error != 0) {
		free(p, M_PCB);
		return error;
	}
	p->so = so;
	so->so_pcb = p;
	iso_pcb_insert(list_of(proto), p);
	return 0;
}

// Detach and abort are the close paths: they release the block whoever
// calls, since a refused close would leave a freed socket on the list.
int
esis_usr_detach(socket *so)
{
	return iso_pcb_release(so, false);
}

int
esis_usr_abort(socket *so)
{
	return iso_pcb_release(so, true);
}

int
esis_usr_sense(socket *so, stat *sb)
{
	return iso_superuser(curthread) ? iso_usr_sense(so, sb) : EACCES;
}

int
esis_usr_shutdown(socket *so)
{
	return iso_superuser(curthread) ? iso_usr_shutdown(so) : EACCES;
}

int
esis_usr_send(socket *so, int, mbuf *m, sockaddr *addr, mbuf *control, thread *td)
{
	if (control != nullptr)
		m_freem(control);
	if (!iso_superuser(td)) {
		m_freem(m);
		return EACCES;
	}
	if (pcb_of(so) == nullptr || addr == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	int error = esis_isis_output(reinterpret_cast<const iso_link_address *>(addr), m);
	if (error != 0)
		esis_stat.es_senderr++;
	return error;
}

int
esis_input(mbuf *m, const iso_link_address *sdl)
{
	const uint8_t *h = mtod<const uint8_t *>(m);
	const int hlen = h[1];
	// A PDU that fails a check is counted and dropped: the daemon would
	// otherwise act on a corrupted or foreign PDU as on a valid one.
	bool bad = true;
	if ((h[7] != 0 || h[8] != 0) && iso_check_csum(m, hlen) != 0)
		esis_stat.es_badcsum++;
	else if (h[2] != 1)
		esis_stat.es_badvers++;
	else if (uint8_t t = h[4] & 0x1f; t != 2 && t != 4 && t != 6)
		esis_stat.es_badtype++;
	else
		bad = false;
	if (bad || esis_pcb_list == nullptr) {
		m_freem(m);
		return 1;
	}
	return esis_isis_input(m, sdl, ISO_ESIS);
}

int
isis_input(mbuf *m, const iso_link_address *sdl)
{
	return esis_isis_input(m, sdl, ISO_ISIS);
}

// The requests a datagram socket without addresses refuses (45).
constexpr auto &esis_usr_accept = iso_usr_accept;
constexpr auto &esis_usr_bind = iso_usr_bind;
constexpr auto &esis_usr_connect = iso_usr_connect;
constexpr auto &esis_usr_disconnect = iso_usr_disconnect;
constexpr auto &esis_usr_listen = iso_usr_listen;
constexpr auto &esis_usr_peeraddr = iso_usr_peeraddr;
constexpr auto &esis_usr_rcvd = iso_usr_rcvd;
constexpr auto &esis_usr_rcvoob = iso_usr_rcvoob;
constexpr auto &esis_usr_sockaddr = pru_sockaddr_notsupp;

} // namespace

pr_usrreqs esis_usrreqs = {
	{nullptr, nullptr},
	esis_usr_abort,
	esis_usr_accept,
	esis_usr_attach,
	esis_usr_bind,
	esis_usr_connect,
	pru_connect2_notsupp,
	iso_usr_control,
	esis_usr_detach,
	esis_usr_disconnect,
	esis_usr_listen,
	esis_usr_peeraddr,
	esis_usr_rcvd,
	esis_usr_rcvoob,
	esis_usr_send,
	esis_usr_sense,
	esis_usr_shutdown,
	esis_usr_sockaddr,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

int
esis_isis_input(mbuf *m, const iso_link_address *sdl, int proto)
{
	rtb *t = iso_family_table(iso_recv_family(m));
	const int len = m_pkthdr(m).len;
	socket *keep = nullptr;
	for (esis_pcb *p = *list_of(proto); p != nullptr; p = p->next) {
		socket *so = p->so;
		if (t != nullptr && so->so_rtblindex != RTBLINDEX_NONE && t->rtb_lrid != so->so_rtblindex)
			continue;
		if (!iso_sock_room(so, len)) {
			esis_stat.es_full++;
			continue;
		}
		if (keep == nullptr) {
			keep = so;
			continue;
		}
		mbuf *c = m_copypacket(m, M_DONTWAIT);
		if (c == nullptr) {
			esis_stat.es_nocopy++;
			continue;
		}
		if (!iso_sock_deliver(so, c, sdl, nullptr)) {
			esis_stat.es_undelivered++;
			m_freem(c);
		}
	}
	if (keep == nullptr || !iso_sock_deliver(keep, m, sdl, nullptr)) {
		esis_stat.es_undelivered++;
		m_freem(m);
		return 1;
	}
	return 0;
}

int
esis_isis_output(const iso_link_address *dst, mbuf *m)
{
	if (dst->sdl_family != ISO_AF_LINKOUT) {
		m_freem(m);
		return EINVAL;
	}
	if (dst->sdl_index == 0) {
		m_freem(m);
		return EDESTADDRREQ;
	}
	iff *f = iff_by_index(dst->sdl_index, AF_ISO_RT);
	const iso_link_procs *p = iso_procs_of(f);
	if (f == nullptr || p == nullptr || p->output == nullptr) {
		m_freem(m);
		return ENOPROTOOPT;
	}
	if (dst->sdl_len < 12 + dst->sdl_nlen + dst->sdl_alen + dst->sdl_slen ||
	    dst->sdl_len > ISO_LINKADDR_SIZE) {
		m_freem(m);
		return EINVAL;
	}
	ifl *l = f->iff_ifl;
	if ((f->iff_flags & 0x4) || l == nullptr || (l->ifl_flags & IFF_DOWN_BITS)) {
		m_freem(m);
		return EHOSTDOWN;
	}
	m->flags |= M_NETCONTROL;
	return p->output(l, m, dst);
}

void
esis_init()
{
	esis_pcb_list = nullptr;
	isis_pcb_list = nullptr;
	clnl_protox[ISO9542_ESIS] = esis_input;
	clnl_protox[ISO10589_ISIS] = isis_input;
	ifq_init(&esisintrq, "esisintr_inq", 200000, 200, iso_max_intr_pkts);
	netisr_register(NETISR_ISO, esisintr, &esisintrq, NETISR_QUOTA);
}

} // namespace kernel
