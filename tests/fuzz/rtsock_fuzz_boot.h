// What the routing-socket fuzz targets share: the host kernel brought up
// as far as routing sockets need (memory, mbufs, the ifstate queue and its
// families, the interface model, the IPv4 table, the route domain), and a
// routing socket opened by a sender of a given uid, messages of a given
// type sent on it and every message it holds read.
#pragma once

#include <initializer_list>

#include "../host/kern/cred_fixture.h"
#include "../host/socket/socket_malloc.h"
#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netrtsock/rtsock_cos_ifstate.h"
#include "netrtsock/rtsock_cos_report.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_kelvad.h"
#include "netrtsock/rtsock_l2tp.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/domain.h"
#include "sys/event.h"
#include "sys/kuackmem.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "vm/kuackmem_region.h"

namespace kernel {
extern domain routedomain;
// netpfe/rt/rt_pfe.h, whose names clash with the socket calls here.
void rt_pfe_reports_install();
// The flow families' record types (netflow/rtsock_cp.h, rtsock_aggr.h,
// whose support headers clash with the target's C library names).
void rts_cp_ifstate_init(void *);
void rts_aggr_ifstate_init(void *);
}

namespace rtsock_fuzz {

using namespace kernel;

inline socket *
open_as(uid_t uid)
{
	uid_t saved = thread0.td_ucred->cr_uid;
	thread0.td_ucred->cr_uid = uid;
	socket *so = nullptr;
	int error = socreate(AF_ROUTE, &so, SOCK_SEQPACKET, 0, thread0.td_ucred, &thread0);
	thread0.td_ucred->cr_uid = saved;
	if (error != 0)
		__builtin_trap();
	return so;
}

// A reader of the ifstate stream of the type bits, as the daemons keep one.
inline socket *
open_ifstate_reader(uint64_t bits)
{
	socket *so = open_as(0);
	if (rts_setflags(sotortcb(so), bits) != 0 ||
	    rts_setasyncmode(sotortcb(so), RTS_ASYNC_IFSTATE) != 0)
		__builtin_trap();
	return so;
}

// A listener of uid for the messages of the type bits, its own too.
inline socket *
open_listener(uint64_t bits, uid_t uid = 0)
{
	socket *so = open_as(uid);
	if (rts_setflags(sotortcb(so), bits | RTS_LOOPBACK) != 0)
		__builtin_trap();
	return so;
}

inline void
boot_kernel()
{
	host_kernel_init();
	host_mbuf_boot();
	thread0.td_ucred = make_cred(0);
	socket_malloc_init();
	// Requests that ask for an acknowledgement take the ack memory's lock,
	// and the acknowledgement filter's installation the event filters'
	// lock, which the boot's lock stage would set up.
	mtx_init(&kuackmem_mtx, "kuackmem", nullptr, MTX_DEF);
	kqueue_locks_init(nullptr);
	kuackmem_hook_init(nullptr);
	domaininit(nullptr);
	rts_ifstate_init(44, 4);
	// The peers' route module installs its hooks before any route table.
	rt_pfe_reports_install();
	rts_rt_ifstate_init(nullptr);
	rts_if_ifstate_init(nullptr);
	rts_ntbl_ifstate_init(nullptr);
	rts_cos_ifstate_init(nullptr);
	rts_cos_report_init(nullptr);
	rts_kelvad_cfg_ifstate_init(nullptr);
	rts_l2tp_ifstate_init(nullptr);
	rts_cp_ifstate_init(nullptr);
	rts_aggr_ifstate_init(nullptr);
	ifinit(nullptr);
	in_rtable_init(nullptr);
	ip_rtable_init();
	net_add_domain(&routedomain);
}

// The input's bytes as one message of the given type on the socket.
inline void
send_typed(socket *so, uint8_t type, const uint8_t *data, size_t size)
{
	if (size < sizeof(rts_msghdr) || size > RTS_MAX_CONTIG)
		return;
	uint8_t buf[RTS_MAX_CONTIG];
	memcpy(buf, data, size);
	auto *h = reinterpret_cast<rts_msghdr *>(buf);
	h->rtm_format = 0;
	h->rtm_type = type;
	h->rtm_msglen = uint32_t(size);
	mbuf *m = m_devget(reinterpret_cast<const char *>(buf), int(size), 0, 0, nullptr);
	if (m != nullptr)
		(void)rts_output(m, so);
}

// Reads every message the socket holds, as a program reads them (an
// ifstate-mode socket fills its buffer from the queue when read); each
// message goes to seen.
template <typename Seen>
inline void
drain_messages(socket *so, Seen &&seen)
{
	for (int i = 0; i < 256; i++) {
		if (so->so_rcv.sb_cc == 0 && !rts_ifstate_ready(so))
			break;
		uint8_t buf[RTS_MAX_CONTIG];
		iovec iov = {buf, sizeof buf};
		uio u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = sizeof buf;
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
		u.uio_td = &thread0;
		int flags = MSG_DONTWAIT;
		if (so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &u, nullptr, nullptr,
		    &flags) != 0)
			break;
		const size_t n = sizeof buf - size_t(u.uio_resid);
		if (n == 0)
			break;
		seen(buf, n);
	}
}

inline void
drain_messages(socket *so)
{
	drain_messages(so, [](const uint8_t *, size_t) {});
}

} // namespace rtsock_fuzz
