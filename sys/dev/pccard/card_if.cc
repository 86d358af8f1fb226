// The compatibility interface's method descriptors and the bus side of
// the compatibility path.

#include "dev/pccard/card_if.h"

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Routes probe, attach and product lookup of card drivers through their bus, and supplies the
// default for each interface method. A driver's pccard_compat_probe or pccard_compat_attach asks
// its parent bus; a bus without its own method passes the call to its parent until one answers or
// the tree ends. pccard_compat_do_probe and pccard_compat_do_attach are the answering end and call
// back into the driver's match, probe and attach entries.
int
pass_do_probe(device_t bus, device_t dev)
{
	device_t parent = device_get_parent(bus);
	return parent != nullptr ? CARD_COMPAT_DO_PROBE(parent, dev) : ENXIO;
}

int
pass_do_attach(device_t bus, device_t dev)
{
	device_t parent = device_get_parent(bus);
	return parent != nullptr ? CARD_COMPAT_DO_ATTACH(parent, dev) : ENXIO;
}

const pccard_product *
pass_product_lookup(device_t bus, device_t dev, const pccard_product *table, size_t entsize,
    pccard_product_match_t *match)
{
	device_t parent = device_get_parent(bus);
	return parent != nullptr ? CARD_DO_PRODUCT_LOOKUP(parent, dev, table, entsize, match) :
	    nullptr;
}

// The terminator must be empty in all these fields; an entry that lacks only a name is still a
// real one.
bool
table_end(const pccard_product *e)
{
	return e->name == nullptr && e->manufacturer == 0 && e->product == 0 &&
	    e->cis[0] == nullptr && e->cis[1] == nullptr && e->cis[2] == nullptr &&
	    e->cis[3] == nullptr;
}

// A driver without the entries matches nothing.
int
no_match(device_t)
{
	return ENXIO;
}

// A parent that is no socket controller has no such resources and no
// socket to power.
int
no_res_flags(device_t, device_t, int, int, uint32_t)
{
	return ENXIO;
}

int
no_memory_offset(device_t, device_t, int, uint32_t, uint32_t *)
{
	return ENXIO;
}

int
no_power(device_t, device_t)
{
	return ENXIO;
}

// A bus that is no card bus has no card memory to reach.
int
no_byte_read(device_t, device_t, uint32_t, uint8_t *)
{
	return ENXIO;
}

int
no_byte_write(device_t, device_t, uint32_t, uint8_t)
{
	return ENXIO;
}

// Answers -1 rather than an errno, so a caller testing only for positive errors would miss it.
int
no_cis_scan(device_t, device_t, pccard_scan_t *, void *)
{
	return -1;
}

} // namespace

// The cast through void (*)() drops the function's type, so the compiler cannot check that DEFAULT
// has the signature NAME is called with. That has to be kept right by hand.
#define CARD_IF_METHOD(NAME, DEFAULT)                                         \
	static kobj_method NAME##_default = {&NAME##_desc,                    \
	    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))}; \
	kobjop_desc NAME##_desc = {0, &NAME##_default}

CARD_IF_METHOD(card_compat_do_probe, pass_do_probe);
CARD_IF_METHOD(card_compat_do_attach, pass_do_attach);
CARD_IF_METHOD(card_compat_match, no_match);
CARD_IF_METHOD(card_compat_probe, no_match);
CARD_IF_METHOD(card_compat_attach, no_match);
CARD_IF_METHOD(card_do_product_lookup, pass_product_lookup);
CARD_IF_METHOD(card_attach_card, no_match);
CARD_IF_METHOD(card_detach_card, no_match);
CARD_IF_METHOD(card_set_res_flags, no_res_flags);
CARD_IF_METHOD(card_set_memory_offset, no_memory_offset);
CARD_IF_METHOD(power_enable_socket, no_power);
CARD_IF_METHOD(power_disable_socket, no_power);
CARD_IF_METHOD(card_attr_read, no_byte_read);
CARD_IF_METHOD(card_attr_write, no_byte_write);
CARD_IF_METHOD(card_ccr_read, no_byte_read);
CARD_IF_METHOD(card_ccr_write, no_byte_write);
CARD_IF_METHOD(card_cis_scan, no_cis_scan);

bool
pccard_product_matches(const pccard_product *entry, const pccard_ident *card)
{
	if (entry->manufacturer != PCCARD_ANY && entry->manufacturer != card->manufacturer)
		return false;
	if (entry->product != PCCARD_ANY && entry->product != card->product)
		return false;
	// A null string in the entry is a wildcard, while a string the card lacks is a mismatch. An
	// entry with only wildcards matches any card.
	for (int i = 0; i < 4; i++) {
		if (entry->cis[i] == nullptr)
			continue;
		if (card->cis[i] == nullptr || strcmp(entry->cis[i], card->cis[i]) != 0)
			return false;
	}
	return true;
}

const pccard_product *
pccard_product_find(const pccard_ident *card, const pccard_product *table, size_t entsize,
    pccard_product_match_t *match, device_t dev)
{
	// entsize is the stride, so a driver may use larger records that begin with a pccard_product.
	// A smaller stride would make entries overlap.
	if (entsize < sizeof(pccard_product))
		return nullptr;
	// No length is passed: the table must end in an all-empty entry. The first accepted entry
	// wins, so specific entries belong before general ones. A nonzero answer from match moves the
	// search on to the next entry.
	for (auto *p = reinterpret_cast<const char *>(table);; p += entsize) {
		auto *e = reinterpret_cast<const pccard_product *>(p);
		if (table_end(e))
			return nullptr;
		if (pccard_product_matches(e, card) && (match == nullptr || match(dev, e) == 0))
			return e;
	}
}

int
pccard_compat_do_probe(device_t, device_t dev)
{
	return CARD_COMPAT_MATCH(dev);
}

int
pccard_compat_do_attach(device_t, device_t dev)
{
	int error = CARD_COMPAT_PROBE(dev);
	// Only positive values are errors; zero and negative probe results are both successes that go
	// on to attach.
	if (error > 0)
		return error;
	return CARD_COMPAT_ATTACH(dev);
}

int
pccard_compat_probe(device_t dev)
{
	return CARD_COMPAT_DO_PROBE(device_get_parent(dev), dev);
}

int
pccard_compat_attach(device_t dev)
{
	return CARD_COMPAT_DO_ATTACH(device_get_parent(dev), dev);
}

int
pccard_get_function(device_t dev, int *function)
{
	// Read into a full uintptr_t and narrowed afterwards; on error the caller's *function keeps
	// its old value.
	uintptr_t v = 0;
	int error = BUS_READ_IVAR(device_get_parent(dev), dev, PCCARD_IVAR_FUNCTION, &v);
	if (error == 0)
		*function = int(v);
	return error;
}

} // namespace kernel
