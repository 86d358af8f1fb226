// The modem device over a fake transport: creation and its refusals, the
// command engine's init string and result lines, the dial list, the
// daemon's commands, and PPP's asynchronous framing both ways.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../fuzz/modem_world.h"
#include "netwan/dialer/dialer.h"
#include "netwan/modem/modem_hooks.h"
#include "machine/host_console.h"
#include "netwan/modem/ppp_fcs.h"
#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;
using namespace modemworld;
using bytes = std::vector<uint8_t>;

// Drives one umd0 over the fake transport. answer() plays the modem by passing result text to the
// command engine, dial_strings() plays the daemon through its message handler, and what the engine
// sends collects in written. Tests set configuration through md by hand or read the state left
// there. Most framing tests further down skip this fixture and call the framer and deframer
// directly.
struct ModemTest : ::testing::Test {
	ifd *d = nullptr;
	modem_ifd *md = nullptr;
	void SetUp() override
	{
		d = make();
		ASSERT_NE(d, nullptr);
		md = modem_of(d);
		d->ifd_ifflags &= ~MODEM_IFF_DISABLED;
	}
	int answer(const std::string &s)
	{
		// The length is passed as one byte, so a text may have up to 255 characters; 256 would
		// wrap to 0.
		return modem_expect_response(d, reinterpret_cast<const uint8_t *>(s.data()),
		    uint8_t(s.size()));
	}
	void set_init(const char *s)
	{
		memset(md->md_config.init_string, 0, sizeof md->md_config.init_string);
		strcpy(md->md_config.init_string, s);
	}
	int dial_strings(std::vector<std::string> v)
	{
		// A message is a 12-byte head, with the device index in bytes 0 and 1 and the command in
		// byte 10, then a count byte and the strings with their NULs. {"111", "222"} makes 12 + 1
		// + 4 + 4 = 21 bytes.
		std::string msg(12, '\0');
		uint16_t idx = d->ifd_index;
		memcpy(&msg[0], &idx, 2);
		msg[10] = MODEM_MSG_DIAL_STRINGS;
		msg.push_back(char(v.size()));
		for (auto &s : v)
			msg.append(s.c_str(), s.size() + 1);
		return modem_rts_async_opaque_handler(reinterpret_cast<const uint8_t *>(msg.data()),
		    uint32_t(msg.size()));
	}
};

TEST_F(ModemTest, CreationGivesOneDisabledDeviceWithoutCarrier)
{
	EXPECT_STREQ(d->ifd_name, "umd0");
	EXPECT_EQ(d->ifd_type, MODEM_PORTTYPE);
	EXPECT_EQ(d->ifd_devflags, 3);
	EXPECT_EQ(modem_ifd_add(MODEM_PORTTYPE, 1, nullptr, &fake_methods), EINVAL);
	EXPECT_EQ(modem_ifd_add(60, 0, nullptr, &fake_methods), EINVAL);
	EXPECT_EQ(ifd_find("umd1", 4), nullptr);
	EXPECT_EQ(modem_devinfo(d, nullptr), 332);
}

TEST(ModemCreate, FailedSoftInterruptFailsTheCreationAndLeavesNothing)
{
	make();
	ifd *old = umd0();
	modem_ifd_delete(old);
	ASSERT_EQ(old->ifd_m.ifdconfig(old, 3, nullptr), 0);
	auto was = modem_swi_add;
	// The hook is a plain function pointer, so the replacement captures nothing. The check before
	// the restore is an EXPECT, which carries on after a failure, so the stub cannot leak into
	// later tests.
	modem_swi_add = [](void **) -> int { return ENOMEM; };
	EXPECT_EQ(modem_ifd_add(MODEM_PORTTYPE, 0, nullptr, &fake_methods), ENOMEM);
	modem_swi_add = was;
	EXPECT_EQ(umd0(), nullptr);
	EXPECT_EQ(modem_ifd_add(MODEM_PORTTYPE, 0, nullptr, &fake_methods), 0);
	EXPECT_NE(umd0(), nullptr);
}

