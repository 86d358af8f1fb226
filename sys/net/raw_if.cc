// Raw interface sockets: delivery of control packets to the sockets of
// their protocol, and output through the logical interface a control
// message names.

#include "net/raw_if.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"
#include "sys/systm.h"

namespace kernel {

list_head<rawifcb, &rawifcb::list> rawifcb_list;
raw_if_stat raw_if_stats;

void
raw_if_init()
{
	rawifcb_list.init();
}

void
make_raw_if_control(mbuf *m, uint32_t iflidx)
{
	auto *c = mtod<cmsghdr *>(m);
	c->cmsg_len = RAWIF_CMSG_IFL_LEN;
	c->cmsg_level = 0;
	c->cmsg_type = RAWIF_CMSG_IFL;
	// The index, then a zero word to the message's 20 bytes.
	memset(c + 1, 0, RAWIF_CMSG_IFL_LEN - sizeof(*c));
	memcpy(c + 1, &iflidx, sizeof(iflidx));
	m->len = int32_t(RAWIF_CMSG_IFL_LEN);
}

namespace {

// One delivery: the data and its control message, without a source.
void
raw_if_deliver(socket *so, mbuf *m, mbuf *control, int protocol)
{
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendcontrol_locked(&so->so_rcv, m, control) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(m);
		m_freem(control);
		raw_if_stats.rifs_full++;
		return;
	}
	raw_if_stats.rifs_input[protocol]++;
	sorwakeup_locked(so);
}

} // namespace

void
raw_if_input(mbuf *m, int protocol)
{
	if (protocol <= 0 || protocol >= RAWIF_NPROTO) {
		// Protocol 0 names no module; an out-of-range number is refused
		// the same way rather than indexing past the counters.
		m_freem(m);
		raw_if_stats.rifs_input_proto0++;
		return;
	}
	mbuf *control = m_get(M_DONTWAIT, MT_CONTROL);
	if (control == nullptr) {
		m_freem(m);
		raw_if_stats.rifs_nobufs++;
		return;
	}
	make_raw_if_control(control, m_pkthdr(m).rcv_ifl_index);

	socket *last = nullptr;
	for (rawifcb *rp = rawifcb_list.first(); rp != nullptr; rp = rawifcb_list.next(rp)) {
		if (rp->rifcb_proto != protocol)
			continue;
		if (last != nullptr) {
			mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			mbuf *nc = n != nullptr ? m_copym(control, 0, M_COPYALL, M_DONTWAIT) : nullptr;
			if (nc == nullptr) {
				if (n != nullptr)
					m_freem(n);
				raw_if_stats.rifs_nobufs++;
			} else {
				raw_if_deliver(last, n, nc, protocol);
			}
		}
		last = rp->rifcb_socket;
	}
	if (last == nullptr) {
		m_freem(m);
		m_freem(control);
		raw_if_stats.rifs_nosock++;
		return;
	}
	raw_if_deliver(last, m, control, protocol);
}

int
parse_raw_if_control(const mbuf *control, uint32_t *iflidx, rawif_flood *flood)
{
	*iflidx = 0;
	flood->kind = 0;
	flood->len = 0;
	flood->src = nullptr;
	flood->off = 0;
	return cmsg_walk(control, [&](const cmsghdr &c, int off) -> int {
		if (c.cmsg_level == 0 && c.cmsg_type == RAWIF_CMSG_IFL) {
			if (c.cmsg_len < RAWIF_CMSG_IFL_LEN)
				return EMSGSIZE;
			m_copydata(control, off + int(sizeof(c)), sizeof(*iflidx), iflidx);
		} else if (c.cmsg_level == 0 && c.cmsg_type == RAWIF_CMSG_FLOOD) {
			uint16_t head[2] = {0, 0};
			if (c.cmsg_len < sizeof(cmsghdr) + sizeof(head))
				return EMSGSIZE;
			m_copydata(control, off + int(sizeof(c)), sizeof(head), head);
			if (c.cmsg_len < uint32_t(head[1]) + 16)
				return EMSGSIZE;
			flood->kind = head[0];
			flood->len = head[1];
			flood->src = control;
			flood->off = off + int(sizeof(c));
		}
		return 0;
	});
}

int
parse_raw_if_flood_info(mbuf *m, const rawif_flood *flood)
{
	if (flood->kind != RAWIF_FLOOD_KIND)
		return EINVAL;
	int len = int(flood->len) + 4;
	m_tag *t = m_tag_alloc(0, RAWIF_FLOOD_TAG, len, M_DONTWAIT);
	if (t == nullptr)
		return ENOBUFS;
	m_copydata(flood->src, flood->off, len, t + 1);
	m_tag_prepend(m, t);
	m->flags |= RAWIF_M_FLOOD;
	return 0;
}

namespace {

int
raw_if_output_error(int error)
{
	raw_if_stats.rifs_output_errors++;
	return error;
}

} // namespace

int
raw_if_output(socket *so, mbuf *m, mbuf *control)
{
	auto *rp = static_cast<rawifcb *>(so->so_pcb);
	int protocol = rp != nullptr ? rp->rifcb_proto : 0;
	if (m == nullptr)
		return raw_if_output_error(ENOBUFS);
	uint32_t iflidx = 0;
	rawif_flood flood{};
	if (control == nullptr || parse_raw_if_control(control, &iflidx, &flood) != 0 ||
	    iflidx == 0) {
		m_freem(m);
		return raw_if_output_error(ENETDOWN);
	}
	if (flood.src != nullptr)
		if (int error = parse_raw_if_flood_info(m, &flood)) {
			m_freem(m);
			return raw_if_output_error(error);
		}
	ifl *l = ifl_by_index(iflidx);
	if (l == nullptr || l->ifl_ifd == nullptr) {
		m_freem(m);
		return raw_if_output_error(ENETDOWN);
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	ifd *d = l->ifl_ifd;
	if ((d->ifd_devflags & IFD_XMIT_BLOCKED) != 0 || (d->ifd_ifflags & 0x1) != 0) {
		// The counter block is bytes; count through a copy.
		uint32_t drops;
		memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), sizeof(drops));
		drops++;
		memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, sizeof(drops));
		m_freem(m);
		return raw_if_output_error((d->ifd_devflags & IFD_XMIT_BLOCKED) != 0 ? ENOBUFS : ENETDOWN);
	}
	int error;
	if (so->so_proto->pr_output != nullptr) {
		error = so->so_proto->pr_output(m, so);
	} else if (d->ifd_m.output == nullptr) {
		m_freem(m);
		error = ENETDOWN;
	} else {
		uint32_t bytes = uint32_t(m_pkthdr(m).len);
		error = d->ifd_m.output(d, m);
		if (error == 0 && l->ifl_counters != nullptr) {
			auto *c = static_cast<if_traffic *>(l->ifl_counters);
			c->iftr_opackets++;
			c->iftr_obytes += bytes;
		}
	}
	if (error != 0)
		return raw_if_output_error(error);
	raw_if_stats.rifs_output[protocol]++;
	return 0;
}

} // namespace kernel
