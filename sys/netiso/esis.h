#pragma once
// ES-IS (ISO 9542) and IS-IS (ISO 10589) PDUs: the handlers the ISO input
// queue dispatches to by protocol identifier, and the statistics of the
// queue and of the PDU sockets.

#include "netiso/iso.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

struct esis_stat {
	uint32_t es_taken;		// 0
	uint32_t es_sdlrefused;
	uint32_t es_badhlen;
	uint32_t es_accepted;
	uint32_t es_nohandler;
	uint32_t es_senderr;		// 5
	uint32_t es_full;
	uint32_t es_undelivered;
	uint32_t es_nocopy;
	uint32_t es_unused9;
	uint32_t es_nofamily;		// 10
	uint32_t es_badcsum;
	uint32_t es_badvers;
	uint32_t es_badtype;
	uint32_t es_nocontig;
	uint32_t es_unused[6];
};
static_assert(sizeof(esis_stat) == 21 * 4);
static_assert(offsetof(esis_stat, es_nofamily) == 10 * 4);

extern struct esis_stat esis_stat;

// A handler of a protocol identifier: 0 when the PDU was taken.
using clnl_input_t = int (*)(mbuf *m, const iso_link_address *sdl);
extern clnl_input_t clnl_protox[256];
extern uint8_t clnp_protox[256];

// Delivery to every socket of the protocol (34 or 35) with room: 0, or 1
// when no socket took the PDU. The packet is consumed.
int esis_isis_input(mbuf *m, const iso_link_address *sdl, int proto);
// Sends on the link the address (family 13) names; consumes the packet.
int esis_isis_output(const iso_link_address *dst, mbuf *m);
void esis_init();

} // namespace kernel
