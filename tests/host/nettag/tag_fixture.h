#pragma once
// Shared pieces of the MPLS host tests: a unit with IPv4 and MPLS
// families, parent next hops on it, and descriptors built from fields.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "../netinet/inet_fixture.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "nettag/tag_desc.h"
#include "nettag/tag_input.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_var.h"
#include "sys/endian.h"

namespace tagtest {

using namespace kernel;

// A device with one unit carrying an IPv4 family (the parents' family)
// and an MPLS family (the PE-CE operations' family).
struct tag_unit {
	ifd dev = {};
	ifl unit = {};
	iff inet = {};
	iff mpls = {};
	explicit tag_unit(const char *name, uint32_t mtu = 1500)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		for (iff *f : {&inet, &mpls}) {
			f->iff_ifl = &unit;
			f->iff_mtu = mtu;
		}
		inet.iff_af = AF_INET_RT;
		mpls.iff_af = AF_TAG_RT;
		EXPECT_EQ(itable32_insert(iftable[AF_INET_RT], &inet, unit.ifl_index), 0);
		EXPECT_EQ(itable32_insert(iftable[AF_TAG_RT], &mpls, unit.ifl_index), 0);
	}
	~tag_unit()
	{
		itable32_remove(iftable[AF_INET_RT], unit.ifl_index);
		itable32_remove(iftable[AF_TAG_RT], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	tag_unit(const tag_unit &) = delete;
	tag_unit &operator=(const tag_unit &) = delete;
};

// An unlabelled unicast next hop of the unit's IPv4 family.
inline rnh *
make_parent(tag_unit &u)
{
	rnh *nh = rnh_alloc(sizeof(rnh));
	EXPECT_NE(nh, nullptr);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_iff = &u.inet;
	nh->rnh_af = AF_INET_RT;
	nh->rnh_flags = RNHF_REFCOUNTED;
	return nh;
}

inline tagt
desc(uint8_t op, std::initializer_list<uint32_t> labels = {}, uint32_t mtu = 0)
{
	tagt d = {};
	d.tagt_op = op;
	int i = 0;
	for (uint32_t l : labels)
		tagt_set_label(&d, i++, l);
	d.tagt_mtu = mtu;
	return d;
}

// The label layer's hooks in place for a test's duration, and its queues
// as the MPLS domain's start leaves them (once a binary: a world without
// that start would find their locks never made).
struct labels_on {
	const rnh_derived_hooks *saved = rnh_derived;
	labels_on()
	{
		static const bool queues = (tag_queues_init(), true);
		(void)queues;
		tag_nhinit();
		rnh_derived = &tag_derived;
	}
	~labels_on() { rnh_derived = saved; }
};

// An MPLS family on a unit for a test's duration: labelled next hops are
// made only for units that carry MPLS.
struct mpls_family {
	iff f = {};
	explicit mpls_family(ifl *l, uint32_t mtu = 1480)
	{
		f.iff_af = AF_TAG_RT;
		f.iff_mtu = mtu;
		f.iff_proc = &tagnull_procs;
		EXPECT_EQ(iff_attach(l, &f), 0);
	}
	~mpls_family() { iff_detach(&f); }
};

// A labelled next hop of the parent, created or shared.
inline rnh *
labelled(rnh *parent, tagt d, uint16_t filter = 0, bool *shared_out = nullptr)
{
	rnh *shared = nullptr, *created = nullptr;
	tag_nhreq_info info = {filter, 0};
	EXPECT_EQ(tag_nhalloc(parent, &d, sizeof(rnh) + sizeof(tagt), &info, &shared, &created), 0);
	EXPECT_TRUE((shared == nullptr) != (created == nullptr));
	if (shared_out)
		*shared_out = shared != nullptr;
	rnh *nh = shared ? shared : created;
	if (nh != nullptr)
		rnh_ref(nh);
	return nh;
}

// The entries of one parent index, in tree order.
inline std::vector<tag_nhentry *>
entries_of(uint32_t parent)
{
	std::vector<tag_nhentry *> v;
	for (patnode *n = patricia_find_next(tag_nhroot, nullptr); n != nullptr;
	    n = patricia_find_next(tag_nhroot, n)) {
		auto *e = reinterpret_cast<tag_nhentry *>(n);
		if (be32_get(e->key) == parent)
			v.push_back(e);
	}
	return v;
}

} // namespace tagtest
