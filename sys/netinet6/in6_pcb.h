#pragma once
// The IPv6 operations on Internet control blocks. IPv6 blocks share the
// per-protocol tables of IPv4 and are told apart by inp_vflag; a block
// opened as IPv6 that may also carry IPv4 has both bits. Addresses are
// kept whole in the 16-byte fields, ports in network order. Locks as for
// IPv4: the info lock, then the block's.

#include "netinet/in_pending.h"
#include "netinet/pcb/in_pcb.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ip6_pktopts;

// An IPv6 socket address as the socket calls carry it.
struct sockaddr_in6 {
	uint8_t sin6_len;	// 28
	uint8_t sin6_family;	// AF_INET6
	uint16_t sin6_port;	// network order
	uint32_t sin6_flowinfo;	// network order
	uint8_t sin6_addr[16];
	uint32_t sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28);
static_assert(offsetof(sockaddr_in6, sin6_addr) == 8);
static_assert(offsetof(sockaddr_in6, sin6_scope_id) == 24);

// The low 20 bits of the flow word (network order) are the flow label,
// the low 28 bits its flow information.
constexpr uint32_t IPV6_FLOWLABEL_MASK_H = 0x000fffff;
constexpr uint32_t IPV6_FLOWINFO_MASK_H = 0x0fffffff;

// Control commands: errors of each (0: not reported to sockets).
// The command numbers are IPv4's (netinet/in_pending.h).
constexpr int PRC_NCMDS6 = PRC_NCMDS;
extern const int inet6ctlerrmap[PRC_NCMDS6];

// What ICMPv6 hands a transport's control input about a quoted packet.
struct ip6ctlparam {
	mbuf *ip6c_m;			// the error message
	const uint8_t *ip6c_ip6;	// the quoted IPv6 header
	int ip6c_off;			// offset in ip6c_m of the quoted upper header
	const sockaddr_in6 *ip6c_src;	// the quoted source
	const uint32_t *ip6c_cmdarg;	// the new MTU of a packet-too-big, or null
};

// The IPv6 address fields of a block.
inline uint8_t *in6p_laddr(inpcb *inp) { return inp->inp_laddr.pad; }
inline uint8_t *in6p_faddr(inpcb *inp) { return inp->inp_faddr.pad; }
inline const uint8_t *in6p_laddr(const inpcb *inp) { return inp->inp_laddr.pad; }
inline const uint8_t *in6p_faddr(const inpcb *inp) { return inp->inp_faddr.pad; }
// The last 32 bits of an address, which the connection hash takes.
uint32_t in6_hashword(const uint8_t *addr);

[[nodiscard]] int in6_pcbbind(inpcb *inp, sockaddr *nam, ucred *cred);
[[nodiscard]] int in6_pcbsetport(const uint8_t *laddr, inpcb *inp, ucred *cred);
[[nodiscard]] int in6_pcbladdr(inpcb *inp, sockaddr *nam, const uint8_t **plocal);
[[nodiscard]] int in6_pcbconnect(inpcb *inp, sockaddr *nam, ucred *cred);
void in6_pcbdisconnect(inpcb *inp);
void in6_pcbdetach(inpcb *inp);
inpcb *in6_pcblookup_local(inpcb_info *info, const uint8_t *laddr, uint16_t lport,
    uint16_t table_key, uint8_t lr_key, int wild_okay);
inpcb *in6_pcblookup_hash(inpcb_info *info, const uint8_t *faddr, uint16_t fport,
    const uint8_t *laddr, uint16_t lport, uint16_t table_key, int wildcard);
// Reports cmd about packets to dst (and from src, with the ports when
// non-zero) to the blocks concerned; notify may free the block (it then
// returns null).
void in6_pcbnotify(inpcb_info *info, const sockaddr *dst, uint16_t fport, const sockaddr *src,
    uint16_t lport, int cmd, const void *cmdarg, inpcb *(*notify)(inpcb *, int));

sockaddr *in6_sockaddr(uint16_t port, const uint8_t *addr);
sockaddr *in6_v4mapsin6_sockaddr(uint16_t port, const uint32_t *addr4);
[[nodiscard]] int in6_setsockaddr(socket *so, sockaddr **nam);
[[nodiscard]] int in6_setpeeraddr(socket *so, sockaddr **nam);
[[nodiscard]] int in6_mapped_sockaddr(socket *so, sockaddr **nam);
[[nodiscard]] int in6_mapped_peeraddr(socket *so, sockaddr **nam);
// The sender of the IPv6 packet m, with the receiving unit as scope of
// a link-local source.
void init_sin6(sockaddr_in6 *sin6, const mbuf *m);

// The source of a packet to dst from the block (opts, or else its sticky
// options, may name one); null with *error set when there is none.
const uint8_t *in6_selectsrc(const sockaddr_in6 *dst, inpcb *inp, const ip6_pktopts *opts,
    int *error);
// The unicast hop limit of the block's packets leaving by ifl_idx.
int in6_selecthlim(const inpcb *inp, uint32_t ifl_idx);

// The table the block's IPv6 lookups use (null: none applies).
struct rtb;
rtb *in6_pcb_table(const inpcb *inp);

} // namespace kernel
