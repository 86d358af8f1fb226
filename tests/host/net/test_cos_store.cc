// The class-of-service store: numbered tables in number order and their
// errors, interface bindings and their walks, policers, shapers, global
// settings, scheduler policies, and the clean-up of a removed interface or
// device with the publication order and a failing publication.

#include <cstring>
#include <string>
#include <vector>
#include "net_fixture.h"
#include "net/cos/cos_store.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "sys/errno.h"
#include "machine/host_console.h"

namespace nettest {
namespace {

// A request message under construction.
struct msg {
	// Setters store in host byte order, extend the buffer when a field lies past its end, and
	// return the message so that calls can be chained.
	std::vector<uint8_t> b;
	explicit msg(size_t len) : b(len, 0) {}
	msg &u8(size_t o, uint8_t v) { grow(o + 1); b[o] = v; return *this; }
	msg &u16(size_t o, uint16_t v) { grow(o + 2); memcpy(&b[o], &v, 2); return *this; }
	msg &u32(size_t o, uint32_t v) { grow(o + 4); memcpy(&b[o], &v, 4); return *this; }
	msg &u64(size_t o, uint64_t v) { grow(o + 8); memcpy(&b[o], &v, 8); return *this; }
	void grow(size_t n) { if (b.size() < n) b.resize(n, 0); }
	// The view points into the vector without copying. It holds until the message is resized or
	// destroyed; a temporary message lives to the end of the full expression, which covers a call
	// such as create(class_msg(...).view(), ...).
	cos_msg view() const { return {b.data(), uint32_t(b.size())}; }
};

// A type-34 classifier table of count entries whose first words count up.
msg
class_msg(uint16_t number, uint16_t type, uint16_t count, uint16_t base = 100)
{
	// A 44-byte header and 4 bytes per entry, with the count at 40 and the entries' byte length at
	// 42. Two entries make 52 bytes, with first words 100 and 101 by default.
	msg m(44 + 4 * count);
	m.u32(28, 0).u16(32, number).u16(34, type).u16(40, count).u16(42, 4 * count);
	for (uint16_t i = 0; i < count; i++)
		m.u16(44 + 4 * i, uint16_t(base + i)).u8(46 + 4 * i, uint8_t(i));
	return m;
}

// Binds an interface to a classifier: interface index at 28, table number at 32, type at 34 and
// the binding's parameter at 36. It carries no entries.
msg
binding_msg(uint32_t ifl_index, uint16_t number, uint16_t type, uint16_t param)
{
	msg m(48);
	return m.u32(28, ifl_index).u16(32, number).u16(34, type).u16(36, param);
}

// Serves both purposes: with entries it describes a table, and with count 0 it is a binding that
// uses the interface, slot and parameter fields. Entries take 10 bytes, so two of them make 68
// bytes.
msg
rewrt_msg(uint32_t ifl_index, uint16_t number, uint16_t type, uint16_t slot, uint16_t count,
    uint16_t param = 0)
{
	msg m(48 + 10 * count);
	m.u32(28, ifl_index).u16(32, number).u16(34, type).u16(36, slot).u16(38, param);
	m.u16(42, count).u16(44, 10 * count);
	for (uint16_t i = 0; i < count; i++)
		m.u16(48 + 10 * i, uint16_t(7 + i));
	return m;
}

// Number and count are 32-bit fields here, which lets a test send 0x10000 and see it refused.
msg
fragmap_msg(uint32_t number, uint32_t count)
{
	msg m(48 + 20 * count);
	m.u32(32, number).u32(36, count).u32(44, 20 * count);
	for (uint32_t i = 0; i < count; i++)
		m.u32(48 + 20 * i, 0xf000 + i);
	return m;
}

msg
red_msg(uint16_t number, uint16_t count)
{
	// The entries are padded to a multiple of 4, while the length field at 32 stays unpadded.
	// Three entries are 6 bytes, padded to 8, for a message of 48.
	msg m(40 + ((2 * count + 3) & ~3));
	m.u16(28, number).u16(30, count).u16(32, 2 * count);
	for (uint16_t i = 0; i < count; i++)
		m.u8(40 + 2 * i, uint8_t(i + 1)).u8(41 + 2 * i, uint8_t(2 * i + 1));
	return m;
}

// Policers and shapers share this layout: interface index, rate and burst.
msg
limiter_msg(uint32_t ifl_index, uint32_t bw, uint32_t burst)
{
	msg m(40);
	return m.u32(28, ifl_index).u32(32, bw).u32(36, burst);
}

// A 172-byte header, then 56 bytes per queue, then 24 per shaper. Of ifd, ifl and vc, -1 marks a
// level the policy is not bound to. Two queues and no shapers make 284 bytes.
msg
policy_msg(uint32_t id, int32_t ifd, int32_t ifl, int32_t vc, uint32_t type, uint32_t queues,
    uint32_t shapers)
{
	msg m(172 + 56 * queues + 24 * shapers);
	m.u32(28, id).u32(36, uint32_t(ifd)).u32(40, uint32_t(ifl)).u32(44, uint32_t(vc));
	m.u32(48, type).u64(60, 1000).u64(128, 5000).u16(124, 0x0a0b);
	m.u32(144, queues).u32(148, shapers).u32(152, 56 * queues).u32(156, 24 * shapers);
	for (uint32_t q = 0; q < queues; q++) {
		size_t at = 172 + 56 * q;
		// The field values mostly repeat their own offset within the queue entry (0x2828 at 28,
		// 0x3030 at 30), so a value read from the wrong place is easy to recognize.
		m.u64(at, 0x1111000000000000ull + q).u32(at + 8, 8).u16(at + 28, 0x2828);
		m.u16(at + 30, 0x3030).u16(at + 32, 0x3232).u8(at + 54, 0x54);
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 2; j++)
				m.u16(at + 34 + 4 * i + 2 * j, uint16_t(10 * i + j + 1));
	}
	for (uint32_t s = 0; s < shapers; s++)
		m.u32(172 + 56 * queues + 24 * s, 0xa000 + s);
	return m;
}

// Publications the store asks for, in order; one of them may be made to
// fail.
std::vector<std::string> published;
// Must equal a recorded string exactly. Empty means no failure, since no hook passes an empty
// string.
std::string fail_at;

// Records first and then decides the result, so a publication that fails is listed in published as
// well.
int
note(std::string what)
{
	published.push_back(what);
	return what == fail_at ? ENOMEM : 0;
}

// The hooks are matched to the struct's members by position, so the order here must follow its
// declaration.
const cos_report_hooks recording_hooks = {
    [](cos_class_table *t) { return note("class " + std::to_string(t->number)); },
    [](cos_rewrt_table *t) { return note("rewrt " + std::to_string(t->number)); },
    [](cos_fragmap_table *t) { return note("fragmap " + std::to_string(t->number)); },
    [](cos_red_table *t) { return note("red " + std::to_string(t->number)); },
    [](cos_fabric_table *) { return note("fabric"); },
    [](cos_info *, int type) { return note("class map " + std::to_string(type)); },
    [](cos_info *, int type, int slot) {
	    // Type, then protocol slot: "3/1" is type 3 in slot 1.
	    return note("rewrt map " + std::to_string(type) + "/" + std::to_string(slot));
    },
    [](cos_info *) { return note("fragmap map"); },
    [](cos_policy_table *p) {
	    return note("policy " + std::to_string(p->type) + " vc " + std::to_string(p->vc_index));
    },
    [](cos_policer_table *) { return note("policer"); },
    [](cos_shaper_table *) { return note("shaper"); },
    [](cos_global_container *, int op) { return note("global report " + std::to_string(op)); },
    [](cos_global_container *) { return note("global"); },
};

int unit_deletes;
// Stands in for a driver's unit handler. Operation 3 is the delete, where the handler itself has
// to detach the unit; other operations succeed without doing anything.
int
cos_iflconfig(ifd *, ifl *l, int op, const void *, ifl **)
{
	if (op == 3) {
		unit_deletes++;
		ifl_detach(l);
	}
	return 0;
}
// The device counterpart: operation 3 detaches the device.
int
cos_ifdconfig(ifd *d, int op, const void *)
{
	if (op == 3)
		ifd_detach(d);
	return 0;
}

// Two devices with two units each, and an empty store around each test.
class CosStore : public ::testing::Test {
protected:
	ifd dev[2] = {};
	ifl unit[2][2] = {};

