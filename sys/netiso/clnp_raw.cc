// Raw CLNP sockets: a process sends data under a header the kernel builds
// from the socket's settings, choosing per datagram the route table, the
// receiving-interface identity and (the superuser only) a local source;
// it receives raw PDUs, echo replies and, when it asks, error reports,
// filtered by route table.

#include "netiso/clnp_raw.h"
#include "netiso/esis.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_usrreq.h"
#include "netiso/iso_var.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/nhid.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/sockbuf.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {

// Each raw socket has a control block on rclnp_pcb_list, and bind and the socket options fill in
// the settings that later calls read. A send stores the destination in the block, applies the
// datagram's control messages and ends in clnp_output. rclnp_input walks the same list, filters by
// table and PDU type, and offers the PDU to the sockets that match, along with the sender's
// address and, if asked for, the receiving interface.
MALLOC_DECLARE(M_SONAME);

namespace {

constexpr u_long rclnp_sendspace = 524288;
constexpr u_long rclnp_recvspace = 524288;
enum : int { OPT_FLAGS = 1, OPT_RTB = 3, OPT_BYTE2 = 4, OPT_IFINDEX = 7, OPT_RCVIF = 9,
	OPT_RCVIF_GET = 10, OPT_TTL = 30 };

// Linked through the head member, which rclnp_input casts back to the whole block, so head has to
// stay the first member of rclnp_pcb.
iso_pcb *rclnp_pcb_list;

rclnp_pcb *pcb_of(socket *so) { return static_cast<rclnp_pcb *>(so->so_pcb); }

rtb *
pcb_table(const rclnp_pcb *p, uint32_t ifindex)
{
	return iso_rtb_lookup(p->ctl.rtbindex, p->head.so->so_rtblindex, ifindex, -1);
}

// A local address of the table: its local route leads to a local next hop.
bool
is_local(rtb *t, const iso_address &a)
{
	if (t == nullptr || a.isoa_len == 0 || a.isoa_len > ISO_ADDR_MAX + 1)
		return false;
	// Without its selector byte.
	int n = a.isoa_len > 1 ? a.isoa_len - 1 : a.isoa_len;
	// A 20-byte address is looked up as 19 bytes, a prefix of 152 bits. Dropping the selector also
	// lets a length of ISO_ADDR_MAX + 1 fit the key.
	uint8_t key[ISO_ADDR_MAX] = {};
	memcpy(key, a.isoa_genaddr, size_t(n));
	rt *r = t->rtb_ops->rn_find(t, uint16_t(n * 8), key, 7, 0, 0, 0);
	return r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_LOCAL;
}

// Reads the interface index from bytes 4 to 7 of a link address, the layout clnp_savecontrol
// writes. Byte 0 claims the length, which must lie between 8 and vlen so that the copy stays
// inside: a claim of 8 in 6 bytes gives EMSGSIZE, a claim of 6 in 8 bytes EINVAL.
int
link_index(const uint8_t *v, int vlen, uint32_t *out)
{
	if (vlen < 1 || v[0] > vlen)
		return EMSGSIZE;
	if (v[0] < 8 || v[1] != ISO_AF_LINK)
		return EINVAL;
	memcpy(out, v + 4, 4);
	return 0;
}

} // namespace

