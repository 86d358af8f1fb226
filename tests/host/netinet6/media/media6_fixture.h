/*
 * Stands in for the circuit layer under the IPv6 WAN bindings and records what they ask of it.
 * Constructing a wan_link points the global layer at its own fake_layer and installs fake_ops and
 * report_hooks; from then on the operations answer from that record and write to it. Frames the
 * device sends end in capture, which keeps their bytes. The operations dereference layer
 * unchecked, so they work only while a wan_link lives, and its destructor sets layer to null
 * instead of restoring an earlier one, so links must not overlap.
 */
#pragma once
// A WAN unit for the IPv6 media binding tests: a device whose output the
// test captures, one unit whose medium facts (MTU, encapsulation,
// cookie, DLCI, PPP state) the test sets, an IPv6 table, and a circuit
// layer that records the VCs and DLCIs the bindings make.

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "../inet6_fixture.h"
#include "net/if_fambind.h"
#include "net/if_vc.h"
#include "netinet6/in6_var.h"
#include "sys/mbuf.h"
#include "vm/uma.h"
#include "netinet6/media/in6_wan_unit.h"
#include "sys/errno.h"

namespace media6test {

using namespace kernel;
using namespace inet6test;
using bytes = std::vector<uint8_t>;

constexpr uint32_t P2P = IFF_POINTOPOINT, MULTI = 0x40;	// unit kinds

struct fake_layer {
	std::map<const ifl *, in6_wan_unit> units;
	std::vector<bytes> frames;
	std::set<uint32_t> vcs;			// cookies
	std::map<uint32_t, uint32_t> vc_of;	// cookie -> VPI/VCI word
	std::map<uint32_t, uint32_t> shaping_len;
	std::set<uint32_t> dlcis;
	uint32_t next_cookie = 0x100;
	// Zero accepts; any other value is the error handed back to the binding.
	int vc_refuse = 0, dlci_refuse = 0, action_refuse = 0;
	std::vector<int> actions;
	uint32_t out_packets = 0, out_bytes = 0;
	int ppp_changes = 0;
	bool ppp_changed = false;
	int ppp_cleanups = 0;
	bool give_vc = false;	// the layer hands back a circuit record
	ifvc vc_rec = {};
};
inline fake_layer *layer;

inline bool
unit_of(const ifl *l, in6_wan_unit *out)
{
	auto it = layer->units.find(l);
	if (it == layer->units.end())
		return false;
	*out = it->second;
	return true;
}

// The circuit record is written even when the add is refused, but the cookie only on success.
// Cookies start at 0x100 and are not reused after a delete: the second add gets 0x101.
inline int
vc_add(ifl *, uint32_t vpci, uint32_t *cookie, const uint8_t *, uint32_t shlen, ifvc **vc)
{
	*vc = layer->give_vc ? &layer->vc_rec : nullptr;
	if (layer->vc_refuse)
		return layer->vc_refuse;
	*cookie = layer->next_cookie++;
	layer->vcs.insert(*cookie);
	layer->vc_of[*cookie] = vpci;
	layer->shaping_len[*cookie] = shlen;
	return 0;
}
// The shaping_len entry stays, so a test can still read the last length after the delete.
inline void vc_delete(ifl *, uint32_t c) { layer->vcs.erase(c); layer->vc_of.erase(c); }
inline bool vc_find(ifd *, uint32_t c) { return layer->vcs.count(c) != 0; }
inline int
vc_change(ifl *, uint32_t c, uint32_t, const uint8_t *, uint32_t shlen)
{
	layer->shaping_len[c] = shlen;
	return 0;
}
inline int
vc_action(ifl *, int action, uint32_t)
{
	layer->actions.push_back(action);
	// The action is recorded first, so a refused 6 also appears in actions.
	return action == 6 ? layer->action_refuse : 0;
}
inline void
count_out(ifl *, uint32_t, uint32_t b, uint32_t p)
{
	layer->out_bytes += b;
	layer->out_packets += p;
}
inline int
dlci_add(ifl *, uint32_t a, const uint8_t *)
{
	if (layer->dlci_refuse)
		return layer->dlci_refuse;
	layer->dlcis.insert(a);
	return 0;
}
inline void dlci_delete(ifl *, uint32_t a) { layer->dlcis.erase(a); }
// Adds to the same totals as count_out; both take bytes before packets.
inline void
fr_count(iff *, uint32_t, uint32_t b, uint32_t p)
{
	layer->out_bytes += b;
	layer->out_packets += p;
}
inline int
dlci_chan(ifl *, uint32_t a, uint16_t *chan)
{
	*chan = uint16_t(a & 0xffff);
	return 0;
}
inline int
ppp_change(ifl *, iff *, const iff_config_req *, bool *changed)
{
	layer->ppp_changes++;
	*changed = layer->ppp_changed;
	return 0;
}
inline void ppp_cleanup(iff *) { layer->ppp_cleanups++; }

// Filled by position, so the order must follow the members of in6_wan_media; the null slots are
// operations this layer does not supply.
inline const in6_wan_media fake_ops = {unit_of, vc_add, vc_delete, vc_find, vc_change,
    vc_action, count_out, dlci_add, dlci_delete, nullptr, fr_count, dlci_chan, nullptr,
    ppp_change, ppp_cleanup};

// Packet buffers now live, over every per-processor cache.
inline int64_t
mbufs_live()
{
	uint64_t allocs = 0, frees = 0;
	uma_zone_sumstat(zone_mbuf, nullptr, &allocs, &frees);
	return int64_t(allocs - frees);
}

inline int
capture(ifd *, mbuf *m)
{
	// The bytes must be copied out before the buffer is freed; capture owns the mbuf.
	layer->frames.push_back(packet_bytes(m));
	m_freem(m);
	return 0;
}

// Counts family changes reported.
inline int iff_changes;
inline void count_iff(int op, iff *) { iff_changes += op == 2; }
inline const if_report_hooks report_hooks = {.iff = count_iff};

struct wan_link {
	fake_layer fl;
	const in6_wan_media *saved_ops = in6_wan_media_ops;
	const if_report_hooks *saved_reports = if_reports;
	rtb *t = nullptr;
	ifd dev = {};
	ifl unit = {};
	int64_t families = 0, nhs = 0;

