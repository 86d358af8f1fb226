// The controller media record: the block each port type carries, the
// framing set on a fresh SONET block, and the record's release with its
// last block.

#include "sonet_fixture.h"

#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_aps_group.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/if_pfe_counters.h"
#include <algorithm>
#include <memory>
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netrtsock/rtsock_if_report.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"

namespace sonet {

using namespace kernel;

namespace {

// Which slot holds a block, as a letter per slot: S DS3 1 0 B.
std::string
slots(const if_ctlr_media_rec *r)
{
	// A slot without a block shows as a dash in its fixed position, so a record with a DS3 and a
	// DS1 block reads "-31--".
	std::string s;
	s += r->media_sonet ? 'S' : '-';
	s += r->media_ds3 ? '3' : '-';
	s += r->media_ds1 ? '1' : '-';
	s += r->media_ds0 ? '0' : '-';
	s += r->media_br ? 'B' : '-';
	return s;
}

// Reads the entry of link 0, and needs a record that has its SONET block: the table test checks
// media_sonet before it calls this.
uint8_t
framing(const if_ctlr_media_rec *r, uint32_t off)
{
	return sonet_link_byte(r->media_sonet->ms_info.si_link[0], off);
}

// The console is captured once a port exists.
struct CtlrMedia : fixture {};

} // namespace

TEST_F(CtlrMedia, PortTypeBlocksTable)
{
	struct {
		uint16_t type;
		const char *name;
		const char *slots;
		// Compared when the port type gives a SONET block; in the other rows the zeros are not
		// looked at. Type 85 does get such a block and expects both bytes to be 0.
		uint8_t sonet_mode, sdh_mode;
	} const cases[] = {
		{39, "QSONET", "S----", 1, 0}, {40, "QSDH", "S----", 0, 1},
		{41, "QDS3", "-3---", 0, 0}, {42, "QE3", "-3---", 0, 0},
		{43, "QDS1", "--1--", 0, 0}, {44, "QDS0", "---0-", 0, 0},
		{45, "QE1", "--1--", 0, 0}, {46, "QCOC12", "S----", 1, 0},
		{47, "QCSTM1", "S----", 0, 1}, {48, "QCE1", "--1--", 0, 0},
		{49, "QCT3", "-3---", 0, 0}, {54, "QCE3", "-3---", 0, 0},
		{59, "BR", "----B", 0, 0}, {66, "QCOC3", "S----", 1, 0},
		{74, "QCDS1", "--1--", 0, 0}, {85, "QCSTM4", "S----", 0, 0},
		{91, "Dunvey-T1E1-CT1", "--1--", 0, 0}, {92, "Dunvey-T1E1-CE1", "--1--", 0, 0},
		{93, "Dunvey-T1E1-DS0", "---0-", 0, 0},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.type);
		const ctlr_port_kind *k = if_pfe_ctlr_port_kind(c.type);
		ASSERT_NE(k, nullptr);
		EXPECT_STREQ(k->name, c.name);
		if_ctlr_media_rec *r = nullptr;
		ASSERT_EQ(if_pfe_ctlr_mop(&r, c.type, CTLR_MOP_ALLOC), 0);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(slots(r), c.slots);
		if (r->media_sonet != nullptr) {
			EXPECT_EQ(framing(r, SONET_LINK_FRAMING), c.sonet_mode);
			EXPECT_EQ(framing(r, SONET_LINK_SDH), c.sdh_mode);
		}
		ASSERT_EQ(if_pfe_ctlr_mop(&r, c.type, CTLR_MOP_FREE), 0);
		EXPECT_EQ(r, nullptr);	// the last block takes the record with it
	}
}

TEST_F(CtlrMedia, UnknownPortTypeRefusedAndLogged)
{
	// 38 and 94 sit just outside the span of the table above, which runs from 39 to 93, while 50,
	// 52, 60 and 61 fall in gaps within it.
	for (uint16_t t : {0, 38, 50, 52, 60, 61, 94, 95}) {
		host_console_clear();
		if_ctlr_media_rec *r = nullptr;
		EXPECT_EQ(if_pfe_ctlr_port_kind(t), nullptr);
		EXPECT_EQ(if_pfe_ctlr_mop(&r, t, CTLR_MOP_ALLOC), EINVAL);
		// After a refusal the caller's pointer is still null, so there is nothing to release.
		EXPECT_EQ(r, nullptr);
		const std::string want = "if_pfe_ctlr_mop: invalid porttype " + std::to_string(t) +
		    "; no media allocated";
		EXPECT_TRUE(console_has(want.c_str())) << t;
	}
}

TEST_F(CtlrMedia, ChannelCarriesParentBlockTooAndRecordStaysUntilBothGo)
{
	// Blocks go by medium and not by the port type that asked for them. Types 43 and 45 both mean
	// the DS1 block, 49 and 41 both the DS3 block, so the allocation for 45 finds the block made
	// for 43, and the free for 41 takes away the block made for 49.
	if_ctlr_media_rec *r = nullptr;
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 43, CTLR_MOP_ALLOC), 0);	// its own DS1
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 49, CTLR_MOP_ALLOC), 0);	// the parent's DS3
	EXPECT_EQ(slots(r), "-31--");
	// A mark in the last byte of the time slots: a later allocation that replaced or zeroed the
	// block would lose it.
	r->media_ds1->md_timeslots[TIMESLOT_REC_LEN - 1] = 7;
	// Another op changes nothing.
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 43, 2), 0);
	EXPECT_EQ(slots(r), "-31--");
	// A second allocation keeps the block and what it holds.
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 45, CTLR_MOP_ALLOC), 0);
	EXPECT_EQ(r->media_ds1->md_timeslots[TIMESLOT_REC_LEN - 1], 7);
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 43, CTLR_MOP_FREE), 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(slots(r), "-3---");
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 41, CTLR_MOP_FREE), 0);
	EXPECT_EQ(r, nullptr);
	// Freeing without a record is harmless.
	EXPECT_EQ(if_pfe_ctlr_mop(&r, 41, CTLR_MOP_FREE), 0);
}

