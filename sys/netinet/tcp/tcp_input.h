#pragma once
// What the acceptance half of TCP input hands to the connection state
// processing, and the exits both halves end in. One record per call of
// tcp_input, on its stack.

#include "netinet/tcp/tcp_var.h"

namespace kernel {

struct socket;

struct tcp_seg {
	mbuf *m;
	uint8_t *ip;			// IPv4 header (options already removed) or IPv6 header
	tcphdr *th;			// seq, ack, win and urp in host order
	int off0;			// IP header length (IPv6: with its extension headers)
	int tlen;			// data length
	int drop_hdrlen;		// IP header + TCP header, to strip before queueing
	const uint8_t *optp;
	int optlen;
	int thflags;
	uint32_t tiwin;
	uint16_t tblidx;
	bool isipv6;
	bool headlocked;		// tcbinfo's lock
	bool close_after_reset;
	tcpopt to;
	inpcb *inp;			// locked while set
	tcpcb *tp;
	socket *so;
};

// The segment's addresses, 4 or 16 bytes as its family has them.
inline const uint8_t *
tcp_seg_src(const tcp_seg &s)
{
	return s.ip + (s.isipv6 ? 8 : 12);
}
inline const uint8_t *
tcp_seg_dst(const tcp_seg &s)
{
	return s.ip + (s.isipv6 ? 24 : 16);
}
// The IPv6 rule for the first need bytes of a segment: they are in the
// first buffer, or pulled up there for a looped-back packet; otherwise
// the packet is counted in ip6stat, freed, and false returned.
bool tcp6_contiguous(mbuf **mp, int need);
// Exchanges the segment's two addresses in place (a reply built from it).
void tcp_seg_swap_addrs(tcp_seg &s);
// The peer address in text: dotted, or bracketed IPv6.
void tcp_addr_text(char *buf, size_t len, const uint8_t *addr, bool isipv6);

// How a path of the state processing ends.
enum class tcp_exit {
	done,		// the packet is consumed and the locks released
	drop,
	dropwithreset,
	dropafterack,
	relookup,	// a new SYN closed a TIME_WAIT connection: look it up again
};

// Settings of input (net.inet.tcp.*).
extern int tcp_log_in_vain, tcp_blackhole, tcp_drop_synfin;
extern int tcp_do_rfc3042, tcp_do_rfc1323_paws;

// The state processing of a segment for a connection that is not
// listening; entered with the PCB locked and tcbinfo's lock held.
tcp_exit tcp_do_segment(tcp_seg &s);
// RFC 3782 duplicate-ACK and new-ACK handling; the ACK-processing steps
// that decide fast retransmit. Returns true when the segment is finished
// (dropped after the transmit), false to go on to the window update.
bool tcp_dupack(tcp_seg &s);
// The end of recovery or a partial acknowledgement on a new ACK.
void tcp_newack_recovery(tcp_seg &s);

// The exits. Each consumes the packet and releases the locks still held.
void tcp_drop_seg(tcp_seg &s);
void tcp_dropwithreset(tcp_seg &s);
void tcp_dropafterack(tcp_seg &s);
void tcp_finish(tcp_seg &s, tcp_exit how);

// The receive space of the connection's socket (never negative).
long tcp_rcv_space(const tcpcb *tp);
// Whether an ACK may be delayed now.
bool tcp_delack_ok(const tcpcb *tp);

} // namespace kernel
