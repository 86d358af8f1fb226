#pragma once
// What the ISO family's two socket kinds (ES-IS/IS-IS PDU sockets and raw
// CLNP sockets) share: the leading fields and list of their control
// blocks, the requests they answer alike, and delivery to a socket.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct sockaddr;
struct socket;
struct stat;
struct thread;

// The leading fields of every ISO control block, as of every raw control
// block: next, the link that points at it, its socket.
struct iso_pcb {
	iso_pcb *next;
	iso_pcb **back;
	socket *so;
};
static_assert(sizeof(iso_pcb) == 12);

// At the head of the list, newest first.
void iso_pcb_insert(iso_pcb **head, iso_pcb *p);
void iso_pcb_remove(iso_pcb *p);
// The socket's block unlinked and freed (marked disconnected first for
// an abort); 22 without one.
int iso_pcb_release(socket *so, bool abort);

// Effective user id 0, or the kernel acting.
bool iso_superuser(const thread *td);
// Whether len bytes fit the receive buffer.
bool iso_sock_room(socket *so, int len);
// Appends the record (address, control, data) and wakes the reader;
// false when the buffer refused it (data and control still the caller's).
bool iso_sock_deliver(socket *so, mbuf *m, const void *from, mbuf *control);

int iso_usr_sense(socket *so, stat *sb);
int iso_usr_shutdown(socket *so);
int iso_usr_control(socket *so, u_long cmd, caddr_t data, void *ifl, thread *td);
int iso_usr_accept(socket *so, sockaddr **nam);
int iso_usr_bind(socket *so, sockaddr *nam, thread *td);
int iso_usr_connect(socket *so, sockaddr *nam, thread *td);
int iso_usr_disconnect(socket *so);
int iso_usr_listen(socket *so, thread *td);
int iso_usr_peeraddr(socket *so, sockaddr **nam);
int iso_usr_rcvd(socket *so, int flags);
int iso_usr_rcvoob(socket *so, mbuf *m, int flags);

} // namespace kernel