TEST_F(CtlrMedia, SonetBlockTakesItsGroupRecordWithIt)
{
	if_ctlr_media_rec *r = nullptr;
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 46, CTLR_MOP_ALLOC), 0);
	// From here the SONET block owns the group record, and the test has no free of its own for it.
	// M_NOWAIT lets the allocation fail, hence the check that follows.
	r->media_sonet->ms_apsg =
	    static_cast<apsg_conf *>(malloc(sizeof(apsg_conf), M_DEVBUF, M_NOWAIT | M_ZERO));
	ASSERT_NE(r->media_sonet->ms_apsg, nullptr);
	// The DS1 block keeps the record alive past the release of the SONET block. Without it the
	// record would go too, and there would be no slots left to look at.
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 43, CTLR_MOP_ALLOC), 0);
	// Under the sanitizer build, a group record left behind is a leak.
	ASSERT_EQ(if_pfe_ctlr_mop(&r, 46, CTLR_MOP_FREE), 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(slots(r), "--1--");
	// Takes no port type: it releases the whole record with whatever blocks it still has, and
	// clears the caller's pointer.
	if_pfe_ctlr_media_free(&r);
	EXPECT_EQ(r, nullptr);
}

} // namespace sonet

namespace sonet {

namespace {

struct Ctlr : engine_fixture {};

} // namespace

TEST_F(Ctlr, EachPrefixHasItsNamedRecord)
{
	ASSERT_EQ(if_pfe_ctlr_attach(), 0);
	struct {
		// Held by reference, so the loop reads the records themselves as they stand after the
		// attach call.
		const ifd_creator &rec;
		const char *prefix;
	} const cases[] = {
		{ifd_add_if_pfe_ce1, "ce1-"}, {ifd_add_if_pfe_ct3, "ct3-"},
		{ifd_add_if_pfe_coc1, "coc1-"}, {ifd_add_if_pfe_coc3, "coc3-"},
		{ifd_add_if_pfe_coc12, "coc12-"}, {ifd_add_if_pfe_cstm1, "cstm1-"},
		{ifd_add_if_pfe_ct1, "ct1-"}, {ifd_add_if_pfe_cau4, "cau4-"},
		{ifd_add_if_pfe_ce3, "ce3-"}, {ifd_add_if_pfe_br, "br-"},
		{ifd_add_if_pfe_cstm4, "cstm4-"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(c.rec.ifc_name, c.prefix);
		// One create function serves all the prefixes, and a prefix does not fix the port type: a
		// later test adds the same ct3- name with type 49 and with type 91.
		EXPECT_EQ(c.rec.ifc_create, if_pfe_ctlr_ifd_add) << c.prefix;
	}
}

TEST_F(Ctlr, RefusesBadRequests)
{
	// Type 93 has a media block in the table test above and is still refused here, so having a
	// block does not make a port type a controller. The last two rows fail on the name: a PIC
	// number of 4, and a name with no port number.
	struct {
		const char *name;
		uint16_t porttype;
		const char *log;
	} const cases[] = {
		{"coc12-0/1/0", 50, "if_pfe_ctlr: Add attempted with unknown port type"},
		{"coc12-0/1/0", 93, "if_pfe_ctlr: Add attempted with unknown port type"},
		{"ct3-0/4/0", 49, "bad pic 4"},
		{"ct3-0/1", 49, nullptr},
	};
	for (auto c : cases) {
		ctlr_request r;
		int error = 0;
		host_console_clear();
		EXPECT_EQ(r.add(c.name, c.porttype, &error), nullptr) << c.name;
		EXPECT_EQ(error, EINVAL) << c.name;
		if (c.log != nullptr)
			EXPECT_TRUE(console_has(c.log)) << c.name;
		// A refused add must not leave a device that can still be found by its name.
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr);
	}
	ctlr_request r;
	// The create function is called directly below, so that it meets a request whose media pointer
	// is null.
	r.msg.ifdm_media = nullptr;
	ifd *n = nullptr;
	host_console_clear();
	EXPECT_EQ(if_pfe_ctlr_ifd_add(nullptr, 1, 11, "coc12-0/1/0", &r.msg, &n), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_ctlr_ifd_add: media == NULL"));
}

TEST_F(Ctlr, RootOwnsMapsAndBlocksAndRefusesTraffic)
{
	struct {
		const char *name;
		uint16_t porttype;
		bool sonet, ds3, ds1;
		uint16_t max_ifds;
	} const cases[] = {
		{"coc12-0/1/0", 46, true, false, false, 336},
		{"ct3-0/2/1", 49, false, true, false, 256},
		{"ce1-0/3/0", 48, false, false, true, 310},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.name);
		ctlr_request r;
		int error = 0;
		ifd *d = r.add(c.name, c.porttype, &error);
		ASSERT_NE(d, nullptr) << error;
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), d);
		EXPECT_EQ(d->ifd_encaps, IFD_ENCAPS_CONTROLLER);
		EXPECT_EQ(d->ifd_level, 0);
		if_pfe_context *ctx = if_pfe_ctx(d);
		ASSERT_NE(ctx->pc_ctlr, nullptr);
		EXPECT_EQ(ctx->pc_ctlr->max_ifds, c.max_ifds);
		// The same size in all three rows although their blocks differ, so this length does not
		// depend on which blocks a device has.
		EXPECT_EQ(ctx->pc_stat_tlv_len, 5496u);
		if_ctlr_media_rec *rec = if_pfe_get_media(d);
		ASSERT_NE(rec, nullptr);
		EXPECT_EQ(rec->media_sonet != nullptr, c.sonet);
		EXPECT_EQ(rec->media_ds3 != nullptr, c.ds3);
		EXPECT_EQ(rec->media_ds1 != nullptr, c.ds1);
		// No traffic of its own, and no counters for kind 3.
		host_console_clear();
		// The test keeps no pointer to the mbuf, so it cannot free it after the refusal.
		EXPECT_EQ(d->ifd_m.output(d, m_gethdr(M_NOWAIT, MT_DATA)), EOPNOTSUPP);
		EXPECT_TRUE(console_has("if_pfe_ctlr_ttp_output: Not supported"));
		EXPECT_EQ(d->ifd_m.stat(d, 4, nullptr, 3, nullptr), 0);
		EXPECT_EQ(d->ifd_m.stat(d, 4, nullptr, 4, nullptr), -1);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 1, &r.msg), EINVAL);
		// Operation 3 deletes the device. The lookup after it finds nothing, and the device
		// pointer must not be used again.
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, &r.msg), 0);
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr);
	}
}

