// Fuzz target for the decapsulation next hop of a multicast-tunnel unit:
// a GRE datagram from the group's sender to the group (or, with the
// first byte's bit 7, any outer header) as the tunnel's routes hand it
// over, fragments reassembled first; the inner packet behind the GRE
// header goes on to the unit's IPv4 family through IPv4 input.
#include "fuzz_once.h"
#include "net/tunnel/if_mt.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "tunnel_fuzz_world.h"

namespace {

using namespace kernel;

tunfuzz::tunnel mt;
const uint8_t group[4] = {239, 1, 1, 1};

void
boot()
{
	tunfuzz::boot();
	tunfuzz::attach_device(mt, "mtun");
	// No name, the outer header, a checksummed GRE header, the tables.
	uint8_t ll[40] = {40, 18};
	ll[8] = 131;
	ll[10] = 20;
	ll[11] = 8;
	memcpy(ll + 24, inetfuzz::our_ip, 4);
	memcpy(ll + 28, group, 4);
	ll[32] = 0x80;
	memcpy(ll + 36, &inetfuzz::TABLE, 2);
	memcpy(ll + 38, &inetfuzz::TABLE, 2);
	ifl_msg m = {};
	m.iflm_lladdr = ll;
	m.iflm_lladdr_len = sizeof ll;
	if (mt_iflconfig(&mt.dev, nullptr, 1, &m, &mt.unit) != 0)
		tunfuzz::fault("no multicast-tunnel unit");
	if (tun_of(mt.unit)->decap_nh == nullptr)
		tunfuzz::fault("no decapsulation next hop");
	tunfuzz::give_family(mt);
}

} // namespace

FUZZ_TARGET(boot, 0, SIZE_MAX)
{
	tunfuzz::run_nh(mt, tun_of(mt.unit)->decap_nh, 47, data, size, group);
}
