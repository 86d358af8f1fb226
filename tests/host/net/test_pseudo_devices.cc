// The discard and loopback devices: which units and families each takes,
// and what a unit with families may not do.

#include <string>

#include "net_fixture.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "machine/host_reset.h"
#include "net/if_pseudo.h"
#include "sys/errno.h"
#include "sys/msgbuf.h"
#include "../support/log_capture.h"

namespace pseudotest {
namespace {

using namespace kernel;

// A stand-in IPv4 binding: a bare family on the unit.
int
bare_family(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *)
{
	static iff fams[4];
	static int used;
	if (op == 1) {
		iff *n = &fams[used++ % 4];
		*n = iff{};
		n->iff_af = rq->af;
		n->iff_rtbindex = rq->rtbindex;
		n->iff_mtu = rq->mtu;
		if (int e = iff_attach(l, n))
			return e;
		*out = n;
		return 0;
	}
	if (op == 2)
		f->iff_mtu = rq->mtu;
	if (op == 3)
		iff_detach(f);
	return 0;
}

struct Pseudo : ::testing::Test {
	static void SetUpTestSuite()
	{
		if (lodev == nullptr)
			if_pseudo_attach();
	}
	iff_config_fn saved_lo = iff_binding_find(IFF_LINK_LOOP, AF_INET_RT);
	iff_config_fn saved_dsc = iff_binding_find(IFF_LINK_DISCARD, AF_INET_RT);
	Pseudo()
	{
		(void)iff_binding_register(IFF_LINK_LOOP, AF_INET_RT, bare_family);
		(void)iff_binding_register(IFF_LINK_DISCARD, AF_INET_RT, bare_family);
	}
	~Pseudo() override
	{
		(void)iff_binding_register(IFF_LINK_LOOP, AF_INET_RT, saved_lo);
		(void)iff_binding_register(IFF_LINK_DISCARD, AF_INET_RT, saved_dsc);
	}
	static int unit(ifd *d, uint32_t n, ifl **out = nullptr)
	{
		ifl_msg m = {};
		m.iflm_unit = n;
		return d->ifd_m.iflconfig(d, nullptr, 1, &m, out);
	}
	static int family(ifl *l, uint8_t af, uint16_t table, iff **out = nullptr, uint32_t mtu = 0)
	{
		iff_req r = {};
		r.af = af;
		r.rtbindex = table;
		r.mtu = mtu;
		iff *f = nullptr;
		int e = l->ifl_ifd->ifd_m.iffconfig(l, nullptr, 1, &r, &f, nullptr);
		if (out)
			*out = f;
		return e;
	}
	static int drop(ifl *l) { return l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 3, nullptr, nullptr); }
	static int drop(iff *f)
	{
		ifl *l = f->iff_ifl;
		return l->ifl_ifd->ifd_m.iffconfig(l, f, 3, nullptr, nullptr, nullptr);
	}
};

TEST_F(Pseudo, DiscardTakesUnitZeroWithIpv4Only)
{
	ASSERT_NE(dscdev, nullptr);
	EXPECT_EQ(unit(dscdev, 1), EINVAL);
	ifl *l = nullptr;
	ASSERT_EQ(unit(dscdev, 0, &l), 0);
	ifl_msg ch = {};
	ch.iflm_unit = 1;
	EXPECT_EQ(dscdev->ifd_m.iflconfig(dscdev, l, 2, &ch, nullptr), EINVAL);
	EXPECT_EQ(dscdev->ifd_m.iflconfig(dscdev, l, 7, &ch, nullptr), EINVAL);
	ch.iflm_unit = 0;
	EXPECT_EQ(dscdev->ifd_m.iflconfig(dscdev, l, 7, &ch, nullptr), EOPNOTSUPP);
	EXPECT_EQ(family(l, AF_INET6_RT, 0), EPROTONOSUPPORT);
	iff *f = nullptr;
	ASSERT_EQ(family(l, AF_INET_RT, 0, &f), 0);
	// Not while its IPv4 family is there.
	EXPECT_EQ(drop(l), EISCONN);
	ASSERT_EQ(drop(f), 0);
	EXPECT_EQ(drop(l), 0);
}

// A family request's MTU reaches the binding on both devices, on add and
// on change; a change without one keeps the family's.
TEST_F(Pseudo, FamilyRequestsCarryTheirMtu)
{
	ifl *lo = nullptr, *dsc = nullptr;
	ASSERT_EQ(unit(lodev, 2, &lo), 0);
	ASSERT_EQ(unit(dscdev, 0, &dsc), 0);
	for (ifl *l : {lo, dsc}) {
		SCOPED_TRACE(l->ifl_ifd->ifd_name);
		iff *f = nullptr;
		ASSERT_EQ(family(l, AF_INET_RT, 0, &f, 9000), 0);
		EXPECT_EQ(f->iff_mtu, 9000u);
		for (auto [asked, kept] : {std::pair{1400u, 1400u}, {0u, 1400u}}) {
			iff_req r = {};
			r.af = AF_INET_RT;
			r.mtu = asked;
			ASSERT_EQ(l->ifl_ifd->ifd_m.iffconfig(l, f, 2, &r, nullptr, nullptr), 0);
			EXPECT_EQ(f->iff_mtu, kept) << asked;
		}
		EXPECT_EQ(drop(f), 0);
		EXPECT_EQ(drop(l), 0);
	}
}

TEST_F(Pseudo, LoopbackUnitsCountAndTakeTheirFamilies)
{
	ASSERT_NE(lodev, nullptr);
	ifl *u0 = nullptr, *u1 = nullptr;
	ASSERT_EQ(unit(lodev, 0, &u0), 0);
	ASSERT_EQ(unit(lodev, 1, &u1), 0);
	EXPECT_NE(u1->ifl_counters, nullptr);
	struct row {
		const char *name;
		ifl *l;
		uint8_t af;
		uint16_t table;
		int result;
	} rows[] = {
		{"family 51 off unit 0", u1, 51, 0, EPROTONOSUPPORT},
		{"a family the loopback has not", u1, 17, 0, EPROTONOSUPPORT},
		{"IPv4 naming no table", u1, AF_INET_RT, 4321, ENOENT},
		{"family 51 on unit 0", u0, 51, 0, 0},
		{"IPv4 in the default table", u1, AF_INET_RT, 0, 0},
	};
	std::vector<iff *> made;
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff *f = nullptr;
		EXPECT_EQ(family(w.l, w.af, w.table, &f), w.result);
		if (w.result == 0 && f != nullptr)
			made.push_back(f);
	}
	ASSERT_EQ(made.size(), 2u);
	EXPECT_EQ(made[0]->iff_mtu, 0xffffffffu);
	EXPECT_EQ(rt_table_find(AF_INET_RT, 0)->rtb_loopback_iff, made[1]);
	for (iff *f : made)
		EXPECT_EQ(drop(f), 0);
	EXPECT_EQ(rt_table_find(AF_INET_RT, 0)->rtb_loopback_iff, nullptr);
	EXPECT_EQ(drop(u1), 0);
	EXPECT_EQ(drop(u0), 0);
}

} // namespace
} // namespace pseudotest

