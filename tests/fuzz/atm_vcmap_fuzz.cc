// Fuzz target for static VC maps of a multipoint ATM unit: the gateway of
// a host-route request (a link-level address record naming the VC and its
// shaping parameters) as the route request hands it to the binding. The
// first byte picks the operation, the card generation and the host; the
// rest is the record, in a buffer as long as the longest record. Every
// accepted map is removed again: no next hop, route or VC outlives it,
// and what a map keeps fits the areas it is copied into.

#include "../host/net/ifa_def.h"
#include "inet_fuzz_boot.h"

#include "netinet/media/in_atm.h"
#include "netinet/media/in_wan_send.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

constexpr uint16_t ATM_TABLE = 51;
ifd adev = {};
ifl aunit = {};
iff *afam = nullptr;
bool corra;
int vcs;

bool
unit_of(const ifl *l, in_atm_unit *out)
{
	if (l != &aunit)
		return false;
	*out = {corra, false, true, {0x00100200, 0x00100200}, 4482, nullptr};
	return true;
}

int
vpci_add(ifl *, ifvc **vc, uint32_t word, uint32_t *cookie, const uint8_t *)
{
	*vc = nullptr;
	*cookie = word << 4;
	vcs++;
	return 0;
}

int
vpci_delete(ifl *, uint32_t)
{
	vcs--;
	return 0;
}

const in_atm_module_ops ops = {unit_of, vpci_add, vpci_delete, nullptr, nullptr, nullptr,
    nullptr, nullptr};

uint32_t
dev_mtu(const ifd *)
{
	return 4482;
}

void
setup()
{
	boot();
	in_atm_module = &ops;
	in_wan_dev_mtu_fn = dev_mtu;
	rtb *t = nettest::add_table({AF_INET_RT, ATM_TABLE, "atm", 0, IN_RTB_BMCAST});
	if (t == nullptr)
		fault("no table");
	strcpy(adev.ifd_name, "at-0/0/0");
	if (ifd_attach(&adev) != 0 || ifl_attach(&adev, &aunit, 0) != 0)
		fault("no unit");
	aunit.ifl_encaps = ATM_ENCAP_SNAP;
	aunit.ifl_flags = ATM_IFL_MULTIPOINT;
	iff_config_req c = {};
	c.af = AF_INET_RT;
	c.rtbindex = ATM_TABLE;
	if (in_atm_iffconfig(&aunit, nullptr, 1, &c, &afam, nullptr) != 0)
		fault("no family");
	static uint8_t local[4] = {10, 2, 0, 1}, net[4] = {10, 2, 0, 0};
	if (nettest::add_subnet_address(in_atm_ifarequest, afam, local, 32, net, 24) != 0)
		fault("no address");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool booted;
	if (!booted) {
		booted = true;
		setup();
	}
	if (size < 1)
		return 0;
	corra = data[0] & 0x10;
	const int op = 1 + (data[0] & 3) % 3;
	const uint8_t dst[4] = {10, uint8_t(data[0] & 0x20 ? 3 : 2), 0, uint8_t(data[0] >> 6)};
	// The record's own length byte says how far it runs: the request
	// holds at least that much.
	uint8_t gw[256] = {};
	memcpy(gw, data + 1, size - 1 < sizeof gw ? size - 1 : sizeof gw);
	rtb *t = rt_table_find(AF_INET_RT, ATM_TABLE);
	const int64_t nhs = nettest::live(M_RTNEXTHOP);
	const uint32_t routes = t->rtb_routes;
	rt *r = nullptr;
	int e = in_atm_rtrequest(t, op, 32, dst, 9, aunit.ifl_index, RNH_UNICAST, 0,
	    size > 1 ? gw : nullptr, &r);
	if (e == 0 && op == 1) {
		auto *an = reinterpret_cast<in_atm_nh *>(r->rt_nh);
		if (an->an_lladdr[0] > IN_ATM_LLADDR_MAX)
			fault("a map copy longer than its area");
		const uint8_t *ka = nullptr;
		if (int n = in_atm_getrewrite(r->rt_nh, 3, &ka); n > int(IN_ATM_LLADDR_MAX))
			fault("a replication record longer than its area");
		(void)in_atm_getrewrite(r->rt_nh, 0, &ka);
		if (vcs != 1)
			fault("the map has no VC");
		e = in_atm_rtrequest(t, 2, 32, dst, 9, aunit.ifl_index, RNH_UNICAST, 0, gw, &r);
		if (e != 0)
			fault("a map cannot take its own record again");
		// The longest record there is, on the same VC: it replaces the
		// copy, whatever the old one's name took.
		uint8_t big[12 + 152] = {152 + 12, 18};
		big[8] = 37;
		big[10] = 152;
		memcpy(big + 12, gw + 12 + gw[9], 4);
		(void)in_atm_rtrequest(t, 2, 32, dst, 9, aunit.ifl_index, RNH_UNICAST, 0, big, &r);
		if (reinterpret_cast<in_atm_nh *>(r->rt_nh)->an_lladdr[0] > IN_ATM_LLADDR_MAX)
			fault("a changed map copy longer than its area");
		if (in_atm_rtrequest(t, 3, 32, dst, 9, aunit.ifl_index, RNH_UNICAST, 0, nullptr,
		    nullptr) != 0)
			fault("a map cannot be deleted");
	}
	if (t->rtb_routes != routes)
		fault("a route outlives its map");
	if (vcs != 0)
		fault("a VC outlives its map");
	if (nettest::live(M_RTNEXTHOP) != nhs)
		fault("a next hop outlives its map");
	return 0;
}