TEST(ModemInit, BodyRule)
{
	struct {
		const char *in, *body;
	} cases[] = {
		{"  ATX1 \n ", "X1 "},
		{"AT S7=45\n", " S7=45"},
		{"   ", ""},
		{"ATZ", "Z"},
		{"at&f", "at&f"},
	};
	for (auto &c : cases) {
		uint32_t start = 0;
		uint32_t n = modem_stripoff_command_str(c.in, &start);
		// Nothing is copied: the body is the n characters from start. "  ATX1 \n " gives start 4,
		// past two blanks and AT, and n = 3, up to the line end with the trailing blank kept. A
		// lower-case "at" is not stripped.
		EXPECT_EQ(std::string(c.in + start, n), c.body) << c.in;
	}
}

TEST_F(ModemTest, InitIsSentOnceThenIdentificationIsAsked)
{
	set_init("  ATX1 \n ");
	ASSERT_EQ(modem_update_parm(d, &md->md_config, MODEM_PARM_INIT_STRING), 0);
	// Of the two blanks, one ends the body "X1 " and one opens the fixed tail. In the tail, S2=43
	// makes '+' the escape character and V1 asks for result codes in words, the form answer()
	// feeds back.
	EXPECT_EQ(written, "ATX1  S2=43S3=13S4=10E0V1\n");
	EXPECT_EQ(md->md_expect, MODEM_EXPECT_INIT);
	written.clear();
	ASSERT_EQ(modem_update_parm(d, &md->md_config, MODEM_PARM_INIT_STRING), 0);
	EXPECT_EQ(written, "");
	ASSERT_EQ(answer("\r\nOK\r\n"), 0);
	EXPECT_EQ(md->md_status.init_result, MODEM_INIT_OK);
	EXPECT_EQ(written, "ATI3\n");
	EXPECT_EQ(md->md_expect, MODEM_EXPECT_ID);
	ASSERT_EQ(answer("\r\nFakeModem 56K\r\n"), 0);
	ASSERT_EQ(answer("\r\nOK\r\n"), 0);
	EXPECT_STREQ(md->md_status.modem_id, "FakeModem 56K");
	EXPECT_EQ(md->md_expect, 0);
}

TEST_F(ModemTest, DefaultInitAndSpacesOnlyInit)
{
	set_init("");
	ASSERT_EQ(modem_update_parm(d, &md->md_config, MODEM_PARM_INIT_STRING), 0);
	EXPECT_EQ(written, "AT S7=45 S0=0 V1 X4 &C1 E0 Q0 &Q8 %C0 S2=43S3=13S4=10E0V1\n");
	written.clear();
	// No OK was fed, so the pending expectation is cleared by hand; the silence below then comes
	// from the blank string and not from an answer still due. Blanks alone mean no init, while the
	// empty string means the default.
	md->md_expect = 0;
	set_init("    ");
	ASSERT_EQ(modem_update_parm(d, &md->md_config, MODEM_PARM_INIT_STRING), 0);
	EXPECT_EQ(written, "");
}

TEST_F(ModemTest, LongIdentificationIsCutNeverOverflows)
{
	md->md_expect = MODEM_EXPECT_ID;
	const std::string line = "\r\n" + std::string(200, 'x') + "\r\n";
	ASSERT_EQ(answer(line), 0);
	ASSERT_EQ(answer(line), 0);
	EXPECT_EQ(strlen(md->md_status.modem_id), 99u);
	ASSERT_EQ(answer(std::string(255, 'y')), 0);	// no line end: nothing taken
	EXPECT_EQ(strlen(md->md_status.modem_id), 99u);
}

TEST_F(ModemTest, ChunkWithoutLineEndKeepsTheExpectation)
{
	md->md_expect = MODEM_EXPECT_DIAL;
	// Without a line end there is no result to judge. The expectation must survive, or the full
	// line would meet an engine that no longer waits for it.
	EXPECT_EQ(answer("CONN"), EINVAL);
	EXPECT_EQ(md->md_expect, MODEM_EXPECT_DIAL);
}

