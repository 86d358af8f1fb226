#pragma once
// Frames and cells the ATM cards punt to the routing engine: the circuit
// is found by the card's cookie header, the unit's state checked, the
// frame counted, and the payload handed by the unit's encapsulation to
// its protocol input or queue (RFC 2684 LLC/SNAP, NLPID and VC-mux,
// RFC 2364 PPP, bridged Ethernet, PPPoE), cells to the OAM and ILMI
// queues. Every packet is consumed.

#include "netwan/atm/atm_var.h"
#include "net/netisr.h"

namespace kernel {

// The card header: the cookie to look the circuit up with and whether
// the frame is a cell (OAM or ILMI); false when it is too short. Pure.
bool atm_card_hdr(bool gen2, const uint8_t *p, uint32_t len, uint32_t *cookie, bool *cell);

// 0 handed on or dropped after classification; 50 no usable circuit or
// unit; 43 cell relay and unknown encapsulations; 55 a full queue; else
// the result of the input it was handed to.
int atm_input(ifd *d, mbuf *m);
// The netisr 10 handler: one ILMI cell for the ATM control socket.
void atm_intr(mbuf *m);
void atm_input_init();
extern ifqueue atm_ilmi_q;
extern int atm_max_intr_pkts;

// Inputs of other layers an ATM unit hands its frames to: the network
// layers and the cross-connect input (set at start; tests put in their
// own), and the VPLS, PPPoE and multilink member inputs (null: the frame
// is a counted drop).
struct atm_input_hooks {
	void (*ip)(mbuf *m);
	void (*ip6)(mbuf *m);
	void (*mpls)(mbuf *m);
	int (*ccc)(ifl *l, mbuf *m);
	int (*vpls)(ifl *l, mbuf *m);
	int (*pppoe_control)(ifl *l, mbuf *m);
	int (*mlppp_member)(ifl *l, mbuf *m);
	// The PPPoE session stage: the session unit of a session id bound to
	// an ATM unit (null: none), and the session input it hands a session
	// frame to, whole as received, with the session unit's index as the
	// frame's receiving unit.
	ifl *(*pppoe_session_unit)(ifl *atm_unit, uint16_t session);
	int (*pppoe_input)(ifd *d, mbuf *m);
};
extern atm_input_hooks atm_inputs;

// A PPP-over-ATM member link's network-layer packet (its PPP protocol
// first) received on the link's bundle: the framing step's result, or 2
// (the packet freed) for a link that has not joined a bundle. The
// link-services layer's; the media module makes it the multilink member
// input.
int if_pfe_ls_mlppp_atm_bl_input(ifl *member, mbuf *m);

// InATMARP (RFC 2225) on LLC/SNAP circuits: the request behind its
// LLC/SNAP header; answered on circuits with InATMARP enabled.
void atm_arp(mbuf *m, ifl *l, vpci_node *n);

// The lengths of a request that passed the checks.
struct atm_inarp_req {
	uint8_t shtl, sstl, spln, thtl, tstl, tpln;
};
// Turns the checked request m (at its ATMARP header, the card header
// and LLC/SNAP still in front) into the reply and sends it on n;
// consumes m.
void atmarp_reply(iff *f, ifl *l, vpci_node *n, mbuf *m, const atm_inarp_req &r);
// The counter (INARP_*) a request of len bytes fails on, or -1 for a
// request to answer. Pure: the fuzz target calls it.
int atm_inarp_check(const uint8_t *p, uint32_t len, atm_inarp_req *out);
// The reply to a checked request, written over it (room for its length +
// 4): the new length. own: the unit's address, or null.
uint32_t atm_inarp_reply_build(uint8_t *p, const atm_inarp_req &r, const uint8_t *own);

} // namespace kernel
