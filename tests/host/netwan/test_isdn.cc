// ISDN channels: each kind made with its initial values, refused adds,
// option TLVs into the channel and the port, the option push to an
// engine, D-channel alarms and "ISDN get info" replies, and device
// information.

#include "../wan/sonet_fixture.h"

#include <algorithm>

#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/dialer/dialer.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/isdn/if_isdn.h"

namespace isdntest {

using namespace kernel;
using sonet::console_has;

// A device add request for an ISDN channel.
struct isdn_request {
	// The record starts zeroed and add() fills in only the port type, so whatever else a channel
	// reports comes from the add itself.
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};

	// With with_media false, the pointer and length in msg stay zero, so the add meets a request
	// with no media record at all, even though the port type was written into the local array.
	ifd *add(const char *name, uint16_t porttype, int *error, bool with_media = true)
	{
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		if (with_media) {
			msg.ifdm_media = media;
			msg.ifdm_media_len = sizeof(media);
		}
		ifd *n = nullptr;
		*error = if_pfe_isdn_ifd_add(nullptr, 1, int(std::strlen(name)), name, &msg, &n);
		// A failed add yields null whatever n holds, so callers test the pointer and read error
		// for the reason.
		return *error == 0 ? n : nullptr;
	}
};

// The MTU is read as a host-order 32-bit word at byte 8 of the device's media record; memcpy
// avoids assuming that the record is aligned.
uint32_t
mtu_of(const ifd *d)
{
	uint32_t v;
	memcpy(&v, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, sizeof v);
	return v;
}

std::vector<uint8_t>
pairs(uint16_t type, std::initializer_list<std::pair<uint16_t, uint16_t>> l)
{
	return sonet::fixture::pair_tlv(type, l);
}

// The result borrows the vector's storage. Passing as_tlv(pairs(...)) straight into a call works
// because the temporary lives until the call's full expression ends; a pointer kept longer would
// dangle.
const if_tlv *
as_tlv(const std::vector<uint8_t> &b)
{
	return reinterpret_cast<const if_tlv *>(b.data());
}

// Devices made through make() are remembered and taken down with the test, while the base fixture
// still stands. Names such as bc-0/0/0 recur across tests, and one test expects that name not to
// be found, so no device may outlive its test.
struct Isdn : sonet::engine_fixture {
	std::vector<ifd *> made;

	ifd *make(const char *name, uint16_t porttype)
	{
		isdn_request r;
		int error = 0;
		ifd *n = r.add(name, porttype, &error);
		// A failed add is recorded here without stopping the test, so each caller still needs its
		// own ASSERT_NE before using the pointer.
		EXPECT_NE(n, nullptr) << name << " error " << error;
		if (n != nullptr)
			made.push_back(n);
		return n;
	}
	void TearDown() override
	{
		for (ifd *n : made)
			EXPECT_EQ(n->ifd_m.ifdconfig(n, 3, nullptr), 0) << n->ifd_name;
		sonet::engine_fixture::TearDown();
	}
};