TEST_F(Ctlr, NestedControllerTakesChannelOfItsRootAndHoldsItsDeletion)
{
	// Each device has a request of its own, because its delete is handed the message it was added
	// with. The adds made through rbad are both refused and need no delete.
	ctlr_request rr, rc, rbad;
	int error = 0;
	ifd *root = rr.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(root, nullptr) << error;
	// A parent that does not exist, or is no controller, is refused.
	EXPECT_EQ(rbad.add("ct3-0/1/0:1", 49, &error, 999), nullptr);
	EXPECT_EQ(error, EINVAL);
	EXPECT_EQ(rbad.add("ct3-0/1/0:1", 49, &error, uint16_t(d->ifd_index)), nullptr);
	EXPECT_EQ(error, EINVAL);
	// Neither refused add may leave a channel counted against the root.
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->num_channels_in_use, 0);
	ifd *t3 = rc.add("ct3-0/1/0:1", 49, &error, uint16_t(root->ifd_index));
	ASSERT_NE(t3, nullptr) << error << host_console_text();
	EXPECT_EQ(t3->ifd_controller, root);
	EXPECT_EQ(t3->ifd_level, 1);
	EXPECT_EQ(if_pfe_get_root_ctlr(t3), root);
	EXPECT_EQ(if_pfe_ctx(t3)->pc_ctlr, nullptr);	// the root's maps serve it
	// The index comes from the root's map and not from the name: the device is called :1 and holds
	// channel 0.
	EXPECT_EQ(if_pfe_ifd_ifc_channel(t3), 0);
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->num_channels_in_use, 1);
	// The root goes only after what is below it.
	host_console_clear();
	EXPECT_EQ(root->ifd_m.ifdconfig(root, 3, &rr.msg), EBUSY);
	EXPECT_TRUE(console_has(
	    "if_pfe_ctlr_ifdconfig:coc12-0/1/0: children still present; no can do"));
	// The refusal changes nothing: the root is still found by name, and the same delete succeeds
	// once the channel below it has gone.
	EXPECT_EQ(ifd_find("coc12-0/1/0", 11), root);
	EXPECT_EQ(t3->ifd_m.ifdconfig(t3, 3, &rc.msg), 0);
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->num_channels_in_use, 0);
	EXPECT_EQ(root->ifd_m.ifdconfig(root, 3, &rr.msg), 0);
	EXPECT_EQ(ifd_find("coc12-0/1/0", 11), nullptr);
}

TEST_F(Ctlr, RootControllersOfOnePicShareTheirMaps)
{
	ctlr_request ra, rb, rc, rt1, rt2;
	int error = 0;
	ifd *a = ra.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(a, nullptr) << error;
	ifd *b = rb.add("coc12-0/1/1", 46, &error);
	ASSERT_NE(b, nullptr) << error;
	ifd *other = rc.add("coc12-0/2/0", 46, &error);	// another PIC
	ASSERT_NE(other, nullptr) << error;
	// Kept as a bare pointer while root a is deleted, so the checks on it after that need the maps
	// to outlive the root that was added first.
	if_pfe_ctlr_media *m = if_pfe_ctx(a)->pc_ctlr;
	EXPECT_EQ(if_pfe_ctx(b)->pc_ctlr, m);
	EXPECT_NE(if_pfe_ctx(other)->pc_ctlr, m);
	ifd *ca = rt1.add("ct3-0/1/0:1", 49, &error, uint16_t(a->ifd_index));
	ASSERT_NE(ca, nullptr) << error;
	ifd *cb = rt2.add("ct3-0/1/1:1", 49, &error, uint16_t(b->ifd_index));
	ASSERT_NE(cb, nullptr) << error;
	EXPECT_EQ(if_pfe_ifd_ifc_channel(ca), 0);
	EXPECT_EQ(if_pfe_ifd_ifc_channel(cb), 1);	// one channel space per PIC
	EXPECT_EQ(m->ifds_in_use, 2);
	// Deleting one root keeps the maps for the other.
	ASSERT_EQ(ca->ifd_m.ifdconfig(ca, 3, &rt1.msg), 0);
	// Root a can go now because its channel was deleted just before; with the channel still there
	// the answer would be EBUSY.
	ASSERT_EQ(a->ifd_m.ifdconfig(a, 3, &ra.msg), 0);
	EXPECT_EQ(if_pfe_ctx(b)->pc_ctlr, m);
	EXPECT_EQ(m->ifds_in_use, 1);
	ASSERT_EQ(cb->ifd_m.ifdconfig(cb, 3, &rt2.msg), 0);
	// Read while root b still exists. It is the last root on these maps, so the pointer is not
	// followed after its delete.
	EXPECT_EQ(m->ifds_in_use, 0);
	EXPECT_EQ(b->ifd_m.ifdconfig(b, 3, &rb.msg), 0);
	EXPECT_EQ(other->ifd_m.ifdconfig(other, 3, &rc.msg), 0);
}

TEST_F(Ctlr, ChannelDevicesBelowOneRootStopAtItsLimit)
{
	ctlr_request rr;
	int error = 0;
	ifd *root = rr.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(root, nullptr) << error;
	const uint32_t limit = if_pfe_ctlr_maxifd(46);
	// Each request sits behind its own pointer, so its address stays the same when the vector
	// grows. The messages are needed again for the deletes at the end.
	std::vector<std::unique_ptr<ctlr_request>> reqs;
	std::vector<ifd *> chans;
	// Runs one step past the limit. With a limit of 336, steps 0 to 335 add the names :1 to :336,
	// and step 336 tries :337 and must be refused.
	for (uint32_t i = 0; i <= limit; i++) {
		reqs.push_back(std::make_unique<ctlr_request>());
		const std::string name = "ct3-0/1/0:" + std::to_string(i + 1);
		host_console_clear();
		ifd *c = reqs.back()->add(name.c_str(), 49, &error, uint16_t(root->ifd_index));
		if (i < limit) {
			ASSERT_NE(c, nullptr) << i << " " << error;
			chans.push_back(c);
			continue;
		}
		EXPECT_EQ(c, nullptr);
		// A full controller answers ENOSPC, which sets it apart from the EINVAL of a bad request.
		EXPECT_EQ(error, ENOSPC);
		const std::string log = "if_pfe_ctlr_ifd_chan_add: Maximum number of interfaces (" +
		    std::to_string(limit) + ") reached.";
		EXPECT_TRUE(console_has(log.c_str())) << host_console_text();
		EXPECT_EQ(ifd_find(name.c_str(), int(name.size())), nullptr);
	}
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->ifds_in_use, limit);
	// The index is unsigned, so it is compared before it is lowered: with two channels the body
	// sees 1, then 0, and the loop ends. A condition of i >= 0 would hold forever.
	for (size_t i = chans.size(); i-- > 0;)
		ASSERT_EQ(chans[i]->ifd_m.ifdconfig(chans[i], 3, &reqs[i]->msg), 0);
	EXPECT_EQ(root->ifd_m.ifdconfig(root, 3, &rr.msg), 0);
}

