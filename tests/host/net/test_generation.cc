// Generation numbers and the master's object indexes: the info-area walk
// and builder, the check and assign rules on a master and on a backup,
// and what the device, logical-interface, family and address requests do
// with a request's generation, entries and point-change mark.

#include "net_fixture.h"
#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "netrtsock/rtsock_var.h"
#include "vlx/vlx_caps.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace nettest {
namespace {

// TLVs {type, length, value words}, each padded to 4.
struct tlv {
	uint16_t type;
	uint16_t len;	// as written; 0 and giant lengths are the point of some cases
	// The body is built from whole 32-bit words, so it is a multiple of 4 bytes long and area
	// needs no padding step.
	std::vector<uint32_t> words;
};

// Lays the TLVs back to back in one buffer. The bytes added come from words, while the length
// field is copied as given, so the two may disagree: {104, 200, {5, 3, 3}} claims 200 bytes but
// takes up 4 + 12 = 16.
std::vector<uint8_t>
area(std::initializer_list<tlv> list)
{
	std::vector<uint8_t> b;
	for (const tlv &t : list) {
		size_t at = b.size();
		size_t body = t.words.size() * 4;
		// The buffer grows before the copies take their addresses, because a resize may move the
		// storage.
		b.resize(at + 4 + body);
		memcpy(&b[at], &t.type, 2);
		memcpy(&b[at + 2], &t.len, 2);
		// With no words, at + 4 equals the size of the buffer and b[at + 4] would index past its
		// end.
		if (body)
			memcpy(&b[at + 4], t.words.data(), body);
	}
	return b;
}

// The length field counts its own 4-byte header plus three 32-bit words (kind, slot, value) for
// each entry: len_of(2) is 4 + 24 = 28.
uint16_t
len_of(size_t entries)
{
	return uint16_t(4 + 12 * entries);
}

// A backup for the life of the object: replication on, a current request
// of the given kind.
struct backup {
	vlx_kernel_caps caps = {};
	// The two saved pointers are member initializers, so they are read before the constructor body
	// replaces the globals. The destructor puts them back, which matters because caps and cb die
	// with this object.
	vlx_kernel_caps *old = vlx_cap_p;
	rtcb cb = {};
	rtcb *saved = current_rtcb;
	explicit backup(uint8_t kind, bool replicated = true)
	{
		caps.is_state_replica = replicated ? 1 : 0;
		vlx_cap_p = &caps;
		cb.rtcb_type = kind;
		current_rtcb = &cb;
		kernel_debug_flags |= 0x4;
		// The console starts out empty here, so text found later was logged during the life of
		// this object.
		cninit();
		host_console_clear();
	}
	~backup()
	{
		kernel_debug_flags &= ~0x4;
		current_rtcb = saved;
		vlx_cap_p = old;
	}
};

} // namespace

