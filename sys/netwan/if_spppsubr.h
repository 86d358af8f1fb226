#pragma once
// Synchronous PPP input: frames the engines hand up on PPP and Cisco
// HDLC units. Data packets of open network-control protocols go straight
// to the network layers; control packets wait on sppp_intrq (netisr 6)
// for the PPP daemon or the Cisco HDLC keepalive code. Also the up and
// down of a PPP or Cisco HDLC unit, and the registry of unit records.

#include "netwan/if_uppp.h"
#include "net/netisr.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct mbuf;

// PPP protocol numbers met here.
enum : uint16_t {
	PPP_IP = 0x0021, PPP_ISO = 0x0023, PPP_IPV6 = 0x0057, PPP_MPLS_UC = 0x0281,
	PPP_MPLS_MC = 0x0283, PPP_IPCP = 0x8021, PPP_OSINLCP = 0x8023, PPP_IPV6CP = 0x8057,
	PPP_TAGCP = 0x8281, PPP_LCP = 0xc021, PPP_PAP = 0xc023, PPP_CHAP = 0xc223,
};

// What the input does with a frame.
enum sppp_action : uint8_t {
	SPPP_SMALL,	// not longer than its header: released
	SPPP_QUEUE,	// control packet for netisr 6, protocol kept
	SPPP_TO_IP,
	SPPP_TO_IP6,
	SPPP_TO_MPLS,
	SPPP_TO_ISO,
	SPPP_CLOSED,	// a data protocol whose conditions fail: released uncounted
	SPPP_ISO_PAD,	// 4 or more pad bytes: released
	SPPP_UNKNOWN,	// counted on the device and released
};
struct sppp_verdict {
	sppp_action action;
	uint16_t proto;
	uint32_t strip;		// leading bytes to remove before handing on
};
// The decision for a frame of len bytes on a unit with record sp (null:
// every state closed). agg: the SONET aggregate input (LCP unknown, data
// without LCP or NCP checks). linkdown: the device's keepalive down bit.
// Pure: the tests and the fuzz target call it.
sppp_verdict sppp_classify(const sppp *sp, bool agg, bool linkdown, const uint8_t *p,
    uint32_t len);

// Device inputs; all always consume the frame and return 0.
int sppp_input(ifd *d, mbuf *m);
int sppp_agg_input(ifd *d, mbuf *m);
int ciscohdlc_input(ifd *d, mbuf *m);
// The unit a frame arrived on (by the packet's unit index, or the
// device's only unit, then written into the packet); null, the frame
// released, when there is none, it is down or this engine is a backup.
ifl *sppp_input_unit(ifd *d, mbuf *m, bool by_index);
// A frame of unit l (on device d) with its link framing gone: control
// packets to netisr 6, data to its network layer by the unit's PPP state
// (agg as for sppp_classify). 0, or 55 when the control queue is full;
// always consumes the frame.
int sppp_unit_input(ifd *d, ifl *l, mbuf *m, bool agg);
// A data packet to its network layer, without its first strip bytes.
void sppp_deliver(sppp_action a, mbuf *m, uint32_t strip);
// The netisr 6 handler, one packet.
void sppp_softintr(mbuf *m);
// Queues a control packet for netisr 6: false (counted, released) when
// the queue is at a limit.
bool sppp_enqueue(mbuf *m);
// Makes the queue and registers netisr 6 (once; start-up calls it).
void sppp_init();
extern ifqueue sppp_intrq;
extern int sppp_max_intr_pkts;	// net.link.ppp.sppp_max_intr_pkts
extern int sppp_max_loop_cnt;	// net.link.ppp.loop_thresh
// Receivers of MPLS labelled packets (MPLS input's, which takes them on
// units with an MPLS family) and ISO packets (the ISO family's); null:
// released.
extern void (*sppp_mpls_input)(mbuf *m);
extern void (*sppp_iso_input)(mbuf *m);
// A SLARP packet of a Cisco HDLC unit, after its 4-byte HDLC header.
void sppp_cisco_input(ifl *l, sppp *sp, const uint8_t *p, uint32_t len);

// Records of units by index.
[[nodiscard]] int sppp_attach(ifl *l, bool cisco);
void sppp_detach(ifl *l);
sppp *sppp_of(uint32_t ifl_index);
// The unit configuration of PPP and Cisco HDLC devices (op 1 add, 2
// change, 3 delete): one unit 0 (22 for another, 17 when it exists), 56
// when deleting a unit that has families, 12 without memory; a failed
// add leaves nothing behind.
[[nodiscard]] int sppp_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// The change request (op 2) of a unit with a PPP record, on any device
// whose units carry PPP: the medium, the daemon's TLVs, the flags.
struct ifl_msg;
[[nodiscard]] int sppp_ifl_change_request(ifd *d, ifl *l, const ifl_msg *msg);
// What every PPP and Cisco HDLC unit does when made (its record attached;
// ka: its keepalive options, null the defaults), changed by configuration
// (flags: the request's; *mask collects the ifl_change bits) and deleted.
// A Cisco HDLC unit comes up at once unless the add flags keep it down.
struct uppp_ka_opts;
[[nodiscard]] int sppp_ifl_add_common(ifd *d, ifl *l, uint32_t add_flags, const uppp_ka_opts *ka);
// A new unit of any medium that carries PPP (or Cisco HDLC): its record
// attached, the daemon's TLVs of the add request applied, then made as
// above. 0, or the error with no record left.
struct if_pfe_ifl_config_req;
[[nodiscard]] int sppp_ifl_start(ifd *d, ifl *l, bool cisco, const if_pfe_ifl_config_req &r,
    uint32_t add_flags, const uppp_ka_opts *ka);
[[nodiscard]] int sppp_ifl_change_common(ifl *l, uint32_t flags, uint32_t *mask);
void sppp_ifl_delete_common(ifl *l);
// The flags a new unit of a PPP or Cisco HDLC device d starts with, from
// the request's: 0x10, and for PPP hard down until the daemon opens it
// (not on a unit or device that negotiates nothing, nor on a backup
// engine unless the request has it hard down or down).
uint32_t sppp_add_flags(const ifd *d, uint32_t requested, bool cisco);
// The next hops of a family's addresses and the labelled ones that
// depend on them rebuilt (their rewrites follow the negotiated framing);
// for every family of a unit but a PPPoE one.
void sppp_iff_update_rnh(iff *f);
void sppp_update_rnh(ifl *l);
// The unit's information items (the PPP state container and the PPP
// options): the length with a null buf, else written; passwords only
// for a privileged reader.
int sppp_linfo(ifl *l, void *buf, int privileged);
// A family's information item (its stored NCP state TLVs): the length
// with a null buf, else written and its format (1, TLVs).
int sppp_iffinfo(int op, iff *f, void *buf, int);

// Up and down by reason: 1 hard down, 2 down, 4 admin down, 8 link down.
enum : int { SPPP_R_HARD = 1, SPPP_R_DOWN = 2, SPPP_R_ADMIN = 4, SPPP_R_LINK = 8 };
void sppp_up(ifl *l, int reason);
void sppp_down(ifl *l, int reason);

} // namespace kernel
