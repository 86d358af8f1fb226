#pragma once
// IPv4 layer state shared by its parts: the statistics record, the receive
// queues with their rations, the lookup key built for each received packet
// and the option marks. The layer runs under Giant: the counters here are
// plain words that rely on it; only the queues' links take their mutexes.

#include "net/netisr.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rtb;
struct iff;
struct ifl;
struct sysctl_oid_list;

// IPv4 statistics, exported whole as net.inet.ip.stats. Words that nothing
// raises keep their place.
struct ipstat {
	uint32_t ips_total;		// 0 packets received
	uint32_t ips_badsum;		// 1 bad header checksum
	uint32_t ips_tooshort;		// 2 shorter than the header or total length
	uint32_t ips_toosmall;		// 3 header could not be made contiguous
	uint32_t ips_badhlen;		// 4 header length below 20
	uint32_t ips_badlen;		// 5 total length below the header, or too long
	uint32_t ips_fragments;		// 6 fragments received
	uint32_t ips_fragdropped;	// 7 fragments dropped
	uint32_t ips_fragtimeout;	// 8 reassembly entries timed out
	uint32_t ips_forward;		// 9 packets forwarded
	uint32_t ips_unused10;
	uint32_t ips_cantforward;	// 11 could not be forwarded
	uint32_t ips_noproto;		// 12 no raw socket for the protocol
	uint32_t ips_delivered;		// 13 delivered to a transport
	uint32_t ips_localout;		// 14 sent
	uint32_t ips_odropped;		// 15 output dropped for lack of buffers
	uint32_t ips_reassembled;	// 16 datagrams reassembled
	uint32_t ips_fragmented;	// 17 datagrams fragmented
	uint32_t ips_unused18;
	uint32_t ips_cantfrag;		// 19 could not be fragmented
	uint32_t ips_badoptions;	// 20 bad options
	uint32_t ips_noroute;		// 21 no family or no usable route
	uint32_t ips_badvers;		// 22 version not 4
	uint32_t ips_rawout;		// 23 raw packets sent
	uint32_t ips_unused24[4];
	uint32_t ips_optevents[8];	// 28-35 option processor events
	uint32_t ips_optdropped;	// 36 over the option ration
	uint32_t ips_fragevicted;	// 37 reassembly entries evicted
	uint32_t ips_nhdeleted;		// 38 next hop deleted while queued
	uint32_t ips_multirtdrops;	// 39 multi-route output drops
	uint32_t ips_nosrcroute;	// 40 source without a matching route
	uint32_t ips_pfeloop;		// 41 engine packet would loop to an engine
	uint32_t ips_firstnh;		// 42 uses of a route's first next hop
};
static_assert(sizeof(ipstat) == 43 * 4);
static_assert(offsetof(ipstat, ips_noroute) == 21 * 4);
static_assert(offsetof(ipstat, ips_badvers) == 22 * 4);
static_assert(offsetof(ipstat, ips_optevents) == 28 * 4);
static_assert(offsetof(ipstat, ips_optdropped) == 36 * 4);
static_assert(offsetof(ipstat, ips_nhdeleted) == 38 * 4);
static_assert(offsetof(ipstat, ips_pfeloop) == 41 * 4);
extern struct ipstat ipstat;

// The received packet's key for the route lookup (which reads its address
// at offset 12 plus the table's type byte) and the filters. Multi-byte
// fields in network order.
struct in_lookup_key {
	uint8_t ilk_zero0;
	uint8_t ilk_class;		// receiving family's filter class
	uint8_t ilk_len[2];		// total length
	uint8_t ilk_zero4[4];
	uint8_t ilk_ifl[4];		// receiving unit; all ones without a family
	uint8_t ilk_dst[4];
	uint8_t ilk_src[4];
	uint8_t ilk_proto;
	uint8_t ilk_transport[4];	// first four bytes after the header
	uint8_t ilk_tos;
	uint8_t ilk_off[2];		// fragment word with its flags
	uint8_t ilk_tcpflags;		// byte 13 after the header
	uint8_t ilk_zero29[3];
};
static_assert(sizeof(in_lookup_key) == 32);
static_assert(offsetof(in_lookup_key, ilk_ifl) == 8 && offsetof(in_lookup_key, ilk_dst) == 12);
static_assert(offsetof(in_lookup_key, ilk_src) == 16 && offsetof(in_lookup_key, ilk_proto) == 20);
static_assert(offsetof(in_lookup_key, ilk_tos) == 25 && offsetof(in_lookup_key, ilk_off) == 26);
static_assert(offsetof(in_lookup_key, ilk_tcpflags) == 28);

// Packet flags shared by the receive and output paths.
enum : int32_t {
	M_LINK_BMCAST = 0x100,		// received as a link broadcast or multicast
	M_NETCONTROL = 0x200,		// network-control priority
	M_PFE_L3OUT = 0x400,		// layer-3 output in the forwarding engine
	// Option marks, bits 11 to 17; the filter reads them as flags >> 11.
	M_IPOPT_LSRR = 0x800,
	M_IPOPT_SSRR = 0x1000,
	M_IPOPT_RR = 0x2000,
	M_IPOPT_TS = 0x4000,
	M_IPOPT_RA = 0x8000,
	M_IPOPT_SEC = 0x10000,
	M_IPOPT_SATID = 0x20000,
	M_IPOPT_MARKS = 0x3f800,
};
constexpr int M_IPOPT_SHIFT = 11;

