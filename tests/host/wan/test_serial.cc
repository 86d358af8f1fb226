// EIA-530 serial ports: option TLVs into the record, the full update to
// an engine, alarms, "EIA530 get info" replies and device information.

#include "sonet_fixture.h"

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/if_serial.h"
#include "netpfe/if/if_pfe_ifd.h"
#include <tuple>

namespace sonet {

using namespace kernel;

// Joins the engine fixture with one option record and one state block, both zeroed for each test
// because the test framework builds a new fixture object every time. Configuration tests feed TLV
// bytes in through apply() and look at so; message tests build a buffer with msg(), patch its body
// and pass it to deliver(), then look at ss.
struct Serial : engine_fixture {
	eia530_options so{};
	eia530_state ss{};

	int apply(std::vector<uint8_t> b)
	{
		// The TLV pointer aims into b, which lives only until this call returns, so a handler
		// under test has to copy what it wants to keep.
		return if_pfe_eia530common_ifdconfig_tlv(d, &so, reinterpret_cast<if_tlv *>(b.data()));
	}
	int serial_tlv(uint16_t type, const void *value, size_t len)
	{
		return apply(tlv_bytes(type, value, len));
	}
	int pairs(std::initializer_list<std::pair<uint16_t, uint16_t>> l)
	{
		return apply(pair_tlv(EIA530_TLV_OPTIONS, l));
	}
	// The body starts zeroed, and h->length counts the body alone, not the header. A test can
	// therefore claim a shorter message by lowering length without resizing the buffer.
	std::vector<uint8_t> msg(uint16_t subtype, uint16_t len)
	{
		std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + len);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = 3;
		h->subtype = subtype;
		h->length = len;
		return m;
	}
	int deliver(std::vector<uint8_t> &m)
	{
		return if_pfe_eia530common_ifdstat_ipc(d, &ss, reinterpret_cast<ipc_msg_hdr *>(m.data()),
		    0);
	}
};

// The mapping is a table and not plain arithmetic: 209, 210 and 211 sit at bytes 11, 13 and 12.
// The numbers 100, 112 and 215 lie just outside the two byte-sized ranges, and 301 has no byte
// because its value is 16 bits wide and has its own lookup.
TEST_F(Serial, OptionFieldsTable)
{
	struct {
		uint32_t option;
		int byte;	// -1: none
	} const cases[] = {{101, 15}, {111, 25}, {201, 3}, {205, 7}, {206, 8}, {209, 11},
	    {210, 13}, {211, 12}, {212, 14}, {213, 2}, {214, 26}, {112, -1}, {100, -1}, {215, -1},
	    {301, -1}};
	for (auto c : cases) {
		// The field pointer minus the start of the record gives the byte offset, so a reordered
		// record shows up here.
		uint8_t *f = eia530_option_field(&so, c.option);
		if (c.byte < 0)
			EXPECT_EQ(f, nullptr) << c.option;
		else
			EXPECT_EQ(f - reinterpret_cast<uint8_t *>(&so), c.byte) << c.option;
	}
	EXPECT_EQ(eia530_uint16_option_field(&so, 301), &so.eo_clock_rate);
	EXPECT_EQ(eia530_uint16_option_field(&so, 213), nullptr);
}

TEST_F(Serial, OptionListAndWholeRecord)
{
	// Byte options keep the low byte of the 16-bit value, so 0x1ab is stored as 0xab, while 301
	// keeps all of 0x1234. The unknown 112 is logged and the call still returns 0 with its
	// neighbours applied.
	EXPECT_EQ(pairs({{101, 1}, {214, 0x1ab}, {301, 0x1234}, {112, 1}}), 0);
	EXPECT_EQ(*eia530_option_field(&so, 101), 1);
	EXPECT_EQ(*eia530_option_field(&so, 214), 0xab);
	EXPECT_EQ(so.eo_clock_rate, 0x1234);
	EXPECT_TRUE(console_has("if_pfe_eia530common: Unknown EIA530 TLV opcode 112 (ge-0/1/0)"));
	eia530_options rec;
	// Filling with 7 makes the new record differ from the stored one, where option 101 holds 1.
	// That 1 surviving the 27-byte attempt proves a record of the wrong size is not copied in
	// part.
	memset(&rec, 7, sizeof(rec));
	EXPECT_EQ(serial_tlv(EIA530_TLV_RECORD, &rec, sizeof(rec) - 1), 0);
	EXPECT_TRUE(console_has("if_pfe_eia530: tlv type 97: invalid len 27, expected 28"));
	EXPECT_EQ(*eia530_option_field(&so, 101), 1);
	EXPECT_EQ(serial_tlv(EIA530_TLV_RECORD, &rec, sizeof(rec)), 0);
	EXPECT_EQ(memcmp(&so, &rec, sizeof(rec)), 0);
	EXPECT_EQ(serial_tlv(95, &rec, 4), 0);
	EXPECT_TRUE(console_has("if_pfe_eia530common: Unknown TLV type 95 (ge-0/1/0)"));
}

