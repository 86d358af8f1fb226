#pragma once
// An Ethernet port with unit 0 for a family's host tests: each frame it
// sends is kept with its mbuf flags, and the family is configured on the
// unit through the family's own configuration call.

#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "net/ether/if_ether.h"
#include "net/if_fambind.h"
#include "net/if_var.h"
#include "sys/mbuf.h"

namespace nettest {

inline std::vector<std::vector<uint8_t>> port_frames;
inline std::vector<int32_t> port_frame_flags;

inline int
port_capture(kernel::ifd *, kernel::mbuf *m)
{
	std::vector<uint8_t> b(size_t(kernel::m_pkthdr(m).len));
	kernel::m_copydata(m, 0, int(b.size()), b.data());
	port_frames.push_back(std::move(b));
	port_frame_flags.push_back(m->flags);
	kernel::m_freem(m);
	return 0;
}

// The port answers to Mac (its station and hardware address); Config
// adds (operation 1) and deletes (operation 3) the family Af on the unit.
template <kernel::iff_config_fn Config, uint8_t Af, const uint8_t *Mac>
struct ether_family_port {
	kernel::ifd dev = {};
	kernel::ifl unit = {};
	kernel::iff *fam = nullptr;

	explicit ether_family_port(const char *name)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = port_capture;
		EXPECT_EQ(kernel::ether_ifattach(&dev, Mac, Mac), 0);
		EXPECT_EQ(kernel::ifl_attach(&dev, &unit, 0), 0);
		port_frames.clear();
		port_frame_flags.clear();
	}
	~ether_family_port()
	{
		kernel::iff_config_req rq = {};
		if (fam != nullptr)
			EXPECT_EQ(Config(&unit, fam, 3, &rq, nullptr, nullptr), 0);
		kernel::ifl_detach(&unit);
		kernel::ifd_detach(&dev);
		kernel::ether_ifdetach(&dev);
	}
	ether_family_port(const ether_family_port &) = delete;
	ether_family_port &operator=(const ether_family_port &) = delete;

	// The family added with the MTU (0: the link's own).
	int add(uint32_t mtu)
	{
		kernel::iff_config_req rq = {};
		rq.mtu = mtu;
		rq.af = Af;
		return Config(&unit, nullptr, 1, &rq, &fam, nullptr);
	}
	// The family added (operation 1) or changed (2) through the device's
	// family method, as a unit's family request reaches it, with the
	// request's MTU (0: none); Config is the Ethernet binding of Af then.
	int request(int op, uint32_t mtu)
	{
		kernel::iff_req r = {};
		r.af = Af;
		r.mtu = mtu;
		const kernel::iff_config_fn was = kernel::iff_binding_find(kernel::IFF_LINK_ETHER, Af);
		EXPECT_EQ(kernel::iff_binding_register(kernel::IFF_LINK_ETHER, Af, Config), 0);
		kernel::iff *made = nullptr;
		const int e = dev.ifd_m.iffconfig(&unit, op == 1 ? nullptr : fam, op, &r, &made,
		    nullptr);
		EXPECT_EQ(kernel::iff_binding_register(kernel::IFF_LINK_ETHER, Af, was), 0);
		if (e == 0 && op == 1)
			fam = made;
		return e;
	}
	// The family added through the device asking for MTU first, then
	// changed asking for second, then changed asking for none: it has
	// first, then second, and keeps second.
	void expect_request_mtu(uint32_t first, uint32_t second)
	{
		ASSERT_EQ(request(1, first), 0);
		ASSERT_NE(fam, nullptr);
		EXPECT_EQ(fam->iff_mtu, first);
		ASSERT_EQ(request(2, second), 0);
		EXPECT_EQ(fam->iff_mtu, second);
		ASSERT_EQ(request(2, 0), 0);
		EXPECT_EQ(fam->iff_mtu, second);
	}
};

} // namespace nettest
