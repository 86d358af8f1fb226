// The control-block list, requests and delivery the ISO sockets share.

#include "netiso/iso_usrreq.h"

#include "netiso/iso_ifaddr.h"

#include "net/if_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/sockbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Keeps the ISO control blocks on a doubly linked list and answers the requests both socket kinds
// treat alike. Each block holds the address of the pointer that leads to it, so it can unlink
// itself without knowing the list head. Release unlinks before it frees, and the room check and
// delivery both work on the socket's receive buffer.
void
iso_pcb_insert(iso_pcb **head, iso_pcb *p)
{
	p->next = *head;
	if (*head != nullptr)
		(*head)->back = &p->next;
	p->back = head;
	*head = p;
}

void
iso_pcb_remove(iso_pcb *p)
{
	// A null back link marks a block on no list, so a second removal changes nothing.
	if (p->back != nullptr) {
		*p->back = p->next;
		if (p->next != nullptr)
			p->next->back = p->back;
	}
	p->back = nullptr;
	p->next = nullptr;
}

int
iso_pcb_release(socket *so, bool abort)
{
	auto *p = static_cast<iso_pcb *>(so->so_pcb);
	if (p == nullptr)
		return EINVAL;
	if (abort)
		soisdisconnected(so);
	// Unlinking must precede the free, or the neighbours would still point into freed memory.
	iso_pcb_remove(p);
	so->so_pcb = nullptr;
	free(p, M_PCB);
	return 0;
}

bool
iso_superuser(const thread *td)
{
	const ucred *c = td != nullptr ? td->td_ucred : nullptr;
	return c == nullptr || c->cr_uid == 0;
}

bool
iso_sock_room(socket *so, int len)
{
	long space = sbspace(&so->so_rcv);
	// sbspace can be negative on an overfull buffer: at -4 even an empty record is refused.
	return len == 0 ? space >= 0 : space >= len;
}

bool
iso_sock_deliver(socket *so, mbuf *m, const void *from, mbuf *control)
{
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, static_cast<const sockaddr *>(from), m, control) ==
	    0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		return false;
	}
	// sorwakeup_locked releases the buffer lock itself, so this path has no unlock.
	sorwakeup_locked(so);
	return true;
}

int
iso_usr_sense(socket *so, stat *)
{
	return so->so_pcb != nullptr ? 0 : EINVAL;
}

int
iso_usr_shutdown(socket *so)
{
	if (so->so_pcb == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int
iso_usr_control(socket *so, u_long cmd, caddr_t data, void *l, thread *)
{
	return iso_control(so, cmd, data, static_cast<ifl *>(l));
}

int iso_usr_accept(socket *, sockaddr **) { return EOPNOTSUPP; }
int iso_usr_bind(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int iso_usr_connect(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int iso_usr_disconnect(socket *) { return EOPNOTSUPP; }
int iso_usr_listen(socket *, thread *) { return EOPNOTSUPP; }
int iso_usr_peeraddr(socket *, sockaddr **) { return EOPNOTSUPP; }
int iso_usr_rcvd(socket *, int) { return EOPNOTSUPP; }
int iso_usr_rcvoob(socket *, mbuf *, int) { return EOPNOTSUPP; }

} // namespace kernel
