// The device methods the link-services, multilink, MFR bundle, redundant
// lsq and dialer media put over the WAN layer's: which method each device
// gets, the operations each takes, deletes that wait for units, and the
// redundant device's minimum links.

#include <gtest/gtest.h>

#include <cstring>

#include "ls_world.h"
#include "wan_dev_rq.h"

#include "idl/ifdev_idl.h"
#include "net/if_var.h"
#include "netl2/if_agg_bundle.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_dev.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_mfr_ifd.h"
#include "netwan/ls/ls_module.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "sys/errno.h"

namespace {

using namespace kernel;

// The MTU the device keeps in its media record.
uint32_t
mtu_of(const ifd *d)
{
	// The value is copied out of byte 8 of the record instead of read through a cast pointer, so
	// the record needs no particular alignment.
	uint32_t mtu = 0;
	std::memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, sizeof mtu);
	return mtu;
}

using creator_fn = int (*)(ifd *, int, int, const char *, const void *, ifd **);

// How to create one kind of device and which methods it must end up with: method is the device's
// configuration entry, pfe_unit the one for its units' engine records.
struct medium {
	const char *name;
	creator_fn create;
	uint16_t porttype;
	uint8_t link;
	wan_ifd_change_fn method;
	int (*pfe_unit)(ifl *, int, const void *);	// null: none installed
};

// The order matters: the minimum-links test takes entry 2 as its redundant device.
const medium media[] = {
	{"ml-1/2/0", if_wan_ifd_add, LS_PT_ML, 0, if_pfe_ml_ifdconfig, if_pfe_ml_iflconfig},
	{"ls-1/2/0:5", if_pfe_ls_ifd_add, LS_PT_LS, 0, if_pfe_ls_mfr_ifd_config,
	    if_pfe_ml_iflconfig},
	{"rlsq0", rlsq_ifd_add, LS_PT_RLSQ, 0, rlsq_ifdconfig, if_pfe_rlsq_iflconfig},
	{"rlsq1:3", rlsq_ifd_add, LS_PT_RLSQ, 0, rlsq_ifdconfig, if_pfe_rlsq_iflconfig},
	{"dl0", dl_ifd_add, DIALER_PORTTYPE, 4, dl_ifdconfig, if_pfe_dl_iflconfig},
};

// Attaches the WAN layer and sets the PIC type in the request before creating the device, as the
// creator reads that request. A failed creation is recorded here and returns null, so callers
// assert on the result.
ifd *
make(const medium &m, wantest::dev_rq &rq)
{
	if_wan_attach(nullptr);
	rq.rec()->pm_pictype = LS_TEST_PICTYPE;
	ifd *d = nullptr;
	EXPECT_EQ(m.create(nullptr, 1, int(strlen(m.name)), m.name, &rq.msg, &d), 0);
	return d;
}

TEST(LsDevCfg, EachMediumsDeviceMethodTakesTheOpsOfAMediumOverTheWanLayer)
{
	struct op_row {
		int op;
		int error;
	};
	// The operations a live device must survive: 4 and 2 succeed, 1 is refused as invalid, and 0
	// and 5 are unsupported. Operation 3 is left out because it deletes the device.
	const op_row ops[] = {{1, EINVAL}, {4, 0}, {0, EOPNOTSUPP}, {5, EOPNOTSUPP}, {2, 0}};
	for (const medium &m : media) {
		SCOPED_TRACE(m.name);
		wantest::dev_rq rq(m.name, m.porttype, m.link);
		ifd *d = make(m, rq);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->ifd_m.ifdconfig, m.method);
		EXPECT_EQ(d->ifd_m.pfe_iflconfig, m.pfe_unit);
		for (const op_row &o : ops)
			EXPECT_EQ(d->ifd_m.ifdconfig(d, o.op, &rq.msg), o.error) << "op " << o.op;
		if (m.pfe_unit != nullptr) {
			// Operation 4 must succeed without a unit, and an unknown operation must be turned
			// down before the null unit is used.
			EXPECT_EQ(d->ifd_m.pfe_iflconfig(nullptr, 4, nullptr), 0);
			EXPECT_EQ(d->ifd_m.pfe_iflconfig(nullptr, 9, nullptr), EOPNOTSUPP);
		}
		EXPECT_EQ(ifd_find(m.name, int(strlen(m.name))), d) << "no op took the device away";
		// The delete comes last; once the name is no longer found, d must not be used again.
		ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
		EXPECT_EQ(ifd_find(m.name, int(strlen(m.name))), nullptr);
	}
}

