#pragma once
// UDP over IPv4: the control-block table, the counters, the settings and
// the entry points of the protocol switch row. Locks: the table lock
// "udp" (recursive) before a block's lock, the receive buffer's lock
// inside both.

#include "netinet/pcb/in_pcb.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct sockaddr;
struct socket;
struct sockopt;
struct thread;
struct pr_usrreqs;

// Exported whole as net.inet.udp.stats; shared with IPv6 UDP.
struct udpstat {
	uint32_t udps_ipackets;		// datagrams received
	uint32_t udps_hdrops;		// header too short
	uint32_t udps_badsum;		// bad checksum
	uint32_t udps_nosum;		// no checksum (IPv6 only)
	uint32_t udps_badlen;		// UDP length past the payload
	uint32_t udps_noport;		// no socket for the port
	uint32_t udps_noportbcast;	// of those, broadcast or multicast
	uint32_t udps_fullsock;		// receive buffer full
	uint32_t udpps_pcbcachemiss;	// not raised
	uint32_t udpps_pcbhashmiss;	// not raised
	uint32_t udps_opackets;		// datagrams sent
	uint32_t udps_noportmcast;	// IPv6 multicast without a socket
};
static_assert(sizeof(udpstat) == 12 * 4);
static_assert(offsetof(udpstat, udps_noport) == 5 * 4);
static_assert(offsetof(udpstat, udps_opackets) == 10 * 4);
extern struct udpstat udpstat;

extern inpcb_info udbinfo;
extern inpcb_list udb;

// net.inet.udp settings.
extern int udpcksum;
extern int log_in_vain;
extern int blackhole;
extern u_long udp_sendspace;
extern u_long udp_recvspace;

constexpr uint16_t UDP_LSPPING_PORT = 3503;
// Socket option of level IPPROTO_UDP: keep the IP and UDP headers.
constexpr int UDP_KEEPHDRS = 1;
constexpr int IPPROTO_UDP = 17;

extern pr_usrreqs udp_usrreqs;

void udp_init();
// The switch's input: the datagram behind its iphlen-byte header.
// labels (may be null) holds the label stack it arrived with. Both
// packets are consumed.
void udp_input(mbuf *m, int iphlen, mbuf *labels);
void udp_input(mbuf *m, int iphlen);
// The router-alert handler of protocol 17: 1 to take the datagram here.
int udp_recv_ra_pkt(mbuf **m, int iphlen);
// Queues one datagram (its headers at off) on the block's socket; called
// with the block locked. Takes m and labels.
void udp_append(inpcb *inp, const uint8_t *ip, mbuf *m, int off, const sockaddr *from,
    mbuf *labels);
// Builds control messages 112 and 118 from a label-stack packet behind
// *control; messages that find no buffer are left out.
void udp_parse_opt_data(mbuf *labels, mbuf **control);
// A control-input error for a block (its lock held); the block stays.
inpcb *udp_notify(inpcb *inp, int error);
void udp_ctlinput(int cmd, sockaddr *sa, void *arg);
// Sends one datagram; m and control are consumed on every path.
[[nodiscard]] int udp_output(inpcb *inp, mbuf *m, sockaddr *addr, mbuf *control, thread *td);
[[nodiscard]] int udp_ctloutput(socket *so, sockopt *sopt);

// The UDP checksum over len bytes at off with the pseudo-header of the
// given addresses (network order): 0 over a datagram whose sum is right.
uint16_t udp_cksum(const mbuf *m, int off, int len, uint32_t src, uint32_t dst);
// The same over any protocol's pseudo-header.
uint16_t in_pseudo_cksum(const mbuf *m, int off, int len, uint32_t src, uint32_t dst,
    uint8_t proto);

} // namespace kernel