TEST_F(Serial, FullUpdateSendsEveryOptionInOrder)
{
	// One option from each message kind gets a non-zero value, so the checks below can tell a
	// value that was carried from one that was merely zero.
	EXPECT_EQ(pairs({{103, 1}, {207, 9}, {301, 2048}}), 0);
	// Flag 0x4000 lets the options through. The sent() call after it empties the capture, so that
	// w holds only what the update produced.
	d->ifd_ifflags |= 0x4000u;
	(void)sent();
	EXPECT_EQ(if_pfe_eia530_update(d, &so, p), 0);
	auto w = sent();
	// Eleven booleans from 101, fourteen bytes from 201, one 16-bit value and one device flags
	// message, 27 in all.
	ASSERT_EQ(w.size(), 11u + 14u + 1u + 1u);
	for (uint32_t i = 0; i < 11; i++) {
		EXPECT_EQ(w[i].subtype, IF_MSG_EIA530_SET_BOOLEAN);
		ASSERT_EQ(w[i].payload.size(), 12u);
		EXPECT_EQ(gepeer::be32(&w[i].payload[0]), d->ifd_index);
		EXPECT_EQ(gepeer::be32(&w[i].payload[4]), 101 + i);
	}
	// Positions follow from the order: 103 is the third boolean, index 2, and 207 is the seventh
	// byte option, index 11 + 6 = 17.
	EXPECT_EQ(w[2].payload[8], 1);
	for (uint32_t i = 0; i < 14; i++) {
		EXPECT_EQ(w[11 + i].subtype, IF_MSG_EIA530_SET_UINT8);
		EXPECT_EQ(gepeer::be32(&w[11 + i].payload[4]), 201 + i);
	}
	EXPECT_EQ(w[11 + 6].payload[8], 9);
	EXPECT_EQ(w[25].subtype, IF_MSG_EIA530_SET_UINT16);
	EXPECT_EQ(gepeer::be32(&w[25].payload[4]), 301u);
	EXPECT_EQ(gepeer::be16(&w[25].payload[8]), 2048);
	EXPECT_NE(w[26].subtype, IF_MSG_EIA530_SET_UINT16);	// the device flags
	// Without the option flag only the flags go.
	d->ifd_ifflags &= ~0x4000u;
	EXPECT_EQ(if_pfe_eia530_update(d, &so, p), 0);
	EXPECT_EQ(sent().size(), 1u);
	// A missing engine is not an error, but a missing option record gives ENOENT.
	EXPECT_EQ(if_pfe_eia530_update(d, &so, nullptr), 0);
	EXPECT_EQ(if_pfe_eia530_update(d, nullptr, p), ENOENT);
}

// An alarm entry has seven key bytes from offset 4 and seven 32-bit words from offset 12, paired
// by index. Keys 0 to 6 do not match the serial kind, so the first delivery leaves the state at 0
// although each word has bits set.
TEST_F(Serial, AlarmsTakeTheKeyNineEntryLowByte)
{
	auto m = msg(IF_MSG_IFD_ALARM_ASSERT, IF_PFE_ALARM_ENTRY_LEN);
	uint8_t *e = m.data() + sizeof(ipc_msg_hdr);
	for (int i = 0; i < 7; i++) {
		e[4 + i] = uint8_t(i);	// keys 0-6
		const uint32_t w = 0xff;
		memcpy(e + 12 + 4 * i, &w, 4);
	}
	EXPECT_EQ(deliver(m), 0);
	EXPECT_EQ(ss.es_alarms, 0u);
	e[4 + 5] = ALARM_KIND_EIA530;
	const uint32_t bits = 0x1ff;
	// Slot 5 now matches, and its word is at 12 + 4 * 5 = 32. Of 0x1ff only the low byte is kept,
	// giving 0xff.
	memcpy(e + 12 + 4 * 5, &bits, 4);
	EXPECT_EQ(deliver(m), 0);
	EXPECT_EQ(ss.es_alarms, 0xffu);
	EXPECT_EQ(deliver(m), 0);	// no change, no report
	reinterpret_cast<ipc_msg_hdr *>(m.data())->subtype = IF_MSG_IFD_ALARM_CLEAR;
	const uint32_t some = 0x0f;
	// The clear takes away just the bits it names: 0xff without 0x0f leaves 0xf0.
	memcpy(e + 12 + 4 * 5, &some, 4);
	EXPECT_EQ(deliver(m), 0);
	EXPECT_EQ(ss.es_alarms, 0xf0u);
	// Each entry holds the alarm kind, the resulting state and the bits that changed. Four
	// deliveries yield two entries, since the unmatched one and the repeated one changed nothing.
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{IFD_ALARM_EIA530, 0xff, 0xff},
	    {IFD_ALARM_EIA530, 0xf0, 0x0f}}));
	EXPECT_TRUE(console_has("EIA530 if_pfe_eia530: Alarm Clear ge-0/1/0"));
}