TEST_F(Ctlr, MediaTlvsReachTheBlockOfTheirClass)
{
	ctlr_request ro, r3;
	int error = 0;
	ifd *oc = ro.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(oc, nullptr) << error;
	ifd *t3 = r3.add("ct3-0/2/0", 49, &error);
	ASSERT_NE(t3, nullptr) << error;
	// Calls the driver's TLV handler directly. The bytes are taken by value, so they live until
	// the handler returns.
	auto config = [](ifd *dev, std::vector<uint8_t> b) {
		return if_pfe_ctx(dev)->pc_driver->ifdconfig_tlv(dev,
		    reinterpret_cast<const if_tlv *>(b.data()));
	};
	sonet_options want{};
	// One non-zero value in all the bytes, so any byte the handler did not copy into the block
	// shows up in the comparison.
	memset(&want, 0x5a, sizeof want);
	EXPECT_EQ(config(oc, tlv_bytes(SONET_TLV_RECORD, &want, sizeof want)), 0);
	EXPECT_EQ(memcmp(&if_pfe_get_media(oc)->media_sonet->ms_opts, &want, sizeof want), 0);
	// A TLV for a medium whose block the device lacks is refused with the name of that medium,
	// while type 99 is refused by its number. The contents of the payload play no part here.
	struct {
		ifd *dev;
		uint16_t type;
		const char *log;
	} const cases[] = {
		{t3, SONET_TLV_RECORD, "if_pfe_media_ifdconfig_tlv: SONET media not supported"},
		{t3, 170, "if_pfe_media_ifdconfig_tlv: APS group media not supported"},
		{oc, 26, "if_pfe_media_ifdconfig_tlv: DS3 media not supported"},
		{oc, 192, "if_pfe_media_ifdconfig_tlv: DS1 media not supported"},
		{oc, 99, "if_pfe_media_ifdconfig_tlv: coc12-0/1/0 TLV 99 not supported"},
	};
	for (auto c : cases) {
		host_console_clear();
		EXPECT_EQ(config(c.dev, tlv_bytes(c.type, &want, sizeof want)), EINVAL) << c.type;
		EXPECT_TRUE(console_has(c.log)) << c.type << host_console_text();
	}
	// The DS3 module's handler gets the controller's DS3 TLVs.
	static int seen_type;
	const media_tlv_handler saved = if_pfe_media_tlv_handlers[3];
	// Captures nothing, as it must to become a plain function pointer, and therefore reports
	// through a static variable. It records -1 if the record arrives without its DS3 block.
	if_pfe_media_tlv_handlers[3] = [](ifd *, if_ctlr_media_rec *rec, const if_tlv *tlv) {
		seen_type = rec->media_ds3 != nullptr ? tlv->it_type : -1;
		return 0;
	};
	EXPECT_EQ(config(t3, tlv_bytes(27, &want, 28)), 0);
	EXPECT_EQ(seen_type, 27);
	if_pfe_media_tlv_handlers[3] = saved;
	EXPECT_EQ(t3->ifd_m.ifdconfig(t3, 3, &r3.msg), 0);
	EXPECT_EQ(oc->ifd_m.ifdconfig(oc, 3, &ro.msg), 0);
}

TEST_F(Ctlr, EngineMessagesReachTheBlocksTheyConcern)
{
	ctlr_request ro, re;
	int error = 0;
	ifd *oc = ro.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(oc, nullptr) << error;
	ifd *e1 = re.add("ce1-0/2/0", 48, &error);
	ASSERT_NE(e1, nullptr) << error;
	auto deliver = [](ifd *dev, std::vector<uint8_t> m) {
		return if_pfe_ctx(dev)->pc_driver->ifdstat_ipc(dev, m.data(), 0);
	};
	// Both references point into the devices' media blocks, so they may be read only until those
	// devices are deleted below.
	sonet_link_info &l0 = if_pfe_get_media(oc)->media_sonet->ms_info.si_link[0];
	uint32_t &ds1_alarms = if_pfe_get_media(e1)->media_ds1->md_rec.dr_state.ds_alarms;
	// Each block takes the word of its own kind.
	const auto both = std::vector<std::pair<uint8_t, uint32_t>>{{ALARM_KIND_DS1, 0x5}, {0, 0x1}};
	EXPECT_EQ(deliver(oc, alarm(IF_MSG_IFD_ALARM_ASSERT, both)), 0);
	EXPECT_EQ(deliver(e1, alarm(IF_MSG_IFD_ALARM_ASSERT, both)), 0);
	EXPECT_EQ(l0.sl_alarms & 0x1, 0x1u);
	EXPECT_EQ(ds1_alarms, 0x5u);
	// A short entry changes nothing.
	auto shortm = alarm(IF_MSG_IFD_ALARM_CLEAR, {{ALARM_KIND_DS1, 0x5}, {0, 0x1}});
	// Both entries are still in the buffer. The header's length, one byte less than a single
	// entry, is what tells the handler that no whole entry is there, and the call still returns 0.
	reinterpret_cast<ipc_msg_hdr *>(shortm.data())->length = IF_PFE_ALARM_ENTRY_LEN - 1;
	EXPECT_EQ(deliver(e1, shortm), 0);
	EXPECT_EQ(ds1_alarms, 0x5u);
	// A clear takes away the bits it names and leaves the rest: 0x5 without 0x4 is 0x1.
	EXPECT_EQ(deliver(e1, alarm(IF_MSG_IFD_ALARM_CLEAR, {{ALARM_KIND_DS1, 0x4}})), 0);
	EXPECT_EQ(ds1_alarms, 0x1u);
	EXPECT_EQ(deliver(oc, alarm(IF_MSG_IFD_ALARM_CLEAR, {{0, 0x1}})), 0);
	EXPECT_EQ(l0.sl_alarms & 0x1, 0u);
	EXPECT_EQ(e1->ifd_m.ifdconfig(e1, 3, &re.msg), 0);
	EXPECT_EQ(oc->ifd_m.ifdconfig(oc, 3, &ro.msg), 0);
}