	void SetUp() override
	{
		for (int d = 0; d < 2; d++) {
			snprintf(dev[d].ifd_name, sizeof dev[d].ifd_name, "cs-0/0/%d", d);
			dev[d].ifd_m.iflconfig = cos_iflconfig;
			dev[d].ifd_m.ifdconfig = cos_ifdconfig;
			ASSERT_EQ(ifd_attach(&dev[d]), 0);
			for (int u = 0; u < 2; u++) {
				unit[d][u].ifl_unit = uint32_t(u);
				ASSERT_EQ(ifl_attach(&dev[d], &unit[d][u], 0), 0);
			}
		}
		published.clear();
		fail_at.clear();
		// Installed after the attaches and after the list is emptied, so each test starts with no
		// publications recorded.
		cos_reports = &recording_hooks;
	}
	void TearDown() override
	{
		// Cleared before the store is emptied: with a failure still armed, as the last global test
		// leaves it, the global settings would survive into the next test.
		fail_at.clear();
		rts_cos_clear(0);
		cos_reports = nullptr;
		EXPECT_EQ(rts_cos_getnext_cosinfo(0), nullptr) << "the clear leaves no record";
		// A test may have deleted units or devices already, so each is looked up by index and
		// detached only if it is still the registered one. Units go before their device.
		for (int d = 0; d < 2; d++) {
			for (int u = 0; u < 2; u++)
				if (ifl_by_index(unit[d][u].ifl_index) == &unit[d][u])
					ifl_detach(&unit[d][u]);
			if (ifd_by_index(dev[d].ifd_index) == &dev[d])
				ifd_detach(&dev[d]);
		}
	}
	uint32_t idx(int d, int u) const { return unit[d][u].ifl_index; }
};

TEST_F(CosStore, NumberedTablesKeepNumberOrderAndRefuseDuplicates)
{
	// The three inserts cover an empty list, a new head and a place in the middle.
	for (uint16_t n : {30, 10, 20})
		ASSERT_EQ(rts_cos_create_class_table(class_msg(n, 1, 2).view(), nullptr), 0);
	cos_class_table *t = nullptr;
	// The refused create also leaves the caller's pointer alone, so t is still null.
	EXPECT_EQ(rts_cos_create_class_table(class_msg(20, 4, 5, 900).view(), &t), EEXIST);
	EXPECT_EQ(t, nullptr);
	t = rts_cos_get_class_table(20);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->count, 2) << "the existing table is untouched";
	EXPECT_EQ(t->type, 1);
	// The value 101 comes from the first message's base of 100; the refused one would have left
	// 901.
	EXPECT_EQ(t->entries[1].w0, 101);
	struct {
		uint16_t after;
		// The walk returns the first number greater than the one given, which need not exist
		// itself: after 15 comes 20.
		int want;	// 0: none
	} next[] = {{0, 10}, {10, 20}, {15, 20}, {20, 30}, {30, 0}, {0xffff, 0}};
	for (auto &c : next) {
		cos_class_table *n = rts_cos_getnext_class_table(c.after);
		EXPECT_EQ(n ? n->number : 0, c.want) << "after " << c.after;
	}
	EXPECT_EQ(rts_cos_get_class_table(15), nullptr);
	EXPECT_EQ(cos_class_list->number, 10);
	EXPECT_EQ(cos_class_list->next->prev, cos_class_list);

	// Growing replaces the array, shrinking keeps it.
	cos_class_entry *before = t->entries;
	// Going from 2 entries to 1 reuses the array, so the pointer must be the same; the update to 6
	// entries needs a larger one.
	ASSERT_EQ(rts_cos_update_class_table(class_msg(20, 2, 1, 500).view(), &t), 0);
	EXPECT_EQ(t->entries, before);
	EXPECT_EQ(t->count, 1);
	EXPECT_EQ(t->type, 2);
	ASSERT_EQ(rts_cos_update_class_table(class_msg(20, 2, 6, 600).view(), &t), 0);
	EXPECT_EQ(t->count, 6);
	EXPECT_EQ(t->entries[5].w0, 605);
	// An update does not create a missing table.
	EXPECT_EQ(rts_cos_update_class_table(class_msg(21, 2, 1).view(), &t), ENOENT);

