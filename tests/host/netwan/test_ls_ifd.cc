// Adding ml-, ls- and lsq- devices: the media record, slots and port
// type each name must carry; a change naming another port type; MFR
// bundle devices by name; the multilink PIC's option TLVs; the object
// indexes in a bundle unit's information.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ls_world.h"
#include "wan_dev_rq.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netwan/if_wan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/pfe_peer.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_module.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "netwan/ls/ls_trigger.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_pfe_pos.h"
#include "net/if_fambind.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;

// The device made by name with its port type and, unless left out, its
// media record; or null with the error in *error.
ifd *
add(const char *name, uint16_t porttype, int *error, bool with_media = true)
{
	if_wan_attach(nullptr);
	wantest::dev_rq rq(name, porttype);
	if (!with_media)
		rq.drop_media();
	ifd *d = nullptr;
	*error = rq.add(&d);
	return d;
}

void
remove(ifd *d)
{
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0) << d->ifd_name;
}

TEST(LsIfd, DevicesAddOnlyWithTheirMediaSlotsAndPortType)
{
	struct row {
		const char *name;
		uint16_t porttype;
		bool media;
		int error;
	};
	const row rows[] = {
		{"ml-1/0/0", LS_PT_ML, true, 0},
		{"ml-1/0/0", LS_PT_LS, true, EINVAL},
		{"ml-1/0/0", LS_PT_ML, false, EINVAL},
		{"ml-1/4/0", LS_PT_ML, true, EINVAL},
		{"ml-12/0/0", LS_PT_ML, true, EINVAL},
		{"ls-1/3/0", LS_PT_LS, true, 0},
		{"ls-1/2/0:5", LS_PT_LS, true, 0},
		{"ls-1/2/0:5", LS_PT_ML, true, EINVAL},
		{"ls-1/2/0:5", LS_PT_LS, false, EINVAL},
		{"lsq-1/0/0", 64, true, 0},
		{"lsq-1/1/0", 73, true, 0},
		{"lsq-1/0/0", LS_PT_ML, true, EINVAL},
		{"lsq-1/0/0", 0, true, EINVAL},
		{"lsq-1/0/0", 64, false, EINVAL},
		{"lsq-1/9/0", 64, true, EINVAL},
		{"lsq-200/0/0", 64, true, EINVAL},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.name << " type " << r.porttype);
		int e = -1;
		ifd *d = add(r.name, r.porttype, &e, r.media);
		EXPECT_EQ(e, r.error);
		EXPECT_EQ(d != nullptr, r.error == 0);
		EXPECT_EQ(ifd_find(r.name, int(strlen(r.name))) != nullptr, r.error == 0);
		if (d != nullptr) {
			EXPECT_EQ(d->ifd_type, r.porttype);
			remove(d);
		}
	}
}

TEST(LsIfd, AChangeNamingAnotherPortTypeIsRefusedWhole)
{
	int e = -1;
	ifd *d = add("lsq-1/1/0", 64, &e);
	ASSERT_EQ(e, 0);
	ASSERT_NE(d, nullptr);
	struct row {
		uint16_t porttype;
		uint32_t mtu;
		int error;
		uint16_t type_after;
		uint32_t mtu_after;
	};
	const row rows[] = {
		{73, 2000, EINVAL, 64, 1500},	// nothing of the change applied
		{0, 2000, 0, 64, 2000},		// no port type: the rest applies
		{64, 3000, 0, 64, 3000},	// the same one
		{LS_PT_LS, 4000, EINVAL, 64, 3000},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "type " << r.porttype);
		wantest::dev_rq rq(d->ifd_name, r.porttype);
		rq.rec()->pm_mtu = r.mtu;
		rq.msg.ifdm_index = d->ifd_index;
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, &rq.msg), r.error);
		EXPECT_EQ(d->ifd_type, r.type_after);
		EXPECT_EQ(static_cast<const if_pfe_media *>(d->ifd_media_rec)->pm_mtu, r.mtu_after);
	}
	remove(d);
}

TEST(LsIfd, MfrBundleDevicesByName)
{
	struct row {
		const char *name;
		int len;
		bool mfr;
	};
	const row rows[] = {
		{"ls-1/2/0:5", 10, true},
		{"ls-1/2/0:5", 8, false},	// the colon past the length
		{"ls-1/2/0", 8, false},
		{"lsq-0/0/0:0", 11, true},
		{":", 1, true},
		{"", 0, false},
		{nullptr, 4, false},
	};
	for (const row &r : rows)
		EXPECT_EQ(if_pfe_ls_is_mfr_ifd(r.name, r.len), r.mfr) << (r.name ? r.name : "null");
}

TEST(LsIfd, TheMultilinkPicTakesEveryOptionTlvAndLinkServicesOnlyTheirOwn)
{
	int e = -1;
	ifd *ml = add("ml-1/2/0", LS_PT_ML, &e);
	ASSERT_NE(ml, nullptr);
	ifd *ls = add("ls-1/3/0", LS_PT_LS, &e);
	ASSERT_NE(ls, nullptr);
	for (uint16_t type : {uint16_t(138), uint16_t(142), uint16_t(150), uint16_t(1)}) {
		const if_tlv t = {type, sizeof(if_tlv)};
		EXPECT_EQ(if_pfe_driver_ifdconfig_tlv(ml, &t), 0) << type;
	}
	const if_tlv unknown = {150, sizeof(if_tlv)};
	EXPECT_EQ(if_pfe_driver_ifdconfig_tlv(ls, &unknown), ENODEV);
	remove(ml);
	remove(ls);
}