TEST_F(Ctlr, StatisticsRoundAsksEachBlockOfTheRecord)
{
	pfestat_init();
	struct {
		std::vector<uint16_t> porttypes;	// blocks made for them
		// The questions follow a fixed order of media and not the order of allocation: in the
		// third row the DS1 block is made first, yet the DS3 question, 51, goes out before 78.
		std::vector<uint16_t> asked;		// subtypes put to the engine
	} const cases[] = {
		{{46}, {20, 22}},
		{{49}, {51}},
		{{43, 49}, {51, 78}},
		{{46, 43}, {20, 22, 78}},
	};
	for (const auto &c : cases) {
		if_ctlr_media_rec *rec = nullptr;
		for (uint16_t t : c.porttypes)
			ASSERT_EQ(if_pfe_ctlr_mop(&rec, t, CTLR_MOP_ALLOC), 0);
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
		(void)sent();
		// The call to sent() just before this drops what was recorded earlier, so the list below
		// holds this round's messages alone.
		ASSERT_EQ(if_msg_media_get_info(d, rec, req), 0);
		std::vector<uint16_t> asked;
		for (const auto &w : sent()) {
			asked.push_back(w.subtype);
			// Six bytes are read below: the device index in bytes 0 to 3 and the request's id in
			// bytes 4 and 5, both with the high byte first. An id of 258 arrives as 1, 2.
			ASSERT_GE(w.payload.size(), 6u);
			EXPECT_EQ((w.payload[0] << 24 | w.payload[1] << 16 | w.payload[2] << 8 |
			    w.payload[3]), int(d->ifd_index));
			EXPECT_EQ(uint16_t(w.payload[4] << 8 | w.payload[5]), req->id);
		}
		EXPECT_EQ(asked, c.asked) << c.porttypes[0];
		pfestat_req_destroy(req);
		if_pfe_ctlr_media_free(&rec);
	}
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
	EXPECT_EQ(if_msg_media_get_info(d, nullptr, req), 0);
	EXPECT_TRUE(sent().empty()) << "no record, no question";
	pfestat_req_destroy(req);
}

TEST_F(Ctlr, ApsPointChangeReachesTheControllersSonetOptions)
{
	ASSERT_EQ(if_pfe_ctlr_attach(), 0);
	// A function pointer that leads to the controller's handler once attach has run; the calls
	// below go through it.
	EXPECT_EQ(if_pfe_aps_ifdpointchange_tlv, &if_pfe_ctlr_aps_pointchange_tlv);
	ctlr_request ro, r3;
	int error = 0;
	ifd *oc = ro.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(oc, nullptr) << error;
	ifd *t3 = r3.add("ct3-0/2/0", 49, &error);
	ASSERT_NE(t3, nullptr) << error;
	uint8_t buf[4 + SONET_APS_POINTCHANGE_LEN] = {};
	auto *t = reinterpret_cast<iftlv_hdr *>(buf);
	t->type = IFTLV_APS;
	// This header's length counts the payload alone. The if_tlv built in the clear test further
	// down counts its 4-byte header as well, so the two must not be filled in the same way.
	t->len = SONET_APS_POINTCHANGE_LEN;
	buf[4] = 0x40;	// line AIS insertion
	buf[5] = 3;
	uint32_t change = 0;
	EXPECT_EQ(if_pfe_aps_ifdpointchange_tlv(oc, t, &change), 0);
	sonet_options &o = if_pfe_get_media(oc)->media_sonet->ms_opts;
	// The flag bit is stored as 1 and not as 0x40, while the byte after it arrives as its value,
	// 3.
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_AIS_INSERT), 1);
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_APS_103), 3);
	change = 0;
	// A controller without a SONET block gives EINVAL; a device the handler does not serve gives
	// EOPNOTSUPP and a log line, which prints the type in hex.
	EXPECT_EQ(if_pfe_aps_ifdpointchange_tlv(t3, t, &change), EINVAL);
	host_console_clear();
	EXPECT_EQ(if_pfe_aps_ifdpointchange_tlv(d, t, &change), EOPNOTSUPP);
	EXPECT_TRUE(console_has("pointchange for TLV type 000000ce not supportedon IFD ge-0/1/0"));
	EXPECT_EQ(change, 0u);
	EXPECT_EQ(t3->ifd_m.ifdconfig(t3, 3, &r3.msg), 0);
	EXPECT_EQ(oc->ifd_m.ifdconfig(oc, 3, &ro.msg), 0);
}

// The TLVs of a block as {type, length} in order, with the buffer's
// 4-byte steps checked.
std::vector<std::pair<uint16_t, uint16_t>>
tlv_list(const void *buf, uint32_t len)
{
	// With a length of 0 the buffer is not read and the list is empty, which is what the br- row
	// below expects of its counters.
	std::vector<std::pair<uint16_t, uint16_t>> v;
	auto *p = static_cast<const uint8_t *>(buf);
	for (uint32_t at = 0; at + 4 <= len;) {
		uint16_t t, l;
		memcpy(&t, p + at, 2);
		memcpy(&l, p + at + 2, 2);
		v.emplace_back(t, l);
		// A length below the 4-byte header cannot be stepped over: a length of 0 would leave the
		// position where it is and the loop would never end.
		if (l < 4)
			break;
		// The length includes the header but not the padding, so it is rounded up to the next
		// multiple of 4: a TLV of length 10 takes 12 bytes, and one of 1544 takes 1544.
		at += (l + 3u) & ~3u;
	}
	return v;
}

using tlvs = std::vector<std::pair<uint16_t, uint16_t>>;

TEST_F(Ctlr, StatisticsTlvsPerBlockCountersThenState)
{
	struct {
		const char *name;
		uint16_t porttype;
		// Where there are counters they come as two records of equal size. The state part opens
		// with type 5 in each row, even for br-, which has no counters.
		tlvs counters, state;
	} const cases[] = {
		{"coc12-0/1/0", 46, {{12, 1544}, {13, 1544}}, {{5, 10}, {11, 1672}}},
		{"ct3-0/2/0", 49, {{29, 220}, {30, 220}}, {{5, 10}, {28, 104}}},
		{"ce1-0/3/0", 48, {{54, 192}, {55, 192}}, {{5, 10}, {53, 96}}},
		{"br-0/2/1", 59, {}, {{5, 10}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ctlr_request r;
		int error = 0;
		ifd *dev = r.add(c.name, c.porttype, &error);
		ASSERT_NE(dev, nullptr) << error;
		if_stats_desc desc{};
		ASSERT_EQ(if_pfe_media_ifdstat(dev, RTM_GET, 0, &desc), 0);
		EXPECT_EQ(tlv_list(desc.a, desc.a_len), c.counters);
		EXPECT_EQ(tlv_list(desc.b, desc.b_len), c.state);
		// For the coc12- row that is 2 * 1544 = 3088 bytes of counters and 12 + 1672 = 1684 of
		// state, 4772 together.
		EXPECT_EQ(desc.tlv_len, desc.a_len + desc.b_len);
		EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 3, &r.msg), 0);
	}
	// A device without media blocks or not present gives nothing.
	ctlr_request r;
	int error = 0;
	ifd *oc = r.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(oc, nullptr) << error;
	const uint16_t hw = oc->ifd_hwstate;
	oc->ifd_hwstate = 0;
	if_stats_desc desc{};
	// Having nothing to report is not an error: the call returns 0, and the null tlv pointer is
	// what tells the caller.
	EXPECT_EQ(if_pfe_media_ifdstat(oc, RTM_GET, 0, &desc), 0);
	EXPECT_EQ(desc.tlv, nullptr);
	oc->ifd_hwstate = hw;
	EXPECT_EQ(if_pfe_media_ifdstat(d, RTM_GET, 0, &desc), 0);
	EXPECT_EQ(desc.tlv, nullptr);
	EXPECT_EQ(oc->ifd_m.ifdconfig(oc, 3, &r.msg), 0);
}

