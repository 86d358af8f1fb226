#pragma once
// Packets a link-services or multilink PIC sends up on a bundle: the
// PIC's header names the bundle by its id, the framing the PIC left in
// front of the payload picks the protocol input.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;

// The PIC's header by its format (LS_FMT_*): 4 bytes from an ls PIC (byte
// 3 the id), 8 from an lsq PIC (bit 7 of byte 1 set: the id in bits 4-15
// of bytes 6-7, else bytes 2-3), 2 from a multilink PIC (byte 0 the id,
// byte 1 reserved). False for a packet not longer than its header plus
// framing (ls: 6 bytes, lsq: 8, ml: 4).
bool ls_pic_header(uint8_t fmt, const uint8_t *p, uint32_t len, uint16_t *bid, uint32_t *hdrlen);

// What the framing after the header asks for.
enum ls_rx_kind : uint8_t {
	LS_RX_DROP,
	LS_RX_INET,
	LS_RX_INET6,
	LS_RX_MPLS,
	LS_RX_NCP,	// PPP network control: to an open member link
	LS_RX_ISO,
};
struct ls_rx {
	ls_rx_kind kind;
	uint8_t strip;	// framing bytes removed before delivery
};
// The multilink PICs' framing is always two bytes: no compressed PPP
// protocol fields, and of the NLPIDs behind a UI byte only ES-IS's.
ls_rx ls_input_classify(const uint8_t *p, uint32_t len, bool ml = false);

// The input method of ls-, lsq- and redundant lsq devices: 0, or 22 for
// an id without a usable bundle (the packet freed).
int if_pfe_ls_input(ifd *d, mbuf *m);
// Its part for lsq- and redundant lsq devices: a redundant device finds
// the id among its active child's bundles and receives on the redundant
// bundle; with no active child the packet is freed (0).
int if_pfe_lsq_vsp_input(ifd *d, mbuf *m);
// The input method of ml- devices: 0, or 50 for an id without a bundle
// that is up (the packet freed); else as the framing step.
int if_pfe_ml_input(ifd *d, mbuf *m);
// The framing step, the packet's receiving unit set: 0, 43 (the family
// is not configured on the unit) or 55 (the ISO queue full); the packet
// is always consumed.
int if_pfe_ls_input_common(ifd *d, ifl *l, mbuf *m);

// Input methods of member-link devices. A PPP member device (encapsulation
// 17): control protocols (0x8000 and above) and the packets of a link not
// joined to its bundle go to the PPP input; the rest, an FF 03 in front
// taken off, is received on the bundle unit. A packet without its member
// unit (the receiving index) is freed: 2. A frame-relay member device
// (encapsulation 18): DLCI 0's frames (00 01 03) and the packets of a link
// not joined, or of PPP over frame relay, go to the frame-relay input; the
// rest, its two-byte address taken off, is received on the bundle unit.
int if_pfe_ls_mlppp_bl_input(ifd *d, mbuf *m);
int if_pfe_ls_mlfr_bl_input(ifd *d, mbuf *m);

// The PIC's header in front of an MFR bundle device's packets: 8 bytes
// on lsq PICs (the id in byte 7), 6 elsewhere (the id in byte 3, then
// the DLCI). A packet must be longer than the shortest header.
inline constexpr uint32_t LS_MFR_MIN_PKT_LEN = 8;
uint32_t if_pfe_ls_mfr_get_min_pkt_len();
uint32_t ls_mfr_cookie_len(uint16_t porttype);
// The id of the header p (at least LS_MFR_MIN_PKT_LEN bytes).
uint16_t if_pfe_ls_mfr_get_bid_from_cookie(uint16_t porttype, const uint8_t *p);
// The input method of MFR bundle devices: 0, or 50 for a packet of a
// device that is down or of an id without a usable unit (the packet
// freed); else as the framing step. A backup engine takes no packets.
int if_pfe_ls_mfr_bifl_input(ifd *d, mbuf *m);

} // namespace kernel
