// Connection-state transitions that the protocols call, and new incoming
// connections on a listening socket.

#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/selinfo.h"
#include "sys/sigio.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Moves sockets through the connecting, connected, disconnecting and disconnected states, and
// builds the sockets that a listener hands to accept. sonewconn makes a child whose so_head is the
// listener and puts it on so_incomp, or straight on so_comp when connstatus is nonzero.
// soisconnected later moves a waiting child to so_comp and wakes an accepter. ACCEPT_LOCK guards
// the two queues and their counts, and soisconnected takes it ahead of SOCK_LOCK. The _locked
// wakeup calls release the buffer lock, so code that follows them must lock again if it still
// needs it.
MALLOC_DECLARE(M_SECA);

void
soisconnecting(socket *so)
{
	SOCK_LOCK(so);
	so->so_state &= ~(SS_ISCONNECTED | SS_ISDISCONNECTING);
	so->so_state |= SS_ISCONNECTING;
	SOCK_UNLOCK(so);
}

void
soisconnected(socket *so)
{
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	so->so_state &= ~(SS_ISCONNECTING | SS_ISDISCONNECTING | SS_ISCONFIRMING);
	so->so_state |= SS_ISCONNECTED;
	socket *head = so->so_head;
	if (head != nullptr && (so->so_qstate & SQ_INCOMP)) {
		if (!(so->so_options & SO_ACCEPTFILTER)) {
			SOCK_UNLOCK(so);
			// List, count and queue flag change together under ACCEPT_LOCK, so so_qstate tells
			// which queue holds the socket.
			head->so_incomp.remove(so);
			head->so_incqlen--;
			so->so_qstate &= ~SQ_INCOMP;
			head->so_comp.insert_tail(so);
			head->so_qlen++;
			so->so_qstate |= SQ_COMP;
			ACCEPT_UNLOCK();
			sorwakeup(head);
			wakeup_one(&head->so_timeo);
		} else {
			ACCEPT_UNLOCK();
			// The filter decides when the child is ready, so it stays on so_incomp and the
			// filter's callback becomes its receive upcall. With SO_ACCEPTFILTER cleared, a later
			// soisconnected call takes the branch above and queues the child as complete.
			so->so_upcall = head->so_accf->so_accept_filter->accf_callback;
			so->so_upcallarg = head->so_accf->so_accept_filter_arg;
			so->so_rcv.sb_flags |= SB_UPCALL;
			so->so_options &= ~SO_ACCEPTFILTER;
			SOCK_UNLOCK(so);
			if (so->so_upcall != nullptr)
				so->so_upcall(so, so->so_upcallarg, M_DONTWAIT);
		}
		return;
	}
	SOCK_UNLOCK(so);
	ACCEPT_UNLOCK();
	wakeup(&so->so_timeo);
	sorwakeup(so);
	sowwakeup(so);
}

void
soisdisconnecting(socket *so)
{
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_state &= ~SS_ISCONNECTING;
	so->so_state |= SS_ISDISCONNECTING;
	so->so_rcv.sb_state |= SBS_CANTRCVMORE;
	sorwakeup_locked(so);
	SOCKBUF_LOCK(&so->so_snd);
	so->so_snd.sb_state |= SBS_CANTSENDMORE;
	sowwakeup_locked(so);
	wakeup(&so->so_timeo);
}

void
soisdisconnected(socket *so)
{
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_state &= ~(SS_ISCONNECTING | SS_ISCONNECTED | SS_ISDISCONNECTING);
	so->so_state |= SS_ISDISCONNECTED;
	so->so_rcv.sb_state |= SBS_CANTRCVMORE;
	sorwakeup_locked(so);
	SOCKBUF_LOCK(&so->so_snd);
	so->so_snd.sb_state |= SBS_CANTSENDMORE;
	// Unsent data has nowhere to go after a disconnect, so it is dropped before writers wake.
	if (so->so_snd.sb_cc != 0)
		sbdrop_locked(&so->so_snd, int(so->so_snd.sb_cc));
	sowwakeup_locked(so);
	wakeup(&so->so_timeo);
}

