// The media's ATM VC operations, which the IPv4 and IPv6 bindings' static
// VC maps use: on a unit of the ATM layer a VC is a circuit of its
// device's tree, opened with the card's cookie in network byte order,
// found and closed by it; IPv4's host-order header words cross that
// boundary byte-swapped, IPv6's network-order ones as they are.

#include "atm_fixture.h"

#include "net/if_wan_media.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_pppoe.h"
#include "netwan/if_wan.h"

namespace atmtest {
namespace {

TEST(AtmVcOps, VcMapsOpenCircuitsOfTheTreeInOneByteOrder)
{
	if_wan_attach(nullptr);
	in_wan_layers_attach(nullptr);
	ASSERT_NE(in_atm_module, nullptr);
	struct row {
		const char *what;
		uint8_t gen;
		bool ipv4;
	} rows[] = {
	    {"first generation, IPv4", 0, true},
	    {"first generation, IPv6", 0, false},
	    {"second generation, IPv4", 1, true},
	    {"second generation, IPv6", 1, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		card = fake_card{};
		card.next_cookie = 0x00c30000;
		atm_dev d("at-2/0/0", r.gen);
		atm_unit u(d, 4, ATMU_SNAP);
		u.unit.ifl_flags = ATM_IFL_MULTI;
		const uint32_t vc = 1 << 16 | 40;	// VPI 1, VCI 40
		uint32_t net = 0;
		ifvc *circuit = nullptr;
		if (r.ipv4) {
			uint32_t word = 0;
			ASSERT_EQ(in_atm_module->vpci_add(&u.unit, &circuit, vc, &word, nullptr), 0);
			net = __builtin_bswap32(word);
		} else {
			ASSERT_EQ(wan_atm_vc_add(&u.unit, vc, &net, nullptr, nullptr), 0);
		}
		// The card's cookie, as the circuit tree keeps it.
		EXPECT_EQ(net, 0x00c30000u);
		// The card was asked to add this one VC.
		std::vector<uint32_t> added;
		for (const auto &c : card.calls)
			if (c.op == ATM_ADD_VC)
				added.push_back(c.vpci);
		EXPECT_EQ(added, std::vector<uint32_t>{vc});
		vpci_node *n = nullptr;
		EXPECT_EQ(atm_vpci_find(&d.dev, net, nullptr, &n, 1), &u.unit);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->vn_vpci, vc);
		if (r.ipv4)
			EXPECT_EQ(circuit, &n->vn_vc);
		EXPECT_TRUE(wan_atm_vc_find(&d.dev, net));
		EXPECT_FALSE(wan_atm_vc_find(&d.dev, net ^ 0x00010000));
		if (r.ipv4)
			EXPECT_EQ(in_atm_module->vpci_delete(&u.unit, __builtin_bswap32(net)), 0);
		else
			wan_atm_vc_delete(&u.unit, net);
		EXPECT_EQ(d.a->aifd_tree, nullptr);
		EXPECT_FALSE(wan_atm_vc_find(&d.dev, net));
	}
}

} // namespace
} // namespace atmtest