// A load refused because another module holds "lsq" keeps no name of the
// link-services module; once "lsq" is free the load succeeds. (The
// module loads nowhere in this program before.)
TEST(LsIfd, ARefusedLoadLeavesNoNameBehind)
{
	ASSERT_EQ(ifd_add_find(3, "ls-"), nullptr);
	ifd_creator other = {};
	memcpy(other.ifc_name, "lsq", 4);
	other.ifc_create = if_wan_ifd_add;
	ASSERT_EQ(ifd_add_register(&other), 0);
	EXPECT_EQ(if_pfe_ls_attach(), EEXIST);
	EXPECT_EQ(ifd_add_find(8, "ls-1/2/0"), nullptr) << "\"ls\" left registered";
	ifd_add_unregister(&other);
	ASSERT_EQ(if_pfe_ls_attach(), 0);
	ifd_creator *c = ifd_add_find(8, "ls-1/2/0");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->ifc_create, if_pfe_ls_ifd_add);
}

TEST(LsIfd, TheModulesRegisterTheirNamesAndSubtypes)
{
	if_wan_attach(nullptr);
	ASSERT_EQ(if_pfe_ml_modevent(nullptr, MOD_LOAD, nullptr), 0);
	ASSERT_EQ(if_pfe_ls_modevent(nullptr, MOD_LOAD, nullptr), 0);
	ASSERT_EQ(if_pfe_ls_attach(), 0) << "a second load keeps the records";
	EXPECT_EQ(if_pfe_ls_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_ml_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_ls_modevent(nullptr, 7, nullptr), EOPNOTSUPP);
	struct creator_row {
		const char *name;
		ifd_create_fn fn;
	};
	const creator_row creators[] = {
		{"ls-1/2/0", if_pfe_ls_ifd_add},
		{"ls-1/2/0:5", if_pfe_ls_ifd_add},
		{"lsq-1/0/0", if_pfe_ls_ifd_add},
		{"ml-1/0/0", if_pfe_ml_ifd_add},
		{"so-1/0/0", if_pfe_pos_ifd_add},
	};
	for (const creator_row &r : creators) {
		ifd_creator *c = ifd_add_find(int(strlen(r.name)), r.name);
		ASSERT_NE(c, nullptr) << r.name;
		EXPECT_EQ(c->ifc_create, r.fn) << r.name;
	}
	// A device made through its creator.
	wantest::dev_rq rq("lsq-1/2/0", 64);
	ifd *d = nullptr;
	ASSERT_EQ(ifd_add_find(9, "lsq-1/2/0")->ifc_create(nullptr, 1, 9, "lsq-1/2/0", &rq.msg, &d),
	    0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(ifd_find("lsq-1/2/0", 9), d);
	remove(d);
	struct msg_row {
		uint32_t subtype, key;
		const char *name;
	};
	const msg_row msgs[] = {
		{84, 2, "LinkService get info"},
		{85, 2, "LinkService get err"},
		{161, 2, "LinkService get class stat"},
		{173, 2, "LinkService get detailed stat"},
		{86, 1, "LinkService global err"},
	};
	for (const msg_row &r : msgs) {
		const if_pfe_msg_entry *m = if_pfe_msg_block[r.subtype];
		ASSERT_NE(m, nullptr) << r.subtype;
		EXPECT_EQ(m->pm_keykind, r.key) << r.subtype;
		EXPECT_STREQ(m->pm_name, r.name);
	}
}

// A bundle unit added on the device: the error, the unit deleted again.
int
add_unit(ifd *d, uint32_t unit)
{
	ifl *l = nullptr;
	const int e = wantest::unit_rq(unit, 28).add(d, &l);
	if (e == 0) {
		EXPECT_NE(l, nullptr);
		EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	}
	return e;
}

TEST(LsIfd, BundleUnitsStayBelowTheDevicesBundleCount)
{
	struct row {
		const char *name;
		uint16_t porttype, pictype;
		int limit;
	};
	const row rows[] = {
		{"ml-2/0/0", LS_PT_ML, 566, 1023},
		{"ml-2/1/0", LS_PT_ML, 580, 32},
		{"ml-2/2/0", LS_PT_ML, 581, 4},
		{"ml-2/3/0", LS_PT_ML, 600, 0},	// a PIC identifier of no multilink PIC
		{"ls-3/0/0", LS_PT_LS, 566, 1024},
		{"lsq-3/1/0", 64, 680, 1024},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		wantest::dev_rq rq(r.name, r.porttype);
		rq.rec()->pm_pictype = r.pictype;
		if_wan_attach(nullptr);
		ifd *d = nullptr;
		ASSERT_EQ(rq.add(&d), 0);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(if_pfe_ls_unit_limit(d), r.limit);
		if (r.limit > 0)
			EXPECT_EQ(add_unit(d, uint32_t(r.limit - 1)), 0);
		EXPECT_EQ(add_unit(d, uint32_t(r.limit)), ENXIO);
		EXPECT_EQ(add_unit(d, 0xffffffffu), ENXIO);
		EXPECT_EQ(d->ifd_units.root, nullptr);
		remove(d);
	}
}

TEST(LsIfd, TheLinkServicesDeviceIsItsPicSlotsDevice)
{
	int e = -1;
	ifd *ml = add("ml-1/3/0", LS_PT_ML, &e);
	ASSERT_NE(ml, nullptr);
	bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(1, 3);
	ASSERT_NE(cb, nullptr);
	EXPECT_EQ(cb->cb_ifd, nullptr) << "the multilink PIC's device is none";
	ifd *lsq = add("lsq-1/3/0", 64, &e);
	ASSERT_NE(lsq, nullptr);
	EXPECT_EQ(cb->cb_ifd, lsq);
	ifd *mfr = add("lsq-1/3/0:2", 64, &e);
	ASSERT_NE(mfr, nullptr);
	EXPECT_EQ(cb->cb_ifd, lsq) << "an MFR bundle device is not the PIC's";
	// The block made afresh for a bundle keeps its device.
	ASSERT_NE(if_pfe_ls_get_bdl_cb(lsq), nullptr);
	EXPECT_EQ(cb->cb_ifd, lsq);
	remove(mfr);
	remove(ml);
	EXPECT_EQ(cb->cb_ifd, lsq) << "another device's delete leaves it";
	remove(lsq);
	EXPECT_EQ(cb->cb_ifd, nullptr) << "no pointer to a freed device";
	ls_bdl_cb_release(cb);
}

// The unit's information as the WAN layer appends it: the object-index
// TLV's entries, checked against the size it asked for.
std::vector<if_obj_entry>
info_objects(ifl *l, int op = 1)
{
	const uint32_t need = ml_iflinfo(op, l, nullptr, 0);
	if (need == 0)
		return {};
	std::vector<uint8_t> buf(need + 8, 0xee);
	if_info area = {buf.data(), 0, IFINFO_TLVS};
	EXPECT_EQ(ml_iflinfo(op, l, &area, 0), need);
	uint16_t type, len;
	memcpy(&type, buf.data(), 2);
	memcpy(&len, buf.data() + 2, 2);
	EXPECT_EQ(type, 104);
	EXPECT_LE(len, need);
	EXPECT_EQ(buf[need], 0xee) << "written past its size";
	std::vector<if_obj_entry> e((len - 4) / sizeof(if_obj_entry));
	memcpy(e.data(), buf.data() + 4, e.size() * sizeof(if_obj_entry));
	return e;
}

TEST(LsIfd, BundleUnitsGiveTheirIdAndPathsInTheirInformation)
{
	struct row {
		const char *name;
		uint8_t fpc, pic;
		uint16_t porttype, pictype;
		uint8_t encaps;	// the device's
		std::vector<uint32_t> objects;	// kind, slot, value each
	};
	const row rows[] = {
		// The first bundle of each PIC: id 0 on ls-, 1 on lsq- (its
		// first queue and r-path).
		{"ls-3/0/0", 3, 0, LS_PT_LS, 566, WAN_IFE_MLPPP, {4, 9, 0}},
		{"lsq-3/1/0", 3, 1, 64, 680, WAN_IFE_MLPPP, {4, 9, 1, 4, 10, 1 + 256 * 1}},
		{"ml-3/2/0", 3, 2, LS_PT_ML, 566, WAN_IFE_ML, {}},
		// MFR bundle devices: the next hop of each link id too (link id
		// 2's is 77 here), the paths last.
		{"ls-3/3/0:1", 3, 3, LS_PT_LS, 566, WAN_IFE_MLFR, {4, 9, 0, 4, 11, 0, 4, 12, 0, 4, 13, 77,
		    4, 14, 0, 4, 15, 0, 4, 16, 0, 4, 17, 0, 4, 18, 0}},
		{"lsq-4/0/0:1", 4, 0, 64, 680, WAN_IFE_MLFR, {4, 9, 1, 4, 11, 0, 4, 12, 0, 4, 13, 77,
		    4, 14, 0, 4, 15, 0, 4, 16, 0, 4, 17, 0, 4, 18, 0, 4, 10, 1 + 256 * 1}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		lstest::ls_pic p(r.name, r.fpc, r.pic, r.porttype, r.pictype);
		p.dev.ifd_encaps = r.encaps;
		ifl *l = p.bundle(0, r.encaps == WAN_IFE_MLFR ? 48 : 28);
		ASSERT_NE(l, nullptr);
		ls_bundle_area(l)->mb_slots[2].mls_nhidx = 77;
		std::vector<uint32_t> got;
		for (const if_obj_entry &e : info_objects(l))
			got.insert(got.end(), {e.kind, e.slot, e.value});
		EXPECT_EQ(got, r.objects);
		EXPECT_TRUE(info_objects(l, 3).empty()) << "a delete's information";
		EXPECT_TRUE(info_objects(p.unit(7)).empty()) << "a unit that is no bundle";
	}
}


// The device information of multilink and link-services devices: the
// records by device, the health word only on an lsq PIC of a redundant
// pair's encapsulation.
TEST(LsIfd, DeviceInformationCarriesTheHealthWordOfRedundantPics)
{
	struct row {
		const char *name;
		uint16_t porttype;
		uint8_t link;
		std::vector<uint16_t> types;
	};
	const row rows[] = {
		{"ml-1/0/0", LS_PT_ML, 17, {4, 146}},
		{"ls-1/1/0", LS_PT_LS, 40, {4, 146}},
		{"lsq-1/2/0", 64, 17, {4, 146}},
		{"lsq-1/2/0", 64, 40, {4, 146, 142, 138}},
		{"lsq-1/3/0", 73, 39, {4, 146, 142, 138}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.name << " link " << int(r.link));
		wantest::dev_rq rq(r.name, r.porttype, r.link);
		ifd *d = nullptr;
		ASSERT_EQ(rq.add(&d), 0);
		ASSERT_NE(d, nullptr);
		ASSERT_EQ(d->ifd_m.devinfo, &if_pfe_ml_devinfo);
		if_pfe_ls_health_status(d, RLSQ_HEALTH_DOWN);
		const int len = d->ifd_m.devinfo(d, nullptr);
		EXPECT_EQ(len, r.types.size() == 4 ? ML_DEVINFO_HEALTH_LEN : ML_DEVINFO_LEN);
		std::vector<uint8_t> b(size_t(len) + 4, 0xee);
		EXPECT_EQ(d->ifd_m.devinfo(d, b.data()), 1);
		EXPECT_EQ(b[size_t(len)], 0xee) << "written past its size";
		std::vector<uint16_t> got;
		for (size_t at = 0; at + 4 <= size_t(len);) {
			uint16_t t, l;
			memcpy(&t, b.data() + at, 2);
			memcpy(&l, b.data() + at + 2, 2);
			got.push_back(t);
			if (t == 146)
				EXPECT_EQ(memcmp(b.data() + at + 4, d->ifd_media_rec, IF_PFE_MEDIA_REC_LEN), 0);
			if (t == 142)
				EXPECT_EQ(b[at + 4], RLSQ_HEALTH_DOWN);
			if (l < 4)
				break;
			at += l;
		}
		EXPECT_EQ(got, r.types);
		remove(d);
	}
}

// A SONET port that a PIC's trigger list may name: a device with its
// SONET block.
struct sonet_port {
	ifd dev{};
	if_ctlr_media_rec *rec = nullptr;
	sonet_port(const char *name, uint32_t flags)
	{
		std::strncpy(dev.ifd_name, name, sizeof dev.ifd_name - 1);
		dev.ifd_ifflags = flags;
		EXPECT_EQ(if_pfe_ctlr_mop(&rec, 66, CTLR_MOP_ALLOC), 0);
		EXPECT_EQ(if_pfe_context_alloc(&dev, nullptr, 0), 0);
		if_pfe_ctx(&dev)->pc_media = rec;
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	~sonet_port()
	{
		ifd_detach(&dev);
		if_pfe_ctx(&dev)->pc_media = nullptr;
		if_pfe_context_free(&dev);
		if_pfe_ctlr_media_free(&rec);
	}
	bool defect() const { return rec->media_sonet->ms_update_flags & 1; }
};

// The option TLV of trigger links: {flag, 0, count, count names of 32}.
std::vector<uint8_t>
trigger_tlv(uint8_t flag, std::vector<const char *> names, int count = -1)
{
	std::vector<uint8_t> t(8 + names.size() * LS_TRIGGER_NAME_LEN, 0);
	const uint16_t type = LS_TLV_TRIGGER_LINKS, len = uint16_t(t.size());
	const uint16_t n = uint16_t(count >= 0 ? count : int(names.size()));
	memcpy(t.data(), &type, 2);
	memcpy(t.data() + 2, &len, 2);
	t[4] = flag;
	memcpy(t.data() + 6, &n, 2);
	for (size_t i = 0; i < names.size(); i++)
		memcpy(t.data() + 8 + i * LS_TRIGGER_NAME_LEN, names[i], strlen(names[i]));
	return t;
}

// The PIC going down raises the link defect of its trigger links, coming
// up clears it; a device with the APS-disable flag takes no raise, and a
// listed device that is not there is passed over.
TEST(LsIfd, TriggerLinksFollowThePicsHealth)
{
	sonet_port a("so-0/0/0", 0), b("so-0/0/1", 0), aps("so-0/0/2", IFD_APS_DISABLE);
	int e = -1;
	ifd *d = add("lsq-2/0/0", 64, &e);
	ASSERT_NE(d, nullptr);
	auto tlv = [&](const std::vector<uint8_t> &t) {
		return if_pfe_ls_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data()));
	};
	ASSERT_EQ(tlv(trigger_tlv(1, {"so-0/0/0", "so-0/0/1", "so-9/9/9", "so-0/0/2"})), 0);
	EXPECT_EQ(ls_trigger_count(d), 4);
	EXPECT_TRUE(ls_trigger_no_term_req(d));
	EXPECT_STREQ(ls_trigger_name(d, 1), "so-0/0/1");
	aps.rec->media_sonet->ms_update_flags = 1;	// raised before the flag was set
	struct row {
		uint32_t health;
		bool a, b, aps;
	};
	const row rows[] = {
		{RLSQ_HEALTH_DOWN, true, true, true},	// the APS port keeps its state
		{RLSQ_HEALTH_UP, false, false, false},	// and is cleared normally
		{RLSQ_HEALTH_DOWN, true, true, false},
		{7, true, true, false},			// no health the PIC reports
		{RLSQ_HEALTH_UP, false, false, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.health);
		if_pfe_ls_health_status(d, r.health);
		EXPECT_EQ(a.defect(), r.a);
		EXPECT_EQ(b.defect(), r.b);
		EXPECT_EQ(aps.defect(), r.aps);
	}
	// Refused lists leave the one before; an empty one clears it.
	EXPECT_EQ(tlv(trigger_tlv(0, {"so-0/0/0"}, 9)), 0);
	EXPECT_EQ(ls_trigger_count(d), 4);
	EXPECT_EQ(tlv(trigger_tlv(0, {"so-0/0/0"}, 2)), 0) << "two names, one held";
	EXPECT_EQ(ls_trigger_count(d), 4);
	EXPECT_EQ(tlv(trigger_tlv(0, {"so-0/0/1"})), 0);
	EXPECT_EQ(ls_trigger_count(d), 1);
	EXPECT_FALSE(ls_trigger_no_term_req(d));
	if_pfe_ls_health_status(d, RLSQ_HEALTH_DOWN);
	EXPECT_FALSE(a.defect());
	EXPECT_TRUE(b.defect());
	EXPECT_EQ(tlv(trigger_tlv(0, {})), 0);
	EXPECT_EQ(ls_trigger_count(d), 0);
	if_pfe_ls_health_status(d, RLSQ_HEALTH_UP);
	EXPECT_TRUE(b.defect()) << "no longer listed";
	// An ls PIC reports no health: its list does nothing.
	ifd *ls = add("ls-2/1/0", LS_PT_LS, &e);
	ASSERT_NE(ls, nullptr);
	ASSERT_EQ(if_pfe_ls_ifdconfig_tlv(ls, reinterpret_cast<const if_tlv *>(
	    trigger_tlv(0, {"so-0/0/0"}).data())), 0);
	if_pfe_ls_health_status(ls, RLSQ_HEALTH_DOWN);
	EXPECT_FALSE(a.defect());
	remove(ls);
	remove(d);
	EXPECT_EQ(ls_trigger_count(d), 0) << "the list went with its device";
}

// A device made by the "rlsq" creator, or null with the error.
ifd *
add_rlsq(const char *name, uint16_t porttype, int *error, bool with_media = true)
{
	if_wan_attach(nullptr);
	wantest::dev_rq rq(name, porttype);
	rq.rec()->pm_pictype = LS_TEST_PICTYPE;
	if (!with_media)
		rq.drop_media();
	ifd *d = nullptr;
	*error = rlsq_ifd_add(nullptr, 1, int(strlen(name)), name, &rq.msg, &d);
	return d;
}

TEST(LsRlsqIfd, RedundantDevicesAddByPortTypeAndName)
{
	struct row {
		const char *name;
		uint16_t porttype;
		bool media;
		int error;
		bool redundant;
		uint8_t link;	// the device encapsulation of a redundant device
	};
	const row rows[] = {
		{"rlsq0", LS_PT_RLSQ, true, 0, true, RLSQ_LINK_MLPPP},
		{"rlsq1:3", LS_PT_RLSQ, true, 0, true, RLSQ_LINK_MFR},
		{"rlsq0", 64, true, 0, false, 0},	// an ordinary lsq device
		{"rlsq0", 73, true, 0, false, 0},
		{"rlsq0", LS_PT_LS, true, EINVAL, false, 0},
		{"rlsq0", 0, true, EINVAL, false, 0},
		{"rlsq0", LS_PT_RLSQ, false, EINVAL, false, 0},
		{"rlsq0:1", LS_PT_ML, true, EINVAL, false, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.name << " type " << r.porttype);
		int e = -1;
		ifd *d = add_rlsq(r.name, r.porttype, &e, r.media);
		EXPECT_EQ(e, r.error);
		ASSERT_EQ(d != nullptr, r.error == 0);
		if (d == nullptr) {
			EXPECT_EQ(ifd_find(r.name, int(strlen(r.name))), nullptr);
			continue;
		}
		EXPECT_EQ(d->ifd_type, r.porttype);
		EXPECT_EQ(ls_rlsq_of(d) != nullptr, r.redundant);
		if (r.redundant) {
			EXPECT_EQ(d->ifd_fpc, LS_PSEUDO_FPC) << "a pseudo device";
			EXPECT_EQ(d->ifd_encaps, r.link);
			EXPECT_EQ(ls_rlsq_of(d)->rd_state, RLSQ_WAIT_FOR_PRIMARY);
		}
		remove(d);
	}
	// A device deleted takes its record along: the name adds again.
	int e = -1;
	ifd *d = add_rlsq("rlsq0", LS_PT_RLSQ, &e);
	ASSERT_EQ(e, 0);
	EXPECT_NE(ls_rlsq_of(d), nullptr);
	// Nothing of its own goes to the engines: statistics replies are taken
	// and left, an engine's update sends nothing.
	const if_pfe_driver *drv = if_pfe_ctx(d)->pc_driver;
	ASSERT_EQ(drv, &if_pfe_rlsq_driver);
	uint8_t reply[16] = {};
	EXPECT_EQ(drv->ifdstat_ipc(d, reply, 0), 0);
	EXPECT_EQ(drv->iflstat_ipc(d, nullptr, reply, 0), 0);
	ASSERT_EQ(d->ifd_m.ifdupdate, &if_pfe_rlsq_ifdupdate);

	pfe_peer peer{};
	EXPECT_EQ(d->ifd_m.ifdupdate(d, &peer, 1), 0);
	// Nor for its bundle units: an engine learns of them only through
	// the child bundles on its PICs, never as bundles of the pseudo device.
	EXPECT_EQ(d->ifd_m.iflupdate, nullptr);
	remove(d);
}

TEST(LsRlsqIfd, TheRedundancySettingsAreKeptAsTheyCome)
{
	int e = -1;
	ifd *d = add_rlsq("rlsq0", LS_PT_RLSQ, &e);
	ASSERT_NE(d, nullptr);
	ifd *lsq = add("lsq-1/0/0", 64, &e);
	ASSERT_NE(lsq, nullptr);
	struct row {
		ifd *d;
		uint16_t type;
		size_t len;
		int result;
		bool stored;
	};
	const row rows[] = {
		{d, LS_TLV_RLSQ_CONFIG, 20, 0, true},
		{d, LS_TLV_RLSQ_CONFIG, 19, EINVAL, false},
		{d, 150, 4, ENODEV, false},		// as link-services devices refuse it
		{lsq, LS_TLV_RLSQ_CONFIG, 20, ENODEV, false},	// not an lsq device's
	};
	uint8_t seed = 1;
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.type << " " << r.len);
		std::vector<uint8_t> t(4 + r.len);
		const uint16_t len = uint16_t(t.size());
		memcpy(t.data(), &r.type, 2);
		memcpy(t.data() + 2, &len, 2);
		for (size_t i = 4; i < t.size(); i++)
			t[i] = uint8_t(seed + i);
		uint8_t before[RLSQ_CONFIG_LEN];
		memcpy(before, ls_rlsq_of(d)->rd_config, sizeof before);
		EXPECT_EQ(if_pfe_driver_ifdconfig_tlv(r.d, reinterpret_cast<const if_tlv *>(t.data())),
		    r.result);
		if (r.stored)
			EXPECT_EQ(memcmp(ls_rlsq_of(d)->rd_config, t.data() + 4, RLSQ_CONFIG_LEN), 0);
		else
			EXPECT_EQ(memcmp(ls_rlsq_of(d)->rd_config, before, sizeof before), 0);
		seed += 7;
	}
	remove(lsq);
	remove(d);
}