TEST_F(Isdn, EachKindStartsWithItsValues)
{
	// Port types 60 and 61 each fix the kind, but 93 serves both: there the name's prefix decides,
	// so bc-0/1/0:1 becomes a B channel and dc-0/1/0:2 a D channel.
	struct {
		const char *name;
		uint16_t porttype;
		uint64_t speed;
		uint32_t mtu;
		uint8_t linktype;
		uint32_t flags;
		uint32_t stat_len;
		bool dc;
	} const cases[] = {
		{"bc-0/0/0", 60, 64000, 4092, 0, 0x5, 10172, false},
		{"dc-0/0/1", 61, 16000, 4092, 55, 0x1, 10172, true},
		{"bc-0/1/0:1", 93, 64000, 1504, 0, 0x5, 17388, false},
		{"dc-0/1/0:2", 93, 64000, 1504, 55, 0x1, 17388, true},
	};
	for (const auto &c : cases) {
		ifd *n = make(c.name, c.porttype);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->ifd_type, c.porttype) << c.name;
		EXPECT_EQ(n->ifd_speed, c.speed) << c.name;
		EXPECT_EQ(mtu_of(n), c.mtu) << c.name;
		EXPECT_EQ(n->ifd_media[0], 6) << c.name;
		EXPECT_EQ(n->ifd_media[1], c.linktype) << c.name;
		// Only the listed bits are required; others may be set as well.
		EXPECT_EQ(n->ifd_ifflags & c.flags, c.flags) << c.name;
		EXPECT_EQ(if_pfe_ctx(n)->pc_stat_tlv_len, c.stat_len) << c.name;
		// Only a D channel has an input handler, and the two kinds also differ in the function
		// that configures their units.
		EXPECT_EQ(n->ifd_m.input != nullptr, c.dc) << c.name;
		EXPECT_EQ(n->ifd_m.iflconfig == isdn_dc_iflconfig, c.dc) << c.name;
		EXPECT_EQ(n->ifd_m.iflconfig == subifd_iflconfig, !c.dc) << c.name;
		ASSERT_NE(isdn_channel_of(n), nullptr);
		EXPECT_EQ(isdn_channel_of(n)->ic_kind == isdn_kind::dc, c.dc) << c.name;
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), n);
	}
	EXPECT_EQ(isdn_channel_of(d), nullptr);	// another module's device
}

TEST_F(Isdn, BadAddsAreRefusedAndLeaveNothing)
{
	// Each row spoils one thing. The first repeats a name and port type that succeed elsewhere, so
	// the absent media record alone causes the refusal; its null log means no message is checked.
	struct {
		const char *name;
		uint16_t porttype;
		bool media;
		const char *log;
	} const cases[] = {
		{"bc-0/0/0", 60, false, nullptr},
		{"bc-0/4/0", 60, true, "if_pfe_isdn: Add attempted with bad pic 4"},
		{"bc-250/0/0", 60, true, "if_pfe_isdn: Add attempted with bad nic 250"},
		{"bc-0/0/0", 62, true, "if_pfe_isdn: Add attempted with unknown port type 62"},
		{"xc-0/0/0:1", 93, true, "if_pfe_isdn: Invalid interface name (xc-0/0/0:1)"},
	};
	for (const auto &c : cases) {
		// Cleared for each row, so that a message left by an earlier one cannot satisfy this row's
		// check.
		host_console_clear();
		isdn_request r;
		int error = 0;
		EXPECT_EQ(r.add(c.name, c.porttype, &error, c.media), nullptr) << c.name;
		EXPECT_EQ(error, EINVAL) << c.name;
		if (c.log != nullptr)
			EXPECT_TRUE(console_has(c.log)) << c.name << ": " << host_console_text();
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr) << c.name;
	}
}

TEST_F(Isdn, DChannelOptionSixOffClearsTheStateBit)
{
	ifd *dc = make("dc-0/0/1", 61);
	ASSERT_NE(dc, nullptr);
	isdn_channel *c = isdn_channel_of(dc);
	const auto *drv = if_pfe_ctx(dc)->pc_driver;
	// The bit is set by hand to make a later clearing visible, and the recorded changes are
	// emptied so that only those caused by the TLVs below count.
	dc->ifd_linkflags |= 0x2000;
	sonet::device_changes.clear();
	// 0 to 1 leaves the bit; an unknown opcode is logged and skipped.
	EXPECT_EQ(drv->ifdconfig_tlv(dc, as_tlv(pairs(125, {{6, 1}, {7, 1}, {9, 1}}))), 0);
	// Opcode 6 is stored in the first option byte and opcode 7 in the second; the unknown opcode 9
	// does not make the call fail.
	EXPECT_EQ(c->ic_opts[0], 1);
	EXPECT_EQ(c->ic_opts[1], 1);
	EXPECT_EQ(dc->ifd_linkflags & 0x2000, 0x2000);
	EXPECT_TRUE(sonet::device_changes.empty());
	EXPECT_TRUE(console_has("if_pfe: Unknown ISDN TLV opcode 9 (dc-0/0/1)"));
	// 1 to 0 clears it and reports a flags change.
	EXPECT_EQ(drv->ifdconfig_tlv(dc, as_tlv(pairs(125, {{6, 0}}))), 0);
	EXPECT_EQ(c->ic_opts[0], 0);
	EXPECT_EQ(dc->ifd_linkflags & 0x2000, 0);
	EXPECT_EQ(sonet::device_changes, std::vector<uint32_t>{2});
	// Another channel's TLV is not a D channel's.
	EXPECT_EQ(drv->ifdconfig_tlv(dc, as_tlv(pairs(124, {{4, 1}}))), 0);
	EXPECT_TRUE(console_has("if_pfe_isdn: Unknown TLV type 124 (dc-0/0/1)"));
}

