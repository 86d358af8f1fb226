// Raw control blocks: attach, detach and the delivery of input to every
// matching socket.

#include "sys/raw_cb.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {


list_head<rawcb, &rawcb::list> rawcb_list;
mtx rawcb_mtx;

static bool rawcb_mtx_ready;

static void
rawcb_mtx_init(void *)
{
	if (!rawcb_mtx_ready)
		mtx_init(&rawcb_mtx, "rawcb", nullptr, MTX_DEF);
	rawcb_mtx_ready = true;
}
SYSINIT(rawcb_mtx, SI_SUB_LOCK, SI_ORDER_ANY, rawcb_mtx_init, nullptr);

void
raw_init()
{
	rawcb_mtx_init(nullptr);	// where start-up registrations do not run
	rawcb_list.init();
}

int
raw_attach(socket *so, int proto)
{
	auto *rp = static_cast<rawcb *>(so->so_pcb);
	if (rp == nullptr)
		return ENOBUFS;
	if (int error = soreserve(so, raw_sendspace, raw_recvspace))
		return error;
	rp->rcb_socket = so;
	rp->rcb_proto.sp_family = uint16_t(so->so_proto->pr_domain->dom_family);
	rp->rcb_proto.sp_protocol = uint16_t(proto);
	mtx_guard g(&rawcb_mtx);
	rawcb_list.insert_head(rp);
	return 0;
}

void
raw_sodetach(socket *so)
{
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	so->so_pcb = nullptr;
	if (so->so_count == 0)
		sofree(so);	// releases both locks
	else {
		SOCK_UNLOCK(so);
		ACCEPT_UNLOCK();
	}
}

void
raw_detach(rawcb *rp)
{
	socket *so = rp->rcb_socket;
	raw_sodetach(so);
	{
		mtx_guard g(&rawcb_mtx);
		rawcb_list.remove(rp);
	}
	free(rp, M_PCB);
}

void
raw_disconnect(rawcb *rp)
{
	if (rp->rcb_socket->so_state & SS_NOFDREF)
		raw_detach(rp);
}

static bool
sa_equal(const sockaddr *stored, const sockaddr *given)
{
	return given != nullptr && memcmp(stored, given, stored->sa_len) == 0;
}

static bool
raw_matches(const rawcb *rp, const sockproto *proto, const sockaddr *src, const sockaddr *dst)
{
	if (rp->rcb_proto.sp_family != proto->sp_family)
		return false;
	if (rp->rcb_proto.sp_protocol != 0 && rp->rcb_proto.sp_protocol != proto->sp_protocol)
		return false;
	if (rp->rcb_laddr != nullptr && !sa_equal(rp->rcb_laddr, dst))
		return false;
	if (rp->rcb_faddr != nullptr && !sa_equal(rp->rcb_faddr, src))
		return false;
	return true;
}

static void
raw_deliver(socket *so, const sockaddr *src, mbuf *m)
{
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, src, m, nullptr) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(m);
		return;
	}
	sorwakeup_locked(so);
}

void
raw_input(mbuf *m, const sockproto *proto, const sockaddr *src, const sockaddr *dst)
{
	mtx_guard g(&rawcb_mtx);
	socket *last = nullptr;
	for (rawcb *rp = rawcb_list.first(); rp != nullptr; rp = rawcb_list.next(rp)) {
		if (!raw_matches(rp, proto, src, dst))
			continue;
		// Every match but the last gets a copy of the whole packet.
		if (last != nullptr)
			if (mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
				raw_deliver(last, src, n);
		last = rp->rcb_socket;
	}
	if (last != nullptr)
		raw_deliver(last, src, m);
	else
		m_freem(m);
}

} // namespace kernel