TEST(ObjectIndexes, InfoAreaWalk)
{
	struct {
		const char *what;
		std::vector<uint8_t> data;
		uint8_t state;
		int want;
		// Lists the complete expected contents: a slot that is filled but not named here fails the
		// count check below.
		std::vector<std::pair<uint32_t, uint32_t>> slots;	// {slot, value} stored
		const char *log;
	} cases[] = {
	    {"two entries by slot", area({{104, len_of(2), {5, 4, 700, 5, 1, 9}}}), 1, 0,
		{{4, 700}, {1, 9}}, nullptr},
	    {"other TLVs are skipped", area({{7, 8, {1}}, {104, len_of(1), {5, 2, 3}}}), 1, 0,
		{{2, 3}}, nullptr},
	    {"empty entry and slot beyond the array are dropped",
		area({{104, len_of(3), {0, 0, 0, 5, 5, 1, 5, 0, 8}}}), 1, 0, {{0, 8}}, nullptr},
	    {"zero length ends the walk", area({{104, len_of(1), {5, 1, 1}}, {104, 0, {}},
		{104, len_of(1), {5, 2, 2}}}), 1, 0, {{1, 1}}, "if_process_obj_index: Zero length TLV!"},
	    {"giant length ends the walk", area({{104, len_of(1), {5, 1, 1}},
		{104, 200, {5, 3, 3}}}), 1, 0, {{1, 1}}, "if_process_obj_index: Giant TLV!"},
	    {"no TLVs", area({{104, len_of(1), {5, 1, 1}}}), 0, EINVAL, {},
		"if_process_obj_index : Expecting IFINFO_TLVS. Got (0)!"},
	    {"state 255 is not TLVs either", {}, 255, EINVAL, {}, "Got (255)!"},
	};
	for (auto &c : cases) {
		// The console is emptied for each row, otherwise a message from an earlier row could
		// satisfy the search at the end of the loop.
		cninit();
		host_console_clear();
		if_obj_entry arr[IF_OBJ_IFD_SLOTS] = {};
		// The info area only points into c.data, so the row's vector has to outlive the walk.
		if_info info = {c.data.data(), uint16_t(c.data.size()), c.state};
		EXPECT_EQ(if_process_obj_index(&info, if_fill_obj_array, arr, sizeof(arr)), c.want)
		    << c.what;
		// Kind 0 marks a free slot. In the row with entries {0, 0, 0}, {5, 5, 1} and {5, 0, 8}
		// only the last is kept, so filled is 1. The count and the slot loop together show that
		// nothing else was written.
		size_t filled = 0;
		for (auto &e : arr)
			filled += e.kind != 0;
		EXPECT_EQ(filled, c.slots.size()) << c.what;
		for (auto [slot, value] : c.slots) {
			EXPECT_EQ(arr[slot].kind, 5u) << c.what;
			EXPECT_EQ(arr[slot].slot, slot) << c.what;
			EXPECT_EQ(arr[slot].value, value) << c.what;
		}
		if (c.log)
			EXPECT_NE(std::string(host_console_text()).find(c.log), std::string::npos) << c.what;
	}
}

TEST(ObjectIndexes, InfoBuilderAndSingleEntries)
{
	const if_obj_entry three[3] = {{6, 25, 1}, {6, 26, 2}, {6, 27, 3}};
	// Without an info area the call only reports the size needed: 4 + 3 * 12 = 40.
	EXPECT_EQ(if_info_obj_index(nullptr, 3, three, 0), 40u);
	uint8_t buf[64] = {};
	if_info info = {buf, 0, IFINFO_EMPTY};
	// The TLV goes in at offset 8. The return value is the size of the TLV alone, 40, while
	// info.len becomes the end of the used area, 8 + 40 = 48.
	EXPECT_EQ(if_info_obj_index(&info, 3, three, 8), 40u);
	EXPECT_EQ(info.state, IFINFO_TLVS);
	EXPECT_EQ(info.len, 48);
	uint16_t type, len;
	memcpy(&type, buf + 8, 2);
	memcpy(&len, buf + 10, 2);
	EXPECT_EQ(type, 104);
	EXPECT_EQ(len, 40);
	// What the builder wrote, the walk reads back (from the TLV's offset).
	if_obj_entry arr[IF_OBJ_IFL_SLOTS] = {};
	// Bytes 0 to 7 of buf are still zero. A walk from the start of the buffer would read a
	// zero-length TLV there and stop before reaching the real one.
	if_info back = {buf + 8, 40, IFINFO_TLVS};
	ASSERT_EQ(if_process_obj_index(&back, if_fill_obj_array, arr, sizeof(arr)), 0);
	EXPECT_EQ(arr[27].value, 3u);
	EXPECT_EQ(arr[25].value, 1u);
	// Count 0 writes nothing but still sizes the header.
	uint8_t untouched[16] = {};
	if_info empty = {untouched, 0, IFINFO_NONE};
	EXPECT_EQ(if_info_obj_index(&empty, 0, nullptr, 0), 4u);
	EXPECT_EQ(untouched[0], 0);
	// A state of 7 makes the builder return size 0. It shares buf with the area built above, which
	// is read again below and must still hold its three entries.
	if_info odd = {buf, 0, 7};
	EXPECT_EQ(if_info_obj_index(&odd, 3, three, 0), 0u);
	// A prepared entry takes only its own kind and slot.
	if_obj_entry one = {6, 27, 0};
	EXPECT_EQ(if_process_obj_index(&back, if_fill_single_obj_entry, &one, sizeof(one)), 0);
	EXPECT_EQ(one.value, 3u);
	// The slot matches the third entry, so only the different kind, 5 against 6, can keep the
	// value at 0.
	if_obj_entry other = {5, 27, 0};
	if_fill_single_obj_idl(&other, nullptr, three, 3);
	EXPECT_EQ(other.value, 0u);
	if_obj_entry list_arr[IF_OBJ_IFL_SLOTS] = {};
	if_fill_obj_array_idl(three, 3, list_arr, sizeof(list_arr));
	EXPECT_EQ(list_arr[26].value, 2u);
}