// A redundant device with bundle unit 1 and two lsq PICs with bundle
// unit 1 each, both PICs up.
struct LsRlsqFamily : testing::Test {
	ifd *r = nullptr, *p = nullptr, *s = nullptr;
	ifl *rb = nullptr, *pb = nullptr, *sb = nullptr;

	static ifl *
	unit(ifd *d, uint32_t n)
	{
		uint8_t params[8] = {};
		params[5] = 28;
		ifl_msg m = {};
		m.iflm_unit = n;
		m.iflm_index.iflx_index = 900 + d->ifd_index * 4 + n;
		m.iflm_link_params = params;
		m.iflm_link_params_len = sizeof params;
		ifl *l = nullptr;
		EXPECT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &m, &l), 0) << d->ifd_name;
		return l;
	}
	void SetUp() override
	{
		ASSERT_EQ(rlsq_initialize(), 0);
		int e = -1;
		r = add_rlsq("rlsq0", LS_PT_RLSQ, &e);
		ASSERT_NE(r, nullptr) << e;
		p = add("lsq-1/0/0", 64, &e);
		ASSERT_NE(p, nullptr) << e;
		s = add("lsq-1/1/0", 64, &e);
		ASSERT_NE(s, nullptr) << e;
		rb = unit(r, 1);
		pb = unit(p, 1);
		sb = unit(s, 1);
		ASSERT_TRUE(rb != nullptr && pb != nullptr && sb != nullptr);
		if_pfe_ls_health_status(p, RLSQ_HEALTH_UP);
		if_pfe_ls_health_status(s, RLSQ_HEALTH_UP);
	}
	void TearDown() override
	{
		for (ifl *l : {pb, sb, rb})
			if (l != nullptr) {
				if (l->ifl_families != nullptr)
					EXPECT_EQ(config(l, 3, sdl("rlsq0.1", true)), 0);
				EXPECT_EQ(l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 3, nullptr, nullptr), 0);
			}
		for (ifd *d : {p, s, r})
			if (d != nullptr)
				remove(d);
	}
	// A family address naming the bundle, primary or not; the name part
	// is n bytes long.
	static std::vector<uint8_t>
	sdl(const char *bundle, bool primary, uint8_t n = 2, int namelen = -1)
	{
		std::vector<uint8_t> a(RLSQ_SDL_NAME_OFF + n + sizeof(rlsq_redundancy), 0);
		a[0] = uint8_t(a.size());
		a[8] = RLSQ_SDL_TYPE;
		a[9] = n;
		rlsq_redundancy rec = {};
		memcpy(rec.rr_bundle, bundle, strnlen(bundle, RLSQ_BUNDLE_NAME_LEN));
		rec.rr_namelen = uint8_t(namelen >= 0 ? namelen : int(strlen(bundle)));
		rec.rr_primary = primary;
		memcpy(a.data() + RLSQ_SDL_NAME_OFF + n, &rec, sizeof rec);
		return a;
	}
	static int
	config(ifl *l, int op, const std::vector<uint8_t> &a, iff **out = nullptr)
	{
		iff_config_req rq = {};
		rq.lladdr = a.data();
		rq.lladdr_len = uint16_t(a.size());
		rq.af = AF_RLSQ;
		iff *made = nullptr;
		return rlsq_iffconfig(l, op == 1 ? nullptr : l->ifl_families, op, &rq,
		    out != nullptr ? out : &made, nullptr);
	}
};

