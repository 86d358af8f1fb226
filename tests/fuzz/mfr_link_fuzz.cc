// Fuzz target for frames arriving on an MFR member device as the engines
// hand them up (mfr_bl_input): control frames through the MFR queue and
// its netisr to the link protocol, frame-relay frames to the bundle
// device. The input is a selector byte (bundle ready or not, the device
// disabled or hard down between frames), then frames, each a length byte
// and that many bytes, the first of them cut where the next byte says.
// Checks: every frame ends exactly once (the queues drained, no buffer
// left), the link's state stays one of the eight with its stored
// timestamp inside the echo buffer, and every frame it sends is a whole
// control frame.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>

#include "../host/netwan/mfr_link_world.h"
#include "net/netisr.h"
#include "netwan/fr/fr_var.h"

using namespace mfrlink;

namespace {

member *link;

void
build()
{
	boot();
	static member m("so-2/0/0");
	if (!m.ok)
		abort();
	link = &m;
}

void
drain()
{
	while (mfr_q.ifq_count != 0)
		mfr_softintr(nullptr);
	fr_recv_LMI(nullptr);
	netisr = 0;
}

} // namespace

FUZZ_TARGET(build, 2, 4096)
{
	const uint8_t sel = data[0];
	const u_int mbufs = mbstat.m_mbufs;
	ifd *d = link->d;
	frworld::sent.clear();
	if (sel & 0x1)
		bundle_dev->ifd_devflags &= ~MFR_BUNDLE_READY;
	size_t at = 1;
	uint8_t cut = data[at++ % size];
	while (at < size) {
		const size_t n = data[at++];
		if (n > size - at)
			break;
		if (mbuf *m = fuzz_packet(data + at, n, cut))
			(void)mfr_bl_input(d, m);
		at += n;
		cut = uint8_t(n);
		if (sel & 0x2) {
			d->ifd_ifflags ^= (n & 1) ? MFR_IFD_DOWN : MFR_IFD_HARDDOWN;
			mfr_bl_linkstate_ifd_change(d);
		}
		if (sel & 0x4)
			drain();
	}
	drain();
	const mfr_bl &bl = link->bl();
	if (bl.state < MFRLIP_ADD_SENT || bl.state > MFRLIP_DOWN_IDLE || bl.rx_ts_len > MFRLIP_TS_MAX)
		abort();
	for (const bytes &b : frworld::sent)
		if (b.size() < 3 || b.size() > 256 || b[0] != MFRLIP_HDR0 || b[1] != MFRLIP_HDR1)
			abort();
	if (mfr_q.ifq_count != 0 || mbstat.m_mbufs != mbufs)
		abort();	// a frame kept or freed twice
	// The next input starts from the same device and bundle.
	bundle_dev->ifd_devflags |= MFR_BUNDLE_READY;
	if (d->ifd_ifflags & (MFR_IFD_DOWN | MFR_IFD_HARDDOWN)) {
		d->ifd_ifflags &= ~(MFR_IFD_DOWN | MFR_IFD_HARDDOWN);
		mfr_bl_linkstate_ifd_change(d);
	}
}
