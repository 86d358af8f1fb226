#pragma once
// The internal addresses and host names of the routing engines: 10.c.0.4
// for slot 0 and 10.c.0.5 for slot 1 of chassis c, and "re0", "scc-re1",
// "lcc0-re1" after the same pattern.

#include "sys/types.h"

namespace kernel {

// The chassis numbers an engine can sit in: 0, 16 (the switch-card
// chassis) and 1 up to the router's line-card chassis count.
bool iri_chassis_ok(uint32_t chassis);

// The internal IPv4 address in network byte order; with other non-zero
// the address of the other slot; 0 for a bad chassis or slot.
uint32_t iri_ipv4addr_local(uint32_t chassis, uint32_t slot, int other);
uint32_t iri_ipv4addr_chassis_re(uint32_t chassis, uint32_t slot);
uint32_t iri_ipv4addr_chassis_re0(uint32_t chassis);
uint32_t iri_ipv4addr_chassis_re1(uint32_t chassis);
uint32_t iri_ipv4addr_scc_re(uint32_t slot);
uint32_t iri_ipv4addr_scc_re0();
uint32_t iri_ipv4addr_scc_re1();
// This engine's own chassis (the TNP chassis id).
uint32_t iri_ipv4addr_my_re();
uint32_t iri_ipv4addr_re(uint32_t slot);
uint32_t iri_ipv4addr_re0();
uint32_t iri_ipv4addr_re1();

// This engine's TNP address on the internal Ethernet, the low 16 bits of
// its internal IPv4 address (the inverse of iri_ipaddr_from_tnp): 4 for
// slot 0, 5 for slot 1; 0 when the chassis or the slot is not one an
// engine can have.
uint32_t iri_tnp_addr_my_re();

// The address of a TNP address's engine: family 2 gives 10.c.h.l, family
// 28 fec0::a:c:0:hhll. 1, or 0 for a bad chassis or family.
int iri_ipaddr_from_tnp(uint32_t chassis, uint32_t tnp_address, int family, uint8_t *dst);

// 0, EINVAL (no buffer, slot above 1, another chassis) or ENOMEM (no
// room).
[[nodiscard]] int vlhost_sys_hostname_form(char *buf, size_t size, uint32_t chassis, uint32_t slot);

extern char vlx_hostname[256];	// kern.tarvo_hostname, "unknown" until set

// The chassis's block of MAC addresses as the management software found
// it (hw.chassis.macaddrs): kept here for it, read by nothing else.
struct i2c_macaddr_ {
	uint8_t base[6];	// the first address of the block
	uint16_t count;		// addresses in the block
};
static_assert(sizeof(i2c_macaddr_) == 8);
static_assert(offsetof(i2c_macaddr_, count) == 6);
extern i2c_macaddr_ vlx_chassis_macaddrs;
[[nodiscard]] int vlx_sethostname(uint32_t chassis, uint32_t slot);

} // namespace kernel
