#pragma once
// The ISA bus: legacy devices found by hints and identify methods, and
// plug-and-play devices matched by their identifiers. Children are probed
// late, after the rest of the tree (isa_probe_children).

#include "sys/bus_if.h"

namespace kernel {

// Instance variables of ISA children.
enum : int {
	ISA_IVAR_PORT_0 = 0, ISA_IVAR_PORT_1 = 1,
	ISA_IVAR_PORTSIZE_0 = 2, ISA_IVAR_PORTSIZE_1 = 3,
	ISA_IVAR_MADDR_0 = 4, ISA_IVAR_MADDR_1 = 5,
	ISA_IVAR_MEMSIZE_0 = 6, ISA_IVAR_MEMSIZE_1 = 7,
	ISA_IVAR_IRQ_0 = 8, ISA_IVAR_IRQ_1 = 9,
	ISA_IVAR_DRQ_0 = 10, ISA_IVAR_DRQ_1 = 11,
	ISA_IVAR_VENDORID = 12,
	ISA_IVAR_SERIAL = 13,
	ISA_IVAR_LOGICALID = 14,
	ISA_IVAR_COMPATID = 15,
	ISA_IVAR_CONFIGATTR = 16,
};

// Orders of ISA children: sensitive legacy devices first, then the
// speculative ones, then plug-and-play cards.
enum : int { ISA_ORDER_SENSITIVE = 20, ISA_ORDER_SPECULATIVE = 30, ISA_ORDER_PNP = 40 };

// Configuration attributes of a child.
enum : u_int { ISACFGATTR_HINTS = 0x8 };	// configured from hints

// Rids of each resource type are below this.
constexpr int ISA_NRES = 50;

// One entry of a plug-and-play identifier table, ended by id 0.
struct isa_pnp_id {
	uint32_t ip_id;			// compressed EISA form
	const char *ip_desc;		// becomes the device description, or null
};

// Per-child record (malloc type "isadev").
struct isa_device {
	resource_list id_resources;
	uint32_t id_vendorid;		// 0: not a plug-and-play device
	uint32_t id_serial;
	uint32_t id_logicalid;
	uint32_t id_compatid;
	u_int id_config_attr;
};

extern device_t isa_bus_device;	// the ISA bus, once attached
extern int isa_running;		// set after the first probe of the children

// The ISA interface method a child's driver calls on its bus: 0 when the
// child's logical or compatible identifier is in ids (its description is
// then set), ENXIO when none matches, ENOENT for a non plug-and-play child.
extern kobjop_desc isa_pnp_probe_desc;
using isa_pnp_probe_t = int(device_t bus, device_t child, isa_pnp_id *ids);
static inline int ISA_PNP_PROBE(device_t bus, device_t child, isa_pnp_id *ids)
{ return device_call<isa_pnp_probe_t>(bus, &isa_pnp_probe_desc, child, ids); }

int isa_pnp_probe(device_t bus, device_t child, isa_pnp_id *ids);
// Probes and attaches the bus's children: those without plug-and-play
// first (run from the configure stage, after the rest of the tree).
void isa_probe_children(device_t dev);

extern driver_t isa_driver;

// Adds the ISA child the hints describe as name and unit, with its
// resources; the "hint" driver's identify method calls it for each one.
void isahint_add_device(device_t parent, const char *name, int unit);

} // namespace kernel
