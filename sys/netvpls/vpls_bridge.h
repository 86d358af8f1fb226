#pragma once
// The VPLS packet path on the routing engine: each frame the VPLS input
// queue holds is offered to the instance's IPv4 routing (integrated
// routing and bridging), its source address learnt and the frame bridged,
// unless the platform learns and bridges in hardware; and the sending of
// frames out of a unit with the VLAN tagging the unit expects. Runs under
// the network stack's lock.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct vrtb;

constexpr int VPLS_FRAME_MIN = 18;		// a tagged header, or MACs, type and 4 bytes
constexpr int VPLS_INGRESS_TAG = 34;		// the value a VE forward gives each packet
constexpr uint16_t ETHERTYPE_VPLS_PUNT = 0x8850;	// never bridged

// One frame of the queue: intercepted, learnt from, bridged or dropped
// (every drop counted). Consumes m.
void vpls_frame_input(mbuf *m);

// 1 when the instance's IPv4 side took the frame (it is consumed); 0
// when it goes on to bridging, the frame then still the caller's (it may
// carry the layer-2 information tag). type: the frame's Ethernet type.
// The layer-2 header must be contiguous in the first buffer (a frame
// whose first buffer holds less is left to bridging).
int vpls_l3_intercept(uint16_t type, mbuf *m, int double_tagged);

// A frame the routing engine bridges, received on rcv, offered to the
// instance's IRB unit: one to the IRB unit's address is handed to it
// (1: m is consumed), a broadcast ARP request is handed over as a copy
// (0: m stays the caller's, to be flooded). The IRB unit takes the frame
// behind its own header (the bridge domain's tags in place of the
// frame's), with the packet tag that names rcv.
int vpls_irb_input(vrtb *t, ifl *rcv, mbuf *m);

// A frame's header rewritten, in place when its buffer is its own:
// len bytes of room opened after the two addresses (the header contiguous
// up to the type after them), or the frame's one VLAN tag taken out.
// Null when memory ran out (m is freed).
mbuf *vpls_frame_open(mbuf *m, int len);
mbuf *vpls_frame_untag(mbuf *m);

// Sends m (null: nothing) out of the unit, adding the unit's tag to an
// untagged frame or taking the tag off a tagged one as the unit expects.
// A VE's frame goes to the engine of its core port (vpls_ve_output), any
// other out of the unit's device. Consumes m. 0, the output's error,
// ENETDOWN when that device is down or blocked or a VE has no routed
// pseudowire, or ENOBUFS when the header could not be rewritten.
int bridge_ifl_send(ifl *l, mbuf *m);
// Whether the unit is a VE's: one of a label-switched (lsi) or VPN
// tunnel (vt) device, which carries its frames over a pseudowire.
bool vpls_ifl_is_ve(const ifl *l);
// The device of the core port the VE's pseudowire leaves by (the unit of
// its interface next hop), or null while the pseudowire has no route.
// The VE's own device is the engines' loop, never up on this engine.
ifd *vpls_ve_port(const ifl *ve);
// A frame for a VE handed to the forwarding engine of its core port,
// which pushes the pseudowire's labels: sent as a VPLS packet of the VE's
// unit. Consumes m; the engine output's result, ENOBUFS when no tag could
// be had.
int vpls_ve_output(ifl *ve, ifd *port, mbuf *m);
// That packet's marks (the layer-3 output, the engine's VPLS protocol
// and the unit it leaves by) on m; null when memory ran out (m freed).
mbuf *vpls_ve_engine_packet(ifl *ve, mbuf *m);

// A flood step over the units of an instance (frame: the received mbuf):
// a copy goes out of every unit but the receiving one. Always 0.
int bridge_broadcast(ifl *l, void *frame);

// Forwards a chain of packets (linked by their next-packet pointers)
// through the interface next hop of the unit, each tagged with value.
// Consumes the chain. The last packet's result; the lookup's error
// (ENOENT) when the unit has none, ENOBUFS for a packet left untagged.
int vpls_iff_ve_interface_fwd(uint32_t ifl_index, mbuf *chain, int flags, uint32_t value);

} // namespace kernel
