// Fuzz target for PIM Register input: what reaches a PIM decapsulation
// unit's next hop as the Register routes hand it over, outer header
// first. The first byte picks the unit (an IPv4 or IPv6 one, each plain
// or multicast-only) and the buffer size the packet is cut into. Inner
// packets go on to IPv4 or IPv6 input as from any unit; every buffer must
// come back once the queues are drained, and the unit must count each
// Register once.
#include "fuzz_once.h"
#include "idl/ifl_idl.h"
#include "inet_fuzz_boot.h"
#include "net/tunnel/if_pimd.h"
#include "net/tunnel/if_tunnel_unit.h"

namespace {

using namespace kernel;
using inetfuzz::fault;
using inetfuzz::W;

ifd dev;
pimd_unit *units[4];

void
make(int i, uint8_t af, uint64_t flags)
{
	uint8_t ll[16] = {16, 18};
	ll[13] = af;
	ifl_msg m = {};
	m.iflm_unit = uint32_t(i + 1);
	m.iflm_lladdr = ll;
	m.iflm_lladdr_len = sizeof ll;
	ifl *l = nullptr;
	if (pimd_iflconfig(&dev, nullptr, 1, &m, &l) != 0)
		fault("no PIM unit");
	iff_req r = {};
	r.af = af;
	r.rtbindex = inetfuzz::TABLE;
	r.flags = flags;
	iff *f = nullptr;
	if (pimd_iffconfig(l, nullptr, 1, &r, &f, nullptr) != 0)
		fault("no PIM family");
	units[i] = pimd_unit_of(l);
}

void
boot()
{
	inetfuzz::boot();
	strcpy(dev.ifd_name, "pd-0/0/0");
	dev.ifd_fpc = 255;
	dev.ifd_m.iflconfig = pimd_iflconfig;
	dev.ifd_m.iffconfig = pimd_iffconfig;
	if (ifd_attach(&dev) != 0)
		fault("no PIM device");
	make(0, AF_INET_RT, 0);
	make(1, AF_INET6_RT, 0);
	make(2, AF_INET_RT, TUN_IFFF_MCAST_ONLY);
	make(3, AF_INET6_RT, TUN_IFFF_MCAST_ONLY);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(boot);
	if (size < 1 || size > 4096)
		return 0;
	pimd_unit *u = units[data[0] & 3];
	const u_int mbufs = mbstat.m_mbufs;
	const uint64_t before = u->st.in_packets;
	mbuf *m = inetfuzz::packet(data + 1, size - 1, size_t(data[0] >> 2) * 4, W.ifl_index());
	if (m == nullptr)
		return 0;
	(void)pimd_nhinput(u->decap, m, 0);
	inetfuzz::drain_all();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	if (u->st.in_packets != before + 1)
		fault("a Register was not counted once");
	return 0;
}
