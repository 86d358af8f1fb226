// Fuzz target for the link-level addresses of static IPv6 neighbours on
// multipoint ATM and frame-relay units, as route requests bring them: the
// first byte picks the medium and whether a change follows the add, the
// second the neighbour; the rest is the address record, the change's
// record after a split the third byte gives. Every neighbour is then
// deleted, and nothing of it (route, next hop, VC or DLCI) may remain;
// a stored address never grows past its fixed area.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "../host/net/ifa_def.h"
#include "../host/net/net_core_boot.h"
#include "../host/net/table_def.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_atm.h"
#include "netinet6/media/in6_fr.h"
#include "netinet6/media/in6_wan_unit.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"

using namespace kernel;

namespace {

// Drives the neighbour add, change and delete requests against two units that live as long as the
// process, one ATM and one frame relay, sharing one IPv6 table. No real circuit is opened: the
// callbacks in ops note each one in a set, and the closing checks read those sets. boot() has to
// run before the first request, because it makes the table, installs the callbacks and attaches
// both units. The sets and the table carry over between inputs, so whatever one input leaves
// behind aborts through fault().
[[noreturn]] void
fault(const char *what)
{
	__builtin_printf("in6_wan_nbr fuzz: %s\n", what);
	std::abort();
}

constexpr uint16_t TABLE = 60;
struct unit {
	ifd dev = {};
	ifl l = {};
	iff *f = nullptr;
	in6_wan_unit facts = {};
};
unit atm, fr;
rtb *table;
std::set<uint32_t> vcs, dlcis;
// Never reset between inputs, so a cookie kept from an earlier neighbour does not match a newer
// circuit.
uint32_t next_cookie = 0x100;

// Copies the facts afresh on each call, so a field changed between inputs takes effect at the next
// one. For a unit that is neither of the two, out is still written but the result is false.
bool
facts(const ifl *l, in6_wan_unit *out)
{
	*out = l == &atm.l ? atm.facts : fr.facts;
	return l == &atm.l || l == &fr.l;
}
int
vc_add(ifl *, uint32_t, uint32_t *cookie, const uint8_t *, uint32_t shlen, ifvc **vc)
{
	*vc = nullptr;
	if (shlen > IN6_ATM_SHAPING_MAX)
		fault("shaping parameters past their area");
	*cookie = next_cookie++;
	vcs.insert(*cookie);
	return 0;
}
void vc_delete(ifl *, uint32_t c) { vcs.erase(c); }
bool vc_find(ifd *, uint32_t c) { return vcs.count(c) != 0; }
int
vc_change(ifl *, uint32_t, uint32_t, const uint8_t *, uint32_t shlen)
{
	if (shlen > IN6_ATM_SHAPING_MAX)
		fault("shaping parameters past their area");
	return 0;
}
int dlci_add(ifl *, uint32_t a, const uint8_t *) { dlcis.insert(a); return 0; }
void dlci_delete(ifl *, uint32_t a) { dlcis.erase(a); }

// Filled by position, so the order must follow the fields of in6_wan_media.
const in6_wan_media ops = {facts, vc_add, vc_delete, vc_find, vc_change, nullptr, nullptr,
    dlci_add, dlci_delete, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const uint8_t local[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t net[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5};

void
attach(unit &u, const char *name, iff_config_fn config, nettest::ifa_request_fn ifarequest)
{
	std::strcpy(u.dev.ifd_name, name);
	u.l.ifl_flags = 0x40;	// multipoint
	if (ifd_attach(&u.dev) != 0 || ifl_attach(&u.dev, &u.l, 0) != 0)
		fault("unit not attached");
	iff_config_req rq = {};
	rq.mtu = 1500;
	rq.af = AF_INET6_RT;
	rq.rtbindex = TABLE;
	// Fills u.f, which the address request below needs.
	if (config(&u.l, nullptr, 1, &rq, &u.f, nullptr) != 0)
		fault("family not added");
	if (nettest::add_subnet_address(ifarequest, u.f, local, 128, net, 64) != 0)
		fault("address not added");
}

void
boot()
{
	nettest::net_core_boot();
	host_mbuf_boot();
	arc4_init(nullptr);
	table = nettest::add_table({AF_INET6_RT, TABLE, "wannbr6", 0, IN6_RTB_MCAST});
	if (table == nullptr)
		fault("table not made");
	// Callbacks and facts are set before attach(), so they are in place for whatever the family
	// set-up asks of them.
	in6_wan_media_ops = &ops;
	atm.facts.ifd_mtu = 9192;
	atm.facts.encaps = ATM_ENC_LLCSNAP;
	atm.facts.atm_full_cookie = true;
	fr.facts.ifd_mtu = 9192;
	attach(atm, "at-9/0/0", in6_atm_iffconfig, in6_atm_ifarequest);
	attach(fr, "so-9/0/0", in6_fr_iffconfig, in6frame_ifarequest);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool booted = (boot(), true);
	(void)booted;
	if (size < 3)
		return 0;
	const bool on_atm = data[0] & 1, change = data[0] & 2;
	atm.facts.atm_gen2 = data[0] & 4;
	unit &u = on_atm ? atm : fr;
	auto rtrequest = on_atm ? in6_atm_rtrequest : in6frame_rtrequest;
	uint8_t dst[16];
	std::memcpy(dst, local, 16);
	// Setting bit 1 keeps the neighbour off our own address, whose last byte is 1: an input byte
	// of 1 gives 3.
	dst[15] = uint8_t(data[1] | 2);
	// The records as a request hands them over: never read past.
	const size_t split = 3 + (size - 3) * data[2] / 256;
	// With size 103 and a third byte of 128, split is 3 + 100 * 128 / 256 = 53, so each record
	// gets 50 bytes. The factor stays below 1, so split cannot pass size.
	std::vector<uint8_t> first(data + 3, data + split), second(data + split, data + size);
	first.resize(first.size() < 256 ? 256 : first.size(), 0);
	second.resize(second.size() < 256 ? 256 : second.size(), 0);
	// Counted per input, after boot, so the units' own next hops are in the baseline.
	const int64_t nhs = nettest::live(M_RTNEXTHOP);
	rt *r = nullptr;
	if (rtrequest(table, 1, 128, dst, 9, u.l.ifl_index, 2, 0, first.data(), &r) == 0) {
		if (r == nullptr || r->rt_nh == nullptr)
			fault("an add without its route");
		const uint8_t *rec = nullptr;
		int len = r->rt_nh->rnh_iff->iff_proc->getrewrite(r->rt_nh, 3, &rec);
		if (len < 0 || (on_atm && uint32_t(len) > IN6_ATM_LLADDR_MAX) ||
		    (!on_atm && len > IN6_FR_REPL_BYTES) || (len > 0 && rec == nullptr))
			fault("replication record past its area");
		// A change may be refused; the neighbour must be deletable either way.
		if (change)
			(void)rtrequest(table, 2, 128, dst, 9, u.l.ifl_index, 2, 0, second.data(),
			    nullptr);
		if (rtrequest(table, 3, 128, dst, 9, u.l.ifl_index, 2, 0, nullptr, nullptr) != 0)
			fault("a neighbour that cannot be deleted");
	}
	// Checked after a refused add too, which must leave nothing behind either.
	if (ip6_rtfind(dst, 0xc9, u.l.ifl_index, 0, 0, table) != nullptr)
		fault("a neighbour's route left");
	if (!vcs.empty() || !dlcis.empty())
		fault("a circuit left");
	if (nettest::live(M_RTNEXTHOP) != nhs)
		fault("a next hop left");
	return 0;
}
