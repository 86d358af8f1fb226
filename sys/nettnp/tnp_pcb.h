#pragma once
// TNP control blocks: one per TNP socket (raw, UDP, RDP, TTP), on the list
// `tcblist`, newest first. The list is changed by attach and detach in
// socket-call context and read by the input paths, all under the network
// stack's global serialisation.

#include "sys/tnp_socket.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct rdp_conn;
struct thread;
struct m_tag;

struct tcb {
	tcb *tcb_next;
	tcb *tcb_prev;
	sockaddr_tnp tcb_raddr;
	sockaddr_tnp tcb_laddr;
	struct socket *tcb_socket;
	uint32_t tcb_flags;
	rdp_conn *tcb_conn;	// RDP sockets only
	uint8_t tcb_proto;
	void (*tcb_destructor)(void *arg);
	void *tcb_destructor_arg;
};

enum : uint32_t { TCB_REPLICATION = 0x1 };

extern tcb *tcblist;
extern uint16_t tnp_port_ephemeral_lo, tnp_port_ephemeral_hi, tnp_port_ephemeral_last;
extern u_long tcb_sendspace, tcb_recvspace;

inline tcb *sototcb(struct socket *so);

[[nodiscard]] int tcb_attach(struct socket *so, int proto);
void tcb_detach(tcb *cb);
[[nodiscard]] int tcb_bind(tcb *cb, const sockaddr_tnp *addr);
[[nodiscard]] int tcb_connect(tcb *cb, const sockaddr_tnp *addr);
[[nodiscard]] int tcb_disconnect(tcb *cb);
sockaddr_tnp *tcb_getaddr(uint16_t port, uint32_t addr);
// The socket's remote (or local) address as a new record: 0, EINVAL
// without a control block, ENOMEM.
[[nodiscard]] int tcb_sockaddr(struct socket *so, bool remote, struct sockaddr **nam);
[[nodiscard]] int tcb_output(tcb *cb, mbuf *m);
[[nodiscard]] int tcb_register_destructor(struct socket *so, void (*fn)(void *), void *arg);
tcb *tnp_tcblookup(uint16_t lport, uint32_t raddr, uint16_t rport, int proto, bool wildcard);
tcb *tnp_tcblookforport(tcb *cb, uint16_t port, int proto);
// An ephemeral port in network order, or 0 when every one is taken.
uint16_t tnp_alloc_port(int proto);

void tnp_udp_input(mbuf *m);
[[nodiscard]] int tnp_udp_output(mbuf *m, tcb *cb);
void tnp_rawinput(mbuf *m, uint32_t src, int proto);
// The detach of every TNP socket but the local TTP one.
[[nodiscard]] int tnp_usr_detach(struct socket *so);

// The local TTP socket (raw, protocol 5), or null; at most one exists.
extern struct socket *localttp_socket;
extern int ttp_l3_offset_debug;
[[nodiscard]] int ttp_usr_attach(struct socket *so, int proto, struct thread *td);
[[nodiscard]] int ttp_usr_detach(struct socket *so);
[[nodiscard]] int ttp_tcb_attach(struct socket *so, int proto);
int ttp_tcb_connect(tcb *cb);
// Appends a TTP packet (TTP header in front) to the local TTP socket as
// one record: 0, the packet taken; EHOSTUNREACH without the socket and
// ENOBUFS when it does not fit, the packet then still the caller's.
[[nodiscard]] int ttp_appendrcvbuf(mbuf *m);
// The TTP output's hooks for the forwarding-engine tag of a locally sent
// packet: the tag (its length in *len for an outgoing tag), and its copy
// into the TTP data with the layer-3 offset in place of the layer-3
// length (1, the tag deleted; 0 without a tag).
struct m_tag *usp_find_pfe_tag_in_mbuf(mbuf *m, int ignored, int *len);
int usp_copy_pfe_tag_to_ttp_data(mbuf *m, uint8_t *dst, struct m_tag *tag, int taglen,
    int ignored, int ttp_len);

// UDP over TNP.
struct tnp_udphdr {
	uint16_t sport;
	uint16_t dport;
	uint16_t len;	// data bytes, header not counted
	uint16_t sum;
};
static_assert(sizeof(tnp_udphdr) == 8);

enum : int {
	TUDPS_DELIVERED = 0,
	TUDPS_SHORT = 1,
	TUDPS_BADSUM = 2,
	TUDPS_NOPORT = 5,
	TUDPS_NOPORT_BCAST = 6,
	TUDPS_FULLSOCK = 7,
	TUDPS_SENT = 10,
	TUDPS_NCOUNTERS = 12,
};
extern uint32_t tudpstat[TUDPS_NCOUNTERS];

} // namespace kernel

#include "sys/socketvar.h"

namespace kernel {
inline tcb *sototcb(struct socket *so) { return static_cast<tcb *>(so->so_pcb); }
} // namespace kernel
