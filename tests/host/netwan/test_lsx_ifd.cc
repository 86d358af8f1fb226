// Devices of the extended module: the adders by name and port type, the
// PIC record they need, the shared block of a PIC's devices, bundle units
// numbered on it without queue paths and bounded by the PIC's bundle
// limit, the configuration ops, deletes refused while units or families
// are left, and the switch turned off again.

#include <cstring>
#include <string>
#include <utility>

#include "lsx_world.h"

#include "machine/host_reset.h"
#include "net/ml/if_mlops.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_input.h"
#include "netwan/ls/ls_mfr.h"
#include "netwan/ls/ls_mfr_ifd.h"
#include "netwan/ls/ls_pathmap.h"
#include "sys/errno.h"
#include "sys/msgbuf.h"

namespace {

using namespace kernel;
using lsxtest::add_unit;
using lsxtest::lsx_pic;

TEST(LsxIfd, DevicesOfEachKindShareTheirPicsBlock)
{
	lsx_pic p(2, 0);
	ifd *lsq, *mfr;
	ASSERT_EQ(p.add("lsq-2/0/0", 64, &lsq), 0);
	ASSERT_EQ(p.add("lsq-2/0/0:1", 64, &mfr), 0);
	EXPECT_EQ(lsx_kind_of(lsq), LSX_KIND_LSQ);
	EXPECT_EQ(lsx_kind_of(mfr), LSX_KIND_MFR);
	EXPECT_EQ(lsq->ifd_input, if_pfe_ls_input);
	EXPECT_EQ(mfr->ifd_input, if_pfe_ls_mfr_bifl_input);
	EXPECT_EQ(lsq->ifd_m.ifdupdate, if_pfe_lsx_ifdupdate);
	EXPECT_EQ(lsq->ifd_m.iflconfig, if_pfe_lsx_iflconfig);
	EXPECT_EQ(mfr->ifd_m.iflconfig, if_pfe_ls_mfr_ifl_config);
	EXPECT_TRUE(lsx_ifd(lsq));
	EXPECT_TRUE(lsx_ifd(mfr));
	lsx_bdl_cb *cb = p.cb();
	ASSERT_NE(cb, nullptr);
	EXPECT_EQ(if_pfe_lsx_get_bdl_cb(lsq), cb);
	EXPECT_EQ(if_pfe_lsx_get_bdl_cb(mfr), cb);
	EXPECT_EQ(cb->dev, lsq) << "an MFR bundle device is not the PIC's device";
}

TEST(LsxIfd, AnMfrDeviceFirstLeavesThePicsDeviceToComeLater)
{
	lsx_pic p(2, 3);
	ifd *mfr, *ls;
	ASSERT_EQ(p.add("ls-2/3/0:4", 51, &mfr), 0);
	ASSERT_NE(p.cb(), nullptr);
	EXPECT_EQ(p.cb()->dev, nullptr);
	ASSERT_EQ(p.add("ls-2/3/0", 51, &ls), 0);
	EXPECT_EQ(p.cb()->dev, ls);
	EXPECT_EQ(lsx_kind_of(ls), LSX_KIND_LS);
}

TEST(LsxIfd, BadAddsKeepNothing)
{
	struct row {
		const char *name;
		uint16_t porttype;
		bool media, record;
	};
	const row rows[] = {
		{"lsq-1/1/0", 64, true, false},	// no PIC record
		{"lsq-1/1/0:2", 64, true, false},
		{"ls-1/1/0", 51, false, true},
		{"ls-1/1/0:2", 51, false, true},
		{"ls-1/1/0", 40, true, true},
		{"ls-1/1/0:2", 23, true, true},	// MFR bundles only on ls and lsq PICs
		{"ls-1/5/0", 51, true, true},	// no such PIC slot
		{"lsq-12/1/0", 64, true, true},	// nor FPC slot
		{"ls-12/1/0:3", 51, true, true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		lsx_pic p(1, 1, r.record);
		ifd *d = reinterpret_cast<ifd *>(1);
		EXPECT_EQ(p.add(r.name, r.porttype, &d, 566, r.media), EINVAL);
		EXPECT_EQ(d, nullptr);
		EXPECT_EQ(ifd_find(r.name, int(std::strlen(r.name))), nullptr);
		EXPECT_EQ(p.cb(), nullptr);
	}
}

TEST(LsxIfd, BundlesOfAnLsqDeviceNumberFromOneWithoutQueuePaths)
{
	lsx_pic p(3, 0);
	ifd *d;
	ASSERT_EQ(p.add("lsq-3/0/0", 64, &d), 0);
	ifl *a, *b;
	ASSERT_EQ(add_unit(d, 0, &a), 0);
	ASSERT_EQ(add_unit(d, 7, &b), 0);
	EXPECT_EQ(ls_bundle_bid(a), 1);
	EXPECT_EQ(ls_bundle_bid(b), 2);
	EXPECT_EQ(p.cb()->nactive, 2);
	uint32_t t[3] = {};
	EXPECT_TRUE(if_pfe_lsq_get_pathid_info(a, t) == 0 || t[2] == 0) << "queue path 0";
	EXPECT_EQ(if_pfe_ls_bid2ifl(d, 2), nullptr) << "a new bundle is down until its links are up";
	ml_up(ls_bundle_area(b), ML_HARD_DOWN);
	EXPECT_EQ(if_pfe_ls_bid2ifl(d, 2), b) << "input finds the unit by its id";
	// The unit's delete, which no engine heard of, frees its id at once.
	ASSERT_EQ(d->ifd_m.iflconfig(d, a, 3, nullptr, nullptr), 0);
	EXPECT_EQ(p.cb()->nactive, 1);
	EXPECT_EQ(p.cb()->npending, 0);
	ifl *c;
	ASSERT_EQ(add_unit(d, 3, &c), 0);
	EXPECT_EQ(ls_bundle_bid(c), 1);
}

TEST(LsxIfd, UnitsStayBelowThePicsBundleLimit)
{
	struct row {
		uint16_t pictype;
		uint32_t limit;
	};
	for (const row &r : {row{581, 4}, row{580, 32}, row{566, 1023}}) {
		SCOPED_TRACE(r.pictype);
		lsx_pic p(1, 2);
		ifd *d;
		ASSERT_EQ(p.add("ls-1/2/0", 51, &d, r.pictype), 0);
		ifl *l = nullptr;
		EXPECT_EQ(add_unit(d, r.limit, &l), ENXIO);
		EXPECT_EQ(add_unit(d, 0xffffffffu, &l), ENXIO);
		EXPECT_EQ(p.cb()->nactive, 0);
		ASSERT_EQ(add_unit(d, r.limit - 1, &l), 0);
		EXPECT_EQ(ls_bundle_bid(l), 0);
	}
}

TEST(LsxIfd, AChangeNamingAnotherPortTypeMovesNothing)
{
	lsx_pic p(0, 1);
	ifd *d;
	ASSERT_EQ(p.add("ls-0/1/0", 51, &d), 0);
	wantest::dev_rq other("ls-0/1/0", 64);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, &other.msg), EINVAL);
	EXPECT_EQ(d->ifd_type, 51);
	EXPECT_TRUE(lsx_ifd(d));
	wantest::dev_rq same("ls-0/1/0", 51);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, &same.msg), 0);
	EXPECT_TRUE(lsx_ifd(d)) << "a change keeps the device the module's";
	ifl *l;
	ASSERT_EQ(add_unit(d, 1, &l), 0);
	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 7, nullptr, nullptr), 0) << "other unit ops do nothing";
}

