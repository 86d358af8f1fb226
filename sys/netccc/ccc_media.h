#pragma once
// The cross-connect family on each medium: ATM, frame relay and Ethernet
// units, and lt units that borrow the frame-relay and Ethernet members.
// Each medium's table fills only the next-hop request and rewrite slots;
// every medium's request, output and input are the common ones.

#include "netccc/ccc_var.h"

namespace kernel {

extern const iff_procs ccc_atm_procs, ccc_fr_procs, ccc_ether_procs, ccc_lt_fr_procs,
    ccc_lt_ether_procs;

// Family bytes: 47 (translational) on ATM units of encapsulation 35 or 43
// and frame-relay units of 36 or 71, else 40; Ethernet always 40.
uint8_t ccc_atm_afbyte(const ifl *l, const iff_config_req *rq);
uint8_t ccc_fr_afbyte(const ifl *l, const iff_config_req *rq);

// The media dispatchers' bindings (families 40 and 47 on ATM and frame
// relay, 40 on Ethernet); the MTU is the unit's. Frame relay keeps a
// request's address block; Ethernet changes are not pushed into the
// circuit.
[[nodiscard]] int ccc_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int ccc_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int ccc_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

// An Ethernet cross-connect unit's frame: dropped while the device's
// keepalives are down (0x8) or the unit is disabled. Takes m; 0.
int ccc_ether_input(ifl *l, mbuf *m);

// ATM's request also hands the next hop to the unit's first circuit (the
// ATM layer keeps it there); a unit without one is logged and goes on.
[[nodiscard]] int ccc_atm_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);

// The names each medium's members go by.
inline constexpr auto ccc_fr_nhrequest = ccc_nhrequest, ccc_ether_nhrequest = ccc_nhrequest;
inline constexpr auto ccc_atm_getrewrite = ccc_getrewrite, ccc_fr_getrewrite = ccc_getrewrite,
    ccc_ether_getrewrite = ccc_getrewrite;
inline constexpr auto ccc_atm_output = ccc_output, ccc_fr_output = ccc_output,
    ccc_ether_output = ccc_output;
inline constexpr auto ccc_atm_tag_output = ccc_tag_output, ccc_fr_tag_output = ccc_tag_output,
    ccc_ether_tag_output = ccc_tag_output;
inline constexpr auto ccc_atm_input = ccc_input, ccc_fr_input = ccc_input;

// The bindings (ATM, frame relay, PPP and Cisco HDLC, Ethernet) and the
// Ethernet input hook, as at start-up.
void ccc_register();

} // namespace kernel
