// Fuzz target for ISO arriving on an FDDI unit: the input's first byte is
// the buffer size, the rest a frame with its FDDI MAC and LLC header still
// in front, put on the ISO queue of a unit with the ISO family, whose
// link-address routine reads the sender and strips the header before the
// PDU's own checks. Every buffer must be back afterwards.

#include "fuzz_once.h"
#include "iso_fuzz_boot.h"
#include "net/ether/if_fddi.h"
#include "net/netisr.h"
#include "netiso/iso_fddi.h"

using namespace kernel;
using namespace isofuzz;

namespace {

ifd fddi_dev;
ifl fddi_unit;
const uint8_t station[6] = {0x00, 0x00, 0xf8, 0, 0, 1};

const fddi_link_ops medium = {
    [](const ifd *) { return station; },
    [](const ifd *) { return uint32_t(4500); },
    [](ifd *, ifl *, int, const uint8_t *, bool) { return 0; },
    [](ifd *) {},
};

void
build()
{
	boot();
	fddi_link = &medium;
	std::strcpy(fddi_dev.ifd_name, "fddi0");
	fddi_dev.ifd_m.output = drop_frame;
	if (ifd_attach(&fddi_dev) != 0 || ifl_attach(&fddi_dev, &fddi_unit, 0) != 0)
		fault("no FDDI port");
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	iff *f = nullptr;
	if (iso_fddi_iffconfig(&fddi_unit, nullptr, 1, &rq, &f, nullptr) != 0)
		fault("no ISO family on the FDDI port");
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	buffers_back check;
	mbuf *m = inetfuzz::packet(data + 1, size - 1, data[0] & 0x3f, fddi_unit.ifl_index);
	if (m == nullptr)
		return;
	(void)netisr_queue(NETISR_ISO, m);
	while (mbuf *q = ifq_dequeue(&esisintrq))
		esisintr(q);
}
