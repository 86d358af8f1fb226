// The compatibility interface's method descriptors and the bus side of
// the compatibility path.

#include "dev/pccard/card_if.h"

#include "sys/bus_if.h"
#include "sys/errno.h"

namespace kernel {

namespace {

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

// A driver without the entries matches nothing.
int
no_match(device_t)
{
	return ENXIO;
}

} // namespace

#define CARD_IF_METHOD(NAME, DEFAULT)                                         \
	static kobj_method NAME##_default = {&NAME##_desc,                    \
	    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))}; \
	kobjop_desc NAME##_desc = {0, &NAME##_default}

CARD_IF_METHOD(card_compat_do_probe, pass_do_probe);
CARD_IF_METHOD(card_compat_do_attach, pass_do_attach);
CARD_IF_METHOD(card_compat_match, no_match);
CARD_IF_METHOD(card_compat_probe, no_match);
CARD_IF_METHOD(card_compat_attach, no_match);

int
pccard_compat_do_probe(device_t, device_t dev)
{
	return CARD_COMPAT_MATCH(dev);
}

int
pccard_compat_do_attach(device_t, device_t dev)
{
	int error = CARD_COMPAT_PROBE(dev);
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
	uintptr_t v = 0;
	int error = BUS_READ_IVAR(device_get_parent(dev), dev, PCCARD_IVAR_FUNCTION, &v);
	if (error == 0)
		*function = int(v);
	return error;
}

} // namespace kernel