TEST_F(Isdn, BChannelDialerAndChapBlocksAreSizeChecked)
{
	ifd *bc = make("bc-0/0/0", 60);
	ASSERT_NE(bc, nullptr);
	isdn_channel *c = isdn_channel_of(bc);
	const auto *drv = if_pfe_ctx(bc)->pc_driver;
	isdn_dialer_options o = {};
	strcpy(o.ido_name, "dl9.0");
	o.ido_name_len = 5;
	// One byte short: refused, nothing stored.
	auto shorter = sonet::fixture::tlv_bytes(IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T, &o, 62);
	EXPECT_EQ(drv->ifdconfig_tlv(bc, as_tlv(shorter)), EINVAL);
	// The logged length includes the four-byte TLV header: 62 bytes of payload give 66, where a
	// whole block gives 67.
	EXPECT_TRUE(console_has("if_pfe_isdn: IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T TLV size mismatch "
	    "(tlv_len = 66) for bc-0/0/0"));
	EXPECT_EQ(c->ic_dialer.ido_name_len, 0);
	auto whole = sonet::fixture::tlv_bytes(IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T, &o, sizeof o);
	EXPECT_EQ(drv->ifdconfig_tlv(bc, as_tlv(whole)), 0);
	EXPECT_EQ(memcmp(&c->ic_dialer, &o, sizeof o), 0);
	// No dl9: the named dialer is none.
	ifl *unit = reinterpret_cast<ifl *>(1);
	// The unit pointer goes in as 1, so finding it null afterwards proves that the call wrote it
	// even though no dialer was found.
	EXPECT_EQ(if_pfe_isdn_get_dialer(bc, &unit), nullptr);
	EXPECT_EQ(unit, nullptr);

	std::vector<uint8_t> chap(ISDN_CHAP_OPTIONS_LEN);
	// The pattern makes byte 1 equal 7, so a zero there after the cut block shows that nothing was
	// copied.
	for (size_t i = 0; i < chap.size(); i++)
		chap[i] = uint8_t(i * 7);
	auto cut = sonet::fixture::tlv_bytes(IFTLV_TYPE_PPP_CHAP_OPTIONS_T, chap.data(), 577);
	EXPECT_EQ(drv->ifdconfig_tlv(bc, as_tlv(cut)), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_isdn: IFTLV_TYPE_PPP_CHAP_OPTIONS_T: TLV size mismatch "
	    "(tlv_len = 581) for bc-0/0/0"));
	EXPECT_EQ(c->ic_chap[1], 0);
	auto full = sonet::fixture::tlv_bytes(IFTLV_TYPE_PPP_CHAP_OPTIONS_T, chap.data(), chap.size());
	EXPECT_EQ(drv->ifdconfig_tlv(bc, as_tlv(full)), 0);
	EXPECT_EQ(memcmp(c->ic_chap, chap.data(), chap.size()), 0);

	// The device information carries all of it, each TLV 4-aligned.
	EXPECT_EQ(bc->ifd_m.devinfo(bc, nullptr), int(ISDN_BC_DEVINFO_LEN));
	EXPECT_EQ(drv->ifdconfig_tlv(bc, as_tlv(pairs(124, {{4, 1}, {5, 0}, {101, 3}}))), 0);
	// Eight bytes beyond the record, filled with 0xee, reveal a write past its end.
	std::vector<uint8_t> info(ISDN_BC_DEVINFO_LEN + 8, 0xee);
	EXPECT_EQ(bc->ifd_m.devinfo(bc, info.data()), 1);
	// A length counts header and payload but not padding. The TLV at 52 with length 67 ends at
	// 119, so the next starts at 120; likewise 44 plus 6 is 50, rounded up to 52.
	struct {
		uint32_t at;
		uint16_t type, len;
	} const tlvs[] = {{0, 4, 44}, {44, 127, 6}, {52, 141, 67}, {120, 143, 582}};
	for (auto t : tlvs) {
		uint16_t type, len;
		memcpy(&type, &info[t.at], 2);
		memcpy(&len, &info[t.at + 2], 2);
		EXPECT_EQ(type, t.type) << t.at;
		EXPECT_EQ(len, t.len) << t.at;
	}
	// Payloads begin four bytes after their TLV, so byte 48 is the first option byte, holding the
	// 1 sent with opcode 4.
	EXPECT_EQ(info[48], 1);
	EXPECT_EQ(memcmp(&info[56], &o, sizeof o), 0);
	EXPECT_EQ(memcmp(&info[124], chap.data(), chap.size()), 0);
	EXPECT_EQ(info[ISDN_BC_DEVINFO_LEN], 0xee);
}