TEST(LsxIfd, DeletesWaitForUnitsAndFamilies)
{
	lsx_pic p(0, 2);
	ifd *d;
	ASSERT_EQ(p.add("lsq-0/2/0", 73, &d), 0);
	ifl *l;
	ASSERT_EQ(add_unit(d, 5, &l), 0);
	lsx_bdl_cb *cb = p.cb();
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), EBUSY);
	EXPECT_EQ(ifd_find("lsq-0/2/0", 9), d);
	EXPECT_EQ(p.cb(), cb);
	EXPECT_EQ(cb->nactive, 1);
	int family = 0;
	l->ifl_families = reinterpret_cast<iff *>(&family);
	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), EISCONN);
	l->ifl_families = nullptr;
	EXPECT_EQ(ifl_find(d, 5), l);
	ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	p.forget(d);
	EXPECT_EQ(p.cb(), nullptr) << "the PIC's device took its block along";
}

TEST(LsxIfd, ThePicsDeviceLeavesTheBlockToMfrBundlesStillOnIt)
{
	lsx_pic p(0, 3);
	ifd *ls, *mfr;
	ASSERT_EQ(p.add("ls-0/3/0", 51, &ls), 0);
	ASSERT_EQ(p.add("ls-0/3/0:1", 51, &mfr), 0);
	ifl *l;
	ASSERT_EQ(add_unit(mfr, 0, &l), 0);
	const uint16_t bid = ls_bundle_bid(l);
	ASSERT_EQ(ls->ifd_m.ifdconfig(ls, 3, nullptr), 0);
	p.forget(ls);
	ASSERT_NE(p.cb(), nullptr);
	EXPECT_EQ(p.cb()->dev, nullptr);
	EXPECT_EQ(if_pfe_ls_bid2ifl(mfr, bid), l);
	// The last bundle gone, a new one finds a block again.
	ASSERT_EQ(mfr->ifd_m.iflconfig(mfr, l, 3, nullptr, nullptr), 0);
	ASSERT_EQ(add_unit(mfr, 1, &l), 0);
	EXPECT_NE(ls_bundle_bid(l), LS_BID_NONE);
}