TEST_F(ModemTest, DialListIsTriedLastFirstThenReportedAndRestarted)
{
	strcpy(md->md_config.dialer.owner_name, "dl0.0");
	md->md_config.dialer.owner_name_len = 5;
	md->md_config.dialer.call_direction = MODEM_DIR_DIALOUT;
	dial_strings({"111", "222", "333"});
	ASSERT_EQ(md->md_config.dial_count, 3);
	std::vector<std::string> dialled;
	for (int attempt = 0; attempt < 3; attempt++) {
		written.clear();
		// next_dial is one above the index of the string to try and counts down: 3 picks "333" at
		// index 2, then "222" and "111" follow. With the wait at 0, a call dials at once.
		modem_process_dialout(d);
		dialled.push_back(written);
		EXPECT_EQ(md->md_status.call_state, MODEM_CALL_DIALING);
		ASSERT_EQ(answer("\r\nBUSY\r\n"), 0);
		EXPECT_STREQ(md->md_status.last_failure, "BUSY");
		EXPECT_EQ(md->md_redial_wait, 0);	// no owner dialer: 0 stays
	}
	EXPECT_EQ(dialled, (std::vector<std::string>{"ATDT333\n", "ATDT222\n", "ATDT111\n"}));
	written.clear();
	modem_process_dialout(d);	// every string tried: report, restart
	EXPECT_EQ(md->md_config.next_dial, 3);
	// Even with an owner delay of 0 a restart waits at least 3, so a failing list is not redialled
	// without a pause.
	EXPECT_GE(md->md_redial_wait, 3);
	EXPECT_EQ(written, "");
}

TEST_F(ModemTest, ConnectRecordsSpeedAndKeepsTheStringFirst)
{
	md->md_config.dialer.call_direction = MODEM_DIR_DIALOUT;
	dial_strings({"111", "222"});
	modem_process_dialout(d);
	ASSERT_EQ(answer("\r\nCONNECT 33600\r\n"), 0);
	EXPECT_EQ(md->md_status.call_state, MODEM_CALL_CONNECTED);
	EXPECT_EQ(md->md_status.connect_speed, 33600u);
	EXPECT_EQ(md->md_status.call_direction, MODEM_DIR_DIALOUT);
	EXPECT_STREQ(md->md_status.dial_string, "222");
	EXPECT_EQ(md->md_config.next_dial, 2);	// "222" is dialled first again
}

TEST_F(ModemTest, NoDialtoneEnforcesTheMinimumWait)
{
	md->md_config.dialer.call_direction = MODEM_DIR_DIALOUT;
	dial_strings({"111"});
	modem_process_dialout(d);
	ASSERT_EQ(answer("\r\nNO DIALTONE\r\n"), 0);
	EXPECT_STREQ(md->md_status.last_failure, "NO DIALTONE");
	// BUSY leaves a wait of 0 alone; a missing dial tone raises it to 3.
	EXPECT_EQ(md->md_redial_wait, 3);
	EXPECT_EQ(md->md_status.call_state, MODEM_CALL_IDLE);
}

TEST_F(ModemTest, DaemonDialStringsAreBoundedAndCut)
{
	std::vector<std::string> v(20, "9");
	v[0] = std::string(100, '1');
	dial_strings(v);
	EXPECT_EQ(md->md_config.dial_count, MODEM_MAX_DIAL_STRINGS);
	EXPECT_EQ(strlen(md->md_config.dial_strings[0]), MODEM_DIAL_STRING_MAX);
	// A last string without its NUL is not taken.
	std::string msg(12, '\0');
	uint16_t idx = d->ifd_index;
	memcpy(&msg[0], &idx, 2);
	msg[10] = MODEM_MSG_DIAL_STRINGS;
	// The literal is split because a hex escape swallows the hex digits after it, so "\x02123"
	// would be one escape. The count byte claims two strings, but "456" reaches the end of the
	// message without a NUL, so one is stored.
	msg += "\x02" "123";
	msg.push_back('\0');
	msg += "456";
	EXPECT_EQ(modem_rts_async_opaque_handler(reinterpret_cast<const uint8_t *>(msg.data()),
	    uint32_t(msg.size())), 0);
	EXPECT_EQ(md->md_config.dial_count, 1);
	dial_strings({});
	EXPECT_EQ(md->md_config.dial_count, 0);
	written.clear();
	md->md_config.dialer.call_direction = MODEM_DIR_DIALOUT;
	modem_process_dialout(d);
	EXPECT_EQ(written, "");
}

