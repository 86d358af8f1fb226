// The modem as the subordinate of a dialer unit: an incoming call the
// daemon accepts starts the dialer's PPP and its frames are unframed for
// it; a bound modem refuses other calls; the reports to the modem daemon
// carry the device and its owner; a busy line waits the owner's redial
// delay; on a line whose carrier-detect cannot change, a privileged
// program reports the modem's carrier, and only on the modem's line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../fuzz/modem_world.h"
#include "dialer_world.h"
#include "ifjournal/ifs_pic_event.h"
#include "netwan/modem/modem_hooks.h"
#include "netwan/modem/ppp_fcs.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/tty.h"
#include "sys/ucred.h"

namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

// Payloads of the reports meant for the modem daemon, in order of arrival. It stands outside the
// fixture because the hook that fills it is a plain function pointer and cannot capture.
std::vector<bytes> reports;

// Sets up both ends: unit, a dialer unit whose options name umd0 and a redial delay of 7, and d,
// the modem itself. A test plays the transport with modem_call_connect() and modem_input(), the
// modem's answers with answer() and the daemon with dialer_tlv(), then reads the reports the hook
// collected.
struct ModemDialer : ::testing::Test {
	dialerworld::world w;
	ifl *unit = nullptr;
	ifd *d = nullptr;
	modem_ifd *md = nullptr;
	void (*was_report)(uint8_t, uint16_t, const uint8_t *, uint32_t) = nullptr;

	void SetUp() override
	{
		modemworld::booted = true;	// the dialer's world booted the kernel
		modemworld::attach();
		ASSERT_NE(w.dl, nullptr);
		unit = w.unit(dialerworld::lladdr());
		ASSERT_NE(unit, nullptr);
		ASSERT_EQ(w.set_options(unit, dialerworld::options("umd0", 0, 7)), 0);
		d = modemworld::make();
		ASSERT_NE(d, nullptr);
		md = modem_of(d);
		d->ifd_ifflags &= ~MODEM_IFF_DISABLED;
		reports.clear();
		was_report = rts_pic_event_report;
		rts_pic_event_report = [](uint8_t type, uint16_t subtype, const uint8_t *p,
		                           uint32_t len) {
			if (type == RTS_ASYNC_OPAQUE_TYPE && subtype == OPAQUE_SUBTYPE_MODEM)
				reports.emplace_back(p, p + len);
		};
	}
	void TearDown() override
	{
		// TearDown also runs after a failed SetUp, which is why the unit is checked before it is
		// removed.
		rts_pic_event_report = was_report;
		if (unit != nullptr)
			(void)w.config(3, unit, {});
	}
	int dialer_tlv(const char *owner, uint8_t dir)
	{
		bytes t(4 + sizeof(modem_dialer_options), 0);
		const uint16_t type = IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T, len = uint16_t(t.size());
		memcpy(&t[0], &type, 2);
		memcpy(&t[2], &len, 2);
		memcpy(&t[4], owner, strlen(owner));
		// The payload holds the owner's name from byte 0, its length in byte 61 and the direction
		// in byte 62. For "dl0.0" the length is 5.
		t[4 + 61] = uint8_t(strlen(owner));
		t[4 + 62] = dir;
		return modem_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data()));
	}
	int answer(const std::string &s)
	{
		return modem_expect_response(d, reinterpret_cast<const uint8_t *>(s.data()),
		    uint8_t(s.size()));
	}
};

bytes
async_frame(const bytes &p)
{
	uint16_t fcs = ~ppp_fcs(PPP_INITFCS, p.data(), uint32_t(p.size()));
	bytes all = p;
	all.push_back(uint8_t(fcs));
	all.push_back(uint8_t(fcs >> 8));
	bytes f = {0x7e};
	for (uint8_t b : all) {
		// Space is escaped here as well, though modem_ppp_output_framing sends it plain. A
		// receiver undoes any escape by XOR with 0x20, so 7d 00 must come back as 0x20. The FCS is
		// escaped like the data.
		if (b < 0x21 || b == 0x7d || b == 0x7e) {
			f.push_back(0x7d);
			f.push_back(b ^ 0x20);
		} else {
			f.push_back(b);
		}
	}
	f.push_back(0x7e);
	return f;
}

