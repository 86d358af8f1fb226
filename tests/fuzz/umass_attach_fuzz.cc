// Fuzz target for a mass-storage device's attach as it describes itself:
// a device on a root port of the stand-in tree (umass_tree.h) whose
// configuration descriptor is the input's, so that the driver's endpoint
// discovery walks what the device sent, and whose Get Max LUN answer is
// the input's (or a stall). The first byte: bit 0 stalls Get Max LUN; the
// second is the answer; the rest the configuration. An attached driver
// holds a bulk-in and a bulk-out endpoint of its interface and a highest
// unit of at most 15; once the root hub is gone nothing stays.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/dev/usb/umass_tree.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

void
build()
{
	(void)standin::umass_tree_top();
}

bool
holds(const usbd_interface_record *iface, uint8_t address)
{
	for (int i = 0; i < iface->idesc->bNumEndpoints; i++)
		if (iface->endpoints[i].edesc->bEndpointAddress == address &&
		    (iface->endpoints[i].edesc->bmAttributes & UE_XFERTYPE) == UE_BULK)
			return true;
	return false;
}

} // namespace

FUZZ_TARGET(build, 2, 1024)
{
	host_console_clear();
	standin::umass_script s;
	s.stall_max_lun = (data[0] & 1) != 0;
	s.max_lun = data[1];
	// The configuration in an allocation of its own, so a read past it is seen.
	size_t clen = size - 2;
	auto *cdesc = static_cast<uint8_t *>(malloc(clen ? clen : 1));
	memcpy(cdesc, data + 2, clen);
	standin::standin_tree t;
	standin::scripted_device dev;
	standin::script_umass(&dev, &s, cdesc, unsigned(clen));
	if (!standin::plug_port(&t.sb, &t.root, 1, &dev) || !t.start())
		abort();
	t.explore();
	if (umass_softc *sc = standin::umass_on_port(&t, 1)) {
		if (sc->maxlun < 0 || sc->maxlun > 15)
			abort();
		if ((sc->bulkin & UE_DIR_IN) == 0 || (sc->bulkout & UE_DIR_IN) != 0 ||
		    !holds(sc->iface, sc->bulkin) || !holds(sc->iface, sc->bulkout))
			abort();
	}
	if (!t.stop())
		abort();
	free(cdesc);
}
