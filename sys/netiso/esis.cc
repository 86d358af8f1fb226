// ES-IS and IS-IS PDU sockets: the routing daemon's datagram sockets of
// protocols 34 and 35. Every received PDU of the protocol reaches each
// socket with its sender's link address; a sent PDU leaves on the link
// the address names.

#include "netiso/esis.h"

#include "netiso/clnp.h"
#include "netiso/iso_cksum.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_var.h"

#include "net/if_var.h"
#include "net/route.h"
#include "net/route_families.h"
#include "netinet/ip/ip_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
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

// Leading fields as every raw control block, so that raw_detach frees it.
struct esis_pcb {
	esis_pcb *next;
	esis_pcb **back;
	socket *so;
};
static_assert(sizeof(esis_pcb) == 12);

esis_pcb *esis_pcb_list;
esis_pcb *isis_pcb_list;

esis_pcb **
list_of(int proto)
{
	return proto == ISO_ESIS ? &esis_pcb_list : &isis_pcb_list;
}

esis_pcb *pcb_of(socket *so) { return static_cast<esis_pcb *>(so->so_pcb); }

bool
superuser(const thread *td)
{
	const ucred *c = td != nullptr ? td->td_ucred : nullptr;
	return c == nullptr || c->cr_uid == 0;
}

void
unlink(esis_pcb *p)
{
	if (p->back != nullptr) {
		*p->back = p->next;
		if (p->next != nullptr)
			p->next->back = p->back;
	}
	p->back = nullptr;
}

int
release(socket *so, bool abort)
{
	esis_pcb *p = pcb_of(so);
	if (p == nullptr)
		return EINVAL;
	if (abort)
		soisdisconnected(so);
	unlink(p);
	so->so_pcb = nullptr;
	free(p, M_PCB);
	return 0;
}

int
usr_attach(socket *so, int proto, thread *td)
{
	if (!superuser(td))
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
	esis_pcb **head = list_of(proto);
	p->next = *head;
	if (*head != nullptr)
		(*head)->back = &p->next;
	p->back = head;
	*head = p;
	return 0;
}

int
usr_detach(socket *so)
{
	return release(so, false);
}

int
usr_abort(socket *so)
{
	return release(so, true);
}

int
usr_send(socket *so, int, mbuf *m, sockaddr *addr, mbuf *control, thread *td)
{
	if (control != nullptr)
		m_freem(control);
	if (!superuser(td)) {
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
usr_sense(socket *so, stat *)
{
	return pcb_of(so) != nullptr ? 0 : EINVAL;
}

int
usr_shutdown(socket *so)
{
	if (pcb_of(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int
usr_control(socket *so, u_long cmd, caddr_t data, void *l, thread *)
{
	return iso_control(so, cmd, data, static_cast<ifl *>(l));
}

int no_accept(socket *, sockaddr **) { return EOPNOTSUPP; }
int no_bind(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int no_disconnect(socket *) { return EOPNOTSUPP; }
int no_listen(socket *, thread *) { return EOPNOTSUPP; }
int no_rcvd(socket *, int) { return EOPNOTSUPP; }
int no_rcvoob(socket *, mbuf *, int) { return EOPNOTSUPP; }

// Room for len bytes in the receive buffer.
bool
room_for(socket *so, int len)
{
	long space = sbspace(&so->so_rcv);
	return len == 0 ? space >= 0 : space >= len;
}

bool
deliver(socket *so, mbuf *m, const iso_link_address *sdl)
{
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, reinterpret_cast<const sockaddr *>(sdl), m,
	    nullptr) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		return false;
	}
	sorwakeup_locked(so);
	return true;
}

int
esis_pdu_input(mbuf *m, const iso_link_address *sdl)
{
	const uint8_t *h = mtod<const uint8_t *>(m);
	const int hlen = h[1];
	int bad = 0;
	if ((h[7] != 0 || h[8] != 0) && iso_check_csum(m, hlen) != 0) {
		esis_stat.es_badcsum++;
		bad = 1;
	} else if (h[2] != 1) {
		esis_stat.es_badvers++;
		bad = 1;
	} else if (uint8_t t = h[4] & 0x1f; t != 2 && t != 4 && t != 6) {
		esis_stat.es_badtype++;
		bad = 1;
	}
	if (esis_pcb_list == nullptr) {
		m_freem(m);
		return 1;
	}
	int r = esis_isis_input(m, sdl, ISO_ESIS);
	return bad ? 1 : r;
}

int
isis_pdu_input(mbuf *m, const iso_link_address *sdl)
{
	return esis_isis_input(m, sdl, ISO_ISIS);
}

} // namespace

pr_usrreqs esis_usrreqs = {
	{nullptr, nullptr},
	usr_abort,
	no_accept,
	usr_attach,
	no_bind,
	pru_connect_notsupp,
	pru_connect2_notsupp,
	usr_control,
	usr_detach,
	no_disconnect,
	no_listen,
	pru_peeraddr_notsupp,
	no_rcvd,
	no_rcvoob,
	usr_send,
	usr_sense,
	usr_shutdown,
	pru_sockaddr_notsupp,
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
		if (!room_for(so, len)) {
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
		if (!deliver(so, c, sdl)) {
			esis_stat.es_undelivered++;
			m_freem(c);
		}
	}
	if (keep == nullptr || !deliver(keep, m, sdl)) {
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
	clnl_protox[ISO9542_ESIS] = esis_pdu_input;
	clnl_protox[ISO10589_ISIS] = isis_pdu_input;
	ifq_init(&esisintrq, "esisintr_inq", 200000, 200, iso_max_intr_pkts);
	netisr_register(NETISR_ISO, esisintr, &esisintrq, NETISR_QUOTA);
}

} // namespace kernel
