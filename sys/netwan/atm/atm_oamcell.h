#pragma once
// OAM cells (ITU-T I.610, type 1 fault management): built and sent on a
// circuit, taken off the OAM input queue (netisr 8), checked, and turned
// into the events of the OAM state machine; loopback requests of the far
// end go back on their circuit.

#include "netwan/atm/atm_var.h"
#include "net/netisr.h"

namespace kernel {

// The CRC-10 of a 48-byte cell payload (the remainder over all 384 bits
// with the last ten as the check field): 0 for an intact cell.
uint16_t atm_crc10(const uint8_t *payload);
// Writes the check field (last ten bits) of a 48-byte payload.
void atm_crc10_set(uint8_t *payload);

enum atm_oam_verdict : uint8_t {
	OAMV_SHORT,	// shorter than its fields
	OAMV_BADCRC,
	OAMV_IGNORED,	// an OAM type not taken: dropped uncounted
	OAMV_OTHER,	// other types, continuity check
	OAMV_AIS,
	OAMV_RDI,
	OAMV_LB_REQ,	// loopback request of the far end
	OAMV_LB_ANS,
	OAMV_BADFUNC,	// fault management with an unknown function
};
struct atm_oam_cellinfo {
	uint32_t hdr;		// the cell header word
	uint8_t type, func;
	uint8_t tag[4];		// loopback correlation tag
};
// Decodes one cell: the 4-byte header and its payload, len bytes; crc:
// the payload is whole (48 bytes) and its CRC-10 is checked. Pure: the
// fuzz target calls it.
atm_oam_verdict atm_oam_decode(const uint8_t *cell, uint32_t len, bool crc,
    atm_oam_cellinfo *out);

// Sends an OAM cell (8 loopback, 1 RDI, 0 AIS): the length less one, or 0.
int atm_send_oamcell(vpci_node *n, int type);
// One received OAM cell of circuit n; consumes m.
void atm_recv_oam(ifd *d, ifl *l, mbuf *m, uint32_t key, vpci_node *n);
// The netisr 8 handler: one packet of atm_oam_q.
void atm_oam_intr(mbuf *m);
// Sends the 52-byte cell at byte 44 of a user request on circuit n.
[[nodiscard]] int if_oam_output(ifd *d, const uint8_t *rq, vpci_node *n);
// Makes the queue and registers netisr 8 (once).
void atm_oam_queue_init();
extern ifqueue atm_oam_q;
extern int atmoam_max_intr_pkts;

// Loopback answers to user requests go to the ATM control socket's
// reader, when there is one (device, packet, key, tag byte 0); consumes m.
extern void (*atm_usr_response)(ifd *d, mbuf *m, uint32_t key, uint8_t tag);

// The cookie header of n with the OAM marks, and the 4-byte word some
// units carry after it: bytes written (4, 8, or 4 more with the word).
int atm_oam_cookie_hdr(const vpci_node *n, uint8_t *out, bool user);

} // namespace kernel
