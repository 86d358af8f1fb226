// Fuzz target for what an st unit takes from the routing daemon's peer
// route requests: the gateway (a link-level address naming the circuit),
// the peer, the route type and the operation. The first byte is the
// operation, the second the route type, the third the peer's last byte
// in the unit's subnet 10.20.0.0/24; the rest is the gateway, whose
// length byte the routing socket has checked against the bytes it holds.
// After every request each circuit of the unit has its peer's host route
// through a next hop of its key, and no host route lacks its circuit.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>
#include <vector>

#include "inet_fuzz_boot.h"
#include "net/if_vc.h"
#include "netinet/in_var.h"
#include "netinet/media/in_st.h"
#include "sys/endian.h"

using namespace kernel;
using inetfuzz::fault;

namespace {

ifd dev;
ifl unit;
iff *fam;
uint8_t media[16];
const uint8_t LOCAL[4] = {10, 20, 0, 1}, NET[4] = {10, 20, 0, 0};

void
boot()
{
	inetfuzz::boot();
	strcpy(dev.ifd_name, "st0");
	const uint32_t mtu = 1500;
	memcpy(media + 8, &mtu, 4);
	dev.ifd_media_rec = media;
	if (ifd_attach(&dev) != 0 || ifl_attach(&dev, &unit, 0) != 0)
		fault("no st unit");
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	rq.rtbindex = inetfuzz::TABLE;
	if (in_st_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr) != 0)
		fault("no st family");
	ifa_req a = {};
	a.a[0] = {32, LOCAL};
	a.a[1] = {24, NET};
	a.word = 24;
	if (in_st_ifarequest(fam, 1, &a, nullptr) != 0)
		fault("no st subnet");
}

// Every circuit has its peer's route through a next hop of its key; the
// count of peers' routes is the count of circuits.
int
check()
{
	int circuits = 0;
	for (ifvc *vc = ifvc_findnext(&unit, nullptr); vc != nullptr;
	     vc = ifvc_findnext(&unit, vc), circuits++) {
		uint8_t peer[4];
		be32_put(peer, vc->ifvc_ipdest);
		rt *r = ip_rtfind(peer, 0xc9, unit.ifl_index, 0, 0, inetfuzz::W.t);
		if (r == nullptr || r->rt_nh == nullptr)
			fault("a circuit without its peer's route");
		auto *nh = reinterpret_cast<in_st_rnh *>(r->rt_nh);
		if (!nh->has_key || be32(nh->key) != vc->ifvc_num)
			fault("a peer's next hop names another circuit");
	}
	int routes = 0;
	for (int host = 0; host < 256; host++) {
		const uint8_t peer[4] = {10, 20, 0, uint8_t(host)};
		if (rt *r = ip_rtfind(peer, 0xc9, unit.ifl_index, 0, 0, inetfuzz::W.t);
		    r != nullptr && r->rt_plen == 32)
			routes++;
	}
	if (routes != circuits)
		fault("a peer's route without its circuit");
	return circuits;
}

} // namespace

FUZZ_TARGET(boot, 3, 512)
{
	const int op = data[0] % 4;
	const uint8_t peer[4] = {10, 20, 0, data[2]};
	std::vector<uint8_t> gw(data + 3, data + size);
	if (!gw.empty() && gw[0] > gw.size())
		gw[0] = uint8_t(gw.size());
	rt *r = nullptr;
	(void)in_st_rtrequest(inetfuzz::W.t, op, 32, peer, data[1], unit.ifl_index, RNH_UNICAST, 0,
	    gw.empty() ? nullptr : gw.data(), &r);
	// The state stays small: past eight peers they all go.
	if (check() > 8) {
		while (ifvc *vc = ifvc_findnext(&unit, nullptr)) {
			uint8_t p[4];
			be32_put(p, vc->ifvc_ipdest);
			if (in_st_rtrequest(inetfuzz::W.t, 3, 32, p, 9, unit.ifl_index, RNH_UNICAST, 0,
			    nullptr, nullptr) != 0)
				fault("a peer that cannot be deleted");
		}
		(void)check();
	}
}
