// The cross-connect family on PPP and Cisco HDLC: the one unit of a
// cross-connect device, its families, its frames crossing to the circuit,
// the keepalive reset, and the circuit-down state with the control frames
// that tell the far end.

#include "ccc_fixture.h"

#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netccc/ccc_ppp.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace cccppptest {
namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

// Exercises the PPP and Cisco HDLC side of the cross-connect on made-up devices, from adding the
// unit to telling the far end that the circuit is down. A test creates an env, which swaps in
// global hooks and zeroes the records below, then a device, its unit and a family, and calls
// input, status or keepalive code. Results are read from captured frames, report counters and flag
// words. The env must be declared before the device, so that the device's destructor still runs
// under the test's hooks. Families must be removed before that destructor, because a unit with a
// family refuses deletion.
std::vector<bytes> sent;
// Parallel to the captured frames: entry i in each describes frame i, so capture appends to the
// three lists together and env clears them together.
std::vector<uint32_t> sent_ifl, sent_flags;
// Adding units and families may report too, so tests zero these again just before the step they
// measure.
int ifl_reports, ifd_reports;
uint8_t alarm_answer;

int
capture(ifd *, mbuf *m)
{
	sent.push_back(inettest::packet_bytes(m));
	sent_ifl.push_back(m_pkthdr(m).lookup_ifl_index);
	sent_flags.push_back(uint32_t(m->flags));
	m_freem(m);
	return 0;
}

// The fixed 4470 is what a unit gets when its request names no MTU. A translational family is
// expected to have four bytes less, 4466.
uint32_t
dev_mtu(const ifd *)
{
	return 4470;
}

// The family hook is left null here; the test that counts family reports installs its own set.
const if_report_hooks counting = {
    .ifd = [](int, ifd *, uint32_t) { ifd_reports++; },
    .ifl = [](int, ifl *) { ifl_reports++; },
};

// Master or replica for the test's length; the device MTU and the reports
// are the test's.
struct env {
	vlx_kernel_caps caps = {};
	// The old pointers are saved by member initialisers, which run before the constructor body
	// overwrites the globals.
	vlx_kernel_caps *old_caps = vlx_cap_p;
	const if_report_hooks *old_reports = if_reports;
	explicit env(bool replica = false)
	{
		caps.is_state_replica = replica;
		vlx_cap_p = &caps;
		in_wan_dev_mtu_fn = dev_mtu;
		if_reports = &counting;
		sent.clear();
		sent_ifl.clear();
		sent_flags.clear();
		ifl_reports = ifd_reports = 0;
	}
	~env()
	{
		// The global points into this object, so it has to be put back before the object's storage
		// goes.
		vlx_cap_p = old_caps;
		in_wan_dev_mtu_fn = nullptr;
		if_reports = old_reports;
	}
};

