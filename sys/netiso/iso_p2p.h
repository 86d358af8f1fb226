#pragma once
// ISO on links without neighbour addresses (PPP, Cisco HDLC, GRE): the
// family record with its one shared next hop, that next hop's request
// and release, the checks every output makes first, and the way in for
// PDUs such a link or tunnel took out of its framing.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct iff_config_req;
struct iso_link_procs;
struct in_wan_config_ops;

struct iso_p2p_iff {
	iff base;
	rnh *nh;	// the family next hop, made on the first request
};

// Bit 0x4 of the family flags: the link's control protocol for ISO is
// not open (PPP units until OSINLCP comes up).
constexpr uint64_t ISO_IFF_CTL_DOWN = 0x4;
// The family flags bit of an MTU the configuration set.
constexpr uint64_t ISO_IFF_MTU_SET = 0x800;

// The family next hop: made on the first request with output and the
// request's index, the family holding a reference of its own, then
// shared; each request takes a reference. With label data (tag) the
// answer is its labelled next hop instead, which holds the family next
// hop itself. 0 with *out set.
[[nodiscard]] int iso_p2p_family_nh(iff *f, uint32_t index, rnh_output_t output,
    const void *tag, rnh **out);
// A deleted family detaches its next hop and drops its own reference:
// the next hop is freed once its last holder lets go.
void iso_p2p_family_nh_drop(iff *f);
// A new ISO family of l with the link table p, the MTU and the request's
// flags, table and filters, attached: 56 when l has one already. On a
// unit that runs user-space PPP (ppp) it starts with its control
// protocol not open (unless this kernel mirrors another) and takes the
// request's PPP data; nothing is left behind on a failure.
[[nodiscard]] int iso_p2p_family_add(ifl *l, const iso_link_procs *p, const iff_config_req *rq,
    uint32_t mtu, void *filter, bool ppp, iff **out);
// A change's flags: the request's, the control-protocol mark the family's
// (the PPP layer's state updates move it).
uint64_t iso_p2p_change_flags(const iff *f, const iff_config_req *rq);
// The family's delete: its next hop dropped, the PPP state left closed
// (ppp), the family detached and freed.
void iso_p2p_family_remove(iff *f, bool ppp);
// The configuration of the bindings on the media's common steps: a
// family with addresses is not deleted (56); else as in_wan_iffconfig.
[[nodiscard]] int iso_p2p_iffconfig(const in_wan_config_ops &ops, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter);
// The ISO family of the unit an output sends through, past the down
// checks; null with m released and *error set (50 without a family).
iff *iso_p2p_out_family(ifl *l, mbuf *m, int *error);
// The device or unit of f down (50) or its transmitter blocked (55, a
// device drop counted): m released and the error returned; else 0.
[[nodiscard]] int iso_p2p_down(const iff *f, mbuf *m);
// The family next hop's output: the down checks (and a family whose
// control protocol is not open: 50), the forwarding step for a received
// PDU, then the family's link output.
[[nodiscard]] int iso_p2p_rnhoutput(rnh *nh, mbuf *m, int flags);
// A PDU a link or tunnel decapsulated, its receiving unit set: a CLNP,
// ES-IS or IS-IS PDU of a unit with the ISO family goes to the ISO input
// queue, where every check of ISO input applies. Otherwise, or with the
// queue full, m is released and the error returned (43 not ISO, 47 no
// family, 55 queue full).
[[nodiscard]] int iso_p2p_input(mbuf *m);
// Sends a PDU or its segments (above the family MTU, unless nofrag) out
// of f's unit, each behind hlen bytes of hdr, through send(arg, frame).
[[nodiscard]] int iso_p2p_send(iff *f, mbuf *m, const uint8_t *hdr, int hlen,
    int (*send)(void *arg, mbuf *m), void *arg);

} // namespace kernel