// Messages are taken in chain order, and a source is checked against the table chosen so far, so a
// table message counts for that check only if it comes first. Other levels and unknown types are
// skipped. An error can leave pc partly filled.
int
clnp_parsecontrol(mbuf *control, rtb *t, thread *td, clnp_control *pc)
{
	for (mbuf *c = control; c != nullptr; c = c->next) {
		const uint8_t *p = mtod<const uint8_t *>(c);
		int left = c->len;
		while (left > 0) {
			if (left < int(sizeof(cmsghdr)))
				return EMSGSIZE;
			cmsghdr h;
			memcpy(&h, p, sizeof h);
			// Compared unsigned: a length past the signed range would
			// pass as negative and walk the cursor off the buffer.
			if (h.cmsg_len < sizeof(cmsghdr) || h.cmsg_len > uint32_t(left))
				return EMSGSIZE;
			const uint8_t *v = p + sizeof(cmsghdr);
			const int vlen = int(h.cmsg_len - sizeof(cmsghdr));
			if (h.cmsg_level == CLNP_CMSG_LEVEL) {
				switch (h.cmsg_type) {
				case CLNP_CMSG_RTB: {
					if (h.cmsg_len < 16)
						return EMSGSIZE;
					int32_t i;
					memcpy(&i, v, 4);
					if (i < 0)
						return EINVAL;
					pc->rtbindex = i;
					break;
				}
				case CLNP_CMSG_SRC:
					if (h.cmsg_len < 16 || vlen < int(sizeof(iso_address)))
						return EMSGSIZE;
					if (!iso_superuser(td))
						return EPERM;
					memcpy(&pc->src, v, sizeof pc->src);
					if (pc->src.isoa_len > ISO_ADDR_MAX)
						return EINVAL;
					if (pc->src.isoa_len != 0) {
						rtb *ct = pc->rtbindex >= 0
						    ? rt_table_find(AF_ISO_RT, uint16_t(pc->rtbindex)) : t;
						if (!is_local(ct, pc->src))
							return EADDRNOTAVAIL;
					}
					pc->has_src = true;
					break;
				case CLNP_CMSG_RCVIF:
					if (int e = link_index(v, vlen, &pc->rcvif))
						return e;
					break;
				case CLNP_CMSG_LOOKUPIF:
					if (int e = link_index(v, vlen, &pc->lookupif))
						return e;
					break;
				case CLNP_CMSG_QOS:
					if (h.cmsg_len < 16)
						return EMSGSIZE;
					break;
				default:
					break;
				}
			}
			// The last message may lack its padding; the rounded step then takes left below zero,
			// which ends the loop.
			int step = int(CMSG_ALIGN(h.cmsg_len));
			p += step;
			left -= step;
		}
	}
	return 0;
}

int
rclnp_output(mbuf *m, socket *so, mbuf *control, thread *td)
{
	rclnp_pcb *p = pcb_of(so);
	clnp_control pc;
	if (int e = clnp_parsecontrol(control, pcb_table(p, p->ctl.ifindex), td, &pc)) {
		m_freem(m);
		return e;
	}
	const uint32_t ifindex = pc.lookupif != 0 ? pc.lookupif : p->ctl.ifindex;
	// A table named by a message wins; otherwise the interface, from the message or else the
	// socket, takes part in finding one.
	rtb *t = pc.rtbindex >= 0 ? rt_table_find(AF_ISO_RT, uint16_t(pc.rtbindex))
				  : pcb_table(p, ifindex);
	if ((p->ctl.src == nullptr || p->laddr.siso_addr.isoa_len == 0) && pc.has_src) {
		p->laddr = blank_siso;
		p->laddr.siso_addr = pc.src;
		p->ctl.src = &p->laddr;
	}
	if (p->ctl.src != nullptr && p->ctl.src->siso_family != AF_ISO) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	const uint8_t dlen = p->faddr.siso_addr.isoa_len;
	if (dlen < 8 || dlen > ISO_ADDR_MAX) {
		clnp_stat.cns_odropped++;
		m_freem(m);
		return ENAMETOOLONG;
	}
	// A copy, so that this datagram's destination and table index do not alter the socket's
	// settings.
	clnp_outctl ctl = p->ctl;
	ctl.dst = &p->faddr;
	ctl.rtbindex = 0;
	m_pkthdr(m).lookup_ifl_index = ifindex;
	// clnp_output compares this with the interface a route demands, and replaces a zero when the
	// next hop is local.
	m_pkthdr(m).rcv_ifl_index = pc.rcvif;
	int flags = int(p->flags & (CLNP_NO_SEG | CLNP_NO_ER | CLNP_SEND_RAW)) |
	    int(p->flags & 0x1f00) | CLNP_NOCACHE;
	return clnp_output(m, &ctl, m_pkthdr(m).len, flags, t);
}

