// Virtual circuits of a unit: the tree by number, flaps and reports, and
// the circuit and path requests served through the media module's slots.

#include <vector>

#include "net_fixture.h"
#include "net/if_vc.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace nettest {
namespace {

// These stand in for the report hooks and log each call as text in one static vector, so a test
// can compare the whole sequence, order included. A null circuit is logged with number 0.
struct vc_events {
	static std::vector<std::string> ev;
	static void vc(int op, ifvc *v, int) { ev.push_back("vc " + std::to_string(op) + " " +
	    std::to_string(v ? v->ifvc_num : 0)); }
	static void vcchg(ifvc *v) { ev.push_back("ifs " + std::to_string(v->ifvc_num)); }
	static void vcdet(ifvc *v) { ev.push_back("detach " + std::to_string(v->ifvc_num)); }
	static void vp(int op, ifvp *, int) { ev.push_back("vp " + std::to_string(op)); }
};
std::vector<std::string> vc_events::ev;

// Each case sets these before its request. They are file-level, so a value left behind carries
// over into the next request or test.
int vcinfo_result;
int vcinfo_calls;
uint32_t vcinfo_renumber;	// the module's number for the request's, 0 none
int
fake_vcinfo(ifvc *, uint8_t, void *, ifl *, uint32_t *word, int, const void *)
{
	// Counted before anything else, so a call that goes on to refuse the request is counted too.
	vcinfo_calls++;
	// A null word or a zero renumbering leaves the request's number as it came. With
	// vcinfo_renumber at 300, a request for 0x12345 continues as one for 300.
	if (word != nullptr && vcinfo_renumber != 0)
		*word = vcinfo_renumber;
	return vcinfo_result;
}

int
fake_vcstats(ifl *, int op, ifvc *vc, uint8_t)
{
	// Only operations 4 and 5 move the first byte of area 2. A get therefore leaves it ahead of
	// area 3, which the clear at the end of the Requests test depends on.
	if (op == 4 || op == 5)
		static_cast<uint8_t *>(vc->ifvc_stats[2])[0] += 1;	// the engines count
	return 0;
}

// One device, one unit and three circuits, all members of the fixture and zeroed before use. The
// circuits argument decides whether the device's media slots are filled.
struct vc_fixture {
	ifd dev = {};
	ifl unit = {};
	ifvc vcs[3] = {};
	vc_fixture(bool circuits)
	{
		strcpy(dev.ifd_name, "at-0/1/0");
		if (circuits) {
			dev.ifd_m.vcinfo = fake_vcinfo;
			dev.ifd_m.vcstats = fake_vcstats;
		}
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		// Added out of order: the tree keeps number order.
		const uint32_t nums[3] = {300, 7, 65536};
		// By array index, vcs[0] is 300, vcs[1] is 7 and vcs[2] is 65536, so number order is 1, 0,
		// 2. The expected indexes in the tests rest on this.
		for (int i = 0; i < 3; i++)
			ifvc_add(&unit, &vcs[i], nums[i]);
	}
	~vc_fixture()
	{
		// Teardown runs from the inside out: circuits leave the unit, the unit leaves the device,
		// and the device goes last. The statistics areas are freed separately from the circuits,
		// which are members here.
		for (auto &v : vcs) {
			ifvc_remove(&v);
			ifvc_free_stats(&v);
		}
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

TEST(VirtualCircuits, TreeOrderFlapsAndReports)
{
	vc_fixture x(true);
	EXPECT_EQ(ifvc_get(&x.unit, 300), &x.vcs[0]);
	// 8 lies between two existing numbers, so this shows that find wants an exact match and does
	// not settle for a neighbour.
	EXPECT_EQ(ifvc_find(&x.unit, 8), nullptr);
	EXPECT_EQ(ifvc_getnext(&x.unit, 7), &x.vcs[0]);
	// On a little-endian host 300 is stored as 2c 01 00 00 and 65536 as 00 00 01 00. Comparing
	// bytes would sort 65536 first and leave nothing after 300.
	EXPECT_EQ(ifvc_getnext(&x.unit, 300), &x.vcs[2]) << "numeric, not byte-wise";
	EXPECT_EQ(ifvc_getnext(&x.unit, 65536), nullptr);
	EXPECT_EQ(ifvc_findnext(&x.unit, nullptr), &x.vcs[1]);
	std::vector<uint32_t> seen;
	// The lambda captures nothing and reaches the vector through the opaque argument, so the walk
	// must hand that pointer back unchanged.
	ifvc_walk(&x.unit, [](void *a, ifvc *v) {
		static_cast<std::vector<uint32_t> *>(a)->push_back(v->ifvc_num);
	}, &seen);
	EXPECT_EQ(seen, (std::vector<uint32_t>{7, 300, 65536}));
	// The fixture never sets these pointers, so adding the circuit has to provide both areas.
	EXPECT_NE(x.vcs[0].ifvc_stats[2], nullptr);
	EXPECT_NE(x.vcs[0].ifvc_stats[3], nullptr);

	ifvc_report_hooks h = {vc_events::vc, vc_events::vcchg, vc_events::vcdet, vc_events::vp,
	    nullptr};
	ifvc_reports = &h;
	vc_events::ev.clear();
	// The steps run on one circuit and build on each other. State and flap count start at 0; the
	// count rises on 0 to 1 and on 1 to 0, ending at 2 after four calls.
	struct {
		uint8_t flags;
		uint8_t state_after;
		uint16_t flaps_after;
	} steps[] = {
	    {0, 1, 1},		// comes up
	    {0, 1, 1},		// no change: no flap, still reported
	    {IFVC_DOWN, 0, 2},
	    {IFVC_DOWN, 0, 2},
	};
	for (auto &s : steps) {
		x.vcs[1].ifvc_flags = s.flags;
		ifvc_changed(&x.vcs[1]);
		EXPECT_EQ(x.vcs[1].ifvc_state, s.state_after);
		EXPECT_EQ(x.vcs[1].ifvc_flaps, s.flaps_after);
	}
	ifvc_attached(&x.vcs[0]);
	ifvc_detaching(&x.vcs[0]);
	// Each change gives a "vc 2" report followed by an "ifs" report, also when the state stayed
	// the same, hence four pairs. Attaching gives one report; detaching gives "vc 3" first and
	// then the detach hook.
	EXPECT_EQ(vc_events::ev, (std::vector<std::string>{"vc 2 7", "ifs 7", "vc 2 7", "ifs 7",
	    "vc 2 7", "ifs 7", "vc 2 7", "ifs 7", "vc 1 300", "vc 3 300", "detach 300"}));
	// The hooks are a local declared after the fixture, so they are destroyed first. Left
	// installed, they would dangle while the fixture's destructor removes the circuits.
	ifvc_reports = nullptr;
}

TEST(VirtualCircuits, Requests)
{
	uint32_t none = IFVC_NUM_NONE;
	{
		// A device without circuit support: add and change have nothing
		// to do, the rest find nothing.
		vc_fixture plain(false);
		struct {
			int op;
			int want;
		} cases[] = {{1, 0}, {2, 0}, {4, ENOENT}, {5, ENOENT}, {6, ENOENT}};
		for (auto &c : cases) {
			// Preset to a real circuit, so the null check below proves that the request resets the
			// result even when it fails.
			ifvc *out = &plain.vcs[0];
			// Number 7 exists in this unit's tree, so ENOENT comes from the device's empty slots
			// and not from a missing circuit.
			EXPECT_EQ(ifvc_request(c.op, plain.unit.ifl_index, 0, 0, nullptr, 0, 7, 0,
			    nullptr, &out), c.want) << c.op;
			EXPECT_EQ(out, nullptr);
		}
	}
	vc_fixture x(true);
	struct {
		const char *what;
		int op;
		uint32_t num;
		int info;	// the module's vcinfo result
		int want;
		int vc;		// index into vcs, -1 none
		int infocalls;
		uint32_t renumber = 0;	// the module's own number for num
	} cases[] = {
	    {"add is the module's", 1, 9, 0, 0, -1, 1},
	    {"get", 4, 300, 0, 0, 0, 1},
	    {"get of a missing number", 4, 301, 0, ENOENT, -1, 1},
	    {"get-next from none: the lowest", 5, none, 0, 0, 1, 0},
	    {"get-next", 5, 7, 0, 0, 0, 1},
	    {"get-next past the last", 5, 65536, 0, ENOENT, -1, 1},
	    {"get without a number", 4, none, 0, ENOENT, -1, 0},
	    {"module refuses", 4, 300, 5, ENOENT, -1, 1},
	    {"delete finds nothing", 3, 300, 0, ENOENT, -1, 1},
	    {"get by the module's number", 4, 0x12345, 0, 0, 0, 1, 300},
	    {"get-next by the module's number", 5, 0x12345, 0, 0, 2, 1, 300},
	};
	// A refusal of 5 by the module reaches the caller as ENOENT. In the last case the module turns
	// 0x12345 into 300, and the circuit after 300 is 65536, vcs[2]. Without a number the module is
	// not asked at all.
	for (auto &c : cases) {
		vcinfo_result = c.info;
		vcinfo_calls = 0;
		vcinfo_renumber = c.renumber;
		ifvc *out = nullptr;
		EXPECT_EQ(ifvc_request(c.op, 0, x.dev.ifd_index, 0, nullptr, 0, c.num, 0, nullptr,
		    &out), c.want) << c.what;
		EXPECT_EQ(out, c.vc < 0 ? nullptr : &x.vcs[c.vc]) << c.what;
		EXPECT_EQ(vcinfo_calls, c.infocalls) << c.what;
	}
	vcinfo_result = 0;
	vcinfo_renumber = 0;
	// Found by device name and unit too; clear moves the baseline up to
	// the current counters.
	ifvc *out = nullptr;
	auto *cur = static_cast<uint8_t *>(x.vcs[0].ifvc_stats[2]);
	auto *base = static_cast<uint8_t *>(x.vcs[0].ifvc_stats[3]);
	ASSERT_EQ(ifvc_request(4, 0, 0, int(strlen("at-0/1/0")), "at-0/1/0", 0, 300, 0, nullptr,
	    &out), 0);
	EXPECT_EQ(out, &x.vcs[0]);
	// The get just made ran the counting fake, so the current area has moved while the baseline
	// stayed.
	EXPECT_NE(cur[0], base[0]);
	ASSERT_EQ(ifvc_request(6, 0, x.dev.ifd_index, 0, nullptr, 0, 300, 0, nullptr, &out), 0);
	// The whole area is compared, so the clear has to copy every byte and not just the one that
	// moved.
	EXPECT_EQ(memcmp(cur, base, IFVC_STATS_BYTES), 0);
}

// What the media module finds installed in the request it serves.
bool seen_installed;
if_obj_entry seen_entry;
int
recording_vcinfo(ifvc *, uint8_t, void *, ifl *, uint32_t *, int, const void *)
{
	vcinfo_calls++;
	seen_installed = net_req_has_addi(net_serving);
	// Emptied on each call, so an entry from an earlier call cannot pass for one installed now.
	// When the module does not run, the previous case's entry stays, which is why the EINVAL case
	// follows one that leaves it empty.
	seen_entry = {};
	if (seen_installed)
		seen_entry = *static_cast<const if_obj_entry *>(net_req_addi(net_serving));
	return 0;
}

// An add or change lays the master's entry of the circuit out in its
// one-entry array for the module and takes it away again; an info area
// that holds no TLVs is refused before the module runs.
TEST(VirtualCircuits, AddAndChangeInstallTheMastersEntryForTheModule)
{
	vc_fixture x(true);
	x.dev.ifd_m.vcinfo = recording_vcinfo;
	// The request holds pointers to these locals, so they must outlive it. One request serves all
	// cases, and anything left installed would show up in the next.
	uint8_t type = 27, flags = 0;
	void *slot = nullptr;
	const net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &slot};
	struct {
		const char *what;
		int op;
		// The array has one place, slot 0. An entry {7, 1, 1} names slot 1 and is dropped, yet the
		// module still runs and finds an installed, empty array.
		if_obj_entry entry;	// in an object-index TLV
		uint8_t state;		// of the info area
		int want;
		int calls;
		bool installed;
		if_obj_entry seen;
	} cases[] = {
	    {"add", 1, {7, 0, 2}, IFINFO_TLVS, 0, 1, true, {7, 0, 2}},
	    {"change", 2, {7, 0, 1}, IFINFO_TLVS, 0, 1, true, {7, 0, 1}},
	    {"an entry past the array is dropped", 2, {7, 1, 1}, IFINFO_TLVS, 0, 1, true, {}},
	    {"an area without TLVs", 1, {7, 0, 2}, IFINFO_EMPTY, EINVAL, 0, false, {}},
	    {"a get installs nothing", 4, {7, 0, 2}, IFINFO_TLVS, 0, 1, false, {}},
	};
	for (auto &c : cases) {
		// The area is one TLV: a 16-bit type, a 16-bit length that counts its own four header
		// bytes, then the entry. The bytes are the same in every case, so the refusal rests on the
		// state alone.
		uint8_t area[4 + sizeof(if_obj_entry)];
		const uint16_t tlv[2] = {104, uint16_t(sizeof area)};
		memcpy(area, tlv, sizeof tlv);
		memcpy(area + 4, &c.entry, sizeof c.entry);
		const if_info info = {area, uint16_t(sizeof area), c.state};
		vcinfo_calls = 0;
		seen_installed = false;
		ifvc *out = nullptr;
		EXPECT_EQ(ifvc_request(c.op, 0, x.dev.ifd_index, 0, nullptr, 0, 300, 0, nullptr, &out,
		    &req, &info), c.want) << c.what;
		EXPECT_EQ(vcinfo_calls, c.calls) << c.what;
		EXPECT_EQ(seen_installed, c.installed) << c.what;
		EXPECT_EQ(seen_entry.kind, c.seen.kind) << c.what;
		EXPECT_EQ(seen_entry.slot, c.seen.slot) << c.what;
		EXPECT_EQ(seen_entry.value, c.seen.value) << c.what;
		EXPECT_EQ(net_req_addi(&req), nullptr) << c.what << ": taken away again";
		EXPECT_FALSE(net_req_has_addi(&req)) << c.what;
		EXPECT_EQ(net_serving, nullptr) << c.what;
	}
}

// Hands back a path for operation 4 only. None of the expected results is 35, so the value in err
// does not reach the caller here; a missing path is a success for a delete and ENOENT for a
// get-next.
int
fake_vpinfo(ifd *, ifvp **out, int, void *arg, int op, uint32_t, uint8_t *, int *err, int)
{
	*out = op == 4 ? static_cast<ifvp *>(arg) : nullptr;
	*err = 35;
	return 0;
}

TEST(VirtualPaths, Requests)
{
	ifd dev = {};
	strcpy(dev.ifd_name, "at-0/2/0");
	ASSERT_EQ(ifd_attach(&dev), 0);
	ifvp *out = nullptr;
	int token;
	// Only the address matters: it is passed through and compared, and must never be dereferenced,
	// since an int lies behind it.
	auto *path = reinterpret_cast<ifvp *>(&token);
	EXPECT_EQ(ifvp_request(4, 60000, 1, 0, nullptr, path, &out), ENOENT) << "no device";
	EXPECT_EQ(ifvp_request(4, dev.ifd_index, 1, 0, nullptr, path, &out), EINVAL)
	    << "no path support";
	// Set only now, because the request above needs a device that exists but has an empty path
	// slot.
	dev.ifd_m.vpinfo = fake_vpinfo;
	struct {
		int op;
		uint32_t ifdidx;
		const char *name;
		int want;
		bool path;
	} cases[] = {
	    {4, dev.ifd_index, nullptr, 0, true},
	    {4, 0, "at-0/2/0", 0, true},
	    {3, dev.ifd_index, nullptr, 0, false},
	    {5, dev.ifd_index, nullptr, ENOENT, false},
	    {1, 0, nullptr, EINVAL, false},	// no device named at all
	    {1, dev.ifd_index, nullptr, ENOENT, false},
	};
	for (auto &c : cases) {
		out = nullptr;
		EXPECT_EQ(ifvp_request(c.op, c.ifdidx, 1, c.name ? int(strlen(c.name)) : 0, c.name,
		    path, &out), c.want) << c.op;
		EXPECT_EQ(out, c.path ? path : nullptr) << c.op;
	}
	ifd_detach(&dev);
}

// The path statistics method as the requests call it.
std::vector<int> vpstats_ops;
int vpstats_result;
int
fake_vpstats(ifd *, int op, ifvp *, int)
{
	// Recorded before the result is returned, so a failing fetch still shows that the method was
	// asked.
	vpstats_ops.push_back(op);
	return vpstats_result;
}

// Finds a path for delete, get, get-next and clear alike, so that the statistics method alone
// decides how a query ends.
int
every_path(ifd *, ifvp **out, int, void *arg, int op, uint32_t, uint8_t *, int *err, int)
{
	*out = op >= 3 ? static_cast<ifvp *>(arg) : nullptr;
	*err = 0;
	return 0;
}

TEST(VirtualPaths, QueriesFetchTheCountersFirst)
{
	ifd dev = {};
	strcpy(dev.ifd_name, "at-0/2/1");
	ASSERT_EQ(ifd_attach(&dev), 0);
	dev.ifd_m.vpinfo = every_path;
	dev.ifd_m.vpstats = fake_vpstats;
	int token;
	auto *path = reinterpret_cast<ifvp *>(&token);
	const struct {
		int op;
		int result;
		bool backup;
		int want;
		std::vector<int> asked;
	} cases[] = {
	    {4, 0, false, 0, {4}},
	    {5, 0, false, 0, {5}},
	    {6, 0, false, 0, {6}},
	    {3, 0, false, 0, {}},		// a delete asks nothing
	    {4, ENOMEM, false, ENOENT, {4}},	// no counters, no path
	    {4, 0, true, 0, {}},		// a backup taking over asks no engine
	};
	for (const auto &c : cases) {
		vpstats_ops.clear();
		vpstats_result = c.result;
		// The flag is global to the process. Each case sets it, and it is put back after the loop
		// so that later tests do not run as a backup.
		vlx_cap_p->is_backup_synced = c.backup;
		ifvp *out = nullptr;
		EXPECT_EQ(ifvp_request(c.op, dev.ifd_index, 1, 0, nullptr, path, &out), c.want) << c.op;
		EXPECT_EQ(out, c.want == 0 ? path : nullptr) << c.op;
		EXPECT_EQ(vpstats_ops, c.asked) << c.op;
	}
	vlx_cap_p->is_backup_synced = 0;
	vpstats_result = 0;
	ifd_detach(&dev);
}

} // namespace
} // namespace nettest