// A device-information request names the device's own record (index 1,
// and 0 or 255 taken as it) or one of the records 2 to 254 that channel
// devices do not keep: refused with 45 and nothing written; the size
// query answers whatever the index.
TEST_F(Isdn, DeviceInformationTakesOnlyTheDevicesOwnRequestIndex)
{
	ifd *bc = make("bc-0/0/0", 60);
	ifd *dc = make("dc-0/0/1", 61);
	ASSERT_NE(bc, nullptr);
	ASSERT_NE(dc, nullptr);
	struct {
		int index, result;
	} const cases[] = {{0, 1}, {1, 1}, {2, EOPNOTSUPP}, {100, EOPNOTSUPP}, {254, EOPNOTSUPP},
	    {255, 1}, {-1, 1}};
	for (auto c : cases) {
		// One buffer serves both kinds, so the D channel's record must fit in the B channel's
		// length.
		std::vector<uint8_t> info(ISDN_BC_DEVINFO_LEN, 0xee);
		EXPECT_EQ(if_pfe_isdn_bc_devinfo_index(bc, info.data(), c.index), c.result) << c.index;
		EXPECT_EQ(info[0] == 0xee, c.result != 1) << "written only when taken: " << c.index;
		// Refilled so that the B channel's write cannot pass for one by the D channel.
		std::fill(info.begin(), info.end(), 0xee);
		EXPECT_EQ(if_pfe_isdn_dc_devinfo_index(dc, info.data(), c.index), c.result) << c.index;
		EXPECT_EQ(info[0] == 0xee, c.result != 1) << c.index;
		EXPECT_EQ(if_pfe_isdn_bc_devinfo_index(bc, nullptr, c.index), int(ISDN_BC_DEVINFO_LEN));
		EXPECT_EQ(if_pfe_isdn_dc_devinfo_index(dc, nullptr, c.index), int(ISDN_DC_DEVINFO_LEN));
	}
}

