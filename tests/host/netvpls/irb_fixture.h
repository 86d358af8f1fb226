#pragma once
// Shared pieces of the IRB host tests: layer-2 ports whose unit carries a
// VPLS family and joins or leaves an instance, IRB units on the one IRB
// device, next hops with indexes, and a resolver that records what it is
// offered.

#include <cstring>
#include <vector>

#include "vpls_fixture.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netvpls/if_irb_var.h"
#include "sys/errno.h"

namespace irbtest {

using namespace kernel;
using vplstest::make_vrtb;

inline int
port_output(ifd *, mbuf *)
{
	return 0;
}

// A device (MTU and 14-byte link header in its media record) with one unit
// carrying a VPLS family.
struct l2_port {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	uint8_t media[32] = {};
	bool joined = false;
	l2_port(const char *name, uint32_t mtu, uint16_t encaps = 0)
	{
		std::strcpy(dev.ifd_name, name);
		std::memcpy(media + 8, &mtu, 4);
		media[14] = 14;
		dev.ifd_media_rec = media;
		dev.ifd_encaps = encaps;
		dev.ifd_m.output = port_output;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_ifl = &unit;
		fam.iff_af = VPLS_AF;
		unit.ifl_families = &fam;
		EXPECT_EQ(itable32_insert(iftable[VPLS_AF], &fam, unit.ifl_index), 0);
		EXPECT_EQ(vpls_iff_aux_op(&fam, 1, unit.ifl_index, 1), 0);
	}
	void join(vrtb *t)
	{
		fam.iff_rtbindex = t->vrtb_rtb.rtb_index;
		vpls_iff_aux_rtb_list_update(aux(), 1);
		joined = true;
	}
	void leave()
	{
		vpls_iff_aux_rtb_list_update(aux(), 3);
		joined = false;
	}
	vpls_iff_aux *aux() const { return vpls_iff_aux_get(unit.ifl_index); }
	uint32_t index() const { return unit.ifl_index; }
	~l2_port()
	{
		if (joined)
			leave();
		// Next hops still queued here are the test's to drop first.
		EXPECT_EQ(vpls_iff_aux_op(&fam, 3, unit.ifl_index, 0), 0);
		unit.ifl_families = nullptr;
		itable32_remove(iftable[VPLS_AF], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	l2_port(const l2_port &) = delete;
	l2_port &operator=(const l2_port &) = delete;
};

inline const uint8_t irb_mac[6] = {0x00, 0x05, 0x85, 0x11, 0x22, 0x33};

inline ifd &
irb_device()
{
	static ifd d = [] {
		ifd x = {};
		std::strcpy(x.ifd_name, "irb");
		x.ifd_type = IRB_PORT_TYPE;
		return x;
	}();
	static bool attached = [] { EXPECT_EQ(ifd_attach(&d), 0); return true; }();
	(void)attached;
	return d;
}

// An IRB unit the module keeps, with an IPv4 family record.
struct irb_ifl {
	ifl unit = {};
	iff inet = {};
	irb_ifl()
	{
		static uint32_t next_unit;
		irb_initialize();
		unit.ifl_unit = next_unit++;
		EXPECT_EQ(ifl_attach(&irb_device(), &unit, 0), 0);
		inet.iff_ifl = &unit;
		inet.iff_af = 2;
		unit.ifl_families = &inet;
		EXPECT_EQ(irb_unit_add(&unit, irb_mac), 0);
	}
	~irb_ifl()
	{
		if (irb_unit_get(&unit)->iu_rtb_index != IRB_RTB_NONE)
			EXPECT_EQ(irb_set_new_rtid(&unit, IRB_RTB_NONE), 0);
		unit.ifl_families = nullptr;
		irb_unit_delete(&unit);
		ifl_detach(&unit);
	}
	uint16_t table() const { return irb_unit_get(&unit)->iu_rtb_index; }
	bool hard_down() const { return unit.ifl_flags & IRB_IFL_HARDDOWN; }
	irb_ifl(const irb_ifl &) = delete;
	irb_ifl &operator=(const irb_ifl &) = delete;
};

// A next hop of family af through a family record, with an index.
struct fake_nh {
	rnh nh = {};
	fake_nh(iff *f, uint8_t af = 2)
	{
		nh.rnh_af = af;
		nh.rnh_iff = f;
		EXPECT_EQ(nhid_alloc_idx(&nh, &nh.rnh_index, NHID_REGULAR), 0);
	}
	~fake_nh() { nhid_remove_idx(nh.rnh_index); }
	uint32_t id() const { return nh.rnh_index; }
	fake_nh(const fake_nh &) = delete;
	fake_nh &operator=(const fake_nh &) = delete;
};

// The next hops queued on a layer-2 port, in order.
inline std::vector<uint32_t>
l2_queue_of(const l2_port &p)
{
	std::vector<uint32_t> out;
	const vpls_clist *head = &p.aux()->viff_irb_nhids;
	for (const vpls_clist *c = head->next; c != head; c = c->next)
		out.push_back(reinterpret_cast<const irb_nhid_node *>(
		    reinterpret_cast<const uint8_t *>(c) - offsetof(irb_nhid_node, in_l2_link))
		    ->in_nhid);
	return out;
}

// The next hops queued on a (VPLS table, MAC), in order.
inline std::vector<uint32_t>
mac_queue_of(uint16_t table, const uint8_t *mac)
{
	std::vector<uint32_t> out;
	if (const irb_mac_node *m = irb_mac_node_get(table, mac))
		for (const irb_nhid_node *n = m->im_first; n != nullptr; n = n->in_mac_next)
			out.push_back(n->in_nhid);
	return out;
}

// Records the calls of the tracking; l2ifl_down answers let_go.
struct recording_resolver {
	static inline std::vector<uint32_t> down, up, moved, refused;
	static inline int post = 0;
	static inline bool let_go = true;
	static void reset()
	{
		down.clear();
		up.clear();
		moved.clear();
		refused.clear();
		post = 0;
		let_go = true;
	}
	static bool on_down(rnh *nh)
	{
		down.push_back(nh->rnh_index);
		return let_go;
	}
	static void on_up(rnh *nh) { up.push_back(nh->rnh_index); }
	static int on_move(rnh *nh, iff *, iff *)
	{
		for (uint32_t r : refused)
			if (r == nh->rnh_index)
				return EINVAL;
		moved.push_back(nh->rnh_index);
		return 0;
	}
	static void on_post() { post++; }
	static inline const irb_resolver_ops ops = {on_down, on_up, on_move, on_post};
};

// Installs the recording resolver for IPv4 for one test.
struct resolver_scope {
	resolver_scope()
	{
		recording_resolver::reset();
		irb_inet_resolver = &recording_resolver::ops;
	}
	~resolver_scope() { irb_inet_resolver = nullptr; }
};

} // namespace irbtest