TEST(LsxIfd, TurnedOffAgainNewDevicesUseTheLinkServicesBlocks)
{
	lsx_pic p(1, 3);
	ifd *x, *plain;
	ASSERT_EQ(p.add("ls-1/3/0", 51, &x), 0);
	lsx_bdl_cb *cb = p.cb();
	ASSERT_NE(cb, nullptr);
	lsx_kernel_module_enabled = 0;
	ASSERT_EQ(p.add("ls-1/3/0:2", 51, &plain), 0);
	EXPECT_FALSE(lsx_ifd(plain));
	EXPECT_EQ(p.cb(), cb) << "the block stays on its PIC";
	ifl *l, *m;
	ASSERT_EQ(add_unit(plain, 0, &l), 0);
	EXPECT_EQ(cb->nactive, 0);
	bdl_cb *ls = if_pfe_ls_get_bdl_cb_list(1, 3);
	ASSERT_NE(ls, nullptr);
	EXPECT_EQ(ls->cb_active, 1);
	// The extended device keeps numbering on its own block.
	ASSERT_EQ(add_unit(x, 0, &m), 0);
	EXPECT_EQ(cb->nactive, 1);
	EXPECT_EQ(ls->cb_active, 1);
}

// The walk of a new magic number takes a PIC's extended block when its
// bundles are there: the PIC's device hears it.
TEST(LsxIfd, ANewMagicNumberReachesThePicOfExtendedBundles)
{
	lsx_pic p(3, 3);
	ifd *lsq, *mfr;
	ASSERT_EQ(p.add("lsq-3/3/0", 64, &lsq), 0);
	ASSERT_EQ(p.add("lsq-3/3/0:1", 64, &mfr), 0);
	ifl *l;
	ASSERT_EQ(add_unit(mfr, 0, &l), 0);
	static char area[MSGBUF_SIZE];
	msgbuf_forget_for_test();
	msgbufinit(area, sizeof area);
	const uint32_t was = ml_debug_flags;
	ml_debug_flags |= ML_DEBUG_CFG;
	log_open = 1;	// the lines enter the log, not only the console
	EXPECT_EQ(if_pfe_ls_mfr_change_magic_num(0x1234abcd), 0);
	log_open = 0;
	ml_debug_flags = was;
	std::string logged(size_t(MSGBUF_SIZE), '\0');
	logged.resize(size_t(msgbuf_getbytes(msgbufp, logged.data(), int(logged.size()))));
	msgbuf_forget_for_test();
	EXPECT_NE(logged.find("if_pfe_ls_mfr_set_magic_num lsq-3/3/0 magic=1234abcd"),
	    std::string::npos) << logged;
}

TEST(LsxIfd, EachKindHasItsDeviceMethodWithTheOpsOfAMediumOverTheWanLayer)
{
	struct row {
		const char *name;
		uint16_t porttype;
		wan_ifd_change_fn method;
	};
	const row rows[] = {
		{"ls-0/3/0", 51, if_pfe_lsx_ifdconfig},
		{"lsq-0/3/1", 64, if_pfe_lsx_ifdconfig},
		{"ls-0/3/2:1", 51, if_pfe_ls_mfr_ifd_config},
	};
	lsx_pic p(0, 3);
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		ifd *d;
		ASSERT_EQ(p.add(r.name, r.porttype, &d), 0);
		EXPECT_EQ(d->ifd_m.ifdconfig, r.method);
		wantest::dev_rq same(r.name, r.porttype);
		same.rec()->pm_pictype = 566;
		for (const auto &[op, error] : {std::pair<int, int>{1, EINVAL}, {4, 0}, {6, EOPNOTSUPP}, {2, 0}})
			EXPECT_EQ(d->ifd_m.ifdconfig(d, op, &same.msg), error) << "op " << op;
		ifl *l;
		ASSERT_EQ(add_unit(d, 1, &l), 0);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), EBUSY);
		EXPECT_TRUE(lsx_ifd(d)) << "a refused delete keeps the device the module's";
	}
}

} // namespace
