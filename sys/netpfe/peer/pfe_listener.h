#pragma once
// The PFE listener: the kernel process "if_pfe_listen" that owns the RDP
// socket on port 1020, accepts forwarding engines, keeps each accepted
// socket pending until its first unit (the peer-information message) is
// buffered whole, peeks it to learn the peer's type and index and hands
// the socket to a peer record, whose proxy thread then reads that unit.
//
// Everything here runs under the network Giant lock unless the network
// stack is MP-safe.

#include "sys/callout.h"
#include "sys/tnp_socket.h"
#include "sys/types.h"

namespace kernel {

struct socket;
struct sockaddr;
struct thread;

inline constexpr uint16_t PFE_MGMT_PORT = 1020;
// Envelope header, message header and the peer-information payload.
inline constexpr uint32_t PFE_PEER_INFO_UNIT = 1608;
// Seconds an accepted socket may take to identify itself.
inline constexpr int PFE_LISTENER_OPEN_TIMEOUT = 300;
// Accepted sockets that may wait for their first unit, in all and from
// one TNP address: silent connections must not pile up for the 300 s.
// A source past its share loses its oldest waiting connection (an engine
// that reconnects leaves its dead one behind); past the overall bound a
// new connection is refused.
inline constexpr int PFE_LISTENER_PENDING_MAX = 16;
inline constexpr int PFE_LISTENER_PENDING_PER_SOURCE = 4;

// One accepted socket waiting for its peer-information message.
struct pfe_listener_entry {
	pfe_listener_entry *next;
	pfe_listener_entry *prev;
	struct socket *so;
	sockaddr *addr;		// the remote address, M_SONAME, owned
	uint32_t tnpaddr;	// the remote TNP address
	callout timo;
	uint8_t timed_out;	// set by the callout, acted on by the listener
};

struct pfe_listener_list {
	pfe_listener_entry *head;
	pfe_listener_entry *tail;
};

// Counters: [1] connection errors, [3] rejected first messages.
enum : int { PFE_LSTAT_CONN_ERRORS = 1, PFE_LSTAT_REJECTED = 3 };

extern struct socket *pfe_mgmt_bind;
extern const sockaddr_tnp pfe_mgmt_port;
extern pfe_listener_list if_pfe_socket_list_head;
extern int pfe_listener_wchan;
extern uint32_t if_pfe_listener_stats[4];

// The peer manager's start: listener table, per-type tables, the IPC
// dispatch of the control messages.
void if_pfe_init();
// The interface core's message blocks (none are registered yet).
void if_pfe_msg_init();

[[noreturn]] void if_pfe_listen(void *arg);
// Opens the listening socket and runs the accept loop until it fails.
void if_pfe_open();
void if_pfe_close(bool soft);
void if_pfe_reset();

// One pass of the accept loop over a listening socket that is ready:
// its error, one completed connection, and the pending list. 0, or the
// error that ends the loop.
[[nodiscard]] int pfe_listener_pass(struct socket *lso);

[[nodiscard]] int pfe_listener_connect(struct socket *so, sockaddr **addr);
void pfe_listener_monitor(thread *td, struct socket *so, sockaddr *addr);
[[nodiscard]] int if_pfe_peek_peer_info(pfe_listener_entry *entry, int *done);
[[nodiscard]] int pfe_listener_expand(struct socket *so, uint32_t type, uint32_t index,
    uint32_t tnpaddr, int flag, sockaddr *addr);
void pfe_listener_set_open_timeout(pfe_listener_entry *entry);
void pfe_listener_open_timeout(pfe_listener_entry *entry);
// Drops every pending entry (closing its socket).
void pfe_listener_flush_pending();

} // namespace kernel
