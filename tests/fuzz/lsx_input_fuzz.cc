// Fuzz target for packets the PICs send up to devices of the extended
// link-services module, whose bundle ids the PIC's extended block leads
// back to their units: the PIC's header, the 8-bit id and the framing
// after it. The input is a selector byte (bits 0-1: the ls device, the
// lsq device, or the MFR bundle device on either PIC; bit 2: the bundle
// unit down; bit 3: its multilink bundle down; bit 5: the device down)
// and a cut byte, then the packet, its first buffer holding the cut
// bytes. Checks: the packet ends exactly once (no buffer left), the
// result is one the input may give, and a drop for an unknown protocol
// is counted on the bundle at most once.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/net/net_core_boot.h"
#include "../host/netwan/wan_dev_rq.h"
#include "machine/host_mbuf.h"
#include "net/pic.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_module.h"
#include "netwan/ls/lsx_bid.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

ifd *devs[4];
ifl *bundles[4];

ifd *
device(const char *name, uint16_t porttype)
{
	wantest::dev_rq rq(name, porttype);
	ifd *d = nullptr;
	if (if_pfe_ls_ifd_add(nullptr, 1, int(std::strlen(name)), name, &rq.msg, &d) != 0 ||
	    !lsx_ifd(d))
		abort();
	return d;
}

// Units 0 and 1; the second is the one the inputs aim at.
ifl *
units(ifd *d, uint8_t encaps)
{
	ifl *l = nullptr;
	for (uint32_t u = 0; u < 2; u++)
		if (wantest::unit_rq(u, encaps).add(d, &l) != 0 || ls_bundle_bid(l) == LS_BID_NONE)
			abort();
	return l;
}

void
build()
{
	nettest::net_core_boot();	// the unit index table
	host_mbuf_boot();
	pic_table_init(nullptr);
	if_wan_attach(nullptr);
	if (pic_alloc(1, 0, sizeof(pic)) == nullptr || pic_alloc(1, 1, sizeof(pic)) == nullptr)
		abort();
	lsx_kernel_module_enabled = 1;
	// Ids 0 and 1 on the ls PIC, 1 and 2 on the lsq PIC; the MFR bundle
	// devices' units take the next ones on the same blocks.
	devs[0] = device("ls-1/0/0", 51);
	devs[1] = device("lsq-1/1/0", 64);
	devs[2] = device("ls-1/0/0:5", 51);
	devs[3] = device("lsq-1/1/0:3", 64);
	for (int i = 0; i < 4; i++)
		bundles[i] = units(devs[i], i < 2 ? 28 : 48);
}

} // namespace

FUZZ_TARGET(build, 2, 4096)
{
	const uint8_t sel = data[0];
	const size_t cut = data[1];
	const int which = sel & 3;
	const bool mfr = which >= 2;
	ifd *d = devs[which];
	ifl *b = bundles[which];
	b->ifl_flags = (sel & 4) ? 0x01 : 0;
	if (ml_bundle *mb = ls_bundle_area(b); mb != nullptr && !mfr)
		mb->mb_up = (sel & 8) ? 0 : 1;
	d->ifd_ifflags = mfr && (sel & 0x20) ? 0x01 : 0;
	const u_int mbufs = mbstat.m_mbufs;
	auto *stats = static_cast<uint64_t *>(b->ifl_counters);
	const uint64_t before = stats[LS_BN_UNKNOWN_PROTO];
	mbuf *m = fuzz_packet(data + 2, size - 2, cut);
	if (m == nullptr)
		return;
	const int e = d->ifd_input(d, m);
	const int refused = mfr ? ENETDOWN : EINVAL;
	if (e != 0 && e != refused && e != EPROTONOSUPPORT && e != ENOBUFS)
		abort();
	if (mbstat.m_mbufs != mbufs)
		abort();
	if (stats[LS_BN_UNKNOWN_PROTO] - before > 1)
		abort();
}