TEST(Generations, DevicesAndUnitsOnAMasterAndABackup)
{
	// Master: public numbers from the counter, private ones from their own,
	// a re-attach keeps its number.
	static ifd a, p;
	strcpy(a.ifd_name, "gn-0/0/0");
	// The counters are global and other cases advance them, so the expected numbers are relative
	// to a value read just before the attach.
	uint32_t next = ifd_generation;
	ASSERT_EQ(ifd_attach(&a), 0);
	EXPECT_EQ(a.ifd_gen, next);
	EXPECT_EQ(ifd_generation, next + 1);
	ifd_detach(&a);
	ASSERT_EQ(ifd_attach(&a), 0);
	EXPECT_EQ(a.ifd_gen, next);
	EXPECT_EQ(ifd_generation, next + 1);
	strcpy(p.ifd_name, "gn-0/0/1");
	p.ifd_kflags = IFDKF_PRIVATE;
	uint32_t pnext = ifd_priv_generation;
	// The check runs first and its output is handed to the assign step. After both, the device
	// holds the old value of the private counter and that counter is one higher.
	uint32_t ch = 0;
	EXPECT_EQ(ifd_check_gen_num(&p, &ch), 0);
	ifd_assign_gen_num(&p, ch);
	EXPECT_EQ(p.ifd_gen, pnext);
	EXPECT_EQ(ifd_priv_generation, pnext + 1);

	static ifl u;
	u.ifl_unit = 1;
	uint32_t lnext = ifl_generation;
	ASSERT_EQ(ifl_attach(&a, &u, 0), 0);
	EXPECT_EQ(u.ifl_gen, lnext);
	EXPECT_FALSE(u.ifl_kflags & IFLKF_PRIVATE);
	ifl_detach(&u);
	// A unit of a private device is private and numbered privately.
	ASSERT_EQ(ifd_attach(&p), 0);
	// Neither the flag nor a unit number is set here: static storage starts at zero, so the
	// private mark seen below was added by the attach.
	static ifl pu;
	uint32_t lpnext = ifl_priv_generation;
	ASSERT_EQ(ifl_attach(&p, &pu, 0), 0);
	EXPECT_TRUE(pu.ifl_kflags & IFLKF_PRIVATE);
	EXPECT_EQ(pu.ifl_gen, lpnext);
	ifl_detach(&pu);
	ifd_detach(&p);

	{
		// Backup with the master's generation 500 above the counter.
		backup b(IF_OBJ_IFD);
		if_obj_entry addi[IF_OBJ_IFD_SLOTS] = {};
		// Declared after addi, so the scope ends before the array it was given goes away.
		if_addi_scope scope(serving(), addi);
		EXPECT_EQ(ifd_set_addi_gen_num(serving(), 500, 0, addi), 0);
		EXPECT_EQ(b.cb.rtcb_addi, addi) << "the set function installs a missing array";
		EXPECT_EQ(addi[IFD_OBJ_GEN].value, 500u);
		EXPECT_EQ(addi[IFD_OBJ_GEN_HI].kind, IF_OBJ_IFD);
		uint32_t saved = ifd_generation;
		// Puts the counter below 500 whatever ran earlier, so the attach has to raise it.
		ifd_generation = 200;
		static ifd r;
		strcpy(r.ifd_name, "gn-0/0/2");
		ASSERT_EQ(ifd_attach(&r), 0);
		EXPECT_EQ(r.ifd_gen, 500u);
		EXPECT_EQ(ifd_generation, 500u) << "raised to the value, not past it";
		ifd_detach(&r);
		// A zero generation in the array is invalid: the mark and 22.
		addi[IFD_OBJ_GEN].value = 0;
		uint32_t out = 0;
		EXPECT_EQ(ifd_check_gen_num(&r, &out), EINVAL);
		EXPECT_EQ(out, IF_GEN_MISSING);
		EXPECT_NE(std::string(host_console_text()).find("Invalid replicated generation number for ifd"),
		    std::string::npos);
		// A request of another kind: no replicated number, 2.
		b.cb.rtcb_type = IF_OBJ_IFL;
		EXPECT_EQ(ifd_check_gen_num(&r, &out), ENOENT);
		EXPECT_EQ(out, IF_GEN_MISSING);
		// A request without a generation is refused.
		EXPECT_EQ(ifl_set_addi_gen_num(serving(), 0, 7, addi), EINVAL);
		EXPECT_NE(std::string(host_console_text()).find("invalid generation number 0 for ifl index 7"),
		    std::string::npos);
		// The counter must not fall below its earlier value or below the 500 given to r: a saved
		// 800 gives 800, a saved 40 gives 500.
		ifd_generation = saved > 500 ? saved : 500;
	}
	ifd_detach(&a);
}