// While a unit exists the delete returns EBUSY and leaves both device and unit findable. Removing
// the unit through the device's own iflconfig clears the way, and the same delete then succeeds.
TEST(LsDevCfg, ADeleteWaitsForTheUnitsAndKeepsTheDevice)
{
	for (const medium &m : media) {
		if (m.create == dl_ifd_add)
			continue;	// dialer units are the dialer tests'
		SCOPED_TRACE(m.name);
		wantest::dev_rq rq(m.name, m.porttype, m.link);
		ifd *d = make(m, rq);
		ASSERT_NE(d, nullptr);
		ifl *l = nullptr;
		// The unit's encapsulation has to suit the device: 48 where the name is that of an MFR
		// bundle device, 28 elsewhere.
		wantest::unit_rq u(1, if_pfe_ls_is_mfr_ifd(m.name, int(strlen(m.name))) ? 48 : 28);
		ASSERT_EQ(u.add(d, &l), 0);
		EXPECT_EQ(d->ifd_m.pfe_iflconfig(l, 2, &u.msg), 0) << "the unit's engine record changed";
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), EBUSY);
		EXPECT_EQ(ifd_find(m.name, int(strlen(m.name))), d);
		EXPECT_EQ(ifl_find(d, 1), l) << "the unit stays";
		ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	}
}

// The rows run in order on one device, so each starts from the count the row before left: 1
// becomes 2, a 0 keeps it, 3 and 255 are refused, 1 sets it back, and the short record leaves it
// at 1.
TEST(LsDevCfg, RedundantDevicesTakeOneOrTwoMinimumLinks)
{
	struct row {
		uint8_t minlinks;
		uint32_t media_len;	// of the change's record
		int error;
		uint8_t after;
	};
	const row rows[] = {
		{2, IF_PFE_MEDIA_REC_LEN, 0, 2},
		{0, IF_PFE_MEDIA_REC_LEN, 0, 2},	// 0 keeps what the device has
		{3, IF_PFE_MEDIA_REC_LEN, EINVAL, 2},
		{255, IF_PFE_MEDIA_REC_LEN, EINVAL, 2},
		{1, IF_PFE_MEDIA_REC_LEN, 0, 1},
		{3, AGG_MEDIA_MINLINKS, 0, 1},	// a record too short to hold the byte
	};
	const medium &m = media[2];
	wantest::dev_rq rq(m.name, m.porttype);
	ifd *d = make(m, rq);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->ifd_minlinks, 1) << "a new device's";
	const uint32_t mtu = mtu_of(d);
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.minlinks));
		wantest::dev_rq c(m.name, m.porttype, 0, mtu + 8);
		c.media[AGG_MEDIA_MINLINKS] = r.minlinks;
		// A record of length AGG_MEDIA_MINLINKS ends just before the byte at that offset. The 3
		// stored there lies outside the record and must be ignored, so the change succeeds where
		// the full-length one gave EINVAL.
		c.msg.ifdm_media_len = r.media_len;
		const uint32_t before = mtu_of(d);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, &c.msg), r.error);
		EXPECT_EQ(d->ifd_minlinks, r.after);
		if (r.error != 0)
			EXPECT_EQ(mtu_of(d), before) << "a refused change changes nothing";
	}
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
}

} // namespace
