// Fuzz target for ISO arriving on links without neighbour addresses: the
// input's first byte picks the way in (its two low bits: 1 a Cisco HDLC
// frame into the HDLC input of a unit with the ISO family, 0 a PDU a GRE
// unit took out of its headers, straight to the ISO layer's hook, 2 and 3
// a frame-relay frame on the ISO queue of a point-to-point unit, plain or
// of encapsulation 70, whose Q.922 header the queue reads and strips) and
// the buffer size; the rest is the frame or PDU. Whatever reaches the ISO
// queue is run through its handler. Every buffer must be back afterwards.

#include "fuzz_once.h"
#include "iso_fuzz_boot.h"
#include "net/if_wan_media.h"
#include "net/netisr.h"
#include "netiso/iso_fr.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_sppp.h"
#include "netinet/media/in_wan_send.h"
#include "netwan/if_spppsubr.h"

using namespace kernel;
using namespace isofuzz;

namespace {

ifd hdlc_dev;
ifl hdlc_unit;
ifd fr_dev;
ifl fr_units[2];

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
	std::strcpy(fr_dev.ifd_name, "so-0/0/1");
	fr_dev.ifd_m.output = drop_frame;
	if (ifd_attach(&fr_dev) != 0)
		fault("no frame-relay port");
	for (int i = 0; i < 2; i++) {
		fr_units[i].ifl_unit = uint32_t(i);
		if (ifl_attach(&fr_dev, &fr_units[i], 0) != 0)
			fault("no frame-relay unit");
		fr_units[i].ifl_flags |= IFF_POINTOPOINT;
		fr_units[i].ifl_encaps = i == 0 ? 0 : WAN_IFLE_FR_ETHER;
		if (int e = iso_fr_iffconfig(&fr_units[i], nullptr, 1, &rq, &f, nullptr))
			fault(e == EDESTADDRREQ ? "frame-relay unit not point-to-point" :
			    "no ISO family on the frame-relay units");
	}
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	buffers_back check;
	const int way = data[0] & 3;
	const uint32_t unit = way == 1 ? hdlc_unit.ifl_index :
	    way >= 2 ? fr_units[way - 2].ifl_index : W.ifl_index();
	mbuf *m = inetfuzz::packet(data + 1, size - 1, (data[0] >> 2) & 0x3f, unit);
	if (m == nullptr)
		return;
	if (way == 1)
		(void)ciscohdlc_input(&hdlc_dev, m);
	else if (way == 0)
		(void)iso_p2p_input(m);
	else
		(void)netisr_queue(NETISR_ISO, m);
	while (mbuf *q = ifq_dequeue(&esisintrq))
		esisintr(q);
}