	rts_cos_delete_class_table(20);
	EXPECT_EQ(rts_cos_get_class_table(20), nullptr);
	// With 20 gone, 10 and 30 must be linked to each other in both directions.
	EXPECT_EQ(rts_cos_getnext_class_table(10)->number, 30);
	EXPECT_EQ(cos_class_list->next->prev, cos_class_list);
}

TEST_F(CosStore, EachKindReadsItsOwnFields)
{
	cos_rewrt_table *rw;
	ASSERT_EQ(rts_cos_create_rewrt_table(rewrt_msg(0, 7, 3, 0, 2).view(), &rw), 0);
	EXPECT_EQ(rw->number, 7);
	EXPECT_EQ(rw->type, 3);
	EXPECT_EQ(rw->count, 2);
	EXPECT_EQ(rw->entries[1].w0, 8);
	cos_fragmap_table *fm;
	ASSERT_EQ(rts_cos_create_fragmap_table(fragmap_msg(9, 3).view(), &fm), 0);
	EXPECT_EQ(fm->count, 3);
	EXPECT_EQ(fm->entries[2].w[0], 0xf002u);
	// Cut to 16 bits, 0x10000 would become 0; the number is refused instead, and so is the same
	// value as a count in the next call.
	EXPECT_EQ(rts_cos_create_fragmap_table(fragmap_msg(0x10000, 1).view(), &fm), EINVAL)
	    << "fragmentation-map numbers are 16-bit values";
	EXPECT_EQ(rts_cos_create_fragmap_table(fragmap_msg(11, 0x10000).view(), &fm), EINVAL);
	EXPECT_EQ(rts_cos_get_fragmap_table(11), nullptr);
	cos_red_table *rd;
	ASSERT_EQ(rts_cos_create_red_table(red_msg(4, 3).view(), &rd), 0);
	EXPECT_EQ(rd->count, 3);
	EXPECT_EQ(rd->entries[2].b0, 3);
	EXPECT_EQ(rd->entries[2].b1, 5);

	// A message shorter than its count says reads zeros past its end.
	msg shortm = class_msg(40, 1, 3);
	// 48 bytes hold the header and one entry, while the count field still says 3.
	shortm.b.resize(48);
	cos_class_table *t;
	ASSERT_EQ(rts_cos_create_class_table(shortm.view(), &t), 0);
	EXPECT_EQ(t->entries[0].w0, 100);
	EXPECT_EQ(t->entries[1].w0, 0);
	EXPECT_EQ(t->entries[2].w0, 0);

	msg fab(40);
	// The fabric table has no number, because there is a single one. Its entries start at 32 and
	// are 4 bytes apart, so the second begins at 36.
	fab.u16(28, 2).u16(30, 8).u16(32, 0x77).u16(36, 0x88);
	cos_fabric_table *f;
	EXPECT_EQ(rts_cos_get_fabric_table(), nullptr);
	EXPECT_EQ(rts_cos_update_fabric_table(fab.view(), &f), ENOENT);
	ASSERT_EQ(rts_cos_create_fabric_table(fab.view(), &f), 0);
	EXPECT_EQ(f->entries[1].w0, 0x88);
	EXPECT_EQ(rts_cos_create_fabric_table(fab.view(), &f), EEXIST);
	EXPECT_EQ(rts_cos_get_fabric_table(), f);
}

TEST_F(CosStore, ClassifierBindingsAndTheFixedClassification)
{
	// A classifier binding by type needs its table to exist first, unlike the fixed classification
	// further down.
	ASSERT_EQ(rts_cos_create_class_table(class_msg(3, 2, 1).view(), nullptr), 0);
	const uint32_t a = idx(0, 0), b = idx(1, 1);
	EXPECT_EQ(rts_cos_class_map_ifl(&unit[0][0], 4, binding_msg(a, 4, 2, 0).view()), EINVAL)
	    << "no table 4";
	EXPECT_EQ(rts_cos_get_cosinfo(a), nullptr) << "a refused binding makes no record";
	ASSERT_EQ(rts_cos_class_map_ifl(&unit[0][0], 3, binding_msg(a, 3, 2, 0x99).view()), 0);
	EXPECT_EQ(rts_cos_class_map_ifl(&unit[0][0], 3, binding_msg(a, 3, 2, 0).view()), EEXIST);
	// The interface has a record now, and its fixed slot reads COS_FIXED_UNBOUND rather than 0,
	// because forwarding class 0 is a valid binding.
	EXPECT_EQ(rts_cos_class_get_map(a, COS_CLASS_FIXED), COS_FIXED_UNBOUND);
	EXPECT_EQ(rts_cos_class_map_chk(a, COS_CLASS_FIXED), ENOENT);
	// The fixed classification needs no table; class 0 is a binding.
	ASSERT_EQ(rts_cos_class_map_ifl(&unit[0][0], 0, binding_msg(a, 0, 5, 1).view()), 0);
	EXPECT_EQ(rts_cos_class_get_map(a, COS_CLASS_FIXED), 0);
	EXPECT_EQ(rts_cos_class_map_chk(a, COS_CLASS_FIXED), 0);
	EXPECT_EQ(rts_cos_get_cosinfo(a)->cls[2].param, 0x99);
	EXPECT_EQ(rts_cos_class_change_map(&unit[1][1], 3, binding_msg(b, 3, 2, 0).view()), ENOENT);
	ASSERT_EQ(rts_cos_class_map_ifl(&unit[1][1], 3, binding_msg(b, 3, 2, 0).view()), 0);
	// Type 9 is within range but not bound here, hence ENOENT; type 10 is outside the range and
	// gives EINVAL.
	EXPECT_EQ(rts_cos_class_change_map(&unit[1][1], 3, binding_msg(b, 3, 9, 0).view()), ENOENT);
	EXPECT_EQ(rts_cos_class_map_ifl(&unit[1][1], 3, binding_msg(b, 3, 10, 0).view()), EINVAL);

	// The walk: slots of one interface after the type, then the next ones.
	uint32_t at = 0;
	int type = -1;
	std::vector<std::pair<uint32_t, int>> seen;
	// The position is the pair of interface and type, both carried from call to call. From type -1
	// the walk gives (a, 2), (a, 5) and (b, 2), and then reports the end as type 0.
	for (uint32_t from = a;; from = at) {
		rts_cos_class_getnext_map(from, &at, &type);
		if (type == 0)
			break;
		seen.push_back({at, type});
	}
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0], std::make_pair(a, 2));
	EXPECT_EQ(seen[1], std::make_pair(a, 5));
	EXPECT_EQ(seen[2], std::make_pair(b, 2));

	rts_cos_class_remove_map(a, 2);
	EXPECT_NE(rts_cos_get_cosinfo(a), nullptr);
	rts_cos_class_remove_map(a, COS_CLASS_FIXED);
	EXPECT_EQ(rts_cos_get_cosinfo(a), nullptr) << "the last binding takes the record";
	// Without a record the fixed type reads 0 too, not COS_FIXED_UNBOUND. A 0 from this call
	// therefore means forwarding class 0 only while the interface has a record.
	for (int t = 0; t < COS_CLASS_TYPES; t++)
		EXPECT_EQ(rts_cos_class_get_map(a, t), 0) << "type " << t;
}

