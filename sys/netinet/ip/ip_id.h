#pragma once
// The random identifier generator's state: one period of at most 30000
// identifiers or 180 seconds, whose top bit flips at every reseed. It has
// no lock of its own; the IPv4 layer runs under Giant.

#include "sys/types.h"

namespace kernel {

extern uint16_t idg_x, idg_a, idg_b, idg_g, idg_seed, idg_seed2, idg_counter, idg_msb;
extern uint32_t idg_reseed;
extern uint32_t idg_bits;	// unused random bits, two per identifier
extern int ip_do_randomid;

constexpr uint32_t IDG_MOD = 31104;
constexpr uint32_t IDG_PRIME = 32749;
constexpr uint32_t IDG_MAXID = 30000;
constexpr uint32_t IDG_PERIOD = 180;

uint16_t pmod(uint16_t g, uint16_t e, uint16_t m);
void ip_initid();
uint16_t ip_randomid();

} // namespace kernel
