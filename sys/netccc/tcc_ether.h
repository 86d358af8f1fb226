#pragma once
// The translational cross-connect (family 47) on Ethernet units: IPv4
// packets between a remote circuit and one neighbour on the segment. The
// kernel owns the neighbour's Ethernet side: it learns the neighbour's MAC
// by ARP (or takes it from configuration), builds the fixed header the
// engines put in front of every translated packet, answers the
// neighbour's ARP requests for the local address itself, and passes link
// OAM frames on to the OAM input. Everything else received on the unit is
// dropped: the data path is the engines'. All under the network lock.

#include "netccc/ccc_var.h"

namespace kernel {

constexpr size_t TCC_REWRITE_MAX = 18;
constexpr int TCC_ARP_LEN = 28;

// The family record. Begins with the cross-connect record, so the
// circuit-wide helpers (ccc_nhchange) serve it; ccc_addr holds the
// address block given at add.
struct tcc_ether_iff {
	ccc_iff ccc;
	uint32_t tcc_remote;		// neighbour's IPv4 address, host order; 0 any
	uint32_t tcc_local;		// address answered for; 0 no ARP handling
	uint8_t tcc_remote_mac[6];	// configured or learnt; zero unknown
	uint8_t tcc_spare[2];
	tcc_ether_iff *tcc_next;	// ARP retry list
	tcc_ether_iff **tcc_prevp;
	uint32_t tcc_due;		// uptime second of the next request; 0 unlisted
	uint8_t tcc_mac_known;
	uint8_t tcc_rewrite_built;
	uint8_t tcc_rewrite[TCC_REWRITE_MAX];
};
inline tcc_ether_iff *tcc_of(iff *f) { return reinterpret_cast<tcc_ether_iff *>(f); }

// The ARP body for IPv4 over Ethernet (RFC 826), as on the wire.
struct tcc_arp {
	uint8_t ar_hrd[2], ar_pro[2];
	uint8_t ar_hln, ar_pln;
	uint8_t ar_op[2];
	uint8_t ar_sha[6], ar_spa[4];
	uint8_t ar_tha[6], ar_tpa[4];
};
static_assert(sizeof(tcc_arp) == TCC_ARP_LEN);
static_assert(offsetof(tcc_arp, ar_op) == 6);
static_assert(offsetof(tcc_arp, ar_spa) == 14);
static_assert(offsetof(tcc_arp, ar_tpa) == 24);

extern const iff_procs tcc_ether_procs;
// Seconds between ARP requests for a neighbour whose MAC is unknown.
extern uint32_t tcc_ether_arp_timeout;

// Operation 1 add, 2 change, 3 delete; 0, 12, 22 (an address block shorter
// than the 28 bytes it must hold), the attach's error, or 45.
[[nodiscard]] int tcc_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// Slots 5 and 6 of an information reply carry the learnt MAC: with a null
// reply the bytes they need, else their count.
int tcc_ether_iffinfo(int op, iff *f, uint8_t *reply);
// A unicast next hop once the MAC is known, else a discard one; 47
// without family, 22 for another type or operation, 12.
[[nodiscard]] int tcc_ether_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
// Kind 0: the header length, *out at the header; kind 2: 6, *out at the
// destination MAC; other kinds 0. 47 without family.
int tcc_ether_getrewrite(rnh *nh, int kind, void *out);
// Writes the header over the room the sender left in front: 50 with the
// device down, 47 before the header is built (m freed in both).
int tcc_ether_output(rnh *nh, mbuf *m, int flags);

// The header length the kernel writes on the unit's device: 14 or 18.
int tcc_ether_hdrlen(const ifl *l);
// Destination, device source, the unit's tag (the second pair for a
// double-tagged unit), then type; the header length.
int tcc_ether_put_header(const ifl *l, const uint8_t *dst, uint16_t type, uint8_t *out);
// The device's current MAC, or null.
const uint8_t *tcc_ether_dev_mac(const ifd *d);
// Sends out of the unit and counts it: the device output's result.
int tcc_ether_send(ifl *l, mbuf *m);

// An ARP frame of the unit to dst: its header, then the body. Null
// without a buffer.
mbuf *tcc_ether_arp_frame(const ifl *l, const uint8_t *dst, const tcc_arp &body);
// One ARP request for the neighbour: 55 (device state 0x200, or no
// buffer), 50 with the device or unit down, else the output's result.
int tcc_ether_arp_send(iff *f);
// Learns the sender MAC of an ARP body unless a MAC is configured.
void tcc_ether_arp_recv(iff *f, const tcc_arp *arp);
// On a replica: the master's learnt MAC from an information reply's
// slots 5 and 6 (len bytes of them), applied when nonzero.
void tcc_ether_slave_arp_recv(iff *f, const uint8_t *info, size_t len);
void tcc_ether_arp_set_timeout(iff *f);
void tcc_ether_arp_untimeout(iff *f);
void tcc_ether_arp_do_timeout();
// Families waiting for a MAC, in due order (tests).
tcc_ether_iff *tcc_ether_arp_head();
uint32_t tcc_ether_arp_next_due();

// A frame of a TCC unit, Ethernet header first. Takes m: 0, or 55/50 when
// the device or unit cannot pass traffic, 55 when a reply found no room.
int tcc_ether_input(ifl *l, mbuf *m);

} // namespace kernel
