#pragma once
// Raw IPv4 sockets: the routing daemons' direct access to IP. Every raw
// control block is on one list, newest first, under the recursive mutex
// "rip" of ripcbinfo; that mutex is held for the whole of an input
// delivery and of a send, and each block's own mutex while it is read or
// changed. Lock order: "rip", then a block's mutex, then a socket buffer.

#include "netinet/pcb/in_pcb.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct sockopt;
struct sockaddr;
struct thread;
struct pr_usrreqs;
struct sysctl_oid;
struct sysctl_req;

extern inpcb_info ripcbinfo;
extern inpcb_list ripcb;
extern u_long rip_sendspace;	// net.inet.raw.sendspace: the largest datagram sent
extern u_long rip_recvspace;	// net.inet.raw.recvspace
extern pr_usrreqs rip_usrreqs;

// Raw socket options of level 0 handled before ip_ctloutput.
enum : int { IP_HDRINCL = 2, IP_RECVALL = 105 };

void rip_init();
// Hands a copy to every matching raw socket, the packet itself to the
// last; takes the packet.
void rip_input(mbuf *m, int hlen, int flags);
// The protocol switch's form of it.
void rip_input_proto(mbuf *m, int hlen);
// Takes the packet and the control data on every path.
[[nodiscard]] int rip_output(mbuf *m, socket *so, uint32_t dst, mbuf *control);
[[nodiscard]] int rip_ctloutput(socket *so, sockopt *sopt);

[[nodiscard]] int rip_attach(socket *so, int proto, thread *td);
[[nodiscard]] int rip_detach(socket *so);
[[nodiscard]] int rip_abort(socket *so);
[[nodiscard]] int rip_disconnect(socket *so);
[[nodiscard]] int rip_bind(socket *so, sockaddr *nam, thread *td);
[[nodiscard]] int rip_connect(socket *so, sockaddr *nam, thread *td);
[[nodiscard]] int rip_shutdown(socket *so);
[[nodiscard]] int rip_send(socket *so, int flags, mbuf *m, sockaddr *nam, mbuf *control,
    thread *td);
[[nodiscard]] int rip_sockaddr(socket *so, sockaddr **nam);
[[nodiscard]] int rip_peeraddr(socket *so, sockaddr **nam);
// The block's detach, shared by detach and abort: "rip" and the block's
// mutex held; the block is gone afterwards.
void rip_pcbdetach(socket *so);
int rip_pcblist(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

} // namespace kernel