TEST_F(Serial, InfoReplyFillsTheStateOfAWaitingRequest)
{
	pfestat_init();
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
	// The reply is accepted only while a request is waiting for this type and subtype, so the
	// expectation has to be set up before anything is delivered.
	ASSERT_EQ(pfestat_req_expect(req, 3, IF_MSG_EIA530_GET_INFO, 0, 1), 0);
	auto m = msg(IF_MSG_EIA530_GET_INFO, IF_MSG_EIA530_INFO_LEN);
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	// The request id travels as 16 bits, high byte first, at body offset 4; it ties the reply to
	// req.
	p[4] = uint8_t(req->id >> 8);
	p[5] = uint8_t(req->id);
	// Each marker byte differs, so a field filled from the wrong offset cannot pass. Multi-byte
	// fields are big-endian: 0x01, 0x02 at 232 reads as 0x0102.
	p[192] = 0x11;
	p[203] = 0x22;	// the low byte of the u32 at 200
	p[224] = 0x33;
	p[232] = 0x01;
	p[233] = 0x02;
	p[238] = 0x44;
	// Alarms arrive by their own messages, so the reply must leave this value alone.
	ss.es_alarms = 0x3;
	// A length one below the expected size returns 0 but fills nothing, and it does not use up the
	// request: the full reply after it is still taken.
	auto shorter = m;
	reinterpret_cast<ipc_msg_hdr *>(shorter.data())->length = IF_MSG_EIA530_INFO_LEN - 1;
	EXPECT_EQ(deliver(shorter), 0);
	EXPECT_EQ(ss.es_words[0], 0u);
	EXPECT_EQ(deliver(m), 0);
	EXPECT_EQ(ss.es_bytes3[0], 0x11);
	EXPECT_EQ(ss.es_words[0], 0x22u);
	EXPECT_EQ(ss.es_bytes2[0], 0x33);
	EXPECT_EQ(ss.es_word16, 0x0102);
	EXPECT_EQ(ss.es_bytes[4], 0x44);
	EXPECT_EQ(ss.es_alarms, 0x3u);
	// Answered: the same reply again names no waiting request.
	p[192] = 0x55;
	EXPECT_EQ(deliver(m), 0);
	EXPECT_EQ(ss.es_bytes3[0], 0x11);
	pfestat_req_destroy(req);
}

TEST_F(Serial, DeviceInformationIsTheGenericBlockAndTheRecord)
{
	// A null buffer asks for the size: 44 for the generic block plus 32 for the record TLV, which
	// is a 4-byte header and 28 bytes of record.
	EXPECT_EQ(if_pfe_eia530_devinfo_tlvs(d, &so, nullptr, 0), 76);
	so.eo_clock_rate = 0xbeef;
	uint8_t buf[80];
	// The 0xee fill exposes an overrun: the buffer is four bytes longer than needed, and byte 76
	// must come back untouched.
	memset(buf, 0xee, sizeof(buf));
	EXPECT_EQ(if_pfe_eia530_devinfo_tlvs(d, &so, buf, 75), EINVAL);
	EXPECT_EQ(if_pfe_eia530_devinfo_tlvs(d, &so, buf, sizeof(buf)), 0);
	uint16_t t, l;
	memcpy(&t, buf, 2);
	memcpy(&l, buf + 2, 2);
	EXPECT_EQ(t, 4);
	EXPECT_EQ(l, 44);
	memcpy(&t, buf + 44, 2);
	memcpy(&l, buf + 46, 2);
	EXPECT_EQ(t, EIA530_TLV_RECORD);
	EXPECT_EQ(l, 32);
	EXPECT_EQ(memcmp(buf + 48, &so, sizeof(so)), 0);
	EXPECT_EQ(buf[76], 0xee);
}