TEST_F(Ctlr, ClearTakesCurrentRecordsAndZeroesTheGroupsSwitchovers)
{
	if_pfe_sonet_apsg_init();
	ctlr_request r;
	int error = 0;
	ifd *oc = r.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(oc, nullptr) << error;
	uint8_t b[4 + sizeof(apsg_conf)] = {};
	auto *t = reinterpret_cast<if_tlv *>(b);
	t->it_type = SONET_TLV_APS_GROUP;
	// The length counts the 4-byte header together with the payload.
	t->it_len = sizeof(b);
	apsg_conf v{};
	kernel::strlcpy(v.ac_name, "grp", sizeof(v.ac_name));
	v.ac_working = 1;
	v.ac_conf = 1;
	memcpy(b + 4, &v, sizeof(v));
	ASSERT_EQ(if_pfe_ctx(oc)->pc_driver->ifdconfig_tlv(oc, t), 0);
	apsg_info *g = if_pfe_sonet_apsg_lookup("grp");
	ASSERT_NE(g, nullptr);
	g->ag_stats.as_count = 3;
	media_sonet_block *sb = if_pfe_get_media(oc)->media_sonet;
	// A value planted in the current counters, to be looked for in the base copy after the clear.
	sb->ms_cur.ss_link[0].ss_bip[0] = 41;
	if_stats_desc desc{};
	ASSERT_EQ(if_pfe_media_ifdstat(oc, RTM_GET, 0, &desc), 0);
	EXPECT_EQ(tlv_list(desc.a, desc.a_len), (tlvs{{12, 1544}, {13, 1544}, {178, 100}}));
	ASSERT_EQ(if_pfe_media_ifdstat(oc, RTM_CLEAR, 0, &desc), 0);
	// Clearing treats the two kinds of counter differently: the link counters are copied to the
	// base, where the 41 turns up, while the group's switchover count goes straight from 3 to 0.
	EXPECT_EQ(sb->ms_base.ss_link[0].ss_bip[0], 41u);
	EXPECT_EQ(g->ag_stats.as_count, 0u);
	// A channel below it is no root: its statistics carry no group.
	ctlr_request rc;
	ifd *t3 = rc.add("ct3-0/1/0:1", 49, &error, uint16_t(oc->ifd_index));
	ASSERT_NE(t3, nullptr) << error;
	ASSERT_EQ(if_pfe_media_ifdstat(t3, RTM_GET, 0, &desc), 0);
	EXPECT_EQ(tlv_list(desc.a, desc.a_len), (tlvs{{29, 220}, {30, 220}}));
	EXPECT_EQ(t3->ifd_m.ifdconfig(t3, 3, &rc.msg), 0);
	EXPECT_EQ(oc->ifd_m.ifdconfig(oc, 3, &r.msg), 0);
	// Groups are found by name and not through a device, so this one is removed by name, or a
	// later test could still find it.
	if_pfe_sonet_apsg_delete(d, "grp");
}

TEST_F(Ctlr, DeviceInformationOfEachBlock)
{
	struct {
		const char *name;
		uint16_t porttype;
		tlvs items;
	} const cases[] = {
		{"coc12-0/1/0", 46, {{4, 44}, {10, 224}, {177, 17}, {170, 42}}},
		{"cstm4-0/1/1", 85, {{4, 44}, {10, 224}, {177, 17}}},
		{"ct3-0/2/0", 49, {{4, 44}, {27, 32}}},
		{"ce1-0/3/0", 48, {{4, 44}, {52, 36}, {192, 66}}},
		{"br-0/2/1", 59, {{4, 44}, {126, 8}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ctlr_request r;
		int error = 0;
		ifd *dev = r.add(c.name, c.porttype, &error);
		ASSERT_NE(dev, nullptr) << error;
		// Called without a buffer, the method returns the length needed; called with one, it fills
		// it and returns 1.
		const int len = dev->ifd_m.devinfo(dev, nullptr);
		// Sixteen spare bytes catch a write past the end. The 0xee fill also means that the zeros
		// checked below must have been written by the call.
		std::vector<uint8_t> buf(size_t(len) + 16, 0xee);
		EXPECT_EQ(dev->ifd_m.devinfo(dev, buf.data()), 1);
		EXPECT_EQ(tlv_list(buf.data(), uint32_t(len)), c.items);
		EXPECT_EQ(buf[size_t(len)], 0xee) << "written past its length";
		// An OC-12 root without a group reports a zero group record.
		if (c.porttype == 46) {
			// The group TLV comes last. Its length of 42 is padded to 44, so its payload starts 44
			// - 4 = 40 bytes before the end. In numbers: 44 + 224 + 20 + 44 = 332 bytes, the TLV
			// at 288 and its payload at 292.
			const uint8_t *g = buf.data() + len - 40;
			EXPECT_TRUE(std::all_of(g, g + sizeof(apsg_conf), [](uint8_t x) { return x == 0; }));
		}
		EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 3, &r.msg), 0);
	}
}