void
socantsendmore_locked(socket *so)
{
	so->so_snd.sb_state |= SBS_CANTSENDMORE;
	sowwakeup_locked(so);
	SOCKBUF_LOCK(&so->so_snd);	// the caller still holds it
}

void
socantsendmore(socket *so)
{
	SOCKBUF_LOCK(&so->so_snd);
	so->so_snd.sb_state |= SBS_CANTSENDMORE;
	sowwakeup_locked(so);
}

void
socantrcvmore_locked(socket *so)
{
	so->so_rcv.sb_state |= SBS_CANTRCVMORE;
	sorwakeup_locked(so);
	SOCKBUF_LOCK(&so->so_rcv);
}

void
socantrcvmore(socket *so)
{
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_rcv.sb_state |= SBS_CANTRCVMORE;
	sorwakeup_locked(so);
}

void
sohasoutofband(socket *so)
{
	if (so->so_sigio != nullptr)
		pgsigio(&so->so_sigio, SIGNO_URG, 0);
	selwakeuppri(&so->so_rcv.sb_sel, PSOCK);
}

socket *
sonewconn(socket *head, int connstatus)
{
	ACCEPT_LOCK();
	// Allows half as many again as the backlog: with so_qlimit 5, 3 * 5 / 2 is 7, so the call
	// fails once 8 connections wait.
	bool over = head->so_qlen > 3 * head->so_qlimit / 2;
	ACCEPT_UNLOCK();
	if (over)
		return nullptr;
	socket *so = soalloc(M_NOWAIT);
	if (so == nullptr)
		return nullptr;
	// The filter has yet to pass the connection, so it starts as incomplete whatever the caller
	// asked.
	if (head->so_options & SO_ACCEPTFILTER)
		connstatus = 0;
	so->so_head = head;
	so->so_type = head->so_type;
	so->so_options = head->so_options & ~SO_ACCEPTCONN;
	so->so_linger = head->so_linger;
	so->so_state = short(head->so_state | SS_NOFDREF);
	so->so_proto = head->so_proto;
	so->so_timeo = head->so_timeo;
	so->so_rtblindex = head->so_rtblindex;
	so->so_cred = crhold(head->so_cred);
	so->so_incomp.init();
	so->so_comp.init();
	so->so_sainfo = static_cast<ipsec_so_sainfo *>(
	    malloc(sizeof(ipsec_so_sainfo), M_SECA, M_NOWAIT | M_ZERO));
	if (so->so_sainfo == nullptr) {
		sodealloc(so);
		return nullptr;
	}
	ipsec_init_sainfo_tree(so->so_sainfo);
	if (soreserve(so, head->so_snd.sb_hiwat, head->so_rcv.sb_hiwat) != 0 ||
	    so->so_proto->pr_usrreqs->pru_attach(so, 0, nullptr) != 0) {
		ipsec_delete_sainfo_tree(so->so_sainfo);
		free(so->so_sainfo, M_SECA);
		sodealloc(so);
		return nullptr;
	}
	so->so_state |= short(connstatus);
	ACCEPT_LOCK();
	if (connstatus) {
		head->so_comp.insert_tail(so);
		so->so_qstate |= SQ_COMP;
		head->so_qlen++;
	} else {
		// Keep the incomplete queue within its limit: the oldest goes.
		while (head->so_incqlen > head->so_qlimit) {
			socket *sp = head->so_incomp.first();
			head->so_incomp.remove(sp);
			head->so_incqlen--;
			sp->so_qstate &= ~SQ_INCOMP;
			// The victim is cut off from the listener before ACCEPT_LOCK is dropped for soabort.
			// The queue may change meanwhile, so the loop rereads the count and the first entry.
			sp->so_head = nullptr;
			ACCEPT_UNLOCK();
			soabort(sp);
			ACCEPT_LOCK();
		}
		head->so_incomp.insert_tail(so);
		so->so_qstate |= SQ_INCOMP;
		head->so_incqlen++;
	}
	ACCEPT_UNLOCK();
	if (connstatus) {
		sorwakeup(head);
		wakeup_one(&head->so_timeo);
	}
	return so;
}

} // namespace kernel