// The dial command is ATDT and the string: only dial characters may
// follow, or the string would carry further commands to the modem. A
// refused list leaves the stored one, which is what is dialled next.
TEST_F(ModemTest, DialStringsCarryDialCharactersOnly)
{
	md->md_config.dialer.call_direction = MODEM_DIR_DIALOUT;
	ASSERT_EQ(dial_strings({"0123456789*#,WPT!@- "}), 0) << "every dial character";
	ASSERT_EQ(dial_strings({"5551234"}), 0);
	struct row {
		const char *what;
		std::string s;
	} rows[] = {
		{"a line end and a command", "5551234\nATS0=1&W"},
		{"a carriage return", "555\r"},
		{"a semicolon", "555;"},
		{"letters", "555A"},
		{"a lower-case modifier", "w555"},
		{"a high byte", "555\xff"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		// A good "111" stands before the bad string to show that the list is refused as a whole.
		// Storing just "111" would also give a count of 1, which is why the string is compared
		// too.
		EXPECT_EQ(dial_strings({"111", r.s}), EINVAL);
		ASSERT_EQ(md->md_config.dial_count, 1);
		EXPECT_STREQ(md->md_config.dial_strings[0], "5551234") << "the list stays";
	}
	written.clear();
	modem_process_dialout(d);
	EXPECT_EQ(written, "ATDT5551234\n");
}

TEST_F(ModemTest, OptionTlvLengthsAreChecked)
{
	// The TLV length counts its own 4-byte head: 4 + 260 = 264 passes and 263, one short, is
	// refused. The mode sits 256 bytes into the payload. The init string is left as zeros, hence
	// empty, so the default is sent.
	std::vector<uint8_t> t(4 + 260, 0);
	uint16_t type = IFTLV_TYPE_MODEM_OPTIONS, len = 263;
	memcpy(&t[0], &type, 2);
	memcpy(&t[2], &len, 2);
	EXPECT_EQ(modem_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data())), EINVAL);
	len = 264;
	memcpy(&t[2], &len, 2);
	uint32_t mode = 2;
	memcpy(&t[4 + 256], &mode, 4);
	EXPECT_EQ(modem_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data())), 0);
	EXPECT_EQ(modem_use_mode, 2u);
	EXPECT_EQ(written.substr(0, 4), "AT S");	// the default init went out
	modem_use_mode = 1;
	std::vector<uint8_t> o(4 + 63, 0);
	type = IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T;
	// Here the payload is 63 bytes, so 66 is one short and 67 passes.
	len = 66;
	memcpy(&o[0], &type, 2);
	memcpy(&o[2], &len, 2);
	EXPECT_EQ(modem_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(o.data())), EINVAL);
	len = 67;
	memcpy(&o[2], &len, 2);
	o[4 + 62] = 3;	// an unknown direction is ignored
	EXPECT_EQ(modem_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(o.data())), 0);
	EXPECT_EQ(md->md_config.dialer.call_direction, 0);
}

// ----- framing

mbuf *
packet(const bytes &b)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_clget(m, M_DONTWAIT);
	memcpy(mtod<uint8_t *>(m), b.data(), b.size());
	m->len = int32_t(b.size());
	m_pkthdr(m).len = m->len;
	return m;
}

bytes
frame(const bytes &b)
{
	bytes out(MODEM_TX_BUF_LEN);
	out.resize(modem_ppp_output_framing(packet(b), out.data()));
	return out;
}