TEST_F(Isdn, OptionsArePushedOnlyOnceConfigured)
{
	ifd *dc = make("dc-0/0/1", 61);
	ASSERT_NE(dc, nullptr);
	gepeer::port_journal j;
	j.attach(dc, p);
	const auto *drv = if_pfe_ctx(dc)->pc_driver;
	EXPECT_EQ(drv->ifdconfig_tlv(dc, as_tlv(pairs(125, {{6, 1}, {7, 0}}))), 0);
	(void)sent();
	// The option values stay stored; only this flag changes between the two updates, so it alone
	// decides whether they are sent.
	dc->ifd_ifflags &= ~IFD_MEDIA_OPTS_SENT;
	EXPECT_EQ(if_pfe_isdn_dc_ifdupdate(dc, p, 1), 0);
	EXPECT_TRUE(sent().empty());
	dc->ifd_ifflags |= IFD_MEDIA_OPTS_SENT;
	EXPECT_EQ(if_pfe_isdn_dc_ifdupdate(dc, p, 1), 0);
	auto w = sent();
	ASSERT_EQ(w.size(), 2u);
	// One message goes out per option, in opcode order: the device index at 0, the opcode (6, then
	// 7) at 4 and the value at 8.
	for (uint32_t i = 0; i < 2; i++) {
		EXPECT_EQ(w[i].subtype, IF_MSG_ISDN_SET_BOOLEAN);
		ASSERT_EQ(w[i].payload.size(), 12u);
		EXPECT_EQ(gepeer::be32(&w[i].payload[0]), dc->ifd_index);
		EXPECT_EQ(gepeer::be32(&w[i].payload[4]), 6 + i);
		EXPECT_EQ(w[i].payload[8], i == 0 ? 1 : 0);
	}
	// The port's byte option goes as "ISDN set uint8".
	EXPECT_EQ(if_msg_isdn_set_byte(dc, 101, 9, p), 0);
	w = sent();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IF_MSG_ISDN_SET_UINT8);
	EXPECT_EQ(w[0].payload[8], 9);
	// The journal is detached before TearDown takes the device down.
	j.detach(dc);
}

TEST_F(Isdn, PortMediaOptionsTakeTheirBytes)
{
	media_br_block b = {};
	if_ctlr_media_rec rec = {};
	rec.media_br = &b;
	d->ifd_linkflags |= 0x2000;
	// Opcodes 1 to 3 fill the first three option bytes and 101 the fourth, which keeps only the
	// low eight bits: 0x1a7 becomes 0xa7. Opcode 5 passes without a log line, while 8 is logged as
	// unknown.
	EXPECT_EQ(if_pfe_misdn_ifdconfig_tlv(d, &rec, as_tlv(pairs(123, {{1, 1}, {2, 1}, {3, 1},
	    {101, 0x1a7}, {5, 1}, {8, 1}}))), 0);
	EXPECT_EQ(b.mb_opts[0], 1);
	EXPECT_EQ(b.mb_opts[1], 1);
	EXPECT_EQ(b.mb_opts[2], 1);
	EXPECT_EQ(b.mb_opts[3], 0xa7);
	EXPECT_TRUE(console_has("if_pfe: Unknown ISDN TLV opcode 8 (ge-0/1/0)"));
	EXPECT_FALSE(console_has("opcode 5"));
	EXPECT_EQ(d->ifd_linkflags & 0x2000, 0x2000);
	EXPECT_EQ(if_pfe_misdn_ifdconfig_tlv(d, &rec, as_tlv(pairs(123, {{2, 0}}))), 0);
	// Turning opcode 2 off on the port clears the same link flag that opcode 6 clears on a D
	// channel.
	EXPECT_EQ(d->ifd_linkflags & 0x2000, 0);
	EXPECT_EQ(if_pfe_misdn_ifdconfig_tlv(d, &rec, as_tlv(pairs(99, {{1, 0}}))), 0);
	EXPECT_TRUE(console_has("if_pfe_isdn: Unknown TLV type 99 (ge-0/1/0)"));
	// The TLV of type 99 carried opcode 1 with value 0, so the 1 still here shows its pairs were
	// not applied.
	EXPECT_EQ(b.mb_opts[0], 1);
	EXPECT_EQ(isdn_media_option_field(&b, 101), &b.mb_opts[3]);
	EXPECT_EQ(isdn_media_option_field(&b, 4), nullptr);
}

