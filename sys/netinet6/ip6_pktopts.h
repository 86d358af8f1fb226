#pragma once
// The packet options of IPv6 sockets: the record that shapes outgoing
// packets, kept sticky on the PCB or built for one send from its control
// messages, and the rules each option is set by. Runs under the socket
// layer's locks and Giant.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct inpcb;
struct mbuf;

MALLOC_DECLARE(M_IP6OPT);

// Option numbers of level IPPROTO_IPV6 the records know.
enum : int {
	IPV6_OPT_LEVEL = 41,
	IPV6_2292PKTINFO = 19,
	IPV6_2292HOPLIMIT = 20,
	IPV6_2292NEXTHOP = 21,
	IPV6_2292HOPOPTS = 22,
	IPV6_2292DSTOPTS = 23,
	IPV6_2292RTHDR = 24,
	IPV6_2292PKTOPTIONS = 25,
	IPV6_RTHDRDSTOPTS = 35,
	IPV6_USE_MIN_MTU = 42,
	IPV6_PKTINFO = 46,
	IPV6_HOPLIMIT = 47,
	IPV6_NEXTHOP = 48,
	IPV6_HOPOPTS = 49,
	IPV6_DSTOPTS = 50,
	IPV6_RTHDR = 51,
	IPV6_TCLASS = 61,
	IPV6_DONTFRAG = 62,
	IPV6_PREFER_TEMPADDR = 63,
	// The router's per-packet messages.
	IPV6_OUTIF = 64,
	IPV6_SECONDIF = 65,
	IPV6_SRCADDR = 66,
	IPV6_RTBL_INDEX = 67,
};

// Largest header or address a sticky option copies.
constexpr int IP6_OPT_MAXLEN = 2048;

// Packet information: the source to use and the outgoing logical
// interface (0: none).
struct in6_pktinfo {
	uint8_t ipi6_addr[16];
	uint32_t ipi6_ifindex;
};
static_assert(sizeof(in6_pktinfo) == 20);

// The record. Every pointer owns its own M_IP6OPT copy; the integers are
// -1 when not set.
struct ip6_pktopts {
	int32_t ip6po_hlim;
	in6_pktinfo *ip6po_pktinfo;
	uint8_t *ip6po_nexthop;		// IPv6 socket address, length byte first
	uint8_t *ip6po_hbh;		// hop-by-hop options header
	uint8_t *ip6po_dest1;		// destination options before a routing header
	uint8_t *ip6po_rthdr;		// routing header
	uint8_t *ip6po_dest2;		// destination options after it (or alone)
	int32_t ip6po_tclass;
	int32_t ip6po_minmtu;		// -1, 0 or 1
	int32_t ip6po_prefer_tempaddr;	// -1, 0 or 1
	uint32_t ip6po_flags;
};
#if defined(__i386__)
static_assert(sizeof(ip6_pktopts) == 44);
#endif
constexpr uint32_t IP6PO_DONTFRAG = 0x4;

// What a send's router messages choose beyond the record. want_src and
// skip_src_check are the caller's; the rest is written by the messages.
struct ip6_pktchoice {
	int want_src;		// packet information's address may be the source
	int skip_src_check;	// a chosen source need not be local
	uint32_t out_ifl;	// outgoing interface (packet information or 64)
	int out_ifl_given;	// set by 64
	uint32_t second_ifl;	// 65
	uint8_t src[16];
	int src_given;		// 66, or packet information's usable address
	uint16_t table;
	int table_given;	// 67
};

// An extension header's length from its length byte (8-byte units past
// the first eight).
inline int ip6_ext_len(const uint8_t *h) { return (h[1] + 1) * 8; }

void ip6_initpktopts(ip6_pktopts *opt);
// Releases the part of one option (or all parts for -1) and resets it.
void ip6_clearpktopts(ip6_pktopts *opt, int optname);
// Copies src's contents into dst: 0, or 22 without both, 55 when an
// allocation fails (dst then holds nothing of src).
[[nodiscard]] int copypktopts(ip6_pktopts *dst, const ip6_pktopts *src, int canwait);
// A new record with src's contents, or null.
ip6_pktopts *ip6_copypktopts(const ip6_pktopts *src, int canwait);
void ip6_freepcbopts(ip6_pktopts *opt);

// Sets one option in a record. sticky: the PCB's record (else one send's);
// cmsg: it comes from a control message; proto: the socket's protocol.
// pcb may be null; choice may be null where no router message is taken.
[[nodiscard]] int ip6_setpktopt(int optname, const uint8_t *buf, int len, ip6_pktopts *opt,
    int priv, int sticky, int cmsg, int proto, inpcb *pcb, ip6_pktchoice *choice);
// Builds one send's record from its control messages, starting from a
// copy of the sticky record when given.
[[nodiscard]] int ip6_setpktopts(mbuf *control, ip6_pktopts *opt, const ip6_pktopts *stickyopt,
    int priv, int proto, inpcb *pcb, ip6_pktchoice *choice);
// Option 25: replaces the PCB's sticky record from a buffer of control
// messages (an empty buffer leaves none).
[[nodiscard]] int ip6_pcbopts(ip6_pktopts **pktopt, mbuf *m, int priv, int proto, inpcb *pcb);
// Sets one sticky option, creating the record when absent.
[[nodiscard]] int ip6_pcbopt(int optname, const uint8_t *buf, int len, ip6_pktopts **pktopt,
    int priv, int proto, inpcb *pcb);
// One sticky option's value into buf (up to *len bytes; *len becomes its
// length, 0 for nothing): 0, or 42 for an option the record does not keep.
[[nodiscard]] int ip6_getpcbopt(const ip6_pktopts *opt, int optname, uint8_t *buf, int *len);

} // namespace kernel