namespace pseudotest {
namespace {

bool tlvs_present;
bool fake_tlvs(const ifdev_msg *) { return tlvs_present; }

// Device changes of both devices: the settable configuration flags (the
// others kept), a new nonzero SNMP index, and nothing at all for a
// request with configuration items or another operation.
TEST_F(Pseudo, DeviceChangesTakeSettableFlagsAndTheSnmpIndex)
{
	auto *saved = if_pseudo_msg_has_tlvs;
	if_pseudo_msg_has_tlvs = fake_tlvs;
	for (ifd *d : {lodev, dscdev}) {
		SCOPED_TRACE(d->ifd_name);
		d->ifd_ifflags = 0x40000001;	// bits no request sets
		d->ifd_snmp = 7;
		struct row {
			const char *what;
			int op;
			bool tlvs;
			uint32_t flags, snmp;
			int result;
			uint32_t want_flags, want_snmp;
		} rows[] = {
			{"settable bits taken, the others kept", 2, false, 0xffffffff, 0, 0,
			    0x40000001 | 0x26808F0E, 7},
			{"a new SNMP index", 2, false, 0x0000000E, 12, 0, 0x4000000F, 12},
			{"SNMP index 0 keeps the old", 2, false, 0x0000000E, 0, 0, 0x4000000F, 12},
			{"configuration items", 2, true, 0, 99, EINVAL, 0x4000000F, 12},
			{"an add", 1, false, 0, 99, EOPNOTSUPP, 0x4000000F, 12},
		};
		for (const row &r : rows) {
			SCOPED_TRACE(r.what);
			tlvs_present = r.tlvs;
			ifdev_msg m = {};
			m.ifdm_state = r.flags;
			m.ifdm_snmp_index.iflx_index = r.snmp;
			EXPECT_EQ(d->ifd_m.ifdconfig(d, r.op, &m), r.result);
			EXPECT_EQ(d->ifd_ifflags, r.want_flags);
			EXPECT_EQ(d->ifd_snmp, r.want_snmp);
		}
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, nullptr), EINVAL);
		d->ifd_ifflags = 0;
		d->ifd_snmp = 0;
	}
	EXPECT_EQ(lodev->ifd_m.ifdconfig, loop_ifdconfig);
	EXPECT_EQ(dscdev->ifd_m.ifdconfig, dsc_ifdconfig);
	if_pseudo_msg_has_tlvs = saved;
}