TEST_F(ModemDialer, AcceptedIncomingCallStartsPppAndItsFramesArrive)
{
	ASSERT_EQ(modem_call_connect(d, 1), 0);
	ASSERT_EQ(reports.size(), 1u);
	ASSERT_EQ(reports[0].size(), sizeof(modem_report_incoming_call));
	modem_report_incoming_call r;
	memcpy(&r, reports[0].data(), sizeof r);
	EXPECT_EQ(r.head.ifd_index, d->ifd_index);
	EXPECT_EQ(r.head.report_type, MODEM_REPORT_INCOMING_CALL);
	EXPECT_EQ(r.head.command, MODEM_MSG_INCOMING);
	EXPECT_STREQ(r.ifd_name, "umd0");
	EXPECT_EQ(md->md_expect, MODEM_EXPECT_ANSWER);
	ASSERT_EQ(answer("\r\nCONNECT 28800\r\n"), 0);
	EXPECT_EQ(md->md_status.call_direction, MODEM_DIR_DIALIN);
	EXPECT_EQ(md->md_status.connect_speed, 28800u);
	// The daemon accepts: the dialer's PPP runs over the modem.
	ASSERT_EQ(dialer_tlv("dl0.0", MODEM_DIR_DIALIN), 0);
	EXPECT_FALSE(d->ifd_ifflags & MODEM_IFF_NO_CARRIER);
	dialer_ifl *u = dialer_ifl_of(unit);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->dl_connected, 1u);
	EXPECT_EQ(modem_dialer_unit(d), unit);
	// The queue is global and may hold packets already, so the check is for one more, not for a
	// count of 1.
	const int queued = modem_intrq.ifq_count;
	const bytes lcp = {0xff, 0x03, 0xc0, 0x21, 0x01, 0x07, 0x00, 0x04};
	bytes f = async_frame(lcp);
	ASSERT_EQ(modem_input(d, f.data(), uint8_t(f.size())), 0);
	ASSERT_EQ(modem_intrq.ifq_count, queued + 1);
	mbuf *m = ifq_dequeue(&modem_intrq);
	ASSERT_NE(m, nullptr);
	// The packet carries the dialer unit's index and not the modem's, so it counts as received on
	// the unit.
	EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, unit->ifl_index);
	bytes got(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(got.size()), got.data());
	EXPECT_EQ(got, lcp);
	// The queue's run hands it to the dialer device's receive method,
	// the one its link layer set.
	static std::vector<bytes> heard;
	// Static so that the lambda below can reach it without a capture, which also means it has to
	// be emptied before use.
	heard.clear();
	int (*was_input)(ifd *, mbuf *) = w.dl->ifd_input;
	w.dl->ifd_input = [](ifd *, mbuf *p) {
		bytes b(size_t(m_pkthdr(p).len));
		m_copydata(p, 0, int(b.size()), b.data());
		heard.push_back(b);
		m_freem(p);
		return 0;
	};
	ASSERT_TRUE(ifq_enqueue(&modem_intrq, m));
	modem_softintr(nullptr);
	// The stub comes out before the asserts, since a failed assert leaves the test at once and
	// would skip the restore.
	w.dl->ifd_input = was_input;
	modem_call_direction = 0;
	ASSERT_EQ(heard.size(), 1u);
	EXPECT_EQ(heard[0], lcp);
}

TEST_F(ModemDialer, BoundModemRefusesAnotherCall)
{
	ASSERT_EQ(dialer_tlv("dl0.0", MODEM_DIR_DIALIN), 0);
	reports.clear();
	EXPECT_EQ(modem_call_connect(d, 1), EINVAL);
	EXPECT_TRUE(reports.empty());
}

TEST_F(ModemDialer, UnansweredCallIsHungUp)
{
	ASSERT_EQ(modem_call_connect(d, 1), 0);
	modemworld::written.clear();
	modem_dialin_err_handler(d);
	// "+++" brings the modem back to command mode and ATH hangs up. '+' is the escape character
	// that S2=43 in the init string sets.
	EXPECT_EQ(modemworld::written, "+++ATH\n");
	EXPECT_EQ(md->md_status.call_state, MODEM_CALL_IDLE);
}

TEST_F(ModemDialer, FailedDialOutIsReportedWithItsOwner)
{
	std::string msg(12, '\0');
	const uint16_t idx = d->ifd_index;
	memcpy(&msg[0], &idx, 2);
	msg[10] = MODEM_MSG_DIAL_STRINGS;
	msg += "\x01" "123";
	msg.push_back('\0');
	ASSERT_EQ(modem_rts_async_opaque_handler(reinterpret_cast<const uint8_t *>(msg.data()),
	    uint32_t(msg.size())), 0);
	ASSERT_EQ(dialer_tlv("dl0.0", MODEM_DIR_DIALOUT), 0);
	modem_process_dialout(d);
	ASSERT_EQ(answer("\r\nBUSY\r\n"), 0);
	EXPECT_EQ(md->md_redial_wait, 7);	// the owner's delay, unchanged
	// Each call takes one off the wait. Seven bring 7 down to 0 without a report; the eighth finds
	// the one string already tried, reports the failure and starts the list over at 1.
	for (int i = 0; i < 7; i++)
		modem_process_dialout(d);
	EXPECT_TRUE(reports.empty());
	modem_process_dialout(d);	// every string tried
	ASSERT_EQ(reports.size(), 1u);
	ASSERT_EQ(reports[0].size(), sizeof(modem_report_dialout_failed));
	modem_report_dialout_failed r;
	memcpy(&r, reports[0].data(), sizeof r);
	EXPECT_EQ(r.head.report_type, MODEM_REPORT_DIALOUT_FAILED);
	EXPECT_EQ(r.head.command, MODEM_MSG_DIALOUT_FAILED);
	EXPECT_EQ(r.one, 1);
	EXPECT_STREQ(r.ifd_name, "umd0");
	EXPECT_STREQ(r.owner_name, "dl0.0");
	EXPECT_EQ(md->md_config.next_dial, 1);
}