	wan_link(const char *name, uint16_t table, uint32_t unitflags, const in6_wan_unit &u)
	{
		layer = &fl;
		in6_wan_media_ops = &fake_ops;
		if_reports = &report_hooks;
		t = make_ipv6_table(table, name);
		EXPECT_NE(t, nullptr);
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = capture;
		EXPECT_EQ(ifd_attach(&dev), 0);
		unit.ifl_flags = unitflags;
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fl.units[&unit] = u;
		// Baselines are taken once the table and unit exist, so their own allocations do not count
		// as leaks. The destructor therefore compares before it detaches or drops anything.
		families = live(M_IFFAMILY);
		nhs = live(M_RTNEXTHOP);
		iff_changes = 0;
	}
	~wan_link()
	{
		EXPECT_EQ(unit.ifl_families, nullptr) << "family left";
		EXPECT_EQ(live(M_IFFAMILY), families) << "family records left";
		EXPECT_EQ(live(M_RTNEXTHOP), nhs) << "next hops left";
		ifl_detach(&unit);
		ifd_detach(&dev);
		if (t != nullptr)
			EXPECT_EQ(nettest::drop_table(t), 0);
		in6_wan_media_ops = saved_ops;
		if_reports = saved_reports;
		layer = nullptr;
	}
	// A reference into the map: edits show at the next unit_of call, which copies the facts out.
	in6_wan_unit &facts() { return fl.units[&unit]; }
	iff_config_req req(uint32_t mtu = 0, uint64_t flags = 0) const
	{
		iff_config_req rq = {};
		rq.mtu = mtu;
		rq.flags = flags;
		rq.af = AF_INET6_RT;
		rq.rtbindex = t->rtb_index;
		return rq;
	}
	// A copy would break the link, since layer points into fl and units is keyed by the address of
	// unit.
	wan_link(const wan_link &) = delete;
	wan_link &operator=(const wan_link &) = delete;
};

// The request keeps pointers to the caller's addresses, so they must outlive it. A null address
// leaves its entry zeroed.
inline ifa_req
addr_req(const addr6 *local, const addr6 *dst, uint8_t dstlen, uint16_t subnet = 0)
{
	ifa_req rq = {};
	if (local != nullptr)
		rq.a[0] = {128, local->data()};
	if (dst != nullptr)
		rq.a[1] = {dstlen, dst->data()};
	rq.word = subnet;
	return rq;
}

// A link-level address record: head, the name, the address, the selector.
inline bytes
sdl(uint8_t type, const bytes &addr, const bytes &name = {}, const bytes &sel = {})
{
	bytes r(12, 0);
	r[1] = 18;
	r[8] = type;
	r[9] = uint8_t(name.size());
	r[10] = uint8_t(addr.size());
	r[11] = uint8_t(sel.size());
	r.insert(r.end(), name.begin(), name.end());
	r.insert(r.end(), addr.begin(), addr.end());
	r.insert(r.end(), sel.begin(), sel.end());
	// The total is capped at 255 to fit its byte; a 5-byte name and 6-byte address give 12 + 5 + 6
	// = 23.
	r[0] = uint8_t(r.size() < 255 ? r.size() : 255);
	return r;
}

inline mbuf *
packet(const addr6 &dst, size_t payload = 16)
{
	ip6_pkt p;
	p.dst = dst;
	p.payload.assign(payload, 0xab);
	// The split counts the 40-byte header: a 1500-byte payload makes 1540 bytes, chained as 1400
	// and 140.
	return make_mbuf(p.bytes(), 0, payload > 1400 ? 1400 : 0);
}

} // namespace media6test
