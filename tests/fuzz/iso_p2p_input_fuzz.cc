// Fuzz target for ISO arriving on links without neighbour addresses: the
// input's first byte picks the way in (bit 0: a Cisco HDLC frame into the
// HDLC input of a unit with the ISO family, else a PDU a GRE unit took out
// of its headers, straight to the ISO layer's hook) and the buffer size;
// the rest is the frame or PDU. Whatever reaches the ISO queue is run
// through its handler. Every buffer must be back afterwards.

#include "fuzz_once.h"
#include "iso_fuzz_boot.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_sppp.h"
#include "netinet/media/in_wan_send.h"
#include "netwan/if_spppsubr.h"

using namespace kernel;
using namespace isofuzz;

namespace {

ifd hdlc_dev;
ifl hdlc_unit;

uint32_t dev_mtu(const ifd *) { return 4474; }

void
build()
{
	boot();
	std::strcpy(hdlc_dev.ifd_name, "so-0/0/0");
	hdlc_dev.ifd_encaps = 6;
	hdlc_dev.ifd_m.output = drop_frame;
	in_wan_dev_mtu_fn = dev_mtu;
	if (ifd_attach(&hdlc_dev) != 0 || ifl_attach(&hdlc_dev, &hdlc_unit, 0) != 0)
		fault("no serial port");
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	iff *f = nullptr;
	if (iso_sppp_iffconfig(&hdlc_unit, nullptr, 1, &rq, &f, nullptr) != 0)
		fault("no ISO family on the serial port");
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	buffers_back check;
	const bool hdlc = data[0] & 1;
	mbuf *m = inetfuzz::packet(data + 1, size - 1, (data[0] >> 1) & 0x3f,
	    hdlc ? hdlc_unit.ifl_index : W.ifl_index());
	if (m == nullptr)
		return;
	if (hdlc)
		(void)ciscohdlc_input(&hdlc_dev, m);
	else
		(void)iso_p2p_input(m);
	while (mbuf *q = ifq_dequeue(&esisintrq))
		esisintr(q);
}