// A device request for a serial port and the device it makes.
struct serial_request {
	// add() stores a pointer to this array in msg, so the request object has to outlive each use
	// of msg, including the later ifdconfig call.
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};

	ifd *add(const char *name, uint16_t porttype, uint16_t pictype, int *error)
	{
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		m->pm_pictype = pictype;
		// Neither expected speed is 1234, so a device that simply kept the requested figure would
		// fail the speed check.
		m->pm_speed = 1234;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		ifd *n = nullptr;
		*error = if_pfe_eia530_ifd_add(nullptr, 1, int(std::strlen(name)), name, &msg, &n);
		return *error == 0 ? n : nullptr;
	}
};

// Reads the speed from the first eight bytes of the device's media record; memcpy avoids any
// alignment demand on those raw bytes.
uint64_t
speed_of(const ifd *d)
{
	uint64_t v;
	memcpy(&v, d->ifd_media_rec, sizeof(v));
	return v;
}

TEST_F(Serial, DevicesOfPortType52OnDeclaredSlots)
{
	struct {
		const char *name;
		uint16_t porttype, pictype;
		int error;
		const char *log;
	} const cases[] = {
		{"se-0/1/2", 51, 0, EINVAL, "if_pfe_eia530: Add attempted with bad port type 51"},
		{"se-0/4/0", 52, 0, EINVAL, "if_pfe_eia530: Add attempted with bad pic 4"},
		{"se-0/1", 52, 0, EINVAL, nullptr},
	};
	for (auto c : cases) {
		serial_request r;
		int error = 0;
		host_console_clear();
		EXPECT_EQ(r.add(c.name, c.porttype, c.pictype, &error), nullptr) << c.name;
		EXPECT_EQ(error, c.error) << c.name;
		if (c.log != nullptr)
			EXPECT_TRUE(console_has(c.log)) << c.name;
		// A refused request must not leave a device behind under its name.
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr);
	}
	// A good one, and one on the fast serial PIC.
	for (auto [name, pic, speed] : {std::tuple{"se-0/1/2", 0, 8000000ull},
	    std::tuple{"se-0/2/0", 624, 16384000ull}}) {
		serial_request r;
		int error = 0;
		ifd *s = r.add(name, EIA530_PORT_TYPE, uint16_t(pic), &error);
		ASSERT_NE(s, nullptr) << name << " " << error;
		EXPECT_EQ(s->ifd_type, EIA530_PORT_TYPE);
		// In "se-0/1/2" the character at index 5 is the PIC slot digit, here 1.
		EXPECT_EQ(s->ifd_picslot, name[5] - '0');
		EXPECT_EQ(speed_of(s), speed) << name;
		EXPECT_EQ(ifd_find(name, int(std::strlen(name))), s);
		// The driver takes the serial TLVs; the device information
		// carries the record.
		uint8_t b[8] = {};
		auto *t = reinterpret_cast<if_tlv *>(b);
		t->it_type = EIA530_TLV_OPTIONS;
		t->it_len = 8;
		// Option 213 lives at byte 2 of the record, so its value 5 reappears in the device
		// information at 44 + 4 + 2 = 50.
		const uint16_t pair[2] = {213, 5};
		memcpy(b + 4, pair, 4);
		EXPECT_EQ(if_pfe_ctx(s)->pc_driver->ifdconfig_tlv(s, t), 0);
		// Through the method table a null buffer still returns the size, but a filled buffer
		// returns 1, where the direct call above returned 0.
		EXPECT_EQ(s->ifd_m.devinfo(s, nullptr), 76);
		uint8_t info[76];
		EXPECT_EQ(s->ifd_m.devinfo(s, info), 1);
		EXPECT_EQ(info[44 + 4 + 2], 5);	// option 213's byte
		// After this call the name no longer resolves, so s must not be used again.
		EXPECT_EQ(s->ifd_m.ifdconfig(s, 3, &r.msg), 0);
		EXPECT_EQ(ifd_find(name, int(std::strlen(name))), nullptr);
	}
}

} // namespace sonet