TEST_F(LsRlsqFamily, ChildBundlesJoinAndLeaveThroughTheFamily)
{
	EXPECT_EQ(iff_binding_find(IFF_LINK_MLPPP, AF_RLSQ), &rlsq_iffconfig);
	EXPECT_EQ(iff_binding_find(IFF_LINK_MFR, AF_RLSQ), &rlsq_iffconfig);
	iff *f = nullptr;
	ASSERT_EQ(config(pb, 1, sdl("rlsq0.1", true), &f), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_af, AF_RLSQ);
	EXPECT_EQ(pb->ifl_families, f);
	EXPECT_EQ(ls_rlsq_parent_of(p), r);
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(pb), rb);
	EXPECT_EQ(ls_rlsq_of(r)->rd_state, RLSQ_PRIMARY_ACTIVE);
	ASSERT_EQ(config(sb, 1, sdl("rlsq0.1", false)), 0);
	EXPECT_EQ(ls_rlsq_of(r)->rd_child[1], s);
	EXPECT_EQ(if_pfe_rlsq_get_active_child_ifl(rb), pb);
	// The primary's PIC goes down: the secondary carries the bundle.
	if_pfe_ls_health_status(p, RLSQ_HEALTH_DOWN);
	EXPECT_EQ(if_pfe_rlsq_get_active_child_ifl(rb), sb);
	// A change on a master is refused; the primary leaves with its bundle.
	EXPECT_EQ(config(pb, 2, sdl("rlsq0.1", true)), EINVAL);
	ASSERT_EQ(config(pb, 3, sdl("rlsq0.1", true)), 0);
	EXPECT_EQ(pb->ifl_families, nullptr);
	EXPECT_EQ(ls_rlsq_parent_of(p), nullptr) << "its last bundle took the device out";
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(pb), pb);
	EXPECT_EQ(ls_rlsq_of(r)->rd_child[0], nullptr);
	// And joins again.
	if_pfe_ls_health_status(p, RLSQ_HEALTH_UP);
	ASSERT_EQ(config(pb, 1, sdl("rlsq0.1", true)), 0);
	EXPECT_EQ(ls_rlsq_parent_of(p), r);
}

