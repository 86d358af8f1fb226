// Kernel objects: method dispatch, inheritance, defaults and the cache.

#include <gtest/gtest.h>

#include "sys/kobj.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/early_alloc.h"

using namespace kernel;

namespace {

using probe_t = int(kobj_t);
using value_t = int(kobj_t, int);

// Takes kernel object classes through creation, method calls and deletion. Two descriptors, each
// with a default method, and the classes built on them are shared by the tests, and a class's
// table and reference count outlive a single test. Each test therefore deletes what it creates, or
// the checks for a released table and a zero count would depend on the order of the tests.
kobj_method probe_default = {nullptr, reinterpret_cast<kobjop_t>(kobj_error_method)};
kobjop_desc probe_desc = {0, &probe_default};
// Negates its argument so that a default answer cannot pass for a method's: 3 gives -3, where
// base_value would give 103.
int value_default_fn(kobj_t, int v) { return -v; }
kobj_method value_default = {nullptr, reinterpret_cast<kobjop_t>(value_default_fn)};
kobjop_desc value_desc = {0, &value_default};

// Each descriptor's initialiser takes the address of its default, so the default's own desc starts
// null and is filled in here. The constructor runs after the constants above are set and before
// the tests start.
struct Init {
	Init()
	{
		probe_default.desc = &probe_desc;
		value_default.desc = &value_desc;
	}
} init_defaults;

int base_probe(kobj_t) { return 10; }
int base_value(kobj_t, int v) { return v + 100; }
int derived_value(kobj_t, int v) { return v + 200; }

kobj_method base_methods[] = {
	KOBJMETHOD(probe, base_probe),
	KOBJMETHOD(value, base_value),
	KOBJMETHOD_END,
};
kobj_class base_class = {"base", base_methods, sizeof(kobj) + 16, nullptr, 0, nullptr};

// Leaves probe out, so a call of it on a derived object has to be answered through derived_bases.
kobj_method derived_methods[] = {
	KOBJMETHOD(value, derived_value),
	KOBJMETHOD_END,
};
kobj_class *derived_bases[] = {&base_class, nullptr};
kobj_class derived_class = {"derived", derived_methods, sizeof(kobj), derived_bases, 0, nullptr};

kobj_method empty_methods[] = {KOBJMETHOD_END};
kobj_class empty_class = {"empty", empty_methods, sizeof(kobj), nullptr, 0, nullptr};

} // namespace

TEST(Kobj, DispatchInheritanceAndDefaults)
{
	kobj_t b = kobj_create(&base_class, M_TEMP, M_WAITOK);
	kobj_t d = kobj_create(&derived_class, M_TEMP, M_WAITOK);
	kobj_t e = kobj_create(&empty_class, M_TEMP, M_WAITOK);
	ASSERT_TRUE(b && d && e);
	EXPECT_EQ(kobj_call<value_t>(b, &value_desc, 1), 101);
	EXPECT_EQ(kobj_call<value_t>(d, &value_desc, 1), 201);	// own method first
	EXPECT_EQ(kobj_call<probe_t>(d, &probe_desc), 10);	// from the base
	EXPECT_EQ(kobj_call<probe_t>(e, &probe_desc), ENXIO);	// the default
	EXPECT_EQ(kobj_call<value_t>(e, &value_desc, 3), -3);
	// Cached now: the same answers again.
	EXPECT_EQ(kobj_call<value_t>(d, &value_desc, 2), 202);
	kobj_delete(b, M_TEMP);
	kobj_delete(d, M_TEMP);
	kobj_delete(e, M_TEMP);
}

TEST(Kobj, CollidingSlotsStillReachTheirOwnMethods)
{
	// Two descriptors whose ids agree in the low 8 bits share a slot.
	static kobj_method da_def = {nullptr, nullptr}, db_def = {nullptr, nullptr};
	// 0x101 and 0x201 both end in 0x01, so both land in the same slot.
	static kobjop_desc da = {0x101, &da_def}, db = {0x201, &db_def};
	static kobj_method methods[] = {
		{&da, reinterpret_cast<kobjop_t>(+[](kobj_t) { return 1; })},
		{&db, reinterpret_cast<kobjop_t>(+[](kobj_t) { return 2; })},
		KOBJMETHOD_END,
	};
	static kobj_class cls = {"collide", methods, sizeof(kobj), nullptr, 0, nullptr};
	kobj_t o = kobj_create(&cls, M_TEMP, M_WAITOK);
	// Alternating the calls means each lookup finds the slot last used by the other descriptor. A
	// cache that trusted the slot without comparing descriptors would answer 1 for db.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(kobj_call<probe_t>(o, &da), 1);
		EXPECT_EQ(kobj_call<probe_t>(o, &db), 2);
	}
	kobj_delete(o, M_TEMP);
}

TEST(Kobj, LastObjectReleasesTheTableIdsStay)
{
	kobj_t o = kobj_create(&base_class, M_TEMP, M_WAITOK);
	EXPECT_NE(base_class.ops, nullptr);
	u_int id = probe_desc.id;
	EXPECT_NE(id, 0u);
	kobj_delete(o, M_TEMP);
	EXPECT_EQ(base_class.ops, nullptr);
	EXPECT_EQ(base_class.refcount, 0u);
	// The table is built anew for this object, but the descriptor keeps the id it got the first
	// time.
	o = kobj_create(&base_class, M_TEMP, M_WAITOK);
	EXPECT_EQ(probe_desc.id, id);
	EXPECT_EQ(kobj_call<probe_t>(o, &probe_desc), 10);
	kobj_delete(o, M_TEMP);
}

TEST(Kobj, StaticTableSurvivesItsObjects)
{
	// Static like the class, which still points at this table after the test returns.
	static kobj_ops storage;
	static kobj_class cls = {"static", base_methods, sizeof(kobj), nullptr, 0, nullptr};
	kobj_class_compile_static(&cls, &storage);
	kobj_t o = kobj_create(&cls, M_TEMP, M_WAITOK);
	kobj_delete(o, M_TEMP);
	EXPECT_EQ(cls.ops, &storage);
}

TEST(Kobj, InitInPlaceAndFailedCreate)
{
	struct {
		kobj hdr;
		int data;
	} storage = {};
	kobj_init(&storage.hdr, &base_class);
	EXPECT_EQ(kobj_call<probe_t>(&storage.hdr, &probe_desc), 10);
	kobj_delete(&storage.hdr, nullptr);	// storage stays the caller's
	EXPECT_EQ(storage.hdr.ops, nullptr);

	host_malloc_fail_after(0);
	EXPECT_EQ(kobj_create(&base_class, M_TEMP, M_NOWAIT), nullptr);
	host_malloc_fail_after(-1);
	// A failed create must leave no reference behind, or the last delete would never bring the
	// count to zero and release the table.
	EXPECT_EQ(base_class.refcount, 0u);
}