// Sockets are never connected: every datagram names its destination.
int
rclnp_usr_send(socket *so, int, mbuf *m, sockaddr *addr, mbuf *control, thread *td)
{
	rclnp_pcb *p = pcb_of(so);
	const auto *dst = reinterpret_cast<const iso_sockaddr *>(addr);
	int error = 0;
	// The order matters: dst is tested for null before its length is read, and the length is
	// bounded before the copy below.
	if (p == nullptr)
		error = EINVAL;
	else if (dst == nullptr)
		error = ENOTCONN;
	else if (dst->siso_len > sizeof(iso_sockaddr))
		error = EINVAL;
	else if (dst->siso_family != AF_ISO)
		error = EAFNOSUPPORT;
	else if (m == nullptr || !(m->flags & M_PKTHDR))
		error = EINVAL;
	if (error == 0) {
		p->faddr = blank_siso;
		memcpy(&p->faddr, dst, dst->siso_len);
		p->faddr.siso_len = sizeof(iso_sockaddr);
		p->faddr.siso_family = AF_ISO;
		error = rclnp_output(m, so, control, td);
	} else {
		m_freem(m);
	}
	if (error != 0)
		clnp_stat.cns_raw_senderr++;
	if (control != nullptr)
		m_freem(control);
	return error;
}

namespace {

// A raw socket reads the PDUs addressed to the router and sends its own,
// in any table: the superuser's, as the ES-IS and raw IP sockets are.
int
usr_attach(socket *so, int, thread *td)
{
	if (!iso_superuser(td))
		return EPERM;
	if (pcb_of(so) != nullptr)
		return EISCONN;
	// Zeroed memory is the default state: no table, interface or source chosen, and a ttl of 0,
	// for which build keeps the template's lifetime.
	auto *p = static_cast<rclnp_pcb *>(malloc(sizeof(rclnp_pcb), M_PCB, M_WAITOK | M_ZERO));
	if (p == nullptr)
		return ENOBUFS;
	// Done before the block is attached to the socket or the list, so a failure has only the block
	// to free.
	if (int e = soreserve(so, rclnp_sendspace, rclnp_recvspace); e != 0) {
		free(p, M_PCB);
		return e;
	}
	p->head.so = so;
	p->laddr = blank_siso;
	p->faddr = blank_siso;
	so->so_pcb = p;
	iso_pcb_insert(&rclnp_pcb_list, &p->head);
	return 0;
}

int usr_detach(socket *so) { return iso_pcb_release(so, false); }
int usr_abort(socket *so) { return iso_pcb_release(so, true); }

int
usr_bind(socket *so, sockaddr *nam, thread *td)
{
	rclnp_pcb *p = pcb_of(so);
	if (p == nullptr)
		return EINVAL;
	auto *s = reinterpret_cast<const iso_sockaddr *>(nam);
	if (s == nullptr || s->siso_family != AF_ISO)
		return EAFNOSUPPORT;
	if (s->siso_addr.isoa_len < 8 || s->siso_addr.isoa_len > ISO_ADDR_MAX + 1)
		return EINVAL;
	if (!iso_superuser(td))
		return EPERM;
	if (!is_local(pcb_table(p, p->ctl.ifindex), s->siso_addr))
		return EADDRNOTAVAIL;
	memcpy(&p->laddr, s, sizeof p->laddr);
	// A non-null ctl.src makes clnp_output use the bound address in place of the table's primary
	// one.
	p->ctl.src = &p->laddr;
	return 0;
}

int
usr_sockaddr(socket *so, sockaddr **nam)
{
	rclnp_pcb *p = pcb_of(so);
	if (p == nullptr)
		return ECONNRESET;
	auto *s = static_cast<iso_sockaddr *>(malloc(sizeof(iso_sockaddr), M_SONAME,
	    M_WAITOK | M_ZERO));
	*s = p->laddr;
	s->siso_len = sizeof(iso_sockaddr);
	s->siso_family = AF_ISO;
	*nam = reinterpret_cast<sockaddr *>(s);
	return 0;
}

// On true the socket has taken the packet and its control message. On false the packet is still
// the caller's to free, while the control message is already freed.
bool
deliver(rclnp_pcb *p, mbuf *m, const iso_sockaddr *from)
{
	mbuf *control = clnp_savecontrol(p->flags, mtod<const uint8_t *>(m), m);
	if (iso_sock_deliver(p->head.so, m, from, control))
		return true;
	clnp_stat.cns_raw_append++;
	if (control != nullptr)
		m_freem(control);
	return false;
}

} // namespace

