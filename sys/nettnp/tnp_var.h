#pragma once
// The TNP layer's kernel state: addresses of this routing engine, the
// input and loopback queues, the neighbour table and the entry points of
// the packet layer, the neighbour layer and the link glue.
//
// The table, the counters and the addresses are changed under the network
// stack's global serialisation (Giant unless MP-safe); each queue has its
// own mutex, held only for one insertion or removal.

#include "net/netisr.h"
#include "nettnp/tnp.h"
#include "sys/callout.h"
#include "sys/types.h"
#include "vlx/vlx_caps.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_procs;
struct mbuf;
struct tcb;

extern uint32_t tnp_local_addr;
extern uint32_t tnp_addr_chassis_server;
extern uint16_t tnp_seq;
extern tnpstat_t tnpstat;
extern ifqueue tnpintrq;
extern ifqueue tnplocalq;
extern int tnp_max_intr_pkts;
extern int tnp_disable_hello;
extern int tnp_debug_mode;
extern int tnp_skip_local_addr_delete;
extern int tnp_detect_collisions;
extern uint32_t tnp_bogus_packets;
extern uint32_t re_presence_bitmap;
extern uint32_t re_master_bitmap;

// The cluster context of this chassis (0 cluster: standalone).
struct tnp_cluster_ctx {
	uint32_t cluster;
	uint32_t node_index;
	uint32_t node_state;	// 1 primary, 2 secondary
};
extern tnp_cluster_ctx tnp_cluster;

// Marks a packet that arrived as a link-layer broadcast.
inline constexpr int32_t M_LINK_BCAST = 0x10;	// M_PROTO1

// Reassembly queue limits of a neighbour.
inline constexpr int TNP_FRAQ_MAXPKTS = 50;
inline constexpr int TNP_FRAQ_MAXBYTES = 75000;

struct tnp_neighbor;
using tnp_output_t = int (*)(tnp_neighbor *nb, mbuf *m);

struct tnp_neighbor {
	uint32_t address;	// 0 free, 0xffffffff broadcast
	uint8_t version;
	uint8_t preference;
	uint16_t mtu;		// header included
	ifl *interface;
	tnp_output_t output;
	uint32_t expiry;	// uptime seconds; 0 never
	ifqueue fraq;
	uint8_t linkhdr[14];
	uint8_t local;
	uint8_t arp_refresh;
	uint8_t duplicate;
	uint8_t fraq_ready;	// the queue's mutex exists
};

inline constexpr int TNP_NEIGHBOR_MAX = 160;
extern tnp_neighbor tnp_neighbor_table[TNP_NEIGHBOR_MAX];
extern uint64_t tnp_neighbor_count[4];

// A record of a hello (host order): what an add or update takes.
struct tnp_hello_rec {
	uint16_t mtu;
	uint8_t preference;
	uint32_t address;
};

// ----- packet layer
void tnp_init();
[[nodiscard]] int tnp_output(mbuf *m, uint32_t dst, int proto, ifl *ifp, tcb *cb,
    int version);
int tnp_ether_output(tnp_neighbor *nb, mbuf *m);
void tnpintr(mbuf *);
void tnp_receive(mbuf *m);
void tnp_loopback(mbuf *m);
void tnp_input(mbuf *m, const uint8_t *linkhdr);
void tnp_control_input(mbuf *m);
[[nodiscard]] int tnp_setsum(int proto, mbuf **mp, int len);
int tnp_checksum(mbuf *m);
void tnp_dostats(const uint8_t *hdr, int direction);
mbuf *tnp_fragment(mbuf *m, int mtu);
mbuf *tnp_reassemble(mbuf *m);
void tnp_dropQ(ifqueue *q);
// The forwarding-engine interface core's TTP input: takes every protocol-5
// packet, TNP header in front, carrying exactly the payload it claims.
extern void (*tnp_ttp_input_hook)(mbuf *m);
bool tnp_addressed_to_me(uint32_t dst);

// ----- neighbours and hello
tnp_neighbor *tnp_neighbor_lookup(uint32_t address, ifl *ifp);
tnp_neighbor *tnp_neighbor_lookup_free();
tnp_neighbor *tnp_neighbor_lookup_alternate(uint32_t address, ifl *ifp);
tnp_neighbor *tnp_neighbor_lookup_next(uint32_t address, ifl *ifp);
uint32_t tnp_get_tnp_address(const uint8_t *mac);
tnp_neighbor *tnp_neighbor_add(const tnp_hello_rec *rec, int version, const uint8_t *mac,
    uint32_t expiry, ifl *ifp, int local);
[[nodiscard]] int tnp_neighbor_update(tnp_neighbor *nb, const tnp_hello_rec *rec,
    int version, const uint8_t *mac, uint32_t expiry, ifl *ifp);