// Units take the request's SNMP index at add and a new nonzero one at a
// change; the discard device refuses a request naming another unit for
// every operation.
TEST_F(Pseudo, UnitsKeepTheirSnmpIndex)
{
	ifl *l = nullptr;
	ifl_msg m = {};
	m.iflm_unit = 3;
	m.iflm_snmp_index.iflx_index = 41;
	ASSERT_EQ(lodev->ifd_m.iflconfig(lodev, nullptr, 1, &m, &l), 0);
	EXPECT_EQ(l->ifl_snmp, 41u);
	m.iflm_snmp_index.iflx_index = 0;
	ASSERT_EQ(lodev->ifd_m.iflconfig(lodev, l, 2, &m, nullptr), 0);
	EXPECT_EQ(l->ifl_snmp, 41u);
	m.iflm_snmp_index.iflx_index = 42;
	ASSERT_EQ(lodev->ifd_m.iflconfig(lodev, l, 2, &m, nullptr), 0);
	EXPECT_EQ(l->ifl_snmp, 42u);
	EXPECT_EQ(drop(l), 0);
	ifl *z = nullptr;
	ASSERT_EQ(unit(dscdev, 0, &z), 0);
	ifl_msg other = {};
	other.iflm_unit = 1;
	EXPECT_EQ(dscdev->ifd_m.iflconfig(dscdev, z, 3, &other, nullptr), EINVAL);
	EXPECT_EQ(ifl_find(dscdev, 0), z);
	EXPECT_EQ(drop(z), 0);
}

// The modules cannot be unloaded; a load of a module whose device is
// there already succeeds without a second device; other events are not
// supported.
TEST_F(Pseudo, ModulesRefuseToUnload)
{
	struct row {
		int (*event)(module_t, int, void *);
		const char *line;
	} rows[] = {
		{if_loop_modevent, "if_loop module unload - not possible for this module type\n"},
		{if_dsc_modevent, "if_dsc module unload - not possible for this module type\n"},
	};
	LogCapture log(false);
	for (const row &r : rows) {
		SCOPED_TRACE(r.line);
		expect_unload_refused(log, r.event, r.line);
		EXPECT_EQ(r.event(nullptr, MOD_LOAD, nullptr), 0);
		EXPECT_EQ(r.event(nullptr, 7, nullptr), EOPNOTSUPP);
	}
	EXPECT_EQ(ifd_find("lo0", 3), lodev);
	EXPECT_EQ(ifd_find("dsc", 3), dscdev);
}

} // namespace
} // namespace pseudotest
