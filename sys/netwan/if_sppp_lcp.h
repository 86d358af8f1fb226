#pragma once
// LCP echo keepalives of PPP units and the control path to the PPP
// daemon (raw interface sockets of protocol 4), and the SLARP keepalives
// and address replies of Cisco HDLC units. Both answer at line speed in
// the kernel; everything else of PPP is the daemon's.

#include "netwan/if_uppp.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;

// Counters of the control path (uppp_proto_stats): 1 unit not usable,
// 2 unknown protocol, 3 bad length, 4 LCP not open, 5 echo replies taken,
// 6 echo requests answered, 7 CHAP without a block, 8 PAP without a
// block, 9 IPCP, 10 IPV6CP, 11 MPLS CP, 12 OSINLCP without the family.
constexpr int UPPP_NSTATS = 13;
extern uint32_t uppp_proto_stats[UPPP_NSTATS];
constexpr int RAWIF_PROTO_PPP = 4;

enum : uint8_t { LCP_TERM_REQ = 5, LCP_ECHO_REQ = 9, LCP_ECHO_REPLY = 10 };
enum : uint32_t { SLARP_REQUEST = 0, SLARP_REPLY = 1, SLARP_KEEPALIVE = 2 };
constexpr uint32_t SLARP_LEN = 18, SLARP_MIN = 12;
constexpr uint16_t CHDLC_SLARP = 0x8035;

// Every frame the kernel builds leaves here: a packet-header mbuf with
// the bytes, marked for the unit, to the device's output. Tests replace
// it to see the frames.
extern int (*sppp_output)(ifd *d, mbuf *m);
[[nodiscard]] int sppp_send_bytes(ifl *l, const uint8_t *p, uint32_t len);

// An LCP, PAP, CHAP or NCP packet sent on the unit: FF 03 (not with
// ACFC on other protocols than LCP), protocol, code, identifier, length,
// then len bytes of data, cut so that the frame fits UPPP_CP_MAX.
constexpr uint32_t UPPP_CP_MAX = 204;
[[nodiscard]] int uppp_cp_send(ifl *l, uint16_t proto, uint8_t code, uint8_t id,
    const uint8_t *data, uint32_t len);
void uppp_send_echo(ifl *l, sppp *sp);
// A control packet's data for the debug log: " %02x" a byte, twenty to a
// line, a dump of nine bytes or more starting on a line of its own.
void uppp_print_bytes(const uint8_t *p, uint32_t len);
// A received LCP packet from its code on (len bytes): true when the
// kernel took it (echo request or reply), false for the daemon.
bool uppp_ifl_ka_input(ifl *l, sppp *sp, const uint8_t *p, uint32_t len);
// The link up or down by keepalives, on the device for point-to-point
// units, else on the unit.
void uppp_ifl_set_linkup(ifl *l, bool up);
// Starts or stops keepalives by the LCP state.
void uppp_ka_rule(ifl *l, sppp *sp);
// A control packet from the soft interrupt, its protocol field first.
void uppp_ifl_sendto_daemon(ifl *l, mbuf *m);

// Translational cross-connect units (encapsulations 37 and 38): the
// circuit's status from the engines sets or clears the TCC down bit
// (0x1000), telling the peer when it goes down; a unit that is TCC down,
// not hard down and not link down gets no keepalives and passes no LCP.
constexpr uint32_t UPPP_IFL_TCC_DOWN = 0x1000;
bool uppp_ifl_is_tcc(const ifl *l);
bool sppp_is_tcc_down(const ifl *l);
void uppp_ifl_ccc_status_change(ifd *d, ifl *l, bool down);
// Registers the pair with the engine-interface core (start-up).
void uppp_ccc_boot(void *);

// Cisco HDLC: a SLARP packet of the given type, and the out-of-sequence
// keepalives that tell the peer this side is going.
void sppp_cisco_send(ifl *l, sppp *sp, uint32_t type, uint32_t first = 0, uint32_t second = 0);
void sppp_send_ooseq(ifl *l, sppp *sp);
bool sppp_seq_ge(sppp *sp, uint32_t reflected);

} // namespace kernel