// A cross-connect device of a link code, its output captured.
struct device {
	ifd dev = {};
	device(const char *name, uint16_t link)
	{
		std::strcpy(dev.ifd_name, name);
		// Must be set before a unit is requested, since the unit's encapsulation is derived from
		// it.
		dev.ifd_encaps = link;
		dev.ifd_speed = 155000000;
		dev.ifd_m.output = capture;
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	~device()
	{
		// Finds the unit by walking the device, so tests may delete it themselves beforehand.
		// Deletion fails with EISCONN while a family remains, which would show up here as a test
		// failure.
		if (ifl *l = ifl_findnext(&dev, nullptr))
			EXPECT_EQ(ccc_ppp_iflconfig(&dev, l, 3, nullptr, nullptr), 0);
		ifd_detach(&dev);
	}
	device(const device &) = delete;
	device &operator=(const device &) = delete;
};

// Carries no link parameters, bandwidth or address, so a unit made from it takes its MTU and
// bandwidth from the device.
ifl_msg
unit_msg(uint32_t flags = 0, uint32_t unit = 0)
{
	ifl_msg m = {};
	m.iflm_unit = unit;
	m.iflm_flags = flags;
	return m;
}

// Returns null on failure, as l is filled by a successful add; callers assert on it.
ifl *
add_unit(device &d, uint32_t flags = 0)
{
	ifl_msg m = unit_msg(flags);
	ifl *l = nullptr;
	EXPECT_EQ(ccc_ppp_iflconfig(&d.dev, nullptr, 1, &m, &l), 0);
	return l;
}

iff *
add_family(ifl *l, uint8_t af = AF_CCC_RT, uint64_t flags = 0)
{
	iff_config_req rq = {};
	rq.af = af;
	rq.flags = flags;
	iff *f = nullptr;
	EXPECT_EQ(ccc_ppp_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	return f;
}

TEST(CccPpp, UnitEncapsulationFollowsTheDeviceLinkCode)
{
	env e;
	// Link codes 9, 15 and 47 give encapsulations 19, 25 and 54. The other three must be refused
	// without leaving a unit on the device.
	struct row {
		uint16_t link;
		uint8_t encaps;	// 0: no unit
	} rows[] = {{9, 19}, {15, 25}, {47, 54}, {4, 0}, {6, 0}, {27, 0}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.link);
		device d("so-1/0/0", r.link);
		ifl_msg m = unit_msg(0x2 | 0x20000000);	// disabled, and a bit no request sets
		ifl *l = nullptr;
		const int err = ccc_ppp_iflconfig(&d.dev, nullptr, 1, &m, &l);
		if (r.encaps == 0) {
			EXPECT_EQ(err, EINVAL);
			EXPECT_EQ(l, nullptr);
			EXPECT_EQ(ifl_findnext(&d.dev, nullptr), nullptr);
			continue;
		}
		ASSERT_EQ(err, 0);
		ASSERT_EQ(ifl_findnext(&d.dev, nullptr), l);
		EXPECT_EQ(l->ifl_encaps, r.encaps);
		EXPECT_TRUE(ccc_ppp_ifl_is_ccc(l));
		EXPECT_EQ(l->ifl_linkkind, CCC_PPP_LINKKIND);
		// The request asked for 0x20000002. The disabled bit 0x2 is kept, the high bit is dropped,
		// and 0x10 is added by the unit's creation, giving 0x12.
		EXPECT_EQ(l->ifl_flags, 0x12u);
		EXPECT_EQ(l->ifl_mtu, 4470u);
		EXPECT_EQ(l->ifl_bandwidth, 155000000u);
		EXPECT_EQ(l->ifl_ifd, &d.dev);
	}
}

TEST(CccPpp, UnitRequestsRefused)
{
	env e;
	device d("so-1/0/1", CCC_LINK_PPP);
	ifl *l = nullptr;
	ifl_msg other = unit_msg(0, 1);
	EXPECT_EQ(ccc_ppp_iflconfig(&d.dev, nullptr, 1, &other, &l), EINVAL) << "only unit 0";
	uint8_t addr[4] = {32, 4, 0, 0};
	ifl_msg with_addr = unit_msg();
	with_addr.iflm_lladdr = addr;
	with_addr.iflm_lladdr_len = sizeof addr;
	EXPECT_EQ(ccc_ppp_iflconfig(&d.dev, nullptr, 1, &with_addr, &l), EINVAL)
	    << "a cross-connect unit has no link address";
	EXPECT_EQ(ccc_ppp_iflconfig(&d.dev, nullptr, 1, nullptr, &l), EINVAL);
	// Checked after three refusals in a row, so that none of them left a unit half made.
	EXPECT_EQ(ifl_findnext(&d.dev, nullptr), nullptr);
	// A request's MTU and bandwidth win over the device's.
	uint8_t lp[IFL_LP_LEN] = {};
	const uint32_t mtu = 1600;
	// The MTU is read from the first four bytes of the link parameters, in host byte order.
	memcpy(lp, &mtu, 4);
	ifl_msg m = unit_msg();
	m.iflm_link_params = lp;
	m.iflm_link_params_len = sizeof lp;
	m.iflm_bandwidth = 64000;
	ASSERT_EQ(ccc_ppp_iflconfig(&d.dev, nullptr, 1, &m, &l), 0);
	EXPECT_EQ(l->ifl_mtu, 1600u);
	EXPECT_EQ(l->ifl_bandwidth, 64000u);
	ifl *second = nullptr;
	// The device holds one unit, so the same valid request that just succeeded now fails and
	// leaves the result null.
	EXPECT_EQ(ccc_ppp_iflconfig(&d.dev, nullptr, 1, &m, &second), EEXIST);
	EXPECT_EQ(second, nullptr);
	EXPECT_EQ(ccc_ppp_iflconfig(&d.dev, l, 9, &m, nullptr), EOPNOTSUPP);
	// A unit with a family stays.
	iff *f = add_family(l);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ccc_ppp_iflconfig(&d.dev, l, 3, nullptr, nullptr), EISCONN);
	EXPECT_EQ(ifl_findnext(&d.dev, nullptr), l);
	// Without this the device's destructor could not delete the unit.
	EXPECT_EQ(ccc_ppp_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
}

TEST(CccPpp, UnitChangeFollowsTheDisabledBitAndOnAReplicaTheCircuitState)
{
	// Runs the same three changes on a master and on a replica. Each step builds on the flags the
	// previous one left, so their order matters.
	for (bool replica : {false, true}) {
		SCOPED_TRACE(replica);
		env e(replica);
		device d("so-1/0/2", CCC_LINK_CHDLC);
		ifl *l = add_unit(d);
		ASSERT_NE(l, nullptr);
		ifl_reports = 0;
		ifl_msg m = unit_msg(CCC_DOWN);
		ASSERT_EQ(ccc_ppp_iflconfig(&d.dev, l, 2, &m, nullptr), 0);
		EXPECT_EQ(l->ifl_flags & CCC_DOWN, replica ? CCC_DOWN : 0u)
		    << "only a replica takes the master's circuit state";
		// The replica acts on the new state as well as storing it: this device has no alarm
		// method, so five control frames go out. On the master the request changes nothing, hence
		// no frame and no report.
		EXPECT_EQ(sent.size(), replica ? 5u : 0u);
		EXPECT_EQ(ifl_reports, replica ? 1 : 0);
		m = unit_msg(CCC_DOWN | 0x2);
		ASSERT_EQ(ccc_ppp_iflconfig(&d.dev, l, 2, &m, nullptr), 0);
		EXPECT_EQ(l->ifl_flags & 0x2, 0x2u);
		// The disabled bit is new for both, which adds one report each: 2 on the replica, 1 on the
		// master.
		EXPECT_EQ(ifl_reports, replica ? 2 : 1);
		// Disabled: the circuit state stays as it was.
		m = unit_msg(0x2);
		// The request no longer carries CCC_DOWN, yet the replica keeps it because the unit is
		// disabled. With no flag changed there is no further report.
		ASSERT_EQ(ccc_ppp_iflconfig(&d.dev, l, 2, &m, nullptr), 0);
		EXPECT_EQ(l->ifl_flags & CCC_DOWN, replica ? CCC_DOWN : 0u);
		EXPECT_EQ(ifl_reports, replica ? 2 : 1);
	}
}

TEST(CccPpp, FamilyByteMtuAndTheMastersTranslationalBit)
{
	struct row {
		const char *what;
		uint8_t encaps, linkkind, req_af;
		bool replica;
		uint8_t want_af;
		uint32_t want_mtu;
		uint64_t want_bit4;
	} rows[] = {
	    {"cross-connect unit", CCC_ENC_PPP, CCC_PPP_LINKKIND, 0, false, AF_CCC_RT, 4470, 0},
	    {"requested 47", CCC_ENC_CHDLC, CCC_PPP_LINKKIND, AF_TCC_RT, false, AF_TCC_RT, 4466, 0},
	    {"PPP translational, master", CCC_ENC_PPP_TCC, CCC_PPP_LINKKIND_TCC, AF_CCC_RT, false,
		AF_TCC_RT, 4466, 0x4},
	    {"PPP translational, replica", CCC_ENC_PPP_TCC, CCC_PPP_LINKKIND_TCC, 0, true, AF_TCC_RT,
		4466, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		env e(r.replica);
		device d("so-1/0/3", CCC_LINK_PPP);
		ifl *l = add_unit(d);
		ASSERT_NE(l, nullptr);
		// The unit is created as a cross-connect one and then altered by hand, because the
		// device's link code does not yield the translational encapsulations.
		l->ifl_encaps = r.encaps;
		l->ifl_linkkind = r.linkkind;
		iff *f = add_family(l, r.req_af);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_af, r.want_af);
		EXPECT_EQ(f->iff_mtu, r.want_mtu);
		EXPECT_EQ(f->iff_proc, &ccc_ppp_procs);
		// Bit 0x4 is set by the master for the PPP translational unit; the replica row has the
		// same unit and must not gain it.
		EXPECT_EQ(f->iff_flags & 0x4, r.want_bit4);
		EXPECT_EQ(ccc_ppp_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(l->ifl_families, nullptr);
		// Restored so that the device's destructor deletes the unit under the encapsulation it was
		// created with.
		l->ifl_encaps = CCC_ENC_PPP;
	}
}

// The PPP layer refusing a translational unit's options refuses the family.
TEST(CccPpp, PppLayerRefusalLeavesNoFamily)
{
	env e;
	// Static so that the captureless lambda in the operations table can count into it.
	static int asked;
	static const in_uppp_module_ops refusing = {
	    .iff_add_handle_tlvs = [](ifl *, iff *, const iff_config_req *) -> int {
		    asked++;
		    return ENOMEM;
	    }};
	const in_uppp_module_ops *saved = in_uppp_module;
	in_uppp_module = &refusing;
	asked = 0;
	device d("so-1/0/4", CCC_LINK_PPP);
	ifl *l = add_unit(d);
	ASSERT_NE(l, nullptr);
	// A cross-connect unit's options stay here.
	iff *f = add_family(l);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(asked, 0);
	EXPECT_EQ(ccc_ppp_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	l->ifl_encaps = CCC_ENC_PPP_TCC;
	l->ifl_linkkind = CCC_PPP_LINKKIND_TCC;
	iff_config_req rq = {};
	f = reinterpret_cast<iff *>(1);
	// The layer's own error comes back unchanged, and the family already begun must be undone: the
	// marker in f becomes null and the unit's list is empty.
	EXPECT_EQ(ccc_ppp_iffconfig(l, nullptr, 1, &rq, &f, nullptr), ENOMEM);
	EXPECT_EQ(asked, 1);
	EXPECT_EQ(f, nullptr);
	EXPECT_EQ(l->ifl_families, nullptr);
	l->ifl_encaps = CCC_ENC_PPP;
	in_uppp_module = saved;
}

TEST(CccPpp, AddressBlockIsCheckedAndKept)
{
	env e;
	device d("so-1/0/5", CCC_LINK_CHDLC);
	ifl *l = add_unit(d);
	ASSERT_NE(l, nullptr);
	// The first byte starts as 0x33, which is 51 and not the block length, so the first add fails.
	// The request points at this buffer, so correcting that byte is enough for the second add.
	bytes block(CCC_ADDR_BLOCK, 0x33);
	iff_config_req rq = {};
	rq.lladdr = block.data();
	rq.lladdr_len = uint16_t(block.size());
	iff *f = nullptr;
	EXPECT_EQ(ccc_ppp_iffconfig(l, nullptr, 1, &rq, &f, nullptr), EINVAL);
	EXPECT_EQ(l->ifl_families, nullptr);
	block[0] = CCC_ADDR_BLOCK;
	ASSERT_EQ(ccc_ppp_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	EXPECT_EQ(bytes(ccc_of(f)->ccc_addr, ccc_of(f)->ccc_addr + CCC_ADDR_BLOCK), block);
	EXPECT_EQ(ccc_ppp_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
}

// A PPP-state update changes nothing here; any other change bit stores the
// flags even when they look the same.
TEST(CccPpp, ChangeWordDecidesTheFlagStore)
{
	env e;
	device d("so-1/0/6", CCC_LINK_PPP);
	ifl *l = add_unit(d);
	ASSERT_NE(l, nullptr);
	iff *f = add_family(l);
	ASSERT_NE(f, nullptr);
	int families = 0;
	// A captureless lambda cannot reach the local counter, so it goes through this static pointer.
	static int *count;
	count = &families;
	const if_report_hooks with_iff = {.ifl = counting.ifl,
	    .iff = [](int, iff *) { (*count)++; }};
	if_reports = &with_iff;
	iff_config_req rq = {};
	rq.flags = 0x100;
	// This change value suppresses the store even though 0x100 differs from the family's present
	// flags.
	rq.change = IFF_CFG_PPP_ONLY;
	ASSERT_EQ(ccc_ppp_iffconfig(l, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(f->iff_flags & 0x100, 0u);
	EXPECT_EQ(families, 0);
	rq.change = 0;
	ASSERT_EQ(ccc_ppp_iffconfig(l, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(f->iff_flags & 0x100, 0x100u);
	EXPECT_EQ(families, 1);
	// With a change word of 0 the flags are compared with the stored ones; equal flags mean no
	// store and no report, so the count stays at 1.
	ASSERT_EQ(ccc_ppp_iffconfig(l, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(families, 1) << "the same flags again";
	// Bit 0x2 skips that comparison, so the identical 0x100 is stored and reported again.
	rq.change = 0x2;
	ASSERT_EQ(ccc_ppp_iffconfig(l, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(families, 2) << "a forced store";
	// The hook table in use is a local of this test, so the file's own table goes back before it
	// disappears.
	if_reports = &counting;
	EXPECT_EQ(ccc_ppp_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
}

TEST(CccPpp, FramesCrossBetweenTwoLinksUnchanged)
{
	env e;
	// The two links differ on purpose: the frame has to leave the Cisco HDLC side still wearing
	// its PPP header.
	device a("so-1/1/0", CCC_LINK_PPP), b("so-1/1/1", CCC_LINK_CHDLC);
	ifl *la = add_unit(a), *lb = add_unit(b);
	ASSERT_TRUE(la != nullptr && lb != nullptr);
	iff *fa = add_family(la), *fb = add_family(lb);
	ASSERT_TRUE(fa != nullptr && fb != nullptr);
	rnh *out_b = nullptr;
	ASSERT_EQ(fb->iff_proc->nh_request(fb, 0, RNH_UNICAST, 0, nullptr, nullptr, &out_b), 0);
	// PPP address and control bytes, protocol 0x0021 for IPv4, then the start of a packet.
	const bytes frame = {0xff, 0x03, 0x00, 0x21, 0x45, 0, 0, 20, 1, 2, 3};
	const int64_t live = inettest::mbufs_live();
	// Input is given the device and finds the unit itself. A drop also returns 0, so it is told
	// apart by the empty capture list.
	EXPECT_EQ(ccc_ppp_input(&a.dev, inettest::make_mbuf(frame, la->ifl_index)), 0);
	EXPECT_TRUE(sent.empty()) << "no circuit yet";
	{
		ccctest::xc_route r(la->ifl_index, CCC_ROUTE_PLEN, out_b);
		EXPECT_EQ(ccc_ppp_input(&a.dev, inettest::make_mbuf(frame, la->ifl_index)), 0);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0], frame);
		EXPECT_EQ(sent_ifl[0], lb->ifl_index);
		// Keepalives down on the device, or the unit disabled: dropped.
		a.dev.ifd_ifflags |= 0x8;
		EXPECT_EQ(ccc_ppp_input(&a.dev, inettest::make_mbuf(frame, la->ifl_index)), 0);
		a.dev.ifd_ifflags &= ~0x8u;
		la->ifl_flags |= 0x2;
		EXPECT_EQ(ccc_ppp_input(&a.dev, inettest::make_mbuf(frame, la->ifl_index)), 0);
		la->ifl_flags &= ~0x2u;
		// Still the one frame from before: both flag tests ran with the route in place, so the
		// flags alone caused the drops.
		EXPECT_EQ(sent.size(), 1u);
	}
	EXPECT_EQ(inettest::mbufs_live(), live);
	EXPECT_EQ(ccc_ppp_iffconfig(la, fa, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(ccc_ppp_iffconfig(lb, fb, 3, nullptr, nullptr, nullptr), 0);
	// A device without its unit drops too.
	ASSERT_EQ(ccc_ppp_iflconfig(&a.dev, la, 3, nullptr, nullptr), 0);
	EXPECT_EQ(ccc_ppp_input(&a.dev, inettest::make_mbuf(frame, 0)), 0);
	EXPECT_EQ(inettest::mbufs_live(), live);
}

// Answers with whatever the running test put in alarm_answer, so one method can stand for a device
// with alarms and for one that says no.
int
alarm(ifd *, pfe_peer *, int, int)
{
	return alarm_answer;
}

TEST(CccPpp, CircuitDownTellsTheFarEnd)
{
	// An LCP terminate request: protocol 0xc021, code 5, identifier 0 and length 4, which is the
	// LCP header without data.
	const bytes lcp_term = {0xff, 0x03, 0xc0, 0x21, 0x05, 0x00, 0x00, 0x04};
	struct row {
		const char *what;
		uint16_t link;
		bool alarm_method;
		uint8_t alarm;
		uint64_t family_flags;
		size_t frames;
		bool device_bit;
	} rows[] = {
	    {"PPP", CCC_LINK_PPP, false, 0, 0, 5, false},
	    {"Cisco HDLC without alarms", CCC_LINK_CHDLC, false, 0, 0, 5, false},
	    {"Cisco HDLC, alarm method says no", CCC_LINK_CHDLC, true, 0, 0, 5, false},
	    {"Cisco HDLC with alarms", CCC_LINK_CHDLC, true, 1, 0, 0, true},
	    {"PPP, the family asks for silence", CCC_LINK_PPP, false, 0, 0x80000, 0, false},
	    {"other link", CCC_LINK_OTHER, false, 0, 0, 0, false},
	};
	// Fixed so that the Cisco keepalive is predictable: 1234 seconds is 1234000 ms, or 0x0012d450,
	// the last four bytes of the expected frame.
	time_uptime = 1234;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		env e;
		device d("so-1/2/0", r.link);
		if (r.alarm_method)
			d.dev.ifd_m.down_link = alarm;
		alarm_answer = r.alarm;
		ifl *l = add_unit(d);
		ASSERT_NE(l, nullptr);
		iff *f = add_family(l, AF_CCC_RT, r.family_flags);
		ASSERT_NE(f, nullptr);
		// Having the method is not enough; it must also answer non-zero, which the third row
		// checks.
		EXPECT_EQ(ccc_alarm_capable(l), r.alarm != 0);
		ifl_reports = ifd_reports = 0;
		ccc_ppp_ifl_ccc_status_change(&d.dev, l, true);
		EXPECT_EQ(l->ifl_flags & CCC_DOWN, CCC_DOWN);
		EXPECT_EQ(ifl_reports, 1);
		// An alarm-capable unit signals through the device's own flag and its report, and sends no
		// frames; the other rows leave the device's flag alone.
		EXPECT_EQ((d.dev.ifd_ifflags & CCC_DOWN) != 0, r.device_bit);
		EXPECT_EQ(ifd_reports, r.device_bit ? 1 : 0);
		// Stops the test on a wrong count, before the loop compares contents. Frames sent while
		// the unit and family were added would count here too.
		ASSERT_EQ(sent.size(), r.frames);
		for (size_t i = 0; i < sent.size(); i++) {
			EXPECT_EQ(sent_ifl[i], l->ifl_index);
			EXPECT_NE(sent_flags[i] & 0x200, 0u) << "control priority";
			if (r.link == CCC_LINK_PPP) {
				EXPECT_EQ(sent[i], lcp_term);
				continue;
			}
			const bytes slarp = {0x8f, 0x00, 0x80, 0x35, 0, 0, 0, 2, 0, 0, 0, 0, 0xff, 0xff,
			    0xff, 0xff, 0xff, 0xff, 0x00, 0x12, 0xd4, 0x50};	// 1234000 ms
			EXPECT_EQ(sent[i], slarp);
		}
		// Down again: nothing more.
		ccc_ppp_ifl_ccc_status_change(&d.dev, l, true);
		// Repeating the state must be silent, or the far end would get another five frames for one
		// event.
		EXPECT_EQ(sent.size(), r.frames);
		EXPECT_EQ(ifl_reports, 1);
		ccc_ppp_ifl_ccc_status_change(&d.dev, l, false);
		EXPECT_EQ(l->ifl_flags & CCC_DOWN, 0u);
		EXPECT_EQ(d.dev.ifd_ifflags & CCC_DOWN, 0u);
		EXPECT_EQ(ifl_reports, 2);
		// Coming up adds one unit report, and one device report where the alarm flag had been set,
		// so each count ends at 2.
		EXPECT_EQ(ifd_reports, r.device_bit ? 2 : 0);
		EXPECT_EQ(ccc_ppp_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	}
}

TEST(CccPpp, CircuitStateStaysWhileTheUnitOrDeviceIsDown)
{
	struct row {
		const char *what;
		uint32_t ifl_flags, ifd_flags;
		bool alarm;
	} rows[] = {
	    {"unit down", 0x1, 0, false},
	    {"unit disabled", 0x2, 0, false},
	    {"device disabled", 0, 0x2, false},
	    {"alarm-capable unit, device down", 0, 0x1, true},
	};
	for (const row &r : rows) {
		// Both directions are tried, since a blocked change must keep a set bit as well as a clear
		// one.
		for (bool set : {true, false}) {
			SCOPED_TRACE(std::string(r.what) + (set ? ", going down" : ", coming up"));
			env e;
			device d("so-1/2/1", CCC_LINK_CHDLC);
			d.dev.ifd_m.down_link = alarm;
			alarm_answer = r.alarm;
			ifl *l = add_unit(d);
			ASSERT_NE(l, nullptr);
			// Starts from the opposite of the requested state. For "unit down, coming up" that is
			// CCC_DOWN with 0x1, and CCC_DOWN must still be there afterwards.
			const uint32_t before = (set ? 0 : CCC_DOWN) | r.ifl_flags;
			l->ifl_flags = (l->ifl_flags & ~CCC_DOWN) | before;
			// Applied after the unit exists, so the device state affects the status change and not
			// the creation.
			d.dev.ifd_ifflags = r.ifd_flags;
			ifl_reports = 0;
			ccc_ppp_ifl_ccc_status_change(&d.dev, l, set);
			EXPECT_EQ(l->ifl_flags & CCC_DOWN, before & CCC_DOWN);
			EXPECT_TRUE(sent.empty());
			EXPECT_EQ(ifl_reports, 0);
		}
	}
	// A device whose link is down still changes a unit without alarms.
	env e;
	device d("so-1/2/2", CCC_LINK_CHDLC);
	ifl *l = add_unit(d);
	ASSERT_NE(l, nullptr);
	// The same device state blocks the alarm-capable row above; with no alarm method here, the
	// unit changes.
	d.dev.ifd_ifflags = 0x1;
	ccc_ppp_ifl_ccc_status_change(&d.dev, l, true);
	EXPECT_EQ(l->ifl_flags & CCC_DOWN, CCC_DOWN);
}

TEST(CccPpp, ControlFrameNeedsADevice)
{
	env e;
	// Has an encapsulation that does produce a frame but no device to send it on, so the missing
	// device is what stops it.
	ifl orphan = {};
	orphan.ifl_encaps = CCC_ENC_PPP;
	ccc_ppp_cp_send(&orphan);
	ccc_ppp_cp_send(nullptr);
	EXPECT_TRUE(sent.empty());
	uint8_t out[CCC_PPP_CP_MAX];
	// A length of 0 means that the encapsulation has no control frame, so there is nothing to
	// send.
	EXPECT_EQ(ccc_ppp_cp_frame(CCC_ENC_OTHER, 0, out), 0u);
}

TEST(CccPpp, KeepaliveResetByTheChangeBits)
{
	// In the result, 2 stands for keepalives that were down on the device and 1 for a unit whose
	// down bit was handled. In the 0x2 row the device's 0x8 is cleared and the unit's 0x1 is set,
	// giving 2 + 1 = 3 and one report.
	struct row {
		const char *what;
		uint32_t ifd_flags, ifl_flags, bits;
		uint32_t want_result, want_ifd, want_ifl;
		int want_reports;
	} rows[] = {
	    {"nothing to do", 0, 0, 0, 0, 0, 0, 0},
	    {"keepalives were down", 0x8, 0, 0, 2, 0, 0, 0},
	    {"a down unit comes up", 0, 0x1, 0, 1, 0, 0, 1},
	    {"0x4 clears the down bit", 0, 0x1, 0x4, 1, 0, 0, 0},
	    {"0x2 sets it", 0x8, 0, 0x2, 3, 0, 0x1, 1},
	    {"0x4 then 0x2", 0, 0x1, 0x6, 1, 0, 0x1, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		env e;
		device d("so-1/3/0", CCC_LINK_PPP);
		ifl *l = add_unit(d);
		ASSERT_NE(l, nullptr);
		// The old down bit is masked out first, so the unit starts with exactly the row's value
		// while its other flags survive.
		l->ifl_flags = (l->ifl_flags & ~0x1u) | r.ifl_flags;
		d.dev.ifd_ifflags = r.ifd_flags;
		ifl_reports = 0;
		EXPECT_EQ(ccc_reset_ka(&d.dev, r.bits), r.want_result);
		EXPECT_EQ(d.dev.ifd_ifflags, r.want_ifd);
		EXPECT_EQ(l->ifl_flags & 0x1, r.want_ifl);
		// Clearing through 0x4 alone is silent. With 0x6 the bit is cleared and then set again, so
		// the flags end as they began but one report is made.
		EXPECT_EQ(ifl_reports, r.want_reports);
	}
	env e;
	device bare("so-1/3/1", CCC_LINK_PPP);
	bare.dev.ifd_ifflags = 0x8;
	// Bit 0x2 would mark a unit down, but there is none, so the result holds just the device's
	// part.
	EXPECT_EQ(ccc_reset_ka(&bare.dev, 0x2), 2u) << "no unit: the device alone";
}

} // namespace
} // namespace cccppptest