TEST_F(ModemDialer, OneQueueRunTakesOneMoreThanItsQuotaThenYields)
{
	ASSERT_EQ(modem_max_intr_pkts, 50);
	// Leftovers in the global queue would spoil the count below, so it is drained first. The limit
	// is then raised to let 60 packets in.
	while (mbuf *m = ifq_dequeue(&modem_intrq))
		m_freem(m);
	const int was_limit = modem_intrq.ifq_maxcount;
	modem_intrq.ifq_maxcount = 100;
	modem_call_direction = MODEM_DIR_DIALIN;
	for (int i = 0; i < 60; i++) {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		m->len = m_pkthdr(m).len = 8;
		m_pkthdr(m).rcv_ifl_index = unit->ifl_index;
		ASSERT_TRUE(ifq_enqueue(&modem_intrq, m));
	}
	// Cleared first so that the bit seen afterwards is this run's own. With a quota of 50 the run
	// takes 51 packets, leaves 60 - 51 = 9 and sets the bit because it stopped with work left.
	netratelimit &= ~(1u << NETISR_MODEM);
	modem_softintr(nullptr);
	EXPECT_EQ(modem_intrq.ifq_count, 60 - 51);
	EXPECT_TRUE(netratelimit & (1u << NETISR_MODEM));
	netratelimit &= ~(1u << NETISR_MODEM);
	while (mbuf *m = ifq_dequeue(&modem_intrq))
		m_freem(m);
	modem_intrq.ifq_maxcount = was_limit;
	modem_call_direction = 0;
}

// Last in the file: the line's device replaces the fixture's umd0.
TEST_F(ModemDialer, CarrierReportedOnTheLineNeedsRootAndStartsTheCall)
{
	// The fixture's umd0 has to go first, since opening the line creates a device of that name.
	modem_ifd_delete(d);
	(void)d->ifd_m.ifdconfig(d, 3, nullptr);
	d = nullptr;
	linesw *disc = linesw_table[MODEMDISC];
	ASSERT_NE(disc, nullptr);
	tty line{}, other{};
	ASSERT_EQ(disc->l_open(nullptr, &line), 0);
	ifd *dev = modemworld::umd0();
	ASSERT_NE(dev, nullptr);
	int up = 1, bad = 2;
	auto set = [&](tty *tp, int *v) {
		return disc->l_ioctl(tp, MODEM_IOC_SET_CARRIER, reinterpret_cast<caddr_t>(v), 0,
		    &thread0);
	};
	// other was not opened as a modem line, so the request gets the same answer there as an
	// unknown command does on the right line. A value of 2 on the right line is refused
	// differently, with EINVAL.
	EXPECT_EQ(set(&other, &up), ENOIOCTL);
	EXPECT_EQ(disc->l_ioctl(&line, MODEM_IOC_SET_CARRIER + 1, reinterpret_cast<caddr_t>(&up), 0,
	    &thread0), ENOIOCTL);
	EXPECT_EQ(set(&line, &bad), EINVAL);
	ucred *saved = thread0.td_ucred;
	// The uid is changed in a duplicate because the credential may be shared. thread0 gets its old
	// one back before the duplicate is freed, so it is not left pointing at freed memory.
	ucred *cr = crdup(saved);
	cr->cr_uid = 1000;
	thread0.td_ucred = cr;
	EXPECT_EQ(set(&line, &up), EPERM);
	thread0.td_ucred = saved;
	crfree(cr);
	// The refused requests must leave no trace: no report sent and the modem still idle.
	EXPECT_TRUE(reports.empty());
	EXPECT_EQ(modem_of(dev)->md_status.call_state, MODEM_CALL_IDLE);
	// As root: the carrier is an incoming call, reported to the daemon.
	ASSERT_EQ(set(&line, &up), 0);
	ASSERT_EQ(reports.size(), 1u);
	modem_report_incoming_call r;
	memcpy(&r, reports[0].data(), sizeof r);
	EXPECT_EQ(r.head.report_type, MODEM_REPORT_INCOMING_CALL);
	EXPECT_EQ(r.head.ifd_index, dev->ifd_index);
	EXPECT_EQ(modem_of(dev)->md_status.call_state, MODEM_CALL_CONNECTED);
	int down = 0;
	ASSERT_EQ(set(&line, &down), 0);
	EXPECT_EQ(modem_of(dev)->md_status.call_state, MODEM_CALL_IDLE);
	EXPECT_TRUE(dev->ifd_ifflags & MODEM_IFF_NO_CARRIER);
	// Closed, the line is no longer the modem's.
	EXPECT_EQ(disc->l_close(&line, 0), 0);
	EXPECT_EQ(set(&line, &up), ENOIOCTL);
}

} // namespace
