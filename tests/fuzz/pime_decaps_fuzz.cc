// Fuzz target for the decapsulation route of a PIM encapsulation unit: a
// datagram from the rendezvous point (or, with the first byte's bit 7,
// any outer header) as the route's next hop takes it, fragments
// reassembled first; the inner packet behind the Register goes on to the
// unit's IPv4 family through IPv4 input.
#include "fuzz_once.h"
#include "net/tunnel/if_pime.h"
#include "tunnel_fuzz_world.h"

namespace {

using namespace kernel;

tunfuzz::tunnel pime;

void
boot()
{
	tunfuzz::boot();
	tunfuzz::attach_device(pime, "pime");
	// No name, the outer header, no selector, the table; decapsulation on.
	uint8_t ll[34] = {34, 18};
	ll[8] = 131;
	ll[10] = 20;
	ll[12 + 9] = 103;
	memcpy(ll + 24, inetfuzz::our_ip, 4);
	memcpy(ll + 28, tunfuzz::far_end, 4);
	memcpy(ll + 32, &inetfuzz::TABLE, 2);
	uint8_t params[8] = {};
	const uint16_t decaps = 0x8001;
	memcpy(params + 4, &decaps, 2);
	ifl_msg m = {};
	m.iflm_lladdr = ll;
	m.iflm_lladdr_len = sizeof ll;
	m.iflm_link_params = params;
	m.iflm_link_params_len = sizeof params;
	if (pime_iflconfig(&pime.dev, nullptr, 1, &m, &pime.unit) != 0)
		tunfuzz::fault("no PIM encapsulation unit");
	if (tun_of(pime.unit)->decap[0] == nullptr)
		tunfuzz::fault("no decapsulation route");
	tunfuzz::give_family(pime);
}

} // namespace

FUZZ_TARGET(boot, 0, SIZE_MAX)
{
	tunfuzz::run_nh(pime, tun_of(pime.unit)->decap[0]->rt_nh, 103, data, size);
}