namespace {

ifd gdev;
int creates;
// Later code only compares this pointer with null, since the array belongs to the request. The
// value of slot 1 is copied into seen_slot1 while the creator is still running.
const if_obj_entry *seen_addi;
uint32_t seen_slot1;

// Runs inside ifd_request as the registered creator. It records what the current request carries
// at that moment, then attaches gdev, and the attach gives the device its generation. If the
// attach fails, its error is passed on and *out is left alone.
int
gen_create(ifd *, int, int namelen, const char *name, const void *, ifd **out)
{
	creates++;
	seen_addi = current_rtcb ? static_cast<const if_obj_entry *>(current_rtcb->rtcb_addi)
	    : nullptr;
	seen_slot1 = seen_addi ? seen_addi[1].value : 0;
	// Clearing the record also terminates the name, because the copy below adds no zero byte: the
	// 5 characters of gq-1x are followed by a zero already there. The device must be detached
	// before this runs again.
	gdev = {};
	memcpy(gdev.ifd_name, name, size_t(namelen));
	if (int error = ifd_attach(&gdev))
		return error;
	*out = &gdev;
	return 0;
}

// Devices and units share these counters, so one request of each kind adds 2. The config
// procedures count operation 2 only, which leaves the later delete, operation 3, out of
// full_changes.
int full_changes, point_changes;
int gen_ifdconfig(ifd *, int op, const void *) { full_changes += op == 2; return 0; }
int gen_ifdpoint(ifd *, const if_pointchange *) { point_changes++; return 0; }
int gen_iflconfig(ifd *, ifl *, int op, const void *, ifl **) { full_changes += op == 2; return 0; }
int gen_iflpoint(ifd *, ifl *, const if_pointchange *) { point_changes++; return 0; }

} // namespace

