// Fuzz target for packets link-services and multilink PICs send up
// (if_pfe_ls_input, if_pfe_ml_input, if_pfe_ls_mfr_bifl_input): the PIC's
// header, the bundle id and the framing after it. The input is a selector
// byte (bits 0-1: the ls, lsq or multilink PIC (3 also multilink); bit 2:
// the bundle unit down; bit 3: the multilink bundle down; bit 4: an MFR
// bundle device on the ls or lsq PIC instead; bit 5: that device down;
// bit 6: a redundant lsq device instead, bits 0-1 then marking its
// primary and secondary child active) and a cut byte, then the packet, its
// first buffer holding the cut bytes. Checks: the packet ends exactly
// once (no buffer left), the result is one the input may give, and a
// drop for an unknown protocol is counted on the bundle at most once.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>

#include "../host/netwan/ls_world.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_input.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "sys/errno.h"

using namespace kernel;
using lstest::ls_pic;

namespace {

ls_pic *pics[3], *mfr_pics[2];
ifl *bundles[3], *mfr_bundles[2];
// A redundant device over two lsq PICs; its bundle stands on both.
ls_pic *rlsq;
ifl *rlsq_bundle;

void
build()
{
	host_mbuf_boot();
	static ls_pic ls("ls-1/0/0", 1, 0, 51, 566), lsq("lsq-1/1/0", 1, 1, 64, 678),
	    ml("ml-1/2/0", 1, 2, 23, 566);
	pics[0] = &ls;
	pics[1] = &lsq;
	pics[2] = &ml;
	// Ids 0 and 1 on the ls and multilink PICs, 1 and 2 on the lsq PIC.
	for (int i = 0; i < 3; i++) {
		if (pics[i]->bundle(0) == nullptr || (bundles[i] = pics[i]->bundle(1)) == nullptr)
			abort();
	}
	// MFR bundle devices on PICs of their own, two units each.
	static ls_pic mls("ls-2/0/0:5", 2, 0, 51, 566), mlsq("lsq-2/1/0:3", 2, 1, 64, 678);
	mfr_pics[0] = &mls;
	mfr_pics[1] = &mlsq;
	for (int i = 0; i < 2; i++) {
		if (mfr_pics[i]->bundle(0, 48) == nullptr ||
		    (mfr_bundles[i] = mfr_pics[i]->bundle(1, 48)) == nullptr)
			abort();
	}
	static ls_pic rl("rlsq0", 3, 2, LS_PT_RLSQ, 566), primary("lsq-3/0/0", 3, 0, 64, 678),
	    secondary("lsq-3/1/0", 3, 1, 73, 678);
	rlsq = &rl;
	ifl *c0 = primary.bundle(0), *c1 = secondary.bundle(0);
	if (ls_rlsq_attach(&rl.dev) != 0 || ls_rlsq_child_join(&rl.dev, &primary.dev, true) != 0 ||
	    ls_rlsq_child_join(&rl.dev, &secondary.dev, false) != 0 ||
	    (rlsq_bundle = rl.bundle(0)) == nullptr || c0 == nullptr || c1 == nullptr ||
	    secondary.bundle(1) == nullptr || ls_rlsq_bundle_join(rlsq_bundle, c0, true) != 0 ||
	    ls_rlsq_bundle_join(rlsq_bundle, c1, false) != 0)
		abort();
}

} // namespace

FUZZ_TARGET(build, 2, 4096)
{
	const uint8_t sel = data[0];
	const size_t cut = data[1];
	const bool redundant = (sel & 0x40) != 0;
	const bool mfr = !redundant && (sel & 0x10) != 0;
	const int which = mfr || redundant ? sel & 1 : (sel & 3) == 3 ? 2 : sel & 3;
	ifd *dev;
	ifl *b;
	if (redundant) {
		ls_rlsq_dev *r = ls_rlsq_of(&rlsq->dev);
		r->rd_active[0] = sel & 1;
		r->rd_active[1] = (sel >> 1) & 1;
		dev = &rlsq->dev;
		b = rlsq_bundle;
	} else {
		ls_pic *p = mfr ? mfr_pics[which] : pics[which];
		b = mfr ? mfr_bundles[which] : bundles[which];
		b->ifl_flags = (sel & 4) ? 0x01 : 0;
		if (!mfr)
			ls_bundle_area(b)->mb_up = (sel & 8) ? 0 : 1;
		p->dev.ifd_ifflags = mfr && (sel & 0x20) ? 0x01 : 0;
		dev = &p->dev;
	}
	const u_int mbufs = mbstat.m_mbufs;
	auto *stats = static_cast<uint64_t *>(b->ifl_counters);
	const uint64_t before = stats[LS_BN_UNKNOWN_PROTO];
	mbuf *m = fuzz_packet(data + 2, size - 2, cut);
	if (m == nullptr)
		return;
	const int e = mfr ? if_pfe_ls_mfr_bifl_input(dev, m) :
	    !redundant && which == 2 ? if_pfe_ml_input(dev, m) : if_pfe_ls_input(dev, m);
	const int refused = mfr || (!redundant && which == 2) ? ENETDOWN : EINVAL;
	if (e != 0 && e != refused && e != EPROTONOSUPPORT && e != ENOBUFS)
		abort();
	// A redundant device with neither child active delivers and counts
	// nothing.
	if (redundant && (sel & 3) == 0 && (e != 0 || stats[LS_BN_UNKNOWN_PROTO] != before))
		abort();
	if (mbstat.m_mbufs != mbufs)
		abort();
	if (stats[LS_BN_UNKNOWN_PROTO] - before > 1)
		abort();
}