void tnp_neighbor_delete(tnp_neighbor *nb);
void tnp_set_re_presence(int present, uint32_t address, const uint8_t *mac);
void tnp_hello_send(ifl *ifp, int version);
void tnp_hello_timeout(void *ifp);
void tnp_expire_timeout(void *ifp);
void tnp_hello_input(mbuf *m, const uint8_t *linkhdr);
void tnp_neighbor_ifrequest(ifl *ifp, iff *f, int op);
// Host routes of neighbouring routing engines (tnp_arp.cc). The services
// come from the IPv4 and IPv6 families and the platform; absent ones do
// nothing.
struct rt;
struct rtb;
struct rnh;
struct tnp_arp_family_ops {
	// The route of an internal address in the internal instance's table,
	// restricted to the interface; the table in *table.
	rt *(*rt_match)(const uint8_t *addr, uint32_t ifl_index, rtb **table);
	// Updates a unicast next hop's link-layer rewrite with the MAC.
	int (*rewrite)(rnh *nh, const uint8_t *mac);
	// Clones a host route with the MAC from a resolving route.
	int (*rtclone)(rt *resolving, const uint8_t *addr, const uint8_t *mac, ifl *ifp);
	// A request on a host route (3: delete); 0 or an error, ENOENT when
	// there is none.
	int (*rtrequest)(int op, const uint8_t *addr, int plen, uint8_t rt_type, uint8_t nh_type,
	    uint32_t ifl_index);
};
struct tnp_arp_services {
	// The internal address of a routing engine (chassis, board identity);
	// 0 when it cannot be built.
	int (*iri_ipaddr_from_tnp)(uint32_t chassis, uint32_t board, int af, uint8_t *result);
	tnp_arp_family_ops inet;
	tnp_arp_family_ops inet6;
};
extern tnp_arp_services tnp_arp;
extern int disable_iri_tnp_arp;
extern int disable_iri_tnp_arp_master;
bool tnp_arp_addr_interesting(uint32_t address, uint8_t *result, int af);
rt *tnp_arp_rt_match(const uint8_t *iaddr, ifl *ifp, int af, rtb **table);
void tnp_arp_rt_update(uint32_t address, const uint8_t *mac, ifl *ifp);
void tnp_arp_rt_delete(uint32_t address, ifl *ifp);
// The text of an error number in the layer's log lines.
const char *tnp_errtext(int error);
// The 640-byte net.tnp.neighbors image.
void tnp_neighbors_snapshot(uint32_t out[TNP_NEIGHBOR_MAX]);
int tnp_broadcast_version();

// ----- the TNP family of a logical interface
// Per-interface family state, hung from the family's extension pointer.
struct tnp_iff_ext {
	uint16_t mtu;
	uint32_t flags;
	uint32_t flags2;
	callout hello_timer;
	callout expire_timer;
	uint8_t timers_running;
};
iff *tnp_iff_of(ifl *ifp);
uint16_t tnp_iff_mtu(iff *f);
[[nodiscard]] int tnp_ether_iffconfig(ifl *ifp, iff *f, int op, uint32_t mtu,
    uint64_t flags, uint32_t flags2, uint16_t rtbindex, iff **out);
[[nodiscard]] int tnp_ifarequest(iff *f, int op, uint32_t addr, int addrbits, uint16_t ifa_flags);
// The family's procedures: address requests of the interface layer reach
// tnp_ifarequest through them.
extern const iff_procs tnp_procs;
// An interface change under the family (change flags 0x4 and 0x8) is a
// family change when the family's MTU no longer fits the device or the
// device changed (0x8); 0 or the change's error.
[[nodiscard]] int tnp_ifchange(iff *f, uint32_t chg);
// The family's binding on Ethernet links (tnp_ether_bind.cc), registered
// at start-up: family requests for family 38 on an Ethernet unit.
struct iff_config_req;
[[nodiscard]] int tnp_ether_binding(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
void tnp_ether_register(void *);

// ----- link glue (Ethernet type 0x8850); see tnp_ether.cc
// The device transmit hook: sends a complete Ethernet frame on the
// logical interface with this index; consumes the frame.
using tnp_link_send_t = int (*)(uint32_t ifl_index, mbuf *frame);
extern tnp_link_send_t tnp_link_send;
// Hands a received frame (Ethernet header in front, pkthdr's receiving
// interface index set) to the TNP input queue; consumes it.
void tnp_ether_input(mbuf *frame);
// The link-layer address of a device (6 bytes, read from its link-level
// address record), or null.
const uint8_t *tnp_ifl_lladdr(ifl *ifp);
// Joins TNP to the Ethernet layer: frames of type 0x8850 on units with a
// TNP family go to the TNP input, and TNP output leaves through the
// device of the neighbour's logical interface. 0 or the registration's
// error.
[[nodiscard]] int tnp_ether_attach();
// Installs TNP's share of the board's mastership and cluster moves (at
// start-up).
void tnp_board_install(void *);

} // namespace kernel