TEST_F(Ctlr, FullUpdateSendsEachBlockThenTheQueuedOptions)
{
	// The DS3 module's update is called for the DS3 block.
	static int ds3_updates;
	ds3_updates = 0;
	const media_update_handler saved = if_pfe_media_update_handlers[MEDIA_CLASS_DS3];
	// Stands in for the module's update and adds 1 per call when the record has its DS3 block. The
	// saved handler goes back after the loop, since the table is global.
	if_pfe_media_update_handlers[MEDIA_CLASS_DS3] = [](ifd *, if_ctlr_media_rec *rec,
	    pfe_peer *) {
		ds3_updates += rec->media_ds3 != nullptr;
		return 0;
	};
	struct {
		const char *name;
		uint16_t porttype;
		bool trace;	// the transmit path trace goes too
		int ds3;
	} const cases[] = {
		{"coc12-0/1/0", 46, false, 0},
		{"coc1-0/1/1", 39, true, 0},
		{"cau4-0/1/2", 85, true, 0},
		{"ct3-0/2/0", 49, false, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ds3_updates = 0;
		ctlr_request r;
		int error = 0;
		ifd *dev = r.add(c.name, c.porttype, &error);
		ASSERT_NE(dev, nullptr) << error;
		dev->ifd_ifflags |= IFD_MEDIA_OPTS_SENT;
		(void)sent();
		ASSERT_EQ(dev->ifd_m.ifdupdate(dev, p, 2), 0);
		bool trace = false, options = false;
		for (const auto &w : sent()) {
			trace |= w.subtype == IF_MSG_SONET_SET_TX_J1MSG;
			options |= w.subtype == IF_MSG_SONET_SET_UINT8 ||
			    w.subtype == IF_MSG_SONET_SET_BOOLEAN;
		}
		EXPECT_EQ(trace, c.trace);
		// Type 49 is the one row without a SONET block, so it alone must send none of these
		// options.
		EXPECT_EQ(options, c.porttype != 49);
		EXPECT_EQ(ds3_updates, c.ds3);
		EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 3, &r.msg), 0);
	}
	if_pfe_media_update_handlers[MEDIA_CLASS_DS3] = saved;
}

TEST_F(Ctlr, QueuedOptionsReachTheEngineByTheirMedium)
{
	struct {
		uint16_t word;
		bool sent;
	} const cases[] = {
		{IF_MSG_SONET_SET_BOOLEAN, true}, {IF_MSG_DS3_SET_BOOLEAN, true},
		{IF_MSG_DS1_SET_UINT8, true}, {IF_MSG_DS1_SET_BOOLEAN, true},
		{IF_MSG_DS0_SET_BOOLEAN, true}, {IF_MSG_DS1_GET_INFO, false},
	};
	for (auto c : cases) {
		if_pfe_pass_thru_subs s{};
		s.option = 9;
		s.value = 1;
		s.word = c.word;
		peer_substruct_args a{p, d};
		(void)sent();
		// Returns 0 even for the word that is not sent, so the caller cannot learn from the result
		// whether a message went out.
		EXPECT_EQ(if_msg_send_sonet_mdsx_pass_thru(&a, &s.head, 1), 0);
		auto w = sent();
		ASSERT_EQ(w.size(), c.sent ? 1u : 0u) << c.word;
		if (!c.sent)
			continue;
		EXPECT_EQ(w[0].subtype, c.word);
		// Byte 7 is the last byte of the option and byte 8 the value, so at least nine bytes must
		// be there before they are read.
		ASSERT_GE(w[0].payload.size(), 9u);
		EXPECT_EQ(w[0].payload[7], 9);	// the option, big-endian
		EXPECT_EQ(w[0].payload[8], 1);
	}
	// Without a device nothing goes.
	if_pfe_pass_thru_subs s{};
	s.word = IF_MSG_DS3_SET_BOOLEAN;
	peer_substruct_args a{p, nullptr};
	EXPECT_EQ(if_msg_send_sonet_mdsx_pass_thru(&a, &s.head, 1), 0);
	EXPECT_TRUE(sent().empty());
}

TEST_F(Ctlr, ChannelCountersRebuiltFromQueuesTotalsExceptOnTheT1E1Card)
{
	for (uint16_t type : {49, 91}) {
		SCOPED_TRACE(type);
		ctlr_request r;
		int error = 0;
		ifd *dev = r.add("ct3-0/2/0", type, &error);
		ASSERT_NE(dev, nullptr) << error;
		if_pfe_context *c = if_pfe_ctx(dev);
		// Two queues are configured although three are allocated below. They hold 10, 20 and 30,
		// so a sum of 60 instead of 30 would show that the loop ran past the configured number.
		dev->ifd_nqueues = 2;
		c->pc_cur.pc_egress = if_pfe_queue_counters_alloc(M_TEMP, 3);
		ASSERT_NE(c->pc_cur.pc_egress, nullptr);
		for (uint32_t i = 0; i < 3; i++) {
			auto *q = reinterpret_cast<uint8_t *>(&c->pc_cur.pc_egress->qa_q[i]);
			const uint64_t v = 10 * (i + 1);
			memcpy(q + 32, &v, 8);
		}
		auto *blk = reinterpret_cast<uint8_t *>(&c->pc_cur);
		const uint64_t t132 = 0x132;
		// Copied with memcpy because offset 132 is not a multiple of 8, which a direct 64-bit
		// store could not rely on.
		memcpy(blk + 132, &t132, 8);
		// A pattern that type 49 must overwrite with the total 0x132 and type 91 must leave as it
		// is.
		memset(dev->ifd_counters + 16, 0xaa, 8);
		ASSERT_EQ(if_pfe_ctlr_misc_handler(dev, 0), 0);
		uint64_t out = 0, in = 0;
		memcpy(&out, dev->ifd_counters + 24, 8);
		memcpy(&in, dev->ifd_counters + 16, 8);
		EXPECT_EQ(out, 10u + 20u);	// two configured queues of three
		EXPECT_EQ(in, type == 91 ? 0xaaaaaaaaaaaaaaaaull : 0x132ull);
		EXPECT_EQ(if_pfe_ctlr_misc_handler(dev, 1), EINVAL);
		free(c->pc_cur.pc_egress, M_TEMP);
		// Cleared before the device is deleted, so that the delete finds no pointer to the memory
		// just freed.
		c->pc_cur.pc_egress = nullptr;
		EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 3, &r.msg), 0);
	}
}

// Channel devices published in the ifstate queue, read by one engine
// client: a deleted channel's index and slot stay taken until the client
// has seen the delete.
bool
held(const if_pfe_ctlr_media *m, uint32_t channel)
{
	// Eight channels to a byte, lowest bit first: channel 10 is bit 2 of byte 1.
	return (m->ctlr_chan_bitstr[channel / 8] >> (channel % 8)) & 1;
}

struct CtlrRelease : fixture {
	// Null once a test has closed the client itself, which tells TearDown not to close it again.
	rts_ifstate_client *client = nullptr;