// The first setting present decides: an explicit table, then the table of the chosen interface,
// then the socket's so_rtblindex. Table 0 counts as not set. A socket set to table 5 refuses a PDU
// for table 6 even if its interface belongs to table 6.
bool
match_clnp_rtbl_index(const rclnp_pcb *p, uint16_t rtbindex, int match_type)
{
	if (p == nullptr || rtbindex == 0xffff)
		return true;
	if (p->ctl.rtbindex != 0)
		return p->ctl.rtbindex == rtbindex;
	if (p->ctl.ifindex != 0) {
		rtb *bt = iso_family_table(iff_by_index(p->ctl.ifindex, AF_ISO_RT));
		return bt != nullptr && bt->rtb_index == rtbindex;
	}
	uint8_t lr = uint8_t(p->head.so->so_rtblindex);
	if (lr == RTBLINDEX_NONE)
		return true;
	rtb *t = rt_table_find(AF_ISO_RT, rtbindex);
	return match_lr_index(lr, AF_ISO_RT, rtbindex, match_type,
	    t != nullptr ? t->rtb_lrid : 0);
}

mbuf *
clnp_savecontrol(uint32_t flags, const uint8_t *, mbuf *m)
{
	if (!(flags & RCLNP_RCVIF))
		return nullptr;
	const uint32_t index = m_pkthdr(m).rcv_ifl_index;
	uint8_t sdl[8] = {8, ISO_AF_LINK, 0, 0};
	memcpy(sdl + 4, &index, 4);
	return sbcreatecontrol(sdl, sizeof sdl, CLNP_CMSG_IFINFO, CLNP_CMSG_LEVEL);
}

void
clnp_init_siso(iso_sockaddr *siso, mbuf *m)
{
	*siso = blank_siso;
	const uint8_t *h = mtod<const uint8_t *>(m);
	clnp_parsed pp;
	// Byte 1 is read only once the fixed part is known to be present, and the parse runs only on a
	// contiguous header.
	if (m->len >= CLNP_FIXLEN && m->len >= h[1] && clnp_parse(h, &pp) == 0) {
		siso->siso_addr.isoa_len = pp.src_len;
		memcpy(siso->siso_addr.isoa_genaddr, pp.src, pp.src_len);
	}
}

