#pragma once
// What the ARP and neighbour-discovery tests put in place of the IRB
// module: a bridge domain whose VLAN tags the test chooses, and tracking
// slots that record what the resolvers register and drop.

#include <string>
#include <vector>

#include "net/rnh/rt_irb_mnh.h"

namespace irbres {

using namespace kernel;

struct bridge {
	// Outer tag 100, inner 200, outer TPID 0x88a8, inner 0x8100 (host order).
	static inline uint16_t rec[4] = {100, 200, 0x88a8, 0x8100};
	static inline int count = 0;
	static bool table(const ifl *, uint16_t *) { return false; }
	static const uint8_t *vtag(const ifl *, int *n)
	{
		*n = count;
		return reinterpret_cast<const uint8_t *>(rec);
	}
	static inline const irb_unit_hooks ops = {table, nullptr, nullptr, vtag, nullptr};
};

// Each call as "what nhid [index]".
struct tracking {
	static inline std::vector<std::string> calls;
	static void note(const char *what, uint32_t nhid, uint32_t idx = 0)
	{
		calls.push_back(std::string(what) + " " + std::to_string(nhid) +
		    (idx != 0 ? " " + std::to_string(idx) : ""));
	}
	static void add_l2(uint32_t nhid, uint32_t idx) { note("add_l2", nhid, idx); }
	static void remove_l2(uint32_t nhid, uint32_t idx) { note("remove_l2", nhid, idx); }
	static void add_mac(ifl *, uint32_t nhid, const uint8_t *) { note("add_mac", nhid); }
	static void remove_mac(uint32_t nhid, const uint8_t *, ifl *) { note("remove_mac", nhid); }
	static void changed(rnh *nh) { note("changed", nh->rnh_index); }
	static void labels(uint32_t nhid) { note("labels", nhid); }
	// A gateway with a name names unit 77.
	static uint32_t l2idx(const uint8_t *sdl) { return sdl[9] != 0 ? 77 : 0; }
	static inline const irb_nh_hooks ops = {add_l2, remove_l2, add_mac, remove_mac, changed,
	    labels, l2idx};
};

// Installs both for one test; the unit's device is made an IRB device.
struct irb_scope {
	ifd *dev;
	uint16_t saved_type;
	irb_scope(ifd *d, int tags) : dev(d), saved_type(d->ifd_type)
	{
		d->ifd_type = IFD_TYPE_IRB;
		bridge::count = tags;
		tracking::calls.clear();
		irb_unit_ops = &bridge::ops;
		irb_nh_ops = &tracking::ops;
	}
	~irb_scope()
	{
		irb_unit_ops = nullptr;
		irb_nh_ops = nullptr;
		dev->ifd_type = saved_type;
	}
	irb_scope(const irb_scope &) = delete;
	irb_scope &operator=(const irb_scope &) = delete;
};

// The header a moved neighbour's rewrite must hold.
inline std::vector<uint8_t>
expected_header(const uint8_t *dst, const uint8_t *src, int tags, uint16_t type)
{
	std::vector<uint8_t> h(dst, dst + 6);
	h.insert(h.end(), src, src + 6);
	if (tags >= 1)
		h.insert(h.end(), {0x88, 0xa8, 0x00, 100});
	if (tags == 2)
		h.insert(h.end(), {0x81, 0x00, 0x00, 200});
	h.push_back(uint8_t(type >> 8));
	h.push_back(uint8_t(type));
	return h;
}

} // namespace irbres
