#pragma once
// The 16-bit card bus's compatibility interface: drivers written against
// it give three entries (match, probe, attach) and their device methods
// ask the bus to run them; the bus calls back into the driver.

#include "sys/device_if.h"

namespace kernel {

// Function types of a card function (the function-ID tuple).
enum : int { PCCARD_FUNCTION_SERIAL = 2, PCCARD_FUNCTION_FIXED_DISK = 4,
	PCCARD_FUNCTION_NETWORK = 6 };
// Memory kinds of a card's memory window.
enum : int { PCCARD_A_MEM_COM = 0, PCCARD_A_MEM_ATTR = 1 };
// Instance variables a card function's child reads from the bus.
enum : int { PCCARD_IVAR_ETHADDR = 0, PCCARD_IVAR_VENDOR = 1, PCCARD_IVAR_PRODUCT = 2,
	PCCARD_IVAR_PRODEXT = 3, PCCARD_IVAR_FUNCTION_NUMBER = 4, PCCARD_IVAR_VENDOR_STR = 5,
	PCCARD_IVAR_PRODUCT_STR = 6, PCCARD_IVAR_CIS3_STR = 7, PCCARD_IVAR_CIS4_STR = 8,
	PCCARD_IVAR_FUNCTION = 9 };

// Bus side: called on the bus with the child; a bus that does not serve
// them passes the call to its own parent.
extern kobjop_desc card_compat_do_probe_desc;
extern kobjop_desc card_compat_do_attach_desc;
using card_compat_do_t = int(device_t bus, device_t dev);
static inline int CARD_COMPAT_DO_PROBE(device_t bus, device_t dev)
{ return device_call<card_compat_do_t>(bus, &card_compat_do_probe_desc, dev); }
static inline int CARD_COMPAT_DO_ATTACH(device_t bus, device_t dev)
{ return device_call<card_compat_do_t>(bus, &card_compat_do_attach_desc, dev); }

// Bus side: a card was inserted in or removed from the socket above the
// bus; called on the card bus by its socket controller.
extern kobjop_desc card_attach_card_desc;
extern kobjop_desc card_detach_card_desc;
static inline int CARD_ATTACH_CARD(device_t dev)
{ return device_call<device_attach_t>(dev, &card_attach_card_desc); }
static inline int CARD_DETACH_CARD(device_t dev)
{ return device_call<device_attach_t>(dev, &card_detach_card_desc); }

// Socket side: what a card bus asks of its socket controller for the
// card's functions. The memory kind (PCCARD_A_MEM_*) and the card address
// of a memory resource the controller handed out (2 when it knows no
// such resource); the latter gives the wanted byte's offset in the
// window. Power: the socket powered, reset and mapped, or switched off.
extern kobjop_desc card_set_res_flags_desc;
extern kobjop_desc card_set_memory_offset_desc;
extern kobjop_desc power_enable_socket_desc;
extern kobjop_desc power_disable_socket_desc;
using card_set_res_flags_t = int(device_t dev, device_t child, int type, int rid,
    uint32_t flags);
using card_set_memory_offset_t = int(device_t dev, device_t child, int rid, uint32_t offset,
    uint32_t *deltap);
using power_socket_t = int(device_t dev, device_t child);
static inline int CARD_SET_RES_FLAGS(device_t dev, device_t child, int type, int rid,
    uint32_t flags)
{ return device_call<card_set_res_flags_t>(dev, &card_set_res_flags_desc, child, type, rid, flags); }
static inline int CARD_SET_MEMORY_OFFSET(device_t dev, device_t child, int rid, uint32_t offset,
    uint32_t *deltap)
{
	return device_call<card_set_memory_offset_t>(dev, &card_set_memory_offset_desc, child,
	    rid, offset, deltap);
}
static inline int POWER_ENABLE_SOCKET(device_t dev, device_t child)
{ return device_call<power_socket_t>(dev, &power_enable_socket_desc, child); }
static inline int POWER_DISABLE_SOCKET(device_t dev, device_t child)
{ return device_call<power_socket_t>(dev, &power_disable_socket_desc, child); }

// Bus side, for a card function's driver: a byte of the card's attribute
// memory, the function's configuration registers, and the walk of the
// card's CIS (pccard_scan_cis's results).
struct pccard_tuple;
using pccard_scan_t = int(const pccard_tuple *tuple, void *arg);
extern kobjop_desc card_attr_read_desc;
extern kobjop_desc card_attr_write_desc;
extern kobjop_desc card_ccr_read_desc;
extern kobjop_desc card_ccr_write_desc;
extern kobjop_desc card_cis_scan_desc;
using card_byte_read_t = int(device_t bus, device_t child, uint32_t offset, uint8_t *val);
using card_byte_write_t = int(device_t bus, device_t child, uint32_t offset, uint8_t val);
using card_cis_scan_t = int(device_t bus, device_t child, pccard_scan_t *fct, void *arg);
static inline int CARD_ATTR_READ(device_t bus, device_t child, uint32_t offset, uint8_t *val)
{ return device_call<card_byte_read_t>(bus, &card_attr_read_desc, child, offset, val); }
static inline int CARD_ATTR_WRITE(device_t bus, device_t child, uint32_t offset, uint8_t val)
{ return device_call<card_byte_write_t>(bus, &card_attr_write_desc, child, offset, val); }
static inline int CARD_CCR_READ(device_t bus, device_t child, uint32_t reg, uint8_t *val)
{ return device_call<card_byte_read_t>(bus, &card_ccr_read_desc, child, reg, val); }
static inline int CARD_CCR_WRITE(device_t bus, device_t child, uint32_t reg, uint8_t val)
{ return device_call<card_byte_write_t>(bus, &card_ccr_write_desc, child, reg, val); }
static inline int CARD_CIS_SCAN(device_t bus, device_t child, pccard_scan_t *fct, void *arg)
{ return device_call<card_cis_scan_t>(bus, &card_cis_scan_desc, child, fct, arg); }

// Driver side: called on the child.
extern kobjop_desc card_compat_match_desc;
extern kobjop_desc card_compat_probe_desc;
extern kobjop_desc card_compat_attach_desc;
static inline int CARD_COMPAT_MATCH(device_t dev)
{ return device_call<device_probe_t>(dev, &card_compat_match_desc); }
static inline int CARD_COMPAT_PROBE(device_t dev)
{ return device_call<device_probe_t>(dev, &card_compat_probe_desc); }
static inline int CARD_COMPAT_ATTACH(device_t dev)
{ return device_call<device_attach_t>(dev, &card_compat_attach_desc); }

// What a card bus installs as its compatibility methods: the probe runs
// the driver's match; the attach runs its probe and, unless that gives a
// positive error, its attach.
int pccard_compat_do_probe(device_t bus, device_t dev);
int pccard_compat_do_attach(device_t bus, device_t dev);

// A driver's device probe and attach that go through its bus.
int pccard_compat_probe(device_t dev);
int pccard_compat_attach(device_t dev);

// The function type of a card function's child, or the bus's error.
int pccard_get_function(device_t dev, int *function);

// A row of a driver's product table: the card's manufacturer and product
// ids (PCCARD_ANY for any) and its first four CIS strings (nullptr for
// any). A table ends with a row that has neither name, ids nor strings.
constexpr uint32_t PCCARD_ANY = 0xffffffff;
struct pccard_product {
	const char *name;
	uint32_t manufacturer;
	uint32_t product;
	const char *cis[4];
};
// What a card function's bus knows of the card.
struct pccard_ident {
	uint32_t manufacturer;
	uint32_t product;
	const char *cis[4];	// nullptr: the card has no such string
};
// A driver's own test of a row its table matched (0: take it).
using pccard_product_match_t = int(device_t dev, const pccard_product *entry);

// Whether a row matches the card: each id equal or any, each string the
// row gives equal to the card's.
bool pccard_product_matches(const pccard_product *entry, const pccard_ident *card);
// The first row of table (rows of entsize bytes) that matches card and
// that match, when given, takes; nullptr when none does.
const pccard_product *pccard_product_find(const pccard_ident *card,
    const pccard_product *table, size_t entsize, pccard_product_match_t *match,
    device_t dev);

// Bus side: the product lookup of a card function's child; a bus that does
// not serve it passes the call to its parent, and without one nothing
// matches.
extern kobjop_desc card_do_product_lookup_desc;
using card_do_product_lookup_t = const pccard_product *(device_t bus, device_t dev,
    const pccard_product *table, size_t entsize, pccard_product_match_t *match);
static inline const pccard_product *CARD_DO_PRODUCT_LOOKUP(device_t bus, device_t dev,
    const pccard_product *table, size_t entsize, pccard_product_match_t *match)
{
	return device_call<card_do_product_lookup_t>(bus, &card_do_product_lookup_desc, dev,
	    table, entsize, match);
}
// Driver side: the row of table the child's card matches.
inline const pccard_product *pccard_product_lookup(device_t dev, const pccard_product *table,
    size_t entsize, pccard_product_match_t *match)
{
	return CARD_DO_PRODUCT_LOOKUP(device_get_parent(dev), dev, table, entsize, match);
}

} // namespace kernel