// A redundant bundle goes down and up on both its child bundle units.
TEST_F(LsRlsqFamily, TheChildBundlesFollowTheirRedundantBundle)
{
	ASSERT_EQ(config(pb, 1, sdl("rlsq0.1", true)), 0);
	ASSERT_EQ(config(sb, 1, sdl("rlsq0.1", false)), 0);
	ml_bundle *b = ml_bundle_of(rb);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(ml_bundle_child, nullptr) << "the link-services module names the children";
	EXPECT_EQ(ml_bundle_child(rb, 0), pb);
	EXPECT_EQ(ml_bundle_child(rb, 1), sb);
	EXPECT_EQ(ml_bundle_child(rb, 2), nullptr);
	ml_down(b, ML_DOWN);
	for (ifl *c : {pb, sb})
		EXPECT_NE(c->ifl_flags & ML_DOWN, 0u) << c->ifl_ifd->ifd_name;
	ml_up(b, ML_DOWN);
	for (ifl *c : {pb, sb, rb})
		EXPECT_EQ(c->ifl_flags & ML_DOWN, 0u) << c->ifl_ifd->ifd_name;
}

// The redundant device's information: its records in order, the active
// child's name empty until a child carries the bundle.
TEST_F(LsRlsqFamily, DeviceInformationNamesTheActiveChild)
{
	ASSERT_EQ(if_pfe_rlsq_devinfo(r, nullptr), RLSQ_DEVINFO_LEN);
	EXPECT_EQ(if_pfe_rlsq_devinfo(p, reinterpret_cast<void *>(1)), EINVAL) << "no redundant device";
	auto info = [&] {
		std::vector<uint8_t> b(RLSQ_DEVINFO_LEN + 8, 0xee);
		EXPECT_EQ(r->ifd_m.devinfo(r, b.data()), 1);
		EXPECT_EQ(b[RLSQ_DEVINFO_LEN], 0xee) << "written past its size";
		return b;
	};
	struct rec {
		uint16_t type, len;
	};
	const rec recs[] = {{4, 44}, {138, 200}, {70, 24}, {146, 264}};
	std::vector<uint8_t> b = info();
	size_t at = 0;
	size_t state_at = 0;
	for (const rec &x : recs) {
		uint16_t t, l;
		memcpy(&t, b.data() + at, 2);
		memcpy(&l, b.data() + at + 2, 2);
		EXPECT_EQ(t, x.type);
		EXPECT_EQ(l, x.len);
		if (x.type == 138)
			state_at = at + 4;
		at += x.len;
	}
	EXPECT_EQ(at, size_t(RLSQ_DEVINFO_LEN));
	EXPECT_EQ(b[state_at], RLSQ_WAIT_FOR_PRIMARY);
	EXPECT_EQ(b[state_at + 132], 0) << "no active child";
	ASSERT_EQ(config(pb, 1, sdl("rlsq0.1", true)), 0);
	b = info();
	EXPECT_EQ(b[state_at], RLSQ_PRIMARY_ACTIVE);
	EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + state_at + 132), "lsq-1/0/0");
	uint32_t sec;
	memcpy(&sec, b.data() + state_at + 4, 4);
	EXPECT_EQ(sec, uint32_t(ls_rlsq_of(r)->rd_changed.tv_sec));
}

