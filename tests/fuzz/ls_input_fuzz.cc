// Fuzz target for packets link-services PICs send up (if_pfe_ls_input):
// the PIC's header, the bundle id and the framing after it. The input is
// a selector byte (bit 0: the lsq PIC, else the ls PIC; bit 1: the
// bundle unit down) and a cut byte, then the packet, its first buffer
// holding the cut bytes. Checks: the packet ends exactly once (no buffer
// left), the result is one the input may give, and a drop for an unknown
// protocol is counted on the bundle at most once.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>

#include "../host/netwan/ls_world.h"
#include "netwan/ls/ls_input.h"
#include "sys/errno.h"

using namespace kernel;
using lstest::ls_pic;

namespace {

ls_pic *pics[2];
ifl *bundles[2];

void
build()
{
	host_mbuf_boot();
	static ls_pic ls("ls-1/0/0", 1, 0, 51, 566), lsq("lsq-1/1/0", 1, 1, 64, 678);
	pics[0] = &ls;
	pics[1] = &lsq;
	// Ids 0 and 1 on the ls PIC, 1 and 2 on the lsq PIC.
	for (int i = 0; i < 2; i++) {
		if (pics[i]->bundle(0) == nullptr || (bundles[i] = pics[i]->bundle(1)) == nullptr)
			abort();
	}
}

} // namespace

FUZZ_TARGET(build, 2, 4096)
{
	const uint8_t sel = data[0];
	const size_t cut = data[1];
	const int which = sel & 1;
	ls_pic *p = pics[which];
	ifl *b = bundles[which];
	b->ifl_flags = (sel & 2) ? 0x01 : 0;
	const u_int mbufs = mbstat.m_mbufs;
	auto *stats = static_cast<uint64_t *>(b->ifl_counters);
	const uint64_t before = stats[LS_BN_UNKNOWN_PROTO];
	mbuf *m = fuzz_packet(data + 2, size - 2, cut);
	if (m == nullptr)
		return;
	const int e = if_pfe_ls_input(&p->dev, m);
	if (e != 0 && e != EINVAL && e != EPROTONOSUPPORT && e != ENOBUFS)
		abort();
	if (mbstat.m_mbufs != mbufs)
		abort();
	if (stats[LS_BN_UNKNOWN_PROTO] - before > 1)
		abort();
}