// Shared by the deframer tests through the keep() callback. Building a Deframer empties it, so a
// test should have one Deframer alive at a time.
std::vector<bytes> delivered;
void
keep(void *, mbuf *m)
{
	bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	delivered.push_back(b);
	m_freem(m);
}

// Keeps the receive state between feeds, so a frame may arrive in pieces. The destructor releases
// that state, as a test may end in the middle of a frame.
struct Deframer {
	modem_rx_state st = {};
	modem_rx_drops drops = {};
	Deframer() { delivered.clear(); }
	~Deframer() { modem_rx_release(&st); }
	void feed(const bytes &b)
	{
		modem_unframe(&st, &drops, "umd0", b.data(), uint32_t(b.size()), keep, nullptr);
	}
};

const bytes lcp = {0xff, 0x03, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x04};

TEST(ModemFraming, EscapesControlBytesAndFlagsNotSpace)
{
	host_mbuf_boot();
	bytes f = frame({0xff, 0x03, 0x20, 0x7e, 0x7d, 0x41, 0x1f});
	ASSERT_GE(f.size(), 4u);
	EXPECT_EQ(f.front(), 0x7e);
	EXPECT_EQ(f.back(), 0x7e);
	// An escaped byte becomes 0x7d and the byte XOR 0x20: 0x03 gives 7d 23, 0x7e gives 7d 5e and
	// 0x1f gives 7d 3f. 0x20 goes plain. The FCS after these 12 bytes is not compared.
	const bytes head = {0x7e, 0xff, 0x7d, 0x23, 0x20, 0x7d, 0x5e, 0x7d, 0x5d, 0x41, 0x7d, 0x3f};
	EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
}

// A receiver as RFC 1662 (4.2) has it, with the default async map: a
// control character on the line was added by equipment in between and is
// dropped before unescaping. The packet without its FCS, or empty when
// the FCS is wrong.
bytes
peer_unframe(const bytes &line)
{
	bytes b;
	bool esc = false;
	for (uint8_t c : line) {
		if (c == 0x7e)
			continue;
		if (c < 0x20)
			continue;
		if (esc) {
			b.push_back(uint8_t(c ^ 0x20));
			esc = false;
		} else if (c == 0x7d) {
			esc = true;
		} else {
			b.push_back(c);
		}
	}
	// Run over the data and its two FCS bytes together, the FCS of an intact frame is the constant
	// PPP_GOODFCS, so the two need not be split off first.
	if (b.size() < 2 || ppp_fcs(PPP_INITFCS, b.data(), uint32_t(b.size())) != PPP_GOODFCS)
		return {};
	b.resize(b.size() - 2);
	return b;
}

// A peer that takes the async map's rule reads every frame: payload bytes
// and FCS bytes of every value, among them a peer's magic number with a
// space in it echoed in our Configure-Ack, and an echo request whose
// checksum holds one.
TEST(ModemFraming, EveryFrameReadsBackAtAStrictPeer)
{
	host_mbuf_boot();
	std::vector<bytes> cases = {
	    {0xff, 0x03, 0xc0, 0x21, 0x02, 0x02, 0x00, 0x0a, 0x05, 0x06, 0x3c, 0x3e, 0xe1, 0x20},
	    {0xff, 0x03, 0x00, 0x21, 0x45, 0x00, 0x00, 0x54, 0x00, 0x03, 0x00, 0x00, 0x40, 0x01,
	        0x20, 0x20, 0x0a, 0x16, 0x09, 0x01, 0x0a, 0x16, 0x09, 0x02, 0x08, 0x00, 0x20, 0x7e},
	};
	bytes all = lcp;
	for (int i = 0; i < 256; i++)
		all.push_back(uint8_t(i));
	cases.push_back(all);
	// Packets whose FCS bytes take every value.
	for (int i = 0; i < 1024; i++)
		cases.push_back({0xff, 0x03, 0xc0, 0x21, 0x09, uint8_t(i), 0x00, uint8_t(i >> 8)});
	int fcs_with_space = 0;
	for (const bytes &p : cases) {
		const bytes f = frame(p);
		EXPECT_EQ(peer_unframe(f), p);
		for (size_t i = 1; i + 1 < f.size(); i++)
			ASSERT_GE(f[i], 0x20) << "a control character on the line";
		const uint16_t fcs = uint16_t(~ppp_fcs(PPP_INITFCS, p.data(), uint32_t(p.size())));
		// Counts packets with 0x20 in either FCS byte. The check after the loop proves that the
		// cases reach this edge; without it, a set that missed it would pass unnoticed.
		fcs_with_space += (fcs & 0xff) == 0x20 || (fcs >> 8) == 0x20;
	}
	EXPECT_GT(fcs_with_space, 0);
}