// Output of the redundant device leaves by the active child's device,
// and is dropped while no child is active.
int sent_on_primary, sent_on_secondary;

TEST_F(LsRlsqFamily, OutputLeavesByTheActiveChild)
{
	ASSERT_EQ(r->ifd_m.output, &if_pfe_rlsq_ttp_output);
	p->ifd_m.output = [](ifd *, mbuf *m) { sent_on_primary++; m_freem(m); return 0; };
	s->ifd_m.output = [](ifd *, mbuf *m) { sent_on_secondary++; m_freem(m); return 0; };
	sent_on_primary = sent_on_secondary = 0;
	auto send = [&] { return r->ifd_m.output(r, m_gethdr(M_NOWAIT, MT_DATA)); };
	EXPECT_EQ(send(), ENETDOWN);
	ASSERT_EQ(config(pb, 1, sdl("rlsq0.1", true)), 0);
	ASSERT_EQ(config(sb, 1, sdl("rlsq0.1", false)), 0);
	EXPECT_EQ(send(), 0);
	if_pfe_ls_health_status(p, RLSQ_HEALTH_DOWN);
	EXPECT_EQ(send(), 0);
	if_pfe_ls_health_status(s, RLSQ_HEALTH_DOWN);
	EXPECT_EQ(send(), ENETDOWN) << "neither PIC up";
	EXPECT_EQ(sent_on_primary, 1);
	EXPECT_EQ(sent_on_secondary, 1);
}