TEST(Generations, RequestsInstallTheMastersNumbers)
{
	ifd_creator c = {};
	strcpy(c.ifc_name, "gq-");
	c.ifc_create = gen_create;
	ASSERT_EQ(ifd_add_register(&c), 0);
	{
		backup b(IF_OBJ_IFD);
		// No generation: refused before the creator runs.
		if_reqhdr hdr = {};
		ifd *d = nullptr;
		EXPECT_EQ(ifd_request(serving(), 1, 0, 5, "gq-1x", nullptr, &d, &hdr), EINVAL);
		EXPECT_EQ(creates, 0);
		EXPECT_EQ(ifd_find("gq-1x", 5), nullptr);
		EXPECT_EQ(b.cb.rtcb_addi, nullptr);
		// The master's entries and generation reach the creator and the
		// attach; the array is gone from the request afterwards.
		auto data = area({{104, len_of(1), {5, 1, 42}}});
		if_info info = {data.data(), uint16_t(data.size()), IFINFO_TLVS};
		hdr.generation = 9001;
		hdr.info = &info;
		ASSERT_EQ(ifd_request(serving(), 1, 0, 5, "gq-1x", nullptr, &d, &hdr), 0);
		EXPECT_EQ(creates, 1);
		EXPECT_NE(seen_addi, nullptr);
		EXPECT_EQ(seen_slot1, 42u);
		EXPECT_EQ(d, &gdev);
		EXPECT_EQ(gdev.ifd_gen, 9001u);
		EXPECT_EQ(b.cb.rtcb_addi, nullptr);
		EXPECT_EQ(b.cb.rtcb_reqflags, 0);
		// An unreadable info area is refused and logged.
		if_info bad = {data.data(), uint16_t(data.size()), IFINFO_EMPTY};
		hdr.info = &bad;
		EXPECT_EQ(ifd_request(serving(), 2, gdev.ifd_index, 0, nullptr, nullptr, nullptr,
		    &hdr), EINVAL);
		EXPECT_NE(std::string(host_console_text()).find("ifd_request: Error 22 parsing info!"),
		    std::string::npos);
		EXPECT_EQ(b.cb.rtcb_addi, nullptr);
	}
	// The creator record is a local variable registered by address, so it has to be unregistered
	// before the function returns.
	ifd_detach(&gdev);
	ifd_add_unregister(&c);
}