TEST_F(CosStore, RewriteAndFragmentationMapBindingsAndTheirWalks)
{
	ASSERT_EQ(rts_cos_create_rewrt_table(rewrt_msg(0, 6, 1, 0, 1).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_fragmap_table(fragmap_msg(2, 1).view(), nullptr), 0);
	const uint32_t a = idx(0, 1), b = idx(1, 0);
	EXPECT_EQ(rts_cos_rewrt_map_ifl(&unit[0][1], rewrt_msg(a, 5, 1, 0, 0).view()), EINVAL);
	EXPECT_EQ(rts_cos_rewrt_map_ifl(&unit[0][1], rewrt_msg(a, 6, 1, 3, 0).view()), EINVAL)
	    << "protocol slots are 0..2";
	// Table 6 was created with type 1 and is bound here as type 4: the two types need not agree.
	// Slot 2 is bound before slot 0, yet the walk below must return slot 0 first.
	ASSERT_EQ(rts_cos_rewrt_map_ifl(&unit[0][1], rewrt_msg(a, 6, 4, 2, 0, 0x42).view()), 0);
	ASSERT_EQ(rts_cos_rewrt_map_ifl(&unit[0][1], rewrt_msg(a, 6, 4, 0, 0).view()), 0);
	ASSERT_EQ(rts_cos_rewrt_map_ifl(&unit[1][0], rewrt_msg(b, 6, 0, 1, 0).view()), 0);
	EXPECT_EQ(rts_cos_rewrt_map_ifl(&unit[1][0], rewrt_msg(b, 6, 0, 1, 0).view()), EEXIST);
	EXPECT_EQ(rts_cos_rewrt_change_map(&unit[1][0], rewrt_msg(b, 6, 0, 2, 0).view()), ENOENT);
	EXPECT_EQ(rts_cos_get_cosinfo(a)->rewrt[4][2].param, 0x42);
	uint32_t at = 0, from = a;
	int type = 0, slot = -1;
	std::vector<std::tuple<uint32_t, int, int>> seen;
	// Starting from type 0 and slot -1, just before the first possible binding, the walk goes
	// through one interface's slots and types and then starts over on the next. That is how (b, 0,
	// 1) is found after (a, 4, 2). A return of 0 ends it.
	while (rts_cos_rewrt_getnext_map(from, &at, &type, &slot) != 0) {
		seen.push_back({at, type, slot});
		from = at;
	}
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0], std::make_tuple(a, 4, 0));
	EXPECT_EQ(seen[1], std::make_tuple(a, 4, 2));
	EXPECT_EQ(seen[2], std::make_tuple(b, 0, 1));

	// The map number is taken from the argument; the message is 48 zero bytes.
	EXPECT_EQ(rts_cos_fragmap_ifl(&unit[1][0], 3, msg(48).view()), EINVAL);
	ASSERT_EQ(rts_cos_fragmap_ifl(&unit[1][0], 2, msg(48).view()), 0);
	EXPECT_EQ(rts_cos_fragmap_ifl(&unit[1][0], 2, msg(48).view()), EEXIST);
	EXPECT_EQ(rts_cos_fragmap_change_ifl(&unit[0][0], 2, msg(48).view()), ENOENT);
	// This walk includes its starting index, unlike the other walks. Passing b again would return
	// b again, so a caller has to continue from b + 1.
	EXPECT_EQ(rts_cos_fragmap_getnext_map_ifl(b, &at), 2) << "the start's own binding";
	EXPECT_EQ(at, b);
	EXPECT_EQ(rts_cos_fragmap_getnext_map_ifl(idx(0, 0), &at), 2);
	EXPECT_EQ(at, b);
	EXPECT_EQ(rts_cos_fragmap_getnext_map_ifl(b + 1, &at), 0);
	EXPECT_EQ(rts_cos_fragmap_chk(b), 0);
	rts_cos_fragmap_remove(b);
	EXPECT_EQ(rts_cos_fragmap_chk(b), ENOENT);
	rts_cos_rewrt_remove_map(b, 0, 1);
	// The fragmentation map went first, so this rewrite binding was the last thing holding b's
	// record.
	EXPECT_EQ(rts_cos_get_cosinfo(b), nullptr);
}