TEST(ModemFraming, WorstCasePacketFitsTheBuffer)
{
	bytes all(MODEM_MTU, 0x7e);
	bytes f = frame(all);
	// The length is two flags, two bytes for each 0x7e, and two FCS bytes that take one or two
	// each. For 1504 bytes that is 2 + 3008 + 2 = 3012 with a plain FCS and 3014 with both its
	// bytes escaped.
	EXPECT_TRUE(f.size() == 3012 || f.size() == 3014) << f.size();
}

TEST(ModemFraming, RoundTripAndGoodResidue)
{
	host_mbuf_boot();
	Deframer r;
	bytes payload = lcp;
	for (int i = 0; i < 300; i++)
		payload.push_back(uint8_t(i));
	r.feed(frame(payload));
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0], payload);
	const uint16_t fcs = ppp_fcs(PPP_INITFCS, payload.data(), uint32_t(payload.size()));
	// The FCS is sent complemented, low byte first, and ppp_fcs can carry on from an earlier
	// result.
	uint8_t tail[2] = {uint8_t(~fcs & 0xff), uint8_t(~fcs >> 8)};
	EXPECT_EQ(ppp_fcs(fcs, tail, 2), PPP_GOODFCS);
}

TEST(ModemFraming, CompressedProtocolAndEscapedControl)
{
	Deframer r;
	// protocol 0x21 alone; control sent escaped.
	bytes p = {0xff, 0x03, 0x21, 0x45, 0x00, 0x00};
	// An odd first protocol byte stands alone, so 0x21 is delivered widened to 00 21. frame()
	// escapes the control byte 0x03, so the header has to be judged after unescaping.
	bytes f = frame(p);
	r.feed(f);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0], (bytes{0xff, 0x03, 0x00, 0x21, 0x45, 0x00, 0x00}));
}

TEST(ModemFraming, BadFramesAreDroppedAndCounted)
{
	struct {
		const char *what;
		bytes in;
		uint32_t modem_rx_drops::*counter;
	} cases[] = {
		{"address omitted", {0x7e, 0x03, 0xc0, 0x21, 0x01, 0x7e}, &modem_rx_drops::bad_header},
		{"no UI", {0x7e, 0xff, 0x13, 0xc0, 0x21, 0x01, 0x7e}, &modem_rx_drops::bad_header},
		{"even protocol", {0x7e, 0xff, 0x03, 0xc0, 0x20, 0x01, 0x7e},
		    &modem_rx_drops::bad_header},
		{"bad fcs", {0x7e, 0xff, 0x03, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x7e},
		    &modem_rx_drops::bad_fcs},
		{"trailing escape", {0x7e, 0xff, 0x03, 0xc0, 0x21, 0x7d, 0x7e},
		    &modem_rx_drops::aborted},
	};
	for (auto &c : cases) {
		// New state and counters for each case, so a count of 1 is this frame's drop. The good
		// frame fed next shows that no stale bytes were left behind.
		Deframer r;
		r.feed(c.in);
		EXPECT_TRUE(delivered.empty()) << c.what;
		EXPECT_EQ(r.drops.*c.counter, 1u) << c.what;
		// The next good frame still arrives.
		r.feed(frame(lcp));
		EXPECT_EQ(delivered.size(), 1u) << c.what;
	}
}