TEST(PointChanges, DeviceAndUnitRequestsTakeThePointChangeBranch)
{
	static ifd dev, other;
	strcpy(dev.ifd_name, "gp-0/0/0");
	dev.ifd_m.ifdconfig = gen_ifdconfig;
	dev.ifd_m.iflconfig = gen_iflconfig;
	dev.ifd_m.ifdpointchange = gen_ifdpoint;
	dev.ifd_m.iflpointchange = gen_iflpoint;
	ASSERT_EQ(ifd_attach(&dev), 0);
	static ifl unit;
	unit.ifl_unit = 3;
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	cninit();
	host_console_clear();
	if_reqhdr pc = {};
	pc.flags = IF_REQ_POINTCHANGE;
	if_reqhdr full = {};
	// The counters live at file scope and are reset so the totals below count from here.
	full_changes = point_changes = 0;
	EXPECT_EQ(ifd_request(serving(), 2, dev.ifd_index, 0, nullptr, nullptr, nullptr, &pc), 0);
	EXPECT_EQ(ifl_request(serving(), 2, &dev, 3, nullptr, nullptr, &pc), 0);
	EXPECT_EQ(point_changes, 2);
	EXPECT_EQ(full_changes, 0);
	EXPECT_EQ(ifd_request(serving(), 2, dev.ifd_index, 0, nullptr, nullptr, nullptr, &full), 0);
	EXPECT_EQ(ifl_request(serving(), 2, &dev, 3, nullptr, nullptr, &full), 0);
	EXPECT_EQ(full_changes, 2);
	// A module that cleared its point-change slots: logged, 45.
	dev.ifd_m.ifdpointchange = nullptr;
	dev.ifd_m.iflpointchange = nullptr;
	EXPECT_EQ(ifd_request(serving(), 2, dev.ifd_index, 0, nullptr, nullptr, nullptr, &pc),
	    EOPNOTSUPP);
	EXPECT_EQ(ifl_request(serving(), 2, &dev, 3, nullptr, nullptr, &pc), EOPNOTSUPP);
	EXPECT_NE(std::string(host_console_text()).find("ifd_request: IFD pointchange not supported on gp-0/0/0"),
	    std::string::npos);
	EXPECT_NE(std::string(host_console_text()).find("ifl_request: IFL pointchange not supported on gp-0/0/0.3"),
	    std::string::npos);
	EXPECT_EQ(point_changes, 2);

	// Two devices claiming one SNMP index: the second change gives 17.
	strcpy(other.ifd_name, "gp-0/0/1");
	other.ifd_m.ifdconfig = gen_ifdconfig;
	ASSERT_EQ(ifd_attach(&other), 0);
	// The first change of dev claims index 5151, and repeating it is accepted because the entry is
	// its own. The same index on other then collides.
	dev.ifd_snmp = other.ifd_snmp = 5151;
	EXPECT_EQ(ifd_request(serving(), 2, dev.ifd_index, 0, nullptr, nullptr, nullptr, &full), 0);
	EXPECT_EQ(ifd_request(serving(), 2, dev.ifd_index, 0, nullptr, nullptr, nullptr, &full), 0)
	    << "its own node is fine";
	EXPECT_EQ(ifd_request(serving(), 2, other.ifd_index, 0, nullptr, nullptr, nullptr, &full),
	    EEXIST);
	EXPECT_NE(std::string(host_console_text()).find("SNMP Index 5151 was already added on a different ifd/ifl"),
	    std::string::npos);
	ifl_detach(&unit);
	other.ifd_snmp = 0;
	// gen_ifdconfig does nothing for a delete but return 0, so dev is still attached afterwards
	// and needs its own detach. What the request does remove is the entry in the SNMP tree, looked
	// up with the 4-byte index as key.
	EXPECT_EQ(ifd_request(serving(), 3, dev.ifd_index, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(patricia_get(ifd_snmp_patroot, 4, &dev.ifd_snmp), nullptr);
	ifd_detach(&dev);
	ifd_detach(&other);
}

} // namespace nettest

#include "net/if_alias.h"

namespace nettest {

TEST(UnitExtras, AliasIndexesOnAMasterAndABackup)
{
	static ifd dev;
	strcpy(dev.ifd_name, "ga-0/0/0");
	ASSERT_EQ(ifd_attach(&dev), 0);
	static ifl u, v;
	u.ifl_unit = 1;
	v.ifl_unit = 2;
	ASSERT_EQ(ifl_attach(&dev, &u, 0), 0);
	ASSERT_EQ(ifl_attach(&dev, &v, 0), 0);
	// Master: a new alias names the unit in entry 0; a second call keeps it.
	ASSERT_EQ(ifl_alias_alloc(&u), 0);
	// Kept for later: the backup rows use it as an alias already taken, and the last lookup shows
	// that it is free again.
	uint32_t a = u.ifl_alias;
	EXPECT_NE(a, 0u);
	EXPECT_EQ(ifl_by_index(a), &u);
	EXPECT_EQ(ifl_alias_alloc(&u), 0);
	EXPECT_EQ(u.ifl_alias, a);
	{
		backup b(IF_OBJ_IFL);
		if_obj_entry addi[IF_OBJ_IFL_SLOTS] = {};
		if_addi_scope scope(serving(), addi);
		EXPECT_EQ(ifl_set_addi_gen_num(serving(), 300, v.ifl_index, addi), 0);
		// The rows depend on their order, since each one starts from the alias the previous one
		// left on v. The zero row drops 7001, so the two refused rows after it can show that v
		// still has no alias.
		struct {
			const char *what;
			uint32_t alias;
			int want;
			bool has;
			const char *log;
		} rows[] = {
		    {"the master's alias", 7001, 0, true, nullptr},
		    {"the same again changes nothing", 7001, 0, true, nullptr},
		    {"zero drops the alias", 0, 0, false, "ifl_alias_alloc(" },
		    {"one another unit holds", a, EEXIST, false, "Failed File exists idx 0"},
		    {"out of range", 9000, ENOSPC, false, "alias 9000 out of range for ifl"},
		};
		for (auto &r : rows) {
			host_console_clear();
			addi[IFL_OBJ_ALIAS] = {IF_OBJ_IFL, IFL_OBJ_ALIAS, r.alias};
			EXPECT_EQ(ifl_alias_alloc(&v), r.want) << r.what;
			EXPECT_EQ(v.ifl_alias != 0, r.has) << r.what;
			if (r.has)
				EXPECT_EQ(v.ifl_alias, r.alias) << r.what;
			if (r.log)
				EXPECT_NE(std::string(host_console_text()).find(r.log), std::string::npos)
				    << r.what;
		}
		EXPECT_EQ(ifl_by_index(a), &u) << "a refused alias takes nothing from its holder";
	}
	ifl_alias_free(&u);
	EXPECT_EQ(u.ifl_alias, 0u);
	EXPECT_EQ(ifl_by_index(a), nullptr);
	ifl_detach(&u);
	ifl_detach(&v);
	ifd_detach(&dev);
}

namespace {
// Written by on_timeout, so the armed callback can be seen to pass on the right unit.
ifl *timed_out;
void on_timeout(ifl *l) { timed_out = l; }
} // namespace

TEST(UnitExtras, RedundancyState)
{
	static ifd dev;
	strcpy(dev.ifd_name, "gr-0/0/0");
	ASSERT_EQ(ifd_attach(&dev), 0);
	static ifl u, partner;
	u.ifl_unit = 1;
	partner.ifl_unit = 2;
	ASSERT_EQ(ifl_attach(&dev, &u, 0), 0);
	ASSERT_EQ(ifl_attach(&dev, &partner, 0), 0);
	EXPECT_FALSE(ifl_redundancy_is_active(nullptr));
	EXPECT_TRUE(ifl_redundancy_is_active(&u)) << "no record: active";
	EXPECT_EQ(ifl_redundancy_get_working_status(&u), 0u);
	ASSERT_EQ(ifl_alloc_redundancy_state(&u), 0);
	auto *s = static_cast<ifl_redundancy_state *>(u.ifl_redundancy);
	// This stored status is returned while no partner can be found. Once the named partner is
	// active, the result is 2 although 5 is still stored.
	s->irs_working = 5;
	s->irs_state = IFL_RED_STANDBY;
	EXPECT_FALSE(ifl_redundancy_is_active(&u));
	EXPECT_EQ(ifl_get_redundant_ifl(&u), nullptr);
	EXPECT_EQ(ifl_redundancy_get_working_status(&u), 5u);
	// A standby unit without a partner waits for the partner on a master.
	ifl_redundancy_start_active_wait_timer(&u);
	EXPECT_NE(s->irs_timer.record, nullptr);
	ifl_redundancy_stop_active_wait_timer(&u);
	EXPECT_EQ(s->irs_timer.record, nullptr);
	// Named partner that is active: working status 2, no timer.
	strcpy(s->irs_ifd_name, "gr-0/0/0");
	// Device name and unit number together select the partner. That unit has no redundancy record
	// of its own and so counts as active.
	s->irs_unit = 2;
	EXPECT_EQ(ifl_get_redundant_ifl(&u), &partner);
	EXPECT_EQ(ifl_redundancy_get_working_status(&u), 2u);
	ifl_redundancy_start_active_wait_timer(&u);
	EXPECT_EQ(s->irs_timer.record, nullptr);
	// An unterminated partner name names nothing.
	memset(s->irs_ifd_name, 'x', sizeof(s->irs_ifd_name));
	EXPECT_EQ(ifl_get_redundant_ifl(&u), nullptr);
	// The armed timer calls the forwarding-engine core's handler.
	if_pfe_ifl_redundancy_active_timeout = on_timeout;
	// An empty name means no partner again, which is the condition under which the timer gets
	// armed.
	s->irs_ifd_name[0] = 0;
	ifl_redundancy_start_active_wait_timer(&u);
	ASSERT_NE(s->irs_timer.record, nullptr);
	// Function and argument are read from the record while the timer is still armed. untimeout
	// gets this copy of the handle, so it is the call of fn that clears irs_timer in the state.
	callout_handle h = s->irs_timer;
	void (*fn)(void *) = h.record->c_func;
	void *arg = h.record->c_arg;
	untimeout(fn, arg, h);	// fired by hand, never by the wheel
	fn(arg);
	EXPECT_EQ(timed_out, &u);
	EXPECT_EQ(s->irs_timer.record, nullptr);
	if_pfe_ifl_redundancy_active_timeout = nullptr;
	// Arms the timer once more so that the state is freed with a timer pending. The pointer s must
	// not be used after the free.
	ifl_redundancy_start_active_wait_timer(&u);
	ifl_free_redundancy_state(&u);
	EXPECT_EQ(u.ifl_redundancy, nullptr);
	ifl_detach(&u);
	ifl_detach(&partner);
	ifd_detach(&dev);
}

} // namespace nettest