TEST_F(CosStore, PolicersShapersAndTheShapingRate)
{
	const uint32_t a = idx(1, 0);
	cos_policer_table *p;
	// A policer needs a unit to hang on, so a null one is refused even with a valid index in the
	// message.
	EXPECT_EQ(rts_cos_create_policer_table(nullptr, limiter_msg(a, 1, 2).view(), &p), EINVAL);
	EXPECT_EQ(rts_cos_change_policer_table(&unit[1][0], limiter_msg(a, 1, 2).view(), &p), ENOENT);
	ASSERT_EQ(rts_cos_create_policer_table(&unit[1][0], limiter_msg(a, 1000, 64).view(), &p), 0);
	EXPECT_EQ(rts_cos_create_policer_table(&unit[1][0], limiter_msg(a, 1, 2).view(), &p), EEXIST);
	cninit();
	host_console_clear();
	// The policer has already given the interface a record, so the complaint is about the missing
	// shaper. The unit without a record, further down, gets the other message. Both return a rate
	// of 0.
	EXPECT_EQ(rts_cos_get_shaping_rate_for_ifl(a), 0u);
	EXPECT_NE(std::string(host_console_text()).find("Shaper not configured for IFL"),
	    std::string::npos);
	cos_shaper_table *s;
	ASSERT_EQ(rts_cos_create_shaper_table(&unit[1][0], limiter_msg(a, 7777, 9).view(), &s), 0);
	EXPECT_EQ(rts_cos_get_shaping_rate_for_ifl(a), 7777u);
	ASSERT_EQ(rts_cos_change_shaper_table(&unit[1][0], limiter_msg(a, 8888, 9).view(), &s), 0);
	EXPECT_EQ(rts_cos_get_shaping_rate_for_ifl(a), 8888u);
	// The duplicate create above was given &p as well and must not have changed it, or this
	// comparison would fail.
	EXPECT_EQ(rts_cos_getnext_policer_table(0), p);
	EXPECT_EQ(rts_cos_getnext_policer_table(a), nullptr);
	host_console_clear();
	EXPECT_EQ(rts_cos_get_shaping_rate_for_ifl(idx(0, 0)), 0u);
	EXPECT_NE(std::string(host_console_text()).find("Entry not found for IFL"),
	    std::string::npos);
	rts_cos_delete_policer_table(a);
	// The shaper still holds the record; it goes with the next delete.
	EXPECT_NE(rts_cos_get_cosinfo(a), nullptr);
	rts_cos_delete_shaper_table(a);
	EXPECT_EQ(rts_cos_get_cosinfo(a), nullptr);
}

TEST_F(CosStore, GlobalSettings)
{
	msg none(40);
	EXPECT_EQ(rts_cos_create_global(none.view()), EINVAL) << "no table part";
	msg g(56);
	// The word at 28 is the byte length of the table part that starts at 36: 4 bytes of header
	// plus 8 per entry. Two entries make 20, ending at byte 56.
	g.u32(28, 8 * 2 + 4).u8(32, 1).u8(33, 2).u16(36, 2).u32(40, 0xaa).u16(44, 3).u32(48, 0xbb);
	ASSERT_EQ(rts_cos_create_global(g.view()), 0);
	EXPECT_EQ(rts_cos_create_global(g.view()), EEXIST);
	ASSERT_NE(cos_global_cont, nullptr);
	EXPECT_EQ(cos_global_cont->fcq->count, 2);
	EXPECT_EQ(cos_global_cont->fcq->entries[1].w0, 0xbbu);
	EXPECT_EQ(cos_global_cont->tri_color, 2);
	// One entry gives a part of 4 + 8 = 12 bytes. The change replaces the count and the entries,
	// leaving one where there were two.
	msg g2(48);
	g2.u32(28, 12).u8(32, 0).u16(36, 1).u32(40, 0xcc);
	ASSERT_EQ(rts_cos_change_global(g2.view()), 0);
	EXPECT_EQ(cos_global_cont->fcq->count, 1);
	EXPECT_EQ(cos_global_cont->fcq->entries[0].w0, 0xccu);
	EXPECT_EQ(rts_cos_change_global(none.view()), EINVAL);
	EXPECT_NE(cos_global_cont->fcq, nullptr) << "a refused change keeps the settings";
	ASSERT_EQ(rts_cos_delete_global(), 0);
	EXPECT_EQ(cos_global_cont, nullptr);
	EXPECT_EQ(rts_cos_delete_global(), ENOENT);
	// The message is the one accepted above; it fails now because there are no settings left to
	// change.
	EXPECT_EQ(rts_cos_change_global(g.view()), ENOENT);
}

