#pragma once
// Shared pieces of the ATM, PPP and PPPoE binding tests: a port (a
// device whose output the test captures and one unit), the ATM, PPP and
// PPPoE layers as the tests set them per unit, a route table for the
// family, and address requests built from their fields.

#include <array>
#include <map>
#include <vector>

#include "../addr_request.h"
#include "../inet_fixture.h"

#include "machine/host_console.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/in_var.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_pppoe.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_send.h"
#include "vlx/vlx_caps.h"

namespace wantest {

using namespace kernel;
using namespace inettest;

using ip4 = std::array<uint8_t, 4>;
using bytes = std::vector<uint8_t>;

// What left through a captured device, and the leading room it had.
struct frame {
	bytes b;
	int leading;
	int32_t flags;
};
inline std::vector<frame> sent;
inline int
capture(ifd *, mbuf *m)
{
	frame f{packet_bytes(m), m_leadingspace(m), m->flags};
	sent.push_back(f);
	m_freem(m);
	return 0;
}

// The layers' answers per unit.
inline std::map<const ifd *, uint32_t> dev_mtus;
inline std::map<const ifl *, in_atm_unit> atm_units;
inline std::map<const ifl *, in_uppp_unit> ppp_units;
inline std::map<const ifl *, in_pppoe_unit> pppoe_units;
struct atm_stat {
	uint32_t key, bytes, packets;
};
inline std::vector<atm_stat> atm_stats;
inline std::vector<uint32_t> vcs_added, vcs_deleted;
inline int vc_hook_refusal;
inline int profiles_added, profiles_deleted;
inline bool ppp_runnable;

inline uint32_t
fake_dev_mtu(const ifd *d)
{
	auto i = dev_mtus.find(d);
	return i != dev_mtus.end() ? i->second : 0;
}

inline const in_atm_module_ops fake_atm = {
    [](const ifl *l, in_atm_unit *out) {
	    auto i = atm_units.find(l);
	    if (i == atm_units.end())
		    return false;
	    *out = i->second;
	    return true;
    },
    [](ifl *, ifvc **vc, uint32_t word, uint32_t *cookie, const uint8_t *) {
	    *vc = nullptr;
	    vcs_added.push_back(word);
	    *cookie = word << 4;	// the header the card gives this VC
	    return 0;
    },
    [](ifl *, uint32_t key) {
	    vcs_deleted.push_back(key);
	    return 0;
    },
    nullptr, nullptr,
    [](ifl *, uint32_t key, uint32_t b, uint32_t p) { atm_stats.push_back({key, b, p}); },
    [](ifl *, int, uint32_t) { return vc_hook_refusal; },
    nullptr,
};

inline const in_uppp_module_ops fake_ppp = {
    [](const ifl *l, in_uppp_unit *out) {
	    auto i = ppp_units.find(l);
	    if (i == ppp_units.end())
		    return false;
	    *out = i->second;
	    return true;
    },
    nullptr,
    [](ifl *, iff *, const uint8_t *, uint16_t, void **p) {
	    profiles_added++;
	    *p = &profiles_added;
	    return 0;
    },
    [](void *) { profiles_deleted++; },
    [](const ifl *) { return ppp_runnable; },
};

inline const in_pppoe_module_ops fake_pppoe = {
    [](const ifl *l, in_pppoe_unit *out) {
	    auto i = pppoe_units.find(l);
	    if (i == pppoe_units.end())
		    return false;
	    *out = i->second;
	    return true;
    },
};

// The WAN media's records of the test units (their PPP state).
inline std::map<const ifl *, wan_unit> wan_units;
inline const wan_media_ops fake_wan = {
    [](const ifd *) { return WAN_PPP; },
    [](const ifl *l) {
	    auto i = wan_units.find(l);
	    return i != wan_units.end() ? &i->second : nullptr;
    },
    nullptr, nullptr, nullptr,
};

inline void
install_layers()
{
	in_wan_dev_mtu_fn = fake_dev_mtu;
	in_atm_module = &fake_atm;
	in_uppp_module = &fake_ppp;
	in_pppoe_module = &fake_pppoe;
	sent.clear();
	atm_stats.clear();
	vcs_added.clear();
	vcs_deleted.clear();
	vc_hook_refusal = 0;
	profiles_added = profiles_deleted = 0;
	ppp_runnable = false;
	vlx_cap_p->is_state_replica = 0;
	vlx_cap_p->is_master = 1;
}

// A device of one unit, its output captured, and a route table for the
// unit's IPv4 family.
struct wan_port {
	ifd dev = {};
	ifl unit = {};
	rtb *t;
	uint16_t table;
	iff *fam = nullptr;
	const wan_media_ops *saved_media = wan_media;

	wan_port(const char *name, uint16_t table_index, uint32_t devmtu, uint16_t dev_encaps = 0,
	    uint8_t unit_encaps = 0, uint32_t unit_flags = IFF_POINTOPOINT)
	    : t(make_ipv4_table(table_index, name)), table(table_index)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_encaps = dev_encaps;
		dev.ifd_m.output = capture;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		unit.ifl_encaps = unit_encaps;
		unit.ifl_flags = unit_flags;
		dev_mtus[&dev] = devmtu;
		wan_units[&unit] = {};
		wan_media = &fake_wan;
	}
	~wan_port()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
		dev_mtus.erase(&dev);
		atm_units.erase(&unit);
		ppp_units.erase(&unit);
		pppoe_units.erase(&unit);
		wan_units.erase(&unit);
		wan_media = saved_media;
		(void)nettest::drop_table(t);
	}
	wan_port(const wan_port &) = delete;
	wan_port &operator=(const wan_port &) = delete;

	iff_config_req request(uint32_t mtu = 0, uint64_t flags = 0) const
	{
		iff_config_req rq = {};
		rq.mtu = mtu;
		rq.flags = flags;
		rq.af = AF_INET_RT;
		rq.rtbindex = table;
		return rq;
	}
	rt *route(uint16_t plen, const ip4 &key)
	{
		return t->rtb_ops->rn_find(t, plen, key.data(), 0, 0, 0, 0);
	}
	uint32_t odrops()
	{
		uint32_t v;
		std::memcpy(&v, dev.ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
		return v;
	}
};

// An IPv4 packet of payload bytes to dst, in clusters, with lead bytes
// of room in front.
inline mbuf *
ip_to(const ip4 &dst, size_t payload = 8, int lead = 0)
{
	ip_pkt p;
	std::memcpy(p.dst, dst.data(), 4);
	p.payload.assign(payload, 0xab);
	const bytes b = p.bytes();
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	m->data += lead;
	m->len = 0;
	mbuf *last = m;
	for (size_t done = 0; done < b.size();) {
		int room = m_trailingspace(last);
		if (room == 0) {
			mbuf *n = m_getcl(M_DONTWAIT, MT_DATA, 0);
			n->len = 0;
			last->next = n;
			last = n;
			continue;
		}
		size_t k = std::min(size_t(room), b.size() - done);
		std::memcpy(last->data + last->len, b.data() + done, k);
		last->len += int(k);
		done += k;
	}
	m_pkthdr(m).len = int32_t(b.size());
	return m;
}

inline bytes
cat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

inline bytes
head(const bytes &b, size_t n)
{
	return bytes(b.begin(), b.begin() + long(std::min(n, b.size())));
}

} // namespace wantest
