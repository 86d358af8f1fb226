// Static IPv6 neighbours on multipoint circuit units through the kernel's
// own WAN layer (not a test layer): a frame-relay neighbour's DLCI is
// registered with the unit's device (whose circuit notification is told
// of it coming and going) and leaves with its route, and the
// replication record carries the channel the device keeps for it; an ATM
// neighbour's VC takes the cookie the device's VC operation gives (here
// the header its VPI/VCI word names on each card generation), and the
// frames to it lead with that header.

#include "media6_fixture.h"

#include "net/if_wan_media.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_atm.h"
#include "netinet6/media/in6_fr.h"

namespace in6_wan_layer_test {

using namespace media6test;

// What the device side of the WAN media holds for the test unit.
struct device_side {
	wan_kind kind = WAN_NONE;
	wan_unit unit = {};
	std::set<uint32_t> dlcis;
	std::vector<std::pair<uint32_t, int>> told;	// the circuit notifications
};
device_side *side;

const wan_media_ops device_ops = {
    [](const ifd *) { return side->kind; },
    [](const ifl *) { return &side->unit; },
    nullptr, nullptr, nullptr,
    [](ifl *, uint32_t addr) {
	    side->dlcis.insert(addr);
	    return 0;
    },
    [](ifl *, uint32_t addr) { side->dlcis.erase(addr); },
    [](ifd *, uint32_t addr) { return side->dlcis.count(addr) ? 0x0123u : 0xFFFFu; },
    [](ifl *, uint32_t addr, int action) {
	    side->told.emplace_back(addr, action);
	    return 0;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr,
    // An ATM VC's cookie: the first word of the header its VC word names
    // on the card, network byte order.
    [](ifl *, uint32_t vc, uint32_t *cookie, const uint8_t *, ifvc **) {
	    uint8_t hdr[8];
	    std::memcpy(cookie, hdr, wan_atm_header(side->kind, vc, hdr) >= 4 ? 4 : 0);
	    return 0;
    },
    [](ifl *, uint32_t) {},
    [](ifd *, uint32_t) { return true; },
};

const addr6 local9 = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 1});
const addr6 net9 = a6({0x2001, 0xdb8, 9});
const addr6 nbr9 = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 2});

TEST(In6WanLayer, StaticNeighboursOnEachCircuitMedium)
{
	struct row {
		const char *what;
		wan_kind kind;
		uint8_t unit_encaps;
		uint8_t sdl_type;
		bytes addr;		// the neighbour's link address
		bytes lead;		// what its frames lead with
		std::set<uint32_t> dlcis;	// registered while it stands
	};
	const row rows[] = {
	    {"frame relay, DLCI 100", WAN_FR, 0, WAN_SDL_FR, {0x18, 0x41},
		{0x18, 0x41, 0x03, 0x8e}, {0x4118}},
	    {"ATM, first generation, VPI 1 VCI 32", WAN_ATM1, WAN_IFE_ATM, WAN_SDL_ATM,
		{0, 1, 0, 32}, {0x00, 0x10, 0x02, 0x00, 0xaa, 0xaa, 0x03}, {}},
	    {"ATM, second generation, VPI 1 VCI 32", WAN_ATM2, WAN_IFE_ATM, WAN_SDL_ATM,
		{0, 1, 0, 32}, {0x00, 0x01, 0x00, 0x20}, {}},
	};
	uint16_t table = 170;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		const bool fr = r.kind == WAN_FR;
		wan_link link(fr ? "so-6/9/0" : "at-6/9/0", table++, MULTI, {});
		device_side ds;
		ds.kind = r.kind;
		side = &ds;
		const wan_media_ops *saved_media = wan_media;
		wan_media = &device_ops;
		in6_wan_media_ops = link.saved_ops;	// the kernel's layer
		uint8_t media_rec[16] = {};
		const uint32_t devmtu = 4474;
		std::memcpy(media_rec + 8, &devmtu, 4);
		link.dev.ifd_media_rec = media_rec;
		link.unit.ifl_encaps = r.unit_encaps;
		ASSERT_EQ(in6_wan_unit_of(&link.unit).ifd_mtu, devmtu);

		auto iffconfig = fr ? in6_fr_iffconfig : in6_atm_iffconfig;
		auto rtrequest = fr ? in6frame_rtrequest : in6_atm_rtrequest;
		iff_config_req rq = link.req(1500);
		iff *f = nullptr;
		ASSERT_EQ(iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
		ifa_req ar = addr_req(&local9, &net9, 64, 64);
		ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &ar, nullptr), 0);
		bytes gw = sdl(r.sdl_type, r.addr);
		rt *route = nullptr;
		ASSERT_EQ(rtrequest(link.t, 1, 128, nbr9.data(), 9, link.unit.ifl_index, 2, 0,
		    gw.data(), &route), 0);
		EXPECT_EQ(ds.dlcis, r.dlcis);
		const uint8_t *rw = nullptr;
		const int len = f->iff_proc->getrewrite(route->rt_nh, 0, &rw);
		ASSERT_GE(len, int(r.lead.size()));
		EXPECT_EQ(bytes(rw, rw + r.lead.size()), r.lead);
		ASSERT_EQ(route->rt_nh->rnh_output(route->rt_nh, packet(nbr9), 2), 0);
		ASSERT_EQ(link.fl.frames.size(), 1u);
		EXPECT_EQ(bytes(link.fl.frames[0].begin(), link.fl.frames[0].begin() + len),
		    bytes(rw, rw + len));
		if (fr) {
			// The replication record names the device's channel.
			const uint8_t *rec = nullptr;
			ASSERT_EQ(f->iff_proc->getrewrite(route->rt_nh, IFFP_GETREPLICATION, &rec), 16);
			EXPECT_EQ(rec[11], 2);
			EXPECT_EQ(bytes(rec + 14, rec + 16), (bytes{0x01, 0x23}));
		}
		EXPECT_EQ(rtrequest(link.t, 3, 128, nbr9.data(), 9, link.unit.ifl_index, 2, 0, nullptr,
		    nullptr), 0);
		EXPECT_TRUE(ds.dlcis.empty());
		std::vector<std::pair<uint32_t, int>> told;
		for (uint32_t d : r.dlcis)
			told = {{d, 1}, {d, 2}};
		EXPECT_EQ(ds.told, told);
		EXPECT_EQ(f->iff_proc->ifa_proc(f, 3, &ar, nullptr), 0);
		EXPECT_EQ(iffconfig(&link.unit, f, 3, nullptr, nullptr, nullptr), 0);
		link.dev.ifd_media_rec = nullptr;
		wan_media = saved_media;
		side = nullptr;
	}
}

} // namespace in6_wan_layer_test
