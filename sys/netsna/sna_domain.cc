// The SNA input queue, its software interrupt, the control messages and
// the send path (see sna.h).

#include "netsna/sna.h"

#include "net/agg/if_802_3ad.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/raw_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

ifqueue sna_intrq;
int snaqmaxlen = 200;
int sna_max_intr_pkts = 50;
u_long sna_sendspace = 8192, sna_recvspace = 8192;
snacb *snacb_ptr;

namespace {

constexpr uint32_t DEV_XMIT_BLOCKED = 0x200;

void
sna_deliver(mbuf *m)
{
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (l != nullptr && ((l->ifl_flags & 0x3) || !(l->ifl_flags & IFL_SNA))) {
		m_freem(m);
		return;
	}
	mbuf *control = m_get(M_DONTWAIT, MT_CONTROL);
	if (control == nullptr) {
		kern_log(LOG_ERR, "%s: No memory for msg header\n", "snaintr");
		m_freem(m);
		return;
	}
	make_sna_control(control, m_pkthdr(m).rcv_ifl_index);
	socket *so = snacb_ptr != nullptr ? snacb_ptr->snacb_socket : nullptr;
	if (so == nullptr) {
		kern_log(LOG_ERR, "%s: socket closed\n", "snaintr");
		m_freem(m);
		m_freem(control);
		return;
	}
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendcontrol_locked(&so->so_rcv, m, control) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		kern_log(LOG_ERR, "%s: could not append packet to socket %s\n", "snaintr",
		    l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "(unit gone)");
		m_freem(m);
		m_freem(control);
		return;
	}
	sorwakeup_locked(so);
}

} // namespace

void
sna_init()
{
	static bool done;
	if (done)
		return;
	ifq_init(&sna_intrq, "sna_inq", 1000 * snaqmaxlen, snaqmaxlen, 0);
	netisr_register(NETISR_SNA, snaintr, &sna_intrq, NETISR_DRAINS);
	done = true;
}

void
snaintr(mbuf *)
{
	slow_queue_run(&sna_intrq, NETISR_SNA, sna_max_intr_pkts, sna_deliver);
}

void
make_sna_control(mbuf *m, uint32_t index)
{
	const uint32_t c[5] = {SNA_CMSG_LEN, 0, uint32_t(SNA_CMSG_RECV), index, 0};
	memcpy(mtod<uint8_t *>(m), c, sizeof(c));
	m->len = int32_t(sizeof(c));
}

int
parse_sna_control(const mbuf *control, uint32_t *index)
{
	*index = 0;
	// The first index message ends the walk; -1 stands for "found".
	int r = cmsg_walk(control, [&](const cmsghdr &c, int off) -> int {
		if (c.cmsg_level != 0 || c.cmsg_type != SNA_CMSG_SEND)
			return 0;
		if (c.cmsg_len < SNA_CMSG_LEN)
			return EMSGSIZE;
		m_copydata(control, off + int(sizeof(c)), sizeof(*index), index);
		return -1;
	});
	return r < 0 ? 0 : r;
}

int
sna_output(mbuf *m, mbuf *control)
{
	if (m == nullptr)
		return ENOBUFS;
	if (control == nullptr) {
		m_freem(m);
		return 0;
	}
	uint32_t index = 0;
	if (int e = parse_sna_control(control, &index)) {
		m_freem(m);
		return e;
	}
	ifl *l = index != 0 ? ifl_by_index(index) : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr) {
		m_freem(m);
		return ENOENT;
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	if ((d->ifd_devflags & DEV_XMIT_BLOCKED) || (d->ifd_ifflags & 0x1)) {
		ifd_count_odrop(d);
		m_freem(m);
		return (d->ifd_devflags & DEV_XMIT_BLOCKED) ? ENOBUFS : ENETDOWN;
	}
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	const uint32_t bytes = uint32_t(m_pkthdr(m).len);
	int error = d->ifd_m.output(d, m);
	if (error == 0)
		ifl_count_output(l, bytes, 1);
	return error;
}

SYSCTL_NODE(_net, OID_AUTO, sna, CTLFLAG_RW, nullptr, "SNA");
SYSCTL_INT(_net_sna, OID_AUTO, sna_max_intr_pkts, CTLFLAG_RW, &sna_max_intr_pkts, 0,
    "SNA frames per run of the SNA software interrupt");

} // namespace kernel
