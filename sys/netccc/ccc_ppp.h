#pragma once
// The cross-connect family on PPP and Cisco HDLC links: the family of a
// unit of such a link (families 40 and 47), and the devices whose link
// encapsulation is a cross-connect one, which carry one cross-connect
// unit of their own: its configuration, its frames, its keepalive reset
// and the circuit-down state the engines report, with the control frames
// that tell the far end. The WAN layer installs these methods on such
// devices. Everything here runs under the network stack's global lock.

#include "netccc/ccc_var.h"

namespace kernel {

extern const iff_procs ccc_ppp_procs;
inline constexpr auto ccc_ppp_nhrequest = ccc_nhrequest;
inline constexpr auto ccc_ppp_getrewrite = ccc_getrewrite;
inline constexpr auto ccc_ppp_output = ccc_output, ccc_ppp_tag_output = ccc_tag_output;

// Device link encapsulations that carry a cross-connect unit, and the
// unit encapsulations they give it.
enum : uint16_t { CCC_LINK_PPP = 9, CCC_LINK_CHDLC = 15, CCC_LINK_OTHER = 47 };
enum : uint8_t { CCC_ENC_PPP = 19, CCC_ENC_CHDLC = 25, CCC_ENC_OTHER = 54 };
// The link-type byte of a cross-connect unit, and of the translational
// units whose PPP options go to the PPP layer.
enum : uint8_t { CCC_PPP_LINKKIND = 10, CCC_PPP_LINKKIND_TCC = 20 };
// Unit encapsulations that run PPP (not Cisco HDLC) framing: the serial
// PPP unit, the PPP translational cross-connect and the PPP cross-connect.
enum : uint8_t { CCC_ENC_SERIAL_PPP = 17, CCC_ENC_PPP_TCC = 37 };
// The unit's circuit is down (ifl_flags and ifd_ifflags).
constexpr uint32_t CCC_DOWN = 0x1000;

// Whether a device of this link encapsulation carries a cross-connect unit.
constexpr bool
ccc_ppp_device(uint16_t link)
{
	return link == CCC_LINK_PPP || link == CCC_LINK_CHDLC || link == CCC_LINK_OTHER;
}

// The binding of families 40 and 47 on PPP and Cisco HDLC units: family
// byte 47 on a unit of link type 20, else the request's (40 for none); the
// device's MTU, 4 less for 47; a request's address block kept. A PPP unit
// of link type 20 hands the family's options to the PPP layer and takes
// its state back on changes.
[[nodiscard]] int ccc_ppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

// The device's unit configuration (rq: the routing socket's unit
// message). Add: only unit 0, no link address, one unit per device (17),
// the encapsulation by the device's link code (22 for another); change:
// the disabled bit, and on a replica the circuit-down bit; delete: 56
// while the unit has families. 12 without memory, nothing left behind.
[[nodiscard]] int ccc_ppp_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Whether the unit carries a cross-connect encapsulation (19, 25, 54).
bool ccc_ppp_ifl_is_ccc(const ifl *l);
// A Cisco HDLC cross-connect unit whose device reports a link alarm.
bool ccc_alarm_capable(const ifl *l);
// The circuit of unit l on device d goes down or comes up: the unit's
// circuit-down bit (0x1000), logged and reported; going down tells the far
// end (the device's own bit on an alarm-capable unit, else five control
// frames) unless the unit's family asks for silence. Nothing while the
// unit or device is down.
void ccc_ppp_ifl_ccc_status_change(ifd *d, ifl *l, bool down);
// The control frame of a unit whose circuit went down (LCP
// Terminate-Request on PPP, a SLARP keepalive with your-sequence all ones
// on Cisco HDLC), out of the unit; nothing without memory.
void ccc_ppp_cp_send(ifl *l);
// The frame itself: its length (8 or 22), uptime in seconds; 0 for an
// encapsulation that sends none. out holds at least 22 bytes.
constexpr uint32_t CCC_PPP_CP_MAX = 22;
uint32_t ccc_ppp_cp_frame(uint8_t encaps, uint32_t uptime_s, uint8_t *out);
// The device's keepalive reset by the change bits (0x4 clears the unit's
// down bit, 0x2 sets it, else a set one is cleared); 2 in the result when
// the device changed, 1 when the unit did.
uint32_t ccc_reset_ka(ifd *d, uint32_t flags);
// A frame of the device's cross-connect unit to its circuit: dropped while
// the device's keepalives are down, without a unit or with the unit
// disabled. Takes m; always 0.
int ccc_ppp_input(ifd *d, mbuf *m);

} // namespace kernel