TEST_F(CosStore, PoliciesLiveWhereTheyAreBound)
{
	const int32_t d0 = dev[0].ifd_index;
	cos_policy_table *p;
	// Policy id 0 is refused although the device is valid.
	EXPECT_EQ(rts_cos_create_policy_table(policy_msg(0, d0, -1, -1, 0, 1, 0).view(), &p), EINVAL);
	// Circuit numbers run from 0 to 63, with -1 for no circuit, so these two lie just outside on
	// either side.
	struct {
		int32_t vc;
		int want;
	} vcs[] = {{64, EINVAL}, {-2, EINVAL}};
	for (auto &c : vcs)
		EXPECT_EQ(rts_cos_create_policy_table(policy_msg(1, -1, int32_t(idx(0, 0)), c.vc, 0, 1, 0).view(), &p),
		    c.want) << "vc " << c.vc;
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(1, d0, -1, -1, 0, 3, 0).view(), &p), 0);
	EXPECT_EQ(p->shapers, nullptr) << "no shapers, no array";
	// The id differs and the create still collides: a policy's place is its device, interface,
	// circuit and type, not its id.
	EXPECT_EQ(rts_cos_create_policy_table(policy_msg(2, d0, -1, -1, 0, 1, 0).view(), &p), EEXIST);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(3, d0, -1, -1, 1, 1, 0).view(), &p), 0)
	    << "another type for the same device";
	EXPECT_EQ(rts_cos_get_policy_table(d0, -1, -1, 1), p);
	ASSERT_EQ(rts_cos_create_policy_table(
	              policy_msg(4, dev[1].ifd_index, -1, -1, 1, 1, 0).view(), nullptr), 0);

	// The message's queue entry widens at 28; the kind is 5 unless 1 or 2.
	p = rts_cos_get_policy_table(d0, -1, -1, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->num_queues, 3u);
	// The queue's number is added to the low digits, so the third queue must read ...2.
	EXPECT_EQ(p->queues[2].p0, 0x1111000000000002ull);
	EXPECT_EQ(p->queues[2].p28, 0x2828u);
	EXPECT_EQ(p->queues[2].p30, 0x3030);
	EXPECT_EQ(p->queues[2].p32, 0x3232);
	// The message stores 10 * i + j + 1, which for i = 3 and j = 1 is 32.
	EXPECT_EQ(p->queues[2].drop[3][1], 32);
	EXPECT_EQ(p->queues[2].p54, 0x54);
	EXPECT_EQ(p->cos_flags, 0x0a0b);
	EXPECT_EQ(p->shaping_rate, 5000u);
	msg kinds = policy_msg(1, d0, -1, -1, 0, 1, 2);
	// Kind 7 is not known, so it is stored as 5 and its value 9 is dropped to 0. The same message
	// with kind 2 keeps the 9.
	kinds.u32(164, 7).u16(168, 9);
	ASSERT_EQ(rts_cos_change_policy_table(kinds.view(), &p), 0);
	EXPECT_EQ(p->kind, 5u);
	EXPECT_EQ(p->kind_value, 0);
	ASSERT_NE(p->shapers, nullptr) << "two shapers now";
	EXPECT_EQ(p->shapers[1].w[0], 0xa001u);
	kinds.u32(164, 2);
	ASSERT_EQ(rts_cos_change_policy_table(kinds.view(), &p), 0);
	EXPECT_EQ(p->kind, 2u);
	EXPECT_EQ(p->kind_value, 9);
	// The device has type 0 and type 1 policies but none of type 3, and a change does not create
	// one.
	EXPECT_EQ(rts_cos_change_policy_table(policy_msg(1, d0, -1, -1, 3, 1, 0).view(), &p), ENOENT);

	// Device-level walks by type; interface level type 1 has none.
	cos_policy_table *n = rts_cos_getnext_policy_table(0, -1, -1, 1);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->ifd_index, d0);
	n = rts_cos_getnext_policy_table(d0, -1, -1, 1);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->ifd_index, dev[1].ifd_index);
	EXPECT_EQ(rts_cos_getnext_policy_table(dev[1].ifd_index, -1, -1, 1), nullptr);
	// The device index of -1 selects the interface level, where a walk for type 1 finds nothing.
	EXPECT_EQ(rts_cos_getnext_policy_table(-1, 0, -1, 1), nullptr);

	// Interface level, type 0: the interface slot, then VC slots 1..63.
	const int32_t a = int32_t(idx(0, 0)), b = int32_t(idx(1, 1));
	// Circuits 7, 2 and 0 are created in falling order, so the walk's result shows the slot order
	// and not the order of creation.
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(10, -1, a, 7, 0, 1, 0).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(11, -1, a, 2, 0, 1, 0).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(12, -1, a, 0, 0, 1, 0).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(13, -1, b, -1, 0, 1, 0).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(14, -1, b, -1, 3, 1, 0).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(15, -1, b, 63, 0, 1, 0).view(), nullptr), 0);
	EXPECT_EQ(rts_cos_create_policy_table(policy_msg(16, -1, b, -1, 0, 1, 0).view(), nullptr), EEXIST);
	std::vector<uint32_t> ids;
	// Starting one index below a lets the walk consider a itself. It goes a/2, a/7, b/-1, b/63 and
	// then ends, which is ids 11, 10, 13 and 15. Id 14 is of type 3 and belongs to a different
	// walk.
	int32_t at = a - 1, vc = -1;
	while (cos_policy_table *q = rts_cos_getnext_policy_table(-1, at, vc, 0)) {
		ids.push_back(q->policy_id);
		at = q->ifl_index;
		vc = q->vc_index;
	}
	EXPECT_EQ(ids, (std::vector<uint32_t>{11, 10, 13, 15}))
	    << "VC slot 0 is never walked; the circuits of an interface with an "
	       "interface policy are";
	// A direct lookup still reaches the policy in circuit slot 0 that the walk leaves out.
	EXPECT_EQ(rts_cos_get_policy_table(-1, a, 0, 0)->policy_id, 12u);
	n = rts_cos_getnext_policy_table(-1, 0, -1, 3);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->policy_id, 14u);
	EXPECT_EQ(rts_cos_getnext_policy_table(-1, b, -1, 3), nullptr);

	EXPECT_EQ(rts_cos_delete_policy_table(-1, b, -1, 3), 0);
	EXPECT_EQ(rts_cos_delete_policy_table(-1, b, -1, 3), ENOENT) << "twice";
	EXPECT_EQ(rts_cos_delete_policy_table(d0, -1, -1, 1), 0);
	EXPECT_EQ(rts_cos_delete_policy_table(d0, -1, -1, 1), ENOENT);

	EXPECT_EQ(rts_cos_get_fabric_policy(), nullptr);
	ASSERT_EQ(rts_cos_create_fabric_policy(policy_msg(20, -1, -1, 0, 2, 2, 0).view()), 0);
	EXPECT_EQ(rts_cos_create_fabric_policy(policy_msg(20, -1, -1, 0, 2, 2, 0).view()), EEXIST);
	p = rts_cos_get_fabric_policy();
	// The message did carry 0x1111000000000001 for this queue; the fabric policy stores 0 for it
	// and for p54, but keeps p28.
	EXPECT_EQ(p->queues[1].p0, 0u) << "the fabric keeps no u64 parameter";
	EXPECT_EQ(p->queues[1].p54, 0);
	EXPECT_EQ(p->queues[1].p28, 0x2828u);
}