// The initialisers are positional, so their order must match the members of pr_usrreqs.
pr_usrreqs rclnp_usrreqs = {
	{nullptr, nullptr},
	usr_abort,
	iso_usr_accept,
	usr_attach,
	usr_bind,
	iso_usr_connect,
	pru_connect2_notsupp,
	iso_usr_control,
	usr_detach,
	iso_usr_disconnect,
	iso_usr_listen,
	iso_usr_peeraddr,
	iso_usr_rcvd,
	iso_usr_rcvoob,
	rclnp_usr_send,
	iso_usr_sense,
	iso_usr_shutdown,
	usr_sockaddr,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

// The first matching socket with room is set aside and offered the original after the loop,
// because the other sockets' copies are made from it. Three takers need two copies, a single one
// none.
void
rclnp_input(mbuf *m, int)
{
	iso_sockaddr from;
	clnp_init_siso(&from, m);
	const bool er = (mtod<const uint8_t *>(m)[4] & CNF_TYPE) == CLNP_ER;
	// The next hop index in the packet leads to the table. If a step of that fails the value stays
	// 0xffff, which the table filter accepts for every socket.
	uint16_t t = 0xffff;
	if (iso_family_table(iso_recv_family(m)) != nullptr) {
		rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
		if (nh != nullptr && nh->rnh_type == RNH_LOCAL &&
		    rt_table_find(AF_ISO_RT, nh->rnh_table) != nullptr)
			t = nh->rnh_table;
	}
	const int len = m_pkthdr(m).len;
	rclnp_pcb *keep = nullptr;
	for (iso_pcb *h = rclnp_pcb_list; h != nullptr; h = h->next) {
		auto *p = reinterpret_cast<rclnp_pcb *>(h);
		if (!match_clnp_rtbl_index(p, t, MATCH_LR_ID) || (er && !(p->flags & RCLNP_ER)))
			continue;
		if (!iso_sock_room(p->head.so, len)) {
			clnp_stat.cns_raw_full++;
			continue;
		}
		if (keep == nullptr) {
			keep = p;
			continue;
		}
		mbuf *c = m_copypacket(m, M_DONTWAIT);
		if (c == nullptr) {
			clnp_stat.cns_raw_copy++;
			continue;
		}
		if (!deliver(p, c, &from))
			m_freem(c);
	}
	if (keep == nullptr || !deliver(keep, m, &from))
		m_freem(m);
}

int
rclnp_ctloutput(socket *so, sockopt *sopt)
{
	rclnp_pcb *p = pcb_of(so);
	if (p == nullptr)
		return EINVAL;
	int v = 0;
	if (sopt->sopt_dir == SOPT_GET) {
		switch (sopt->sopt_name) {
		case OPT_RTB: v = p->ctl.rtbindex; break;
		case OPT_RCVIF_GET: v = (p->flags & 0xa) ? 1 : 0; break;
		default: v = 0; break;
		}
		if (sopt->sopt_name > OPT_TTL)
			return ENOPROTOOPT;
		return sooptcopyout(sopt, &v, sizeof v);
	}
	if (sopt->sopt_dir != SOPT_SET)
		return EINVAL;
	// This option is a 16-bit value, so it is read ahead of the common copy, which asks for a full
	// int.
	if (sopt->sopt_name == OPT_FLAGS) {
		uint16_t f = 0;
		if (int e = sooptcopyin(sopt, &f, sizeof f, sizeof f))
			return e;
		if (f & ~CLNP_VFLAGS)
			return EINVAL;
		// Bits are added and never cleared here; setting 0 changes nothing.
		p->flags |= f;
		return 0;
	}
	if (int e = sooptcopyin(sopt, &v, sizeof v, sizeof v))
		return e;
	switch (sopt->sopt_name) {
	case OPT_RTB:
		if (v < 0 || v > 0xffff)
			return EINVAL;
		p->ctl.rtbindex = uint16_t(v);
		return 0;
	case OPT_BYTE2:
		p->ctl.byte2 = uint8_t(v);
		return 0;
	case OPT_IFINDEX:
		p->ctl.ifindex = uint32_t(v);
		return 0;
	case OPT_RCVIF:
		if (v != 0)
			p->flags |= RCLNP_RCVIF;
		else
			p->flags &= ~RCLNP_RCVIF;
		return 0;
	case OPT_TTL:
		// Zero is refused because build takes a ttl of 0 as not given.
		if (v <= 0 || v > 255)
			return EINVAL;
		p->ctl.ttl = uint8_t(v);
		return 0;
	default:
		return ENOPROTOOPT;
	}
}

} // namespace kernel
