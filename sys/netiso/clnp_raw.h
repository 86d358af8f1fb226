#pragma once
// Raw CLNP sockets: their control block, the control messages of level 31
// they read on sending and write on receiving, and their table filter.

#include "netiso/clnp.h"
#include "netiso/iso_usrreq.h"

namespace kernel {

struct rclnp_pcb {
	iso_pcb head;
	uint32_t flags;
	clnp_outctl ctl;
	iso_sockaddr laddr;
	iso_sockaddr faddr;
};
// Flags-word bits beside the output flags: the receiving-interface
// control message, and error reports.
enum : uint32_t { RCLNP_RCVIF = 0x1 | 0x8, RCLNP_ER = 0x1000 };

constexpr int CLNP_CMSG_LEVEL = 31;
enum : int { CLNP_CMSG_RTB = 3, CLNP_CMSG_SRC = 5, CLNP_CMSG_RCVIF = 6,
	CLNP_CMSG_LOOKUPIF = 7, CLNP_CMSG_QOS = 8, CLNP_CMSG_IFINFO = 9 };

// What one datagram's control messages chose.
struct clnp_control {
	int rtbindex = -1;		// -1: none
	bool has_src = false;
	iso_address src = {};
	uint32_t rcvif = 0;
	uint32_t lookupif = 0;
};

struct rtb;
struct sockopt;
struct pr_usrreqs;

// Reads the level-31 messages of a send's control chain; t is the table a
// source address must be local to when no message chose one. 40 for a
// message too short or past the chain, 22 for a bad value, 1 for a source
// chosen by other than the superuser, 49 for a source not local.
int clnp_parsecontrol(mbuf *control, rtb *t, thread *td, clnp_control *pc);
// The control message a socket with these flags gets with a PDU (the
// receiving logical interface), or null when it asks for none.
mbuf *clnp_savecontrol(uint32_t flags, const uint8_t *hdr, mbuf *m);
// The PDU's source as a socket address (empty when the header is bad).
void clnp_init_siso(iso_sockaddr *siso, mbuf *m);
// Whether the socket takes a PDU that arrived for the table (0xffff: none).
bool match_clnp_rtbl_index(const rclnp_pcb *p, uint16_t rtbindex, int match_type);

int rclnp_usr_send(socket *so, int flags, mbuf *m, sockaddr *addr, mbuf *control,
    thread *td);
// Builds and sends one datagram to the socket's destination; the packet is
// consumed in every case, the control chain never.
int rclnp_output(mbuf *m, socket *so, mbuf *control, thread *td);
void rclnp_input(mbuf *m, int hlen);
int rclnp_ctloutput(socket *so, sockopt *sopt);
extern pr_usrreqs rclnp_usrreqs;

} // namespace kernel