TEST_F(LsRlsqFamily, BadFamilyRequestsChangeNothing)
{
	auto bad_type = sdl("rlsq0.1", true);
	bad_type[8] = 243;
	auto short_sdl = sdl("rlsq0.1", true);
	short_sdl[0] = 14;
	auto past = sdl("rlsq0.1", true);
	past[0] = uint8_t(past.size() + 1);
	auto cut = sdl("rlsq0.1", true);
	cut[9] = 200;		// the record past the address
	struct row {
		const char *what;
		std::vector<uint8_t> a;
		int error;
	};
	const row rows[] = {
		{"type", bad_type, EINVAL},
		{"length 14", short_sdl, EINVAL},
		{"longer than the request", past, EINVAL},
		{"record outside", cut, EINVAL},
		{"name length 14", sdl("rlsq0.1", true, 2, 14), EINVAL},
		{"no such bundle", sdl("rlsq0.2", true), ENXIO},
		{"not a redundant device", sdl("lsq-1/1/0.1", true), ENXIO},
	};
	for (const row &x : rows) {
		SCOPED_TRACE(x.what);
		EXPECT_EQ(config(pb, 1, x.a), x.error);
		EXPECT_EQ(pb->ifl_families, nullptr);
		EXPECT_EQ(ls_rlsq_parent_of(p), nullptr);
		EXPECT_EQ(ls_rlsq_of(r)->rd_state, RLSQ_WAIT_FOR_PRIMARY);
	}
	iff_config_req none = {};
	EXPECT_EQ(rlsq_iffconfig(pb, nullptr, 1, &none, nullptr, nullptr), EINVAL) << "no address";
	// A delete on a unit that is no member, a second family, the other
	// role of a device already joined, an unknown op.
	EXPECT_EQ(config(pb, 3, sdl("rlsq0.1", true)), EINVAL);
	ASSERT_EQ(config(pb, 1, sdl("rlsq0.1", true)), 0);
	EXPECT_EQ(config(pb, 1, sdl("rlsq0.1", true)), EINVAL);
	ifl *pb2 = unit(p, 2);
	ASSERT_NE(pb2, nullptr);
	ifl *rb2 = unit(r, 2);
	ASSERT_NE(rb2, nullptr);
	EXPECT_EQ(config(pb2, 1, sdl("rlsq0.2", false)), EEXIST);
	EXPECT_EQ(pb2->ifl_families, nullptr);
	EXPECT_EQ(config(pb, 4, sdl("rlsq0.1", true)), EINVAL);
	EXPECT_EQ(pb2->ifl_ifd->ifd_m.iflconfig(p, pb2, 3, nullptr, nullptr), 0);
	EXPECT_EQ(rb2->ifl_ifd->ifd_m.iflconfig(r, rb2, 3, nullptr, nullptr), 0);
}

} // namespace