	void SetUp() override
	{
		fixture::SetUp();
		static const rts_ifstate_client_methods quiet = {};
		gepeer::port_journal::init_registry();
		// The table of client types outlives a single test, so the type is registered when its
		// entry is still empty. The methods are static because the table may refer to them after
		// this function returns.
		if (rts_ifstate_client_types[IFSTATE_CLIENT_PFE] == nullptr)
			rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &quiet);
		rts_if_reports_install();
		// The installed reports must be saved before the hooks take their place; the other way
		// round, chained would point at the hooks themselves.
		chained = if_reports;
		if_reports = &hooks;
		ASSERT_EQ(rts_ifstate_client_open(&client, IFSTATE_CLIENT_PFE, 1ull << IFS_TYPE_IFD, 0,
		    0, 0, "engine"), 0);
	}
	void TearDown() override
	{
		if (client != nullptr)
			rts_ifstate_client_close(client);
		fixture::TearDown();
	}
	void drain()
	{
		// Each entry has to be disposed of for this client, and that is what counts as having seen
		// it. The loop ends when nothing is left to read.
		while (rts_ifstate *r = rts_ifstate_get_next(client))
			rts_ifstate_dispose(r, client);
	}
};

TEST_F(CtlrRelease, ChannelIndexReusedOnlyAfterTheClientSawTheDelete)
{
	ctlr_request rr, r1, r2, r3;
	int error = 0;
	ifd *root = rr.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(root, nullptr) << error;
	const uint16_t parent = uint16_t(root->ifd_index);
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	ifd *a = r1.add("ct3-0/1/0:1", 49, &error, parent);
	ASSERT_NE(a, nullptr) << error << host_console_text();
	ASSERT_EQ(if_pfe_ifd_ifc_channel(a), 0);
	// The client reads the add first, so what it still has to see after the next step is the
	// delete.
	drain();
	ASSERT_EQ(a->ifd_m.ifdconfig(a, 3, &r1.msg), 0);
	// Counted out at once, the bits held for the client.
	EXPECT_EQ(m->num_channels_in_use, 0);
	EXPECT_EQ(m->ifds_in_use, 0);
	EXPECT_TRUE(held(m, 0));
	ifd *b = r2.add("ct3-0/1/0:2", 49, &error, parent);
	ASSERT_NE(b, nullptr) << error;
	// The count is already back to 0, but bit 0 is still held, so the new device gets index 1.
	EXPECT_EQ(if_pfe_ifd_ifc_channel(b), 1);
	drain();
	EXPECT_FALSE(held(m, 0));
	EXPECT_TRUE(held(m, 1));
	EXPECT_EQ(m->num_channels_in_use, 1);
	ifd *c = r3.add("ct3-0/1/0:3", 49, &error, parent);
	ASSERT_NE(c, nullptr) << error;
	// Index 0 is handed out again now that the client has read the delete of its former holder.
	EXPECT_EQ(if_pfe_ifd_ifc_channel(c), 0);
	// With no client left to tell, a delete frees the channel at once.
	rts_ifstate_client_close(client);
	client = nullptr;
	ASSERT_EQ(b->ifd_m.ifdconfig(b, 3, &r2.msg), 0);
	EXPECT_FALSE(held(m, 1));
	ASSERT_EQ(c->ifd_m.ifdconfig(c, 3, &r3.msg), 0);
	EXPECT_EQ(m->num_channels_in_use, 0);
	EXPECT_EQ(m->ifds_in_use, 0);
	// Looks at the whole map, not just the indexes used here, so a bit left behind anywhere is
	// found.
	for (uint32_t i = 0; i < IF_PFE_CTLR_CHANNELS; i++)
		ASSERT_FALSE(held(m, i)) << i;
	EXPECT_EQ(root->ifd_m.ifdconfig(root, 3, &rr.msg), 0);
}

TEST_F(CtlrRelease, SchedulerGroupWaitsForTheClientToo)
{
	ctlr_request rr;
	int error = 0;
	ifd *root = rr.add("coc12-0/1/0", 46, &error);
	ASSERT_NE(root, nullptr) << error;
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	// A T1 channel linked below the root as its media module links it,
	// scheduling per unit.
	auto ch = std::make_unique<ifd>();
	std::strcpy(ch->ifd_name, "t1-0/1/0:1:1");
	ch->ifd_type = 40;
	ch->ifd_hwstate = IFD_HW_PRESENT;
	ASSERT_EQ(if_pfe_context_alloc(ch.get(), nullptr, 0), 0);
	uint8_t hdr[3];
	ASSERT_EQ(if_pfe_ifh_setup(ch.get(), hdr, root->ifd_index), 0);
	ASSERT_EQ(ifd_attach(ch.get()), 0);
	ASSERT_EQ(if_pfe_alloc_ifc(ch.get(), IFC_ALLOC_MAP, nullptr), 0);
	ch->ifd_encaps = IFML_FRAMERELAY;
	ASSERT_EQ(if_pfe_change_scheduler(ch.get(), IFD_LF_UNIT_SCHED, false), 0);
	const uint8_t grp = if_pfe_ifc_of(ch.get())->ifc_groups[0].grp;
	ASSERT_LT(grp, IF_PFE_CTLR_GROUPS);
	// One channel for the device itself and sixteen for its scheduler group make 17.
	ASSERT_EQ(m->num_channels_in_use, 17);
	// DLCI 0's unit channel names its group; a channel not taken none.
	uint8_t g = 0;
	EXPECT_EQ(if_pfe_get_sched_grp_num(ch.get(), 0, &g), 0);
	EXPECT_EQ(g, grp);
	EXPECT_EQ(if_pfe_get_sched_grp_num(ch.get(), 1, &g), ENOENT);
	EXPECT_EQ(if_pfe_get_sched_grp_num(ch.get(), 100000, &g), ENOENT);
	EXPECT_EQ(if_pfe_get_sched_grp_num(root, 0, &g), EINVAL);
	// The variable held the group's number after the first call, so a failed call has overwritten
	// it with the no-group mark: an earlier result does not survive a failure.
	EXPECT_EQ(g, IFC_NO_GROUP);
	drain();
	ASSERT_EQ(if_pfe_ifdconfig_delete(ch.get()), 0);
	EXPECT_EQ(m->num_channels_in_use, 0);
	// A group covers sixteen channels, which is two bytes of the map: group 3 would be bytes 6 and
	// 7, channels 48 to 63. The AND gives 0xff only if both bytes are full.
	EXPECT_EQ(m->ctlr_chan_bitstr[2 * grp] & m->ctlr_chan_bitstr[2 * grp + 1], 0xff)
	    << "the group is still taken";
	drain();
	// Once the client has read the delete, the group's sixteen bits and the device's own bit must
	// all be clear.
	for (uint8_t b : m->ctlr_chan_bitstr)
		ASSERT_EQ(b, 0);
	EXPECT_EQ(root->ifd_m.ifdconfig(root, 3, &rr.msg), 0);
}

} // namespace sonet
