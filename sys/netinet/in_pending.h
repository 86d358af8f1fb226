#pragma once
// What the receive path and the route tables hand to parts of the IPv4
// layer that are not built yet. ip_pending.cc holds their least forms:
// each takes the packet, drops it and counts it in ip_pending_stats, so
// a part that lands replaces its definitions and nothing else.

#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_output.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct iff;
struct ifl;
struct ifa;
struct rtb;

// Raw sockets of the packet's protocol; takes the packet.
void rip_input(mbuf *m, int hlen, int flags);
// Reverses the source route of an option record {u16 length, u16 index,
// bytes} in place: 0, or an error (the caller releases the packet).
int ip_invertoptions(uint8_t *record, uint8_t *options);
extern int ip_defttl;		// net.inet.ip.ttl

// What the filter adapter asks of TCP: a reset answering the packet
// (taken) of that header length (TCP's, as tcp_var.h declares it).
void tcp_sendreset(mbuf *m, int hlen);

// IPsec output of a packet through the SA its socket's bindings chose
// (net/ipsec/ipsec_sadb_sainfo.h): the IPsec packet paths' hook, installed at
// their start-up; without it the packet is dropped with 55.
extern int (*ipsec4_output_hook)(mbuf **m, rt *route, void *sa);
int ipsec4_output(mbuf **m, rt *route, void *sa);
// The outbound PF_KEY policy of a packet its socket chose no SA for
// (netipsec/paths/ipsec_policy.h), for IPv4 and IPv6 output: 0 with the
// SA to protect it with or null, or an error with the packet released.
// Without the hook every such packet goes in clear.
extern int (*ipsec_policy_output_hook)(mbuf **m, void **sa);
int ipsec_policy_output(mbuf **m, void **sa);
// Holds an SA ipsec_policy_output gave until the transform is done with
// it (the end of the holder's scope).
extern void (*ipsec_policy_done_hook)(void *sa);
struct ipsec_policy_hold {
	void *sa = nullptr;
	~ipsec_policy_hold()
	{
		if (sa != nullptr && ipsec_policy_done_hook != nullptr)
			ipsec_policy_done_hook(sa);
	}
};
// And of an arriving packet for its upper protocol proto at off: 0 to
// deliver it, else an error (the caller drops it).
extern int (*ipsec_policy_input_hook)(mbuf *m, int off, int proto);
int ipsec_policy_input(mbuf *m, int off, int proto);
// ESP input, the protocol switch row of 50, through the same paths' hook.
extern void (*ip_esp_input_hook)(mbuf *m, int off);
void ip_esp_input(mbuf *m, int off);
// AH input, the row of 51, likewise.
extern void (*ip_ah_input_hook)(mbuf *m, int off);
void ip_ah_input(mbuf *m, int off);
// The bytes IPsec output adds to a socket's IPv4 or IPv6 packet (the
// header in the first buffer), installed by the same paths; null: none.
struct inpcb;
extern int (*ipsec4_hdrsiz_hook)(mbuf *m, int dir, inpcb *inp);
extern int (*ipsec6_hdrsiz_hook)(mbuf *m, int dir, inpcb *inp);

// Transport input refuses packets whose source does not route back
// through their arrival unit while set (net.inet.ip.ip_iif_restrict).
extern int ip_iif_restrict;
// Control-input commands (what an ICMP error reports to the transports)
// and their error numbers (0: ignored). The unreachable codes 0 to 15 map
// to PRC_UNREACH_NET + code, the time-exceeded codes to
// PRC_TIMXCEED_INTRANS + code, save those named apart.
enum : int {
	PRC_QUENCH = 4,
	PRC_MSGSIZE = 5,
	PRC_HOSTDEAD = 6,
	PRC_UNREACH_NET = 8,
	PRC_UNREACH_PORT = 11,
	PRC_REDIRECT_NET = 14,
	PRC_REDIRECT_TOSHOST = 17,
	PRC_TIMXCEED_INTRANS = 18,
	PRC_PARAMPROB = 20,
	PRC_UNREACH_ADMIN_PROHIB = 21,
	PRC_NCMDS = 22,
};
extern const u_char inetctlerrmap[PRC_NCMDS];

// Packets each least form took and dropped.
struct ip_pending_stats_t {
	uint32_t proto_input;	// inetsw rows whose protocol is not built
	uint32_t ipsec_output;
};
extern ip_pending_stats_t ip_pending_stats;

// Input of the inetsw rows whose protocols are not built (their sockets
// get nousrreqs, which refuses them).
void ip_proto_pending_input(mbuf *m, int off);

// The loopback device (net/if_pseudo.h); null until start-up makes it.
struct ifd;
extern ifd *lodev;

// Reassembly: the entry limit (0 disables it) and the queue, which takes
// the fragment and gives the whole datagram, or null when it kept or
// dropped it.
extern int maxnipq;
mbuf *ip_reass(mbuf *m, int hlen);

// Session replication: on while net.kvr.enable is set; the hook gives 1
// when the packet is not part of a replicated session, 0 when it took it,
// below 0 when it failed and released it. It never changes the chain it
// gives back with 1.
extern int sctl_kvr_enabled;
int kvr_prl_peer_msg_handler(mbuf *m, int af, int hlen, int proto);
// The replication service's packet layer; null while it is not running.
extern int (*kvr_prl_input_hook)(mbuf *m, int af, int hlen, int proto);


// Address records of the tables' local families.
MALLOC_DECLARE(M_IFADDR);

} // namespace kernel