// Packet tags read on receive (cookie 0): the engine's local-delivery hint,
// and the mark of packets that came from a forwarding engine.
constexpr int MTAG_LOCAL_HINT = 33;
constexpr int MTAG_FROM_PFE = 45;

// The receive queues. A queued packet carries its next hop's index in the
// second packet-header word and holds one reference on that next hop
// (mismatch packets hold none). The queue's quota word is its rate.
using ip_inqueue = ifqueue;
extern ip_inqueue option_Q, mismatch_Q, splnet_Q, splfwd_Q, icmp_Q;
extern int option_rate, mismatch_rate;
// A rationed thread's packets still allowed in the current second, and
// when that second began; each thread keeps its own.
struct ip_ration {
	timeval last_ration_time;
	int ration;
};
extern ip_ration ipopt_ration, ipmismatch_ration;
extern int ip_ttl_zero_reject;
// Raw sockets that receive every packet of a protocol, transit included.
extern uint16_t ip_recv_all[256];

// Sets the queue limits and mutexes (start-up and host tests).
void ip_queues_init();
// Hands a classified packet to a queue: takes the next hop's reference
// (except on mismatch_Q) and wakes the consumer. The packet is gone.
void ip_inqueue_put(ip_inqueue *q, mbuf *m, rnh *nh);
// The reference a queued packet carries: taken on queueing, released by
// the consumer once the packet was sent on.
void ip_nh_ref(rnh *nh);
void ip_nh_unref(rnh *nh);

// Receive entry of media, tunnel and forwarding-engine inputs; takes the
// packet. The work form classifies only (probe) when asked, writing the
// key, the next hop and the option summary when a next hop was found.
void ip_recv_input(mbuf *m);
void ip_recv_input_work(mbuf *m, int probe, void *key_out, rnh **nh_out,
    uint32_t *options_out);
// The receiving unit's IPv4 family and its route table (or null).
iff *ip_recv_family(const mbuf *m);
rtb *ip_recv_table(const iff *f);

// Consumers: the IP netisr handler, and the bodies of "ipopt",
// "ipmismatch" and "ipfwd".
void ipintr(mbuf *m);
void swi_ipopt(void *arg);
void swi_ipmismatch(void *arg);
void swi_ipfwd(void *arg);
// The threads' cookies, null until they run.
extern void *ipopt_ih, *ipfwd_ih, *ipmismatch_ih;
// The option and mismatch threads' events, which IPv6's twins join
// (whichever family starts first makes each).
struct intr_event;
extern intr_event *ipopt_ie, *ipmismatch_ie;

// Local delivery, forwarding and options (their own files): each takes
// the packet.
int ip_input(rnh *nh, mbuf *m, int flags);
int ip_forward(rnh *nh, mbuf *m);
void ip_dooptions(rnh *nh, mbuf *m, int flags);
// Loops a packet the router sent to one of its own addresses back into
// the input path: 0, or 55 when the IP queue refused it (then released).
int ip_local_input(mbuf *m, rnh *nh);
// What the loop paths of both families share: the loopback family whose
// input filter a table's received packets pass (the table's own, or its
// logical router's default table's of family af); counting a looped
// packet as sent and received; and showing it to capture on the loopback
// unit (or device) behind a 4-byte word, logging who could not.
iff *ip_loopback_filter_family(const rtb *t, int af);
void ip_loop_count(void *counters, int32_t len);
void ip_loop_capture(mbuf *m, ifl *l, rnh *nh, uint32_t word, const char *who);
// net.inet.ip.forwarding, net.inet.ip.redirect, net.inet.ip.sendsourcequench.
extern int ipforwarding, ipsendredirects, ip_sendsourcequench;
// The send-redirects setting in the system-configuration message: a
// host-order 32-bit word at that offset of the 72-byte record; a stored
// change raises the configuration's change flag 1.
constexpr size_t RTS_SYSCONF_REDIRECT_OFF = 44;
constexpr uint32_t SYSCONF_CHG_REDIRECT = 1;
void in_sysconf_redirect_control_get(void *record);
void in_sysconf_redirect_control_set(const void *record);

// Start-up (the init operation of inetsw row 0) and the demultiplexing
// array: for each protocol number its inetsw row.
void ip_init();
// Shutdown (before the sync): stops the port-randomisation tick.
void ip_fini(void *arg, int howto);
void ip_protox_init();
struct protosw;
struct domain;
struct itable32;
extern protosw inetsw[18];
extern domain inetdomain;
extern uint8_t ip_protox[256];
extern uint16_t ip_id;
extern itable32 *in_mtable;	// multicast groups

// Reassembly: takes the fragment and returns the complete datagram, or
// null when it was kept or dropped. The slow timer ages entries out; the
// drain operation releases them all. Init makes the zone and the lock.
mbuf *ip_reass(mbuf *m, int hlen);
void ip_slowtimo();
void ip_drain();
void ip_reass_init();

// The family's filter class and input filter, the table's input filter.
uint8_t in_iff_filter_class(const iff *f);
uint16_t in_iff_input_filter(const iff *f);
uint16_t in_rtb_input_filter(const rtb *t);

} // namespace kernel
