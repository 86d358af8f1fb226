#pragma once
// The ISA bus: legacy devices found by hints and identify methods, and
// plug-and-play devices matched by their identifiers. Children are probed
// late, after the rest of the tree (isa_probe_children).

#include "sys/bus_if.h"
#include "sys/queue.h"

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
enum : u_int {
	ISACFGATTR_CANDISABLE = 0x1,	// the card can be switched off
	ISACFGATTR_DYNAMIC = 0x2,	// its configuration can be changed
	ISACFGATTR_MULTI = 0x4,		// more than one possible configuration
	ISACFGATTR_HINTS = 0x8,		// configured from hints
};

// Rids of each resource type are below this; also the number of ranges of
// each kind one configuration holds.
constexpr int ISA_NRES = 50;
constexpr int ISA_NMEM = ISA_NRES, ISA_NPORT = ISA_NRES, ISA_NIRQ = ISA_NRES,
	ISA_NDRQ = ISA_NRES;

// One entry of a plug-and-play identifier table, ended by id 0.
struct isa_pnp_id {
	uint32_t ip_id;			// compressed EISA form
	const char *ip_desc;		// becomes the device description, or null
};

// A memory or port range a card can decode: any start from ir_start in
// steps of ir_align whose ir_size bytes end by ir_end. Size 0 is a filler.
struct isa_range {
	uint32_t ir_start;
	uint32_t ir_end;
	uint32_t ir_size;
	uint32_t ir_align;
};

// One possible set of resources of a plug-and-play card; an IRQ or DRQ
// mask has bit n set for each line n the card accepts.
struct isa_configuration {
	isa_range ic_mem[ISA_NMEM];
	isa_range ic_port[ISA_NPORT];
	uint32_t ic_irqmask[ISA_NIRQ];
	uint32_t ic_drqmask[ISA_NDRQ];
	int ic_nmem;
	int ic_nport;
	int ic_nirq;
	int ic_ndrq;
};

// Switches a card to config (enable 1) or off (enable 0, config zeroed).
using isa_config_cb = void(void *arg, isa_configuration *config, int enable);

// One of a child's configurations (malloc type "devbuf").
struct isa_config_entry {
	tailq_entry<isa_config_entry> ice_link;
	int ice_priority;		// lower is tried first
	isa_configuration ice_config;
};
using isa_config_list = tailq_head<isa_config_entry, &isa_config_entry::ice_link>;

// Per-child record (malloc type "isadev"); the child's instance variables.
struct isa_child_info {
	resource_list resources;
	uint32_t vendor_id;		// 0: not a plug-and-play device
	uint32_t serial;
	uint32_t logical_id;
	uint32_t compat_id;
	isa_config_list configs;	// lowest priority value first
	isa_config_cb *config_callback;
	void *config_argument;
	u_int config_attributes;
};

extern device_t isa_bus_device;	// the ISA bus, once attached
extern int isa_running;		// set after the first probe of the children

// The ISA interface, which a child's driver calls on its bus.
// isa_pnp_probe: 0 when the child's logical or compatible identifier is in
// ids (its description is then set), ENXIO when none matches, ENOENT for a
// child that is not plug-and-play.
extern kobjop_desc isa_pnp_probe_desc;
using isa_pnp_probe_t = int(device_t bus, device_t child, isa_pnp_id *ids);
static inline int ISA_PNP_PROBE(device_t bus, device_t child, isa_pnp_id *ids)
{ return device_call<isa_pnp_probe_t>(bus, &isa_pnp_probe_desc, child, ids); }

// isa_add_config: adds a copy of config at priority; 0 or ENOMEM.
extern kobjop_desc isa_add_config_desc;
using isa_add_config_t = int(device_t bus, device_t child, int priority,
    isa_configuration *config);
static inline int ISA_ADD_CONFIG(device_t bus, device_t child, int priority,
    isa_configuration *config)
{ return device_call<isa_add_config_t>(bus, &isa_add_config_desc, child, priority, config); }

// isa_set_config_callback: the function that switches the card.
extern kobjop_desc isa_set_config_callback_desc;
using isa_set_config_callback_t = void(device_t bus, device_t child, isa_config_cb *fn,
    void *arg);
static inline void ISA_SET_CONFIG_CALLBACK(device_t bus, device_t child, isa_config_cb *fn,
    void *arg)
{ device_call<isa_set_config_callback_t>(bus, &isa_set_config_callback_desc, child, fn, arg); }

int isa_pnp_probe(device_t bus, device_t child, isa_pnp_id *ids);
int isa_add_config(device_t bus, device_t child, int priority, isa_configuration *config);
void isa_set_config_callback(device_t bus, device_t child, isa_config_cb *fn, void *arg);
// True when the child has exactly one configuration and it names fixed
// ranges and single lines, so nothing is left to choose.
bool isa_has_single_config(device_t child);

// The ACPI identifier probe a bus may answer; its default (no ACPI here)
// matches nothing and gives null.
extern kobjop_desc acpi_id_probe_desc;
using acpi_id_probe_t = char *(device_t bus, device_t dev, char **ids);
static inline char *ACPI_ID_PROBE(device_t bus, device_t dev, char **ids)
{ return device_call<acpi_id_probe_t>(bus, &acpi_id_probe_desc, dev, ids); }
char *acpi_generic_id_probe(device_t bus, device_t dev, char **ids);

// Probes and attaches the bus's children: those without plug-and-play
// first (run from the configure stage, after the rest of the tree).
void isa_probe_children(device_t dev);

extern driver_t isa_driver;

// Deletes a child with its record (configurations and resource list);
// the argument of its configuration switch stays its maker's.
int isa_delete_child(device_t bus, device_t child);

// Adds the ISA child the hints describe as name and unit, with its
// resources; the "hint" driver's identify method calls it for each one.
void isahint_add_device(device_t parent, const char *name, int unit);
// A driver's own device on the bus, added only where the hints do not
// place that unit (they add it themselves) and no such child exists.
void isa_identify_unit(device_t parent, int order, const char *name, int unit);

// The option-ROM device's methods (its identify scans the memory hole).
void orm_identify(driver_t *driver, device_t isa);
int orm_probe(device_t dev);
int orm_attach(device_t dev);
int orm_detach(device_t dev);
extern driver_t orm_driver;

} // namespace kernel