// Builds a reply with the request id at payload byte 4, six big-endian words from byte 24 and two
// status bytes at 48 and 49. With len 49 all six words still fit, since the last ends at 48, but
// the status bytes are left out.
std::vector<uint8_t>
info_reply(uint16_t id, const uint32_t (&words)[6], uint8_t s0, uint8_t s1, uint16_t len = 50)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + len);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = 3;
	h->subtype = IF_MSG_ISDN_GET_INFO;
	h->length = len;
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	be16_put(p + 4, id);
	for (int i = 0; i < 6 && 24 + 4 * i + 4 <= len; i++)
		be32_put(p + 24 + 4 * i, words[i]);
	if (len >= 50) {
		p[48] = s0;
		p[49] = s1;
	}
	return m;
}

TEST_F(Isdn, DChannelAlarmsAndStatus)
{
	ifd *dc = make("dc-0/0/1", 61);
	ASSERT_NE(dc, nullptr);
	isdn_dc_status &s = isdn_channel_of(dc)->ic_status;
	const auto *drv = if_pfe_ctx(dc)->pc_driver;
	// Only the class-12 word, and of it bits 0-1.
	auto a = sonet::alarm(IF_MSG_IFD_ALARM_ASSERT, {{3, 0xff}, {12, 0x7}});
	EXPECT_EQ(drv->ifdstat_ipc(dc, a.data(), 0), 0);
	EXPECT_EQ(s.ids_alarms, 0x3u);
	auto cl = sonet::alarm(IF_MSG_IFD_ALARM_CLEAR, {{12, 0x1}});
	EXPECT_EQ(drv->ifdstat_ipc(dc, cl.data(), 0), 0);
	// Clearing removes just the bits named: 0x3 without 0x1 leaves 0x2.
	EXPECT_EQ(s.ids_alarms, 0x2u);
	EXPECT_EQ(sonet::seen, (std::vector<sonet::alarm_seen>{{8, 0x3, 0x3}, {8, 0x2, 0x1}}));

	pfestat_init();
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, dc), 0);
	// The reply is matched by the request's id, so the expectation must be registered before any
	// reply is delivered.
	ASSERT_EQ(pfestat_req_expect(req, 3, IF_MSG_ISDN_GET_INFO, 0, 1), 0);
	const uint32_t w[6] = {1, 2, 3, 4, 5, 6};
	auto shorter = info_reply(req->id, w, 7, 8, 49);
	EXPECT_EQ(drv->ifdstat_ipc(dc, shorter.data(), 0), 0);
	// The 49-byte reply stores nothing and leaves the request waiting, since the full reply with
	// the same id is accepted next.
	EXPECT_EQ(s.ids_values[0], 0u);
	auto m = info_reply(req->id, w, 7, 8);
	EXPECT_EQ(drv->ifdstat_ipc(dc, m.data(), 0), 0);
	// The stored order swaps neighbours: the values come from the fourth, third, sixth and fifth
	// words. The distinct inputs 1 to 6 make a wrong order show.
	EXPECT_EQ(s.ids_values[0], 4u);
	EXPECT_EQ(s.ids_values[1], 3u);
	EXPECT_EQ(s.ids_values[2], 6u);
	EXPECT_EQ(s.ids_values[3], 5u);
	EXPECT_EQ(s.ids_status[0], 7);
	EXPECT_EQ(s.ids_status[1], 8);
	// Answered: the same reply names no waiting request.
	const uint32_t w2[6] = {9, 9, 9, 9, 9, 9};
	auto again = info_reply(req->id, w2, 0, 0);
	EXPECT_EQ(drv->ifdstat_ipc(dc, again.data(), 0), 0);
	EXPECT_EQ(s.ids_values[0], 4u);
	pfestat_req_destroy(req);
	// A B channel takes no alarms.
	ifd *bc = make("bc-0/0/0", 60);
	ASSERT_NE(bc, nullptr);
	EXPECT_EQ(if_pfe_ctx(bc)->pc_driver->ifdstat_ipc(bc, a.data(), 0), 0);
	// The count is still two, both from the D channel, although the B channel was handed the same
	// alarm message.
	EXPECT_EQ(sonet::seen.size(), 2u);
	EXPECT_EQ(dc->ifd_m.devinfo(dc, nullptr), int(ISDN_DC_DEVINFO_LEN));
}

} // namespace isdntest
