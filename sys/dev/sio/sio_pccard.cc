// The serial driver on the 16-bit card bus: the card bus runs the
// driver's match, probe and attach entries through its compatibility
// methods.

#include "dev/pccard/card_if.h"
#include "dev/sio/sio_pccard.h"
#include "dev/sio/siovar.h"
#include "sys/bus_private.h"

namespace kernel {

int
sio_pccard_probe(device_t dev)
{
	// Cards get the transmitter-empty test in place of the loopback tests.
	return sioprobe(dev, 0, 0, 1);
}

int
sio_pccard_attach(device_t dev)
{
	return sioattach(dev, 0, 0);
}

namespace {

kobj_method sio_pccard_methods[] = {
	KOBJMETHOD(device_probe, pccard_compat_probe),
	KOBJMETHOD(device_attach, pccard_compat_attach),
	KOBJMETHOD(device_detach, siodetach),
	KOBJMETHOD(card_compat_match, sio_pccard_match),
	KOBJMETHOD(card_compat_probe, sio_pccard_probe),
	KOBJMETHOD(card_compat_attach, sio_pccard_attach),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t sio_pccard_driver = {"sio", sio_pccard_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(sio, pccard, ::kernel::sio_pccard_driver, ::kernel::sio_devclass, nullptr, nullptr);