// A line that sends bad frames as fast as it can: each is counted, and
// their lines come at the routing socket's rate, not one a frame.
TEST(ModemFraming, ABurstOfBadFramesWritesLinesAtTheLimitedRate)
{
	host_mbuf_boot();
	cninit();
	ASSERT_GT(rts_badmsg_log_pps, 0);
	const int saved = ticks;
	// With the clock held still, the 200 frames fall in one rate interval, and the emptied limiter
	// keeps earlier tests from using up the allowance. ticks is global and is put back at the end.
	ticks = 400000;
	modem_log_limit = {};
	host_console_clear();
	Deframer r;
	const bytes bad = {0x7e, 0xff, 0x03, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x7e};
	for (int i = 0; i < 200; i++)
		r.feed(bad);
	EXPECT_EQ(r.drops.bad_fcs, 200u);
	size_t lines = 0;
	for (const char *c = host_console_text(); *c != 0; c++)
		lines += *c == '\n';
	EXPECT_GE(lines, 1u);
	EXPECT_LE(lines, size_t(rts_badmsg_log_pps)) << host_console_text();
	ticks = saved;
}

TEST(ModemFraming, ShortAndOverlongFramesAndFlagFloods)
{
	Deframer r;
	// Five bytes with a good FCS: a third byte whose FCS passes the
	// protocol check (its first FCS byte odd).
	uint8_t third = 0;
	// An even third byte makes the protocol two bytes long, so the first FCS byte is read as its
	// low half and must be odd. The frame is then 3 + 2 = 5 bytes with a good header and FCS, and
	// fails on its length.
	for (; third < 0xfe; third += 2) {
		const uint8_t p[3] = {0xff, 0x03, third};
		if ((~ppp_fcs(PPP_INITFCS, p, 3)) & 1)
			break;
	}
	r.feed(frame({0xff, 0x03, third}));
	EXPECT_EQ(r.drops.too_short, 1u);
	bytes big = lcp;
	// The limit includes the FCS: MODEM_RX_MAX bytes plus 2 go over it, while MODEM_RX_MAX - 2
	// plus 2 just meet it.
	big.resize(MODEM_RX_MAX, 0x41);
	r.feed(frame(big));
	EXPECT_EQ(r.drops.too_big, 1u);
	r.feed(bytes(5000, 0x7e));
	bytes junk(5000, 0x41);
	r.feed(junk);
	r.feed({0x7e});
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(r.drops.bad_fcs, 0u);
	EXPECT_EQ(r.drops.bad_header, 1u);	// the junk run once
	bytes ok = lcp;
	ok.resize(MODEM_RX_MAX - 2, 0x41);	// the largest frame allowed
	r.feed(frame(ok));
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0].size(), MODEM_RX_MAX - 2);
}

TEST_F(ModemTest, OutputWritesAsTheTransportTakesAndDropsWhenDown)
{
	d->ifd_ifflags |= MODEM_IFF_NO_CARRIER;
	EXPECT_EQ(modem_output(d, packet(lcp)), ENETDOWN);
	d->ifd_ifflags &= ~MODEM_IFF_DOWN;
	write_limit = 4;
	ASSERT_EQ(modem_output(d, packet(lcp)), 0);
	ASSERT_EQ(modem_output(d, packet(lcp)), 0);	// queued behind the first
	// The loop ends when nothing remains, so the modem_tx_done call that finishes the first frame
	// must also start the queued one, or just one frame would be written. The bound of 20 keeps a
	// stuck transmitter from hanging the test.
	for (int i = 0; i < 20 && md->md_tx_remaining != 0; i++)
		(void)modem_tx_done(d);
	bytes one = frame(lcp);
	std::string both(one.begin(), one.end());
	both += both;
	EXPECT_EQ(written, both);
	bytes big(MODEM_MTU + 1, 0x41);
	EXPECT_EQ(modem_output(d, packet(big)), EMSGSIZE);
}

} // namespace
