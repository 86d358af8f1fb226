#pragma once
// Internet protocol control blocks: one per UDP, TCP or raw Internet
// socket, each belonging to a route table. The block is copied whole into
// the exported connection lists, so its field order and widths are a
// format of their own, pinned below. Ports and IPv4 addresses are kept in
// network byte order; an IPv4 address sits in the last 4 bytes of the
// 16-byte address fields.
//
// Locks: the protocol's info lock, then the block's lock "inp"
// (recursive; two block locks may be held at once).

#include "net/route/route.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/socketvar.h"
#include "sys/types.h"
#include "vm/uma.h"

namespace kernel {

struct mbuf;
struct rt;
struct sockaddr;
struct ucred;
struct inpcb_info;
struct inpcb_port;
struct ip_moptions;

MALLOC_DECLARE(M_SONAME);

// Route-table keys of socket lookups: MATCH_ANY_ROUTE_TABLE and
// LOGICAL_ROUTER_ID_UNSPEC of net/route.h.

struct in_addr_pcb {
	uint8_t pad[12];
	uint32_t ia4;		// network order
};
static_assert(sizeof(in_addr_pcb) == 16);

struct inpcb {
	list_entry<inpcb> inp_hash;	// connection-hash chain
	list_entry<inpcb> inp_list;	// the protocol's list of all blocks
	list_entry<inpcb> inp_rtlist;	// blocks sharing one cloned host route
	uint32_t inp_flow;		// IPv6 flow word, network order
	uint8_t inp_ep_flags;		// 0x1: the endpoints are IPv6
	uint8_t inp_ep_len;
	uint16_t inp_pad0;
	uint16_t inp_fport;
	uint16_t inp_lport;
	in_addr_pcb inp_faddr;
	in_addr_pcb inp_laddr;
	rt *inp_rt;			// cloned host route to the peer (TCP)
	uint16_t inp_rtbl_idx;		// 0: not bound to a table
	uint16_t inp_pad1;
	void *inp_ppcb;			// TCP control block or time-wait record
	inpcb_info *inp_pcbinfo;
	socket *inp_socket;		// null once the socket has gone
	void *inp_label;		// reserved
	uint32_t inp_flags;
	uint8_t inp_vflag;
	uint8_t inp_ip_ttl;
	uint8_t inp_ip_mttl;
	uint8_t inp_ip_p;
	uint8_t inp_ip_minttl;
	uint8_t inp_pad2[3];
	uint8_t inp_ip_tos;
	uint8_t inp_pad3[3];
	mbuf *inp_options;		// {u16 length, u16 source-route offset, bytes}
	ip_moptions *inp_moptions;
	uint32_t inp_mcast_addr;	// multicast interface address, 0 none
	void *inp_reserved;
	void *in6p_outputopts;
	void *in6p_moptions;
	void *in6p_icmp6filt;
	uint8_t in6p_mcast_addr[16];
	int32_t in6p_cksum;		// -1: none
	uint16_t inp_pad4;
	int16_t in6p_hops;		// -1: interface's or default
	uint8_t inp_ip6_ttl;
	uint8_t in6p_mhops;
	uint16_t inp_pad5;
	list_entry<inpcb> inp_portlist;	// blocks bound to one local port
	inpcb_port *inp_phd;
	uint64_t inp_gencnt;
	mtx inp_mtx;
	uint32_t inp_ifl_idx;		// bound logical interface, 0 unbound
};
static_assert(offsetof(inpcb, inp_flow) == 24);
static_assert(offsetof(inpcb, inp_fport) == 32);
static_assert(offsetof(inpcb, inp_faddr) == 36);
static_assert(offsetof(inpcb, inp_laddr) == 52);
static_assert(offsetof(inpcb, inp_rt) == 68);
static_assert(offsetof(inpcb, inp_rtbl_idx) == 72);
static_assert(offsetof(inpcb, inp_ppcb) == 76);
static_assert(offsetof(inpcb, inp_flags) == 92);
static_assert(offsetof(inpcb, inp_vflag) == 96);
static_assert(offsetof(inpcb, inp_ip_minttl) == 100);
static_assert(offsetof(inpcb, inp_ip_tos) == 104);
static_assert(offsetof(inpcb, inp_options) == 108);
static_assert(offsetof(inpcb, inp_mcast_addr) == 116);
static_assert(offsetof(inpcb, in6p_mcast_addr) == 136);
static_assert(offsetof(inpcb, in6p_hops) == 158);
static_assert(offsetof(inpcb, inp_portlist) == 164);
static_assert(offsetof(inpcb, inp_gencnt) == 176);
static_assert(offsetof(inpcb, inp_mtx) == 184);
static_assert(offsetof(inpcb, inp_ifl_idx) == 220);
static_assert(sizeof(inpcb) == 224);

// inp_flags
enum : uint32_t {
	INP_RECVOPTS = 0x1,
	INP_RECVRETOPTS = 0x2,
	INP_RECVDSTADDR = 0x4,
	INP_HDRINCL = 0x8,		// raw sockets
	INP_HIGHPORT = 0x10,
	INP_LOWPORT = 0x20,
	INP_ANONPORT = 0x40,
	INP_RECVIF = 0x80,
	INP_MTTL_LOOP = 0x400,		// multicast loopback
	INP_DONTFRAG = 0x200,
	INP_RECVALL = 0x800,		// raw sockets: receive all
	INP_RECVRTBLIDX = 0x1000,
	INP_TBLADDR = 0x4000,
	INP_UDP_KEEPHDRS = 0x2000,
	INP_IIF_RESTRICT = 0x8000,
	IN6P_IPV6_V6ONLY = 0x10000,
	IN6P_HOPOPTS = 0x80000,
	IN6P_AUTOFLOWLABEL = 0x1000000,
	IN6P_MTU = 0x4000000,
	INP_L3OUTPUT = 0x10000000,
	INP_RECVTOS = 0x20000000,
	INP_RECVFETAG = 0x40000000,
	INP_CONTROLOPTS = 0xeffe1187,	// any of these: receive control data
};
// inp_vflag
enum : uint8_t { INP_IPV4 = 0x1, INP_IPV6 = 0x2, INP_IPV6PROTO = 0x4, INP_TIMEWAIT = 0x8 };

using inpcb_list = list_head<inpcb, &inpcb::inp_list>;
using inpcb_hash = list_head<inpcb, &inpcb::inp_hash>;
using inpcb_portblocks = list_head<inpcb, &inpcb::inp_portlist>;

// One per local port in use in a protocol.
struct inpcb_port {
	list_entry<inpcb_port> phd_hash;
	inpcb_portblocks phd_pcblist;
	uint16_t phd_port;		// network order
};
using inpcb_porthash = list_head<inpcb_port, &inpcb_port::phd_hash>;

// One per protocol (udbinfo, tcbinfo, ripcbinfo).
struct inpcb_info {
	inpcb_hash *hashbase;
	u_long hashmask;
	inpcb_porthash *porthashbase;
	u_long porthashmask;
	inpcb_list *listhead;
	uint16_t lastport;		// default range cursor
	uint16_t lastlow;
	uint16_t lasthi;
	uma_zone_t ipi_zone;
	uint32_t ipi_count;
	uint64_t ipi_gencnt;
	mtx ipi_mtx;
};

// The route-table and logical-router keys of a block for lookups.
uint16_t in_pcb_table_key(const inpcb *inp);
uint8_t in_pcb_lr_key(const inpcb *inp);
// The family a block's multicast uses when it names no interface: the
// designated family of its logical router's default table of family af.
iff *in_pcb_default_family(const inpcb *inp, int af);

[[nodiscard]] int in_pcballoc(socket *so, inpcb_info *info, const char *lock_type);
[[nodiscard]] int in_pcbbind(inpcb *inp, sockaddr *nam, ucred *cred);
[[nodiscard]] int in_pcbbind_setup(inpcb *inp, sockaddr *nam, uint32_t *laddr, uint16_t *lport,
    ucred *cred);
[[nodiscard]] int in_pcbconnect(inpcb *inp, sockaddr *nam, ucred *cred);
[[nodiscard]] int in_pcbconnect_setup(inpcb *inp, sockaddr *nam, uint32_t *laddr,
    uint16_t *lport, uint32_t *faddr, uint16_t *fport, inpcb **conflict, ucred *cred);
void in_pcbdisconnect(inpcb *inp);
void in_pcbdetach(inpcb *inp);
[[nodiscard]] int in_pcbinshash(inpcb *inp);
void in_pcbrehash(inpcb *inp);
void in_pcbremlists(inpcb *inp);
inpcb *in_pcblookup_local(inpcb_info *info, uint32_t laddr, uint16_t lport, uint16_t table_key,
    uint8_t lr_key, int wild_okay);
inpcb *in_pcblookup_hash(inpcb_info *info, uint32_t faddr, uint16_t fport, uint32_t laddr,
    uint16_t lport, uint16_t table_key, int wildcard);
int match_inp_rtbl_index(int af, const inpcb *inp, uint16_t table_key, int match_type,
    uint8_t lr_key);
int rnh_lookup_inp_rtb_chain(const inpcb *inp, uint32_t addr, uint16_t table_key);
void in_pcbnotifyall(inpcb_info *info, uint32_t faddr, int error,
    inpcb *(*notify)(inpcb *, int));
sockaddr *in_sockaddr(uint16_t port, const uint32_t *addr);
[[nodiscard]] int in_setsockaddr(socket *so, sockaddr **nam, inpcb_info *info);
[[nodiscard]] int in_setpeeraddr(socket *so, sockaddr **nam, inpcb_info *info);
void in_pcbinherit(const inpcb *listener, inpcb *inp);
void in_pcbsosetlabel(socket *so);
void ipport_tick(void *arg);
void rt_cleanup_public_tcp_clones();
// Has mastership drop them when this engine becomes master (at start-up).
void in_pcb_board_install(void *);

inline inpcb *sotoinpcb(socket *so) { return static_cast<inpcb *>(so->so_pcb); }

// Ephemeral port ranges (net.inet.ip.portrange).
extern int ipport_lowfirstauto, ipport_lowlastauto, ipport_firstauto, ipport_lastauto,
    ipport_hifirstauto, ipport_hilastauto, ipport_reservedhigh, ipport_reservedlow,
    ipport_randomized, ipport_randomcps, ipport_randomtime, ipport_stoprandom,
    ipport_tcpallocs, ipport_tcplastcount;

// One entry of an exported connection list (net.inet.udp.pcblist and
// the others): the block as it stands, with every kernel address in it
// replaced by an opaque identifier (or 0), then the socket's record.
struct xinpcb {
	uint32_t xi_len;	// sizeof(xinpcb)
	inpcb xi_inp;
	xsocket xi_socket;
	uint64_t xi_alignment_hack;
};
static_assert(sizeof(xinpcb) == 344);

// The generation record around a connection list.
struct xinpgen {
	uint32_t xig_len;	// sizeof(xinpgen)
	uint32_t xig_count;
	uint64_t xig_gen;	// the info's generation
	uint64_t xig_sogen;	// the socket generation
};
static_assert(sizeof(xinpgen) == 24);

// Fills one list entry from a block (its socket may be null).
void in_pcbtoxinpcb(const inpcb *inp, xinpcb *xi);

// An IPv4 socket address as the socket calls carry it.
struct sockaddr_in {
	uint8_t sin_len;	// 16
	uint8_t sin_family;	// AF_INET
	uint16_t sin_port;	// network order
	uint32_t sin_addr;	// network order
	uint8_t sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16 && offsetof(sockaddr_in, sin_addr) == 4);

// Defaults of a new block: net.inet.ip.ttl, net.inet.ip.mcast_ttl,
// net.inet.ip.tos; and the IPv6 settings read at allocation.
extern int ip_defttl, ip_defmttl, ip_deftos;
extern int ip6_v6only, ip6_auto_flowlabel;

// TCP's table of blocks; empty until TCP fills it (the mastership flush
// walks it).
extern inpcb_info tcbinfo;

// TCP's time-wait reaper, for the local lookup: closes the block (locked
// by the caller) and returns 1 when its time-wait record is recyclable,
// else returns 0 with the block still locked. Null until TCP sets it.
extern int (*in_pcb_tw_reap)(inpcb *inp);

// TCP's time-wait record's socket options, for bind's reuse test; null
// until TCP sets it (then a time-wait holder refuses every reuse).
extern int (*in_pcb_tw_so_options)(const inpcb *inp);

// What the block contributes to the choice of its route table.
struct in_pcb_rtb;
in_pcb_rtb in_pcb_rtb_of(const inpcb *inp);

// Releases at once the public clones cached by the blocks of info (the
// mastership flush, with TCP's tcbinfo); returns how many.
int in_pcb_flush_public_clones(inpcb_info *info);

// The range handler of net.inet.ip.portrange (clamps all six bounds), and
// IPv4 start-up's arming of the random-port switch.
struct sysctl_oid;
struct sysctl_req;
int sysctl_net_ipport_check(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
void ipport_tick_init();
extern callout ipport_tick_callout;

// The lock helpers of a block and of an info record.
inline void INP_LOCK(inpcb *inp) { mtx_lock(&inp->inp_mtx); }
inline void INP_UNLOCK(inpcb *inp) { mtx_unlock(&inp->inp_mtx); }
inline void INP_INFO_LOCK(inpcb_info *info) { mtx_lock(&info->ipi_mtx); }
inline void INP_INFO_UNLOCK(inpcb_info *info) { mtx_unlock(&info->ipi_mtx); }

// Sets up an info record: hash tables of hash_size and port_size chains
// (powers of two, M_PCB), the list head, the zone and the lock. ENOBUFS
// without memory (nothing is left allocated).
[[nodiscard]] int in_pcbinfo_init(inpcb_info *info, inpcb_list *head, int hash_size,
    int port_size, uma_zone_t zone, const char *lock_name, int lock_opts);
// The connection-hash chain of (faddr, lport, fport), all in network order.
inpcb_hash *in_pcbhash_chain(const inpcb_info *info, uint32_t faddr, uint16_t lport,
    uint16_t fport);

} // namespace kernel