// Everything one interface can hold, in a known arrangement.
void
fill_interface(ifl *l)
{
	// The message fields take the index unsigned, the policy fields signed, where -1 means
	// unbound.
	uint32_t i = l->ifl_index;
	int32_t s = int32_t(i);
	ASSERT_EQ(rts_cos_create_class_table(class_msg(1, 3, 1).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_rewrt_table(rewrt_msg(0, 2, 3, 0, 1).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_fragmap_table(fragmap_msg(3, 1).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_class_map_ifl(l, 1, binding_msg(i, 1, 3, 0).view()), 0);
	// Type 5 is the fixed classification, so 4 is a forwarding class and no table 4 has to exist.
	ASSERT_EQ(rts_cos_class_map_ifl(l, 4, binding_msg(i, 4, 5, 0).view()), 0);
	ASSERT_EQ(rts_cos_rewrt_map_ifl(l, rewrt_msg(i, 2, 3, 1, 0).view()), 0);
	ASSERT_EQ(rts_cos_fragmap_ifl(l, 3, msg(48).view()), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(1, -1, s, -1, 0, 1, 0).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(2, -1, s, -1, 3, 1, 0).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(3, -1, s, 9, 0, 1, 1).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policer_table(l, limiter_msg(i, 1, 1).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_shaper_table(l, limiter_msg(i, 1, 1).view(), nullptr), 0);
}

// The clean-up goes by type, taking the classifier and then the rewrite slots of each, which puts
// "rewrt map 3/1" between class maps 3 and 5. The policies, policer and shaper follow, and the
// fragmentation map comes last.
const std::vector<std::string> interface_clean_order = {"class map 3", "rewrt map 3/1",
    "class map 5", "policy 0 vc -1", "policy 3 vc -1", "policy 0 vc 9", "policer", "shaper",
    "fragmap map"};

TEST_F(CosStore, RemovingAUnitCleansItsBindingsInOrder)
{
	fill_interface(&unit[0][1]);
	const uint32_t i = idx(0, 1);
	ASSERT_NE(rts_cos_get_cosinfo(i), nullptr);
	// The unit goes through the interface layer's delete.
	unit_deletes = 0;
	// Operation 3 on unit 1 of the first device. The bindings are cleaned as part of the request,
	// without a direct call to cos_ifl_clean().
	ASSERT_EQ(ifl_request(serving(), 3, &dev[0], 1, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(unit_deletes, 1);
	EXPECT_EQ(published, interface_clean_order);
	EXPECT_EQ(rts_cos_get_cosinfo(i), nullptr);
	EXPECT_NE(rts_cos_get_class_table(1), nullptr) << "tables are not the interface's";
	published.clear();
	cninit();
	host_console_clear();
	// The unit no longer exists, which is logged but is not an error. A live unit without a
	// record, checked below, is passed over silently.
	EXPECT_EQ(cos_ifl_clean(i), 0);
	EXPECT_NE(std::string(host_console_text()).find("cos_ifl_clean: ifl for index"),
	    std::string::npos);
	host_console_clear();
	EXPECT_EQ(cos_ifl_clean(idx(0, 0)), 0) << "no record: nothing to do";
	EXPECT_STREQ(host_console_text(), "");
	EXPECT_TRUE(published.empty());
}

TEST_F(CosStore, AFailingPublicationStopsTheCleanUpAndKeepsTheRest)
{
	fill_interface(&unit[1][0]);
	const uint32_t i = idx(1, 0);
	fail_at = "policy 3 vc -1";
	// The hook's error comes back through the interface layer, and the delete is abandoned.
	EXPECT_EQ(ifl_request(serving(), 3, &dev[1], 0, nullptr, nullptr, nullptr), ENOMEM);
	EXPECT_EQ(ifl_by_index(i), &unit[1][0]) << "the unit stays";
	cos_info *ci = rts_cos_get_cosinfo(i);
	ASSERT_NE(ci, nullptr);
	EXPECT_EQ(ci->cls[3].number, 0) << "released before the failure";
	EXPECT_EQ(ci->policy, nullptr);
	// Each binding is published before it is released, so a failed publication leaves that binding
	// and all later ones in place.
	EXPECT_NE(ci->input_policy, nullptr) << "the failing one stays";
	EXPECT_NE(ci->vc[9], nullptr);
	EXPECT_NE(ci->shaper, nullptr);
	EXPECT_EQ(ci->fragmap.number, 3);
	fail_at.clear();
	published.clear();
	// The retry picks up at the policy that failed; what was released the first time is not
	// published again.
	EXPECT_EQ(cos_ifl_clean(i), 0);
	EXPECT_EQ(published, (std::vector<std::string>{"policy 3 vc -1", "policy 0 vc 9",
	                         "policer", "shaper", "fragmap map"}));
	EXPECT_EQ(rts_cos_get_cosinfo(i), nullptr);
}

TEST_F(CosStore, RemovingADeviceTakesItsPolicies)
{
	const int32_t d = dev[1].ifd_index;
	for (uint32_t type : {0u, 1u, 3u})
		ASSERT_EQ(rts_cos_create_policy_table(policy_msg(5, d, -1, -1, type, 1, 0).view(), nullptr), 0);
	// A policy on the other device, which the clean-up must leave alone.
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(5, dev[0].ifd_index, -1, -1, 0, 1, 0).view(),
	              nullptr), 0);
	cninit();
	host_console_clear();
	// An unknown device index is logged and returns 0, with nothing published.
	EXPECT_EQ(cos_ifd_clean(4000), 0);
	EXPECT_NE(std::string(host_console_text()).find("cos_ifd_clean: ifd for index 4000 not found"),
	    std::string::npos);
	EXPECT_TRUE(published.empty());
	// The units are deleted before their device. They hold no records, so the three publications
	// checked below come from the device's own policies.
	for (int u = 0; u < 2; u++)
		ASSERT_EQ(ifl_request(serving(), 3, &dev[1], uint32_t(u), nullptr, nullptr, nullptr), 0);
	ASSERT_EQ(ifd_request(serving(), 3, dev[1].ifd_index, 0, nullptr, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(published, (std::vector<std::string>{"policy 0 vc -1", "policy 1 vc -1",
	                         "policy 3 vc -1"}));
	for (uint32_t type : {0u, 1u, 3u})
		EXPECT_EQ(rts_cos_get_policy_table(d, -1, -1, type), nullptr);
	EXPECT_NE(rts_cos_get_policy_table(dev[0].ifd_index, -1, -1, 0), nullptr);
	EXPECT_EQ(ifd_by_index(uint32_t(d)), nullptr);
}

TEST_F(CosStore, TheWholeClearPublishesEveryDelete)
{
	rts_cos_clear(0);
	EXPECT_TRUE(published.empty()) << "an empty store reports nothing";
	fill_interface(&unit[0][0]);
	ASSERT_EQ(rts_cos_create_red_table(red_msg(8, 1).view(), nullptr), 0);
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(5, dev[0].ifd_index, -1, -1, 1, 1, 0).view(),
	              nullptr), 0);
	msg g(48);
	g.u32(28, 12).u16(36, 1);
	ASSERT_EQ(rts_cos_create_global(g.view()), 0);
	// The policer's hook still returns an error, but the clear goes on and the rest of the list
	// follows.
	fail_at = "policer";	// ignored by the whole clear
	rts_cos_clear(0);
	// The interface's bindings go first and the tables they refer to afterwards, with the device
	// policy between the class tables and the others. The global settings come last.
	std::vector<std::string> want = interface_clean_order;
	for (const char *s : {"class 1", "policy 1 vc -1", "red 8", "rewrt 2", "fragmap 3",
	         "global report 3", "global"})
		want.push_back(s);
	EXPECT_EQ(published, want);
	EXPECT_EQ(cos_class_list, nullptr);
	EXPECT_EQ(cos_global_cont, nullptr);
	EXPECT_EQ(rts_cos_getnext_policy_table(0, -1, -1, 1), nullptr);
}

TEST_F(CosStore, AFailedGlobalReportKeepsTheSettings)
{
	msg g(48);
	g.u32(28, 12).u16(36, 1);
	ASSERT_EQ(rts_cos_create_global(g.view()), 0);
	fail_at = "global report 3";
	cninit();
	host_console_clear();
	// The failing report stops the delete, so the settings stay and the failure is logged.
	// TearDown() disarms the failure and clears them.
	rts_cos_clear_global();
	EXPECT_NE(cos_global_cont, nullptr);
	EXPECT_NE(std::string(host_console_text()).find("rts_cos_clear_global: Failed updating listeners"),
	    std::string::npos);
}

// Builders: lengths and fields as the daemon reads them, and what the
// store reads back from what they wrote.
TEST_F(CosStore, MessagesHaveTheirLengthsAndFields)
{
	const uint32_t a = idx(0, 0);
	ASSERT_EQ(rts_cos_class_map_ifl(&unit[0][0], 7, binding_msg(a, 0, 5, 0x1234).view()), 0);
	uint8_t buf[400];
	// A non-zero filling makes the bytes the builder leaves alone visible in the checks below.
	memset(buf, 0xee, sizeof buf);
	// The fixed type has no table but carries one 4-byte entry for its forwarding class: 44 + 4 =
	// 48. Type 3 without a table, further down, ends at 44 with a count of 0.
	ASSERT_EQ(rts_cosclassmlen(nullptr, 5), 48u);
	ASSERT_EQ(rts_cosclassmput(4, 77, nullptr, 7, a, 5, buf), 48u);
	cos_msg m = {buf, 48};
	EXPECT_EQ(m.u8(4), 88);
	EXPECT_EQ(m.u8(5), 34);
	EXPECT_EQ(m.u8(6), 4);
	EXPECT_EQ(m.u32(8), 48u);
	EXPECT_EQ(m.u32(12), 77u);
	EXPECT_EQ(m.u16(20), 44);
	EXPECT_EQ(m.u8(23), 0xee) << "not set by the builder";
	EXPECT_EQ(m.u32(24), 0xeeeeeeeeu) << "not set by the builder";
	EXPECT_EQ(m.u32(28), a);
	EXPECT_EQ(m.u16(32), 0);
	// This value is not among the builder's arguments; it is read from the interface's stored
	// binding.
	EXPECT_EQ(m.u16(36), 0x1234) << "the binding's parameter";
	EXPECT_EQ(m.u16(40), 1);
	EXPECT_EQ(m.u16(44), 7) << "the forwarding class";
	EXPECT_EQ(rts_cosclassmput(4, 1, nullptr, 9, a, 3, buf), 44u);
	EXPECT_EQ(cos_msg({buf, 44}).u16(40), 0);

	cos_red_table *rd;
	ASSERT_EQ(rts_cos_create_red_table(red_msg(4, 3).view(), &rd), 0);
	EXPECT_EQ(rts_cosredmlen(3), 48u);
	ASSERT_EQ(rts_cosredmput(4, 0, rd, buf), 48u);
	cos_red_table *back;
	// The bytes are already in buf. Table 4 has to go first, or creating it again from them would
	// fail with EEXIST.
	rts_cos_delete_red_table(4);
	ASSERT_EQ(rts_cos_create_red_table({buf, 48}, &back), 0);
	EXPECT_EQ(back->count, 3);
	EXPECT_EQ(back->entries[2].b1, 5);

	cos_rewrt_table *rw;
	ASSERT_EQ(rts_cos_create_rewrt_table(rewrt_msg(0, 6, 2, 0, 1).view(), &rw), 0);
	// 48 + 10 is 58, rounded up to a multiple of 4.
	EXPECT_EQ(rts_cosrewrtmlen(rw), 60u);
	EXPECT_EQ(rts_cosrewrtmput(4, 0, rw, 0, 0, 2, 0, buf), 60u);
	EXPECT_EQ(cos_msg({buf, 60}).u16(48), 7);

	msg g(40);
	// An empty table part is valid: its length is the 4 header bytes alone, and the message ends
	// at 40.
	g.u32(28, 4).u16(36, 0);
	ASSERT_EQ(rts_cos_create_global(g.view()), 0);
	EXPECT_EQ(rts_cosglobalmput(4, 0, cos_global_cont, buf), 40u);
	EXPECT_EQ(cos_msg({buf, 40}).u32(28), 4u);

	// A policy written and read back is the same policy.
	msg pm = policy_msg(9, -1, int32_t(a), 3, 0, 2, 0);
	// Kind 1 is stored as sent together with its value, so both must come back unchanged in the
	// comparison.
	pm.u32(164, 1).u16(168, 0x55);
	cos_policy_table *p;
	ASSERT_EQ(rts_cos_create_policy_table(pm.view(), &p), 0);
	ASSERT_EQ(rts_cospolicymlen(2, 0), 284u);
	// Zeros instead of 0xee this time: policy_msg() leaves unset bytes at zero, and the loop below
	// compares those bytes too.
	memset(buf, 0, sizeof buf);
	ASSERT_EQ(rts_cospolicymput(4, 0, p, buf), 284u);
	cos_msg out = {buf, 284};
	EXPECT_EQ(out.u32(152), 112u);
	EXPECT_EQ(out.u32(156), 0u);
	EXPECT_EQ(out.u16(124), 0) << "the CoS flags are not put into replies";
	// The expected message loses its flags, because the reply leaves them out.
	pm.u16(124, 0);
	// Starts at 24, behind the header fields that the builder fills in and policy_msg() leaves at
	// zero.
	for (uint32_t o = 24; o < 284; o++)
		EXPECT_EQ(out.u8(o), pm.view().u8(o)) << "byte " << o;
}

} // namespace
} // namespace nettest
