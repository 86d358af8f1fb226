// The Bulk-Only and CBI transports against a device on a stand-in bus (the
// emulator offers no CBI device, so CBI is checked here only):
// wrappers checked before use, residues bounded by the request, stalls
// cleared, and every failure ending in a reset with one report.

#include <gtest/gtest.h>

#include "bbb_model.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

using namespace umasstest;

namespace {

// The command and data stages of a read of `len` bytes, the device sending
// `sent` of them.
void
through_data(bbb_model &m, uint8_t *buf, int len, uint32_t sent)
{
	// The calls follow the order in which the transport submits transfers: command wrapper on
	// bulk-out, data on bulk-in, then the read of the status wrapper, which is left pending for
	// the caller to answer. A failed ASSERT returns from this helper only, not from the test that
	// called it.
	m.command(buf, len, DIR_IN);
	ASSERT_TRUE(m.is_cbw(m.next()));
	EXPECT_EQ(memcmp(m.sent(m.next()), "USBC", 4), 0);
	m.answer(USBD_NORMAL_COMPLETION);
	// With `sent` below `len` the data stage is a short transfer that still completes normally. A
	// read of 512 with 500 sent leaves 12 bytes that never arrived, which the residue checks build
	// on.
	std::vector<uint8_t> data(sent, 0x5a);
	ASSERT_EQ(m.pipe_of(m.next()), 1);
	m.answer(USBD_NORMAL_COMPLETION, data.data(), sent);
	ASSERT_TRUE(m.is_csw(m.next()));
}

// Runs the reset's three control transfers, all good.
void
through_reset(bbb_model &m)
{
	// Each answer makes the transport submit the next stage, so the three are taken one at a time.
	// All of them go over the control pipe, the stall clears of the bulk pipes included.
	for (int i = 0; i < 3; i++) {
		ASSERT_NE(m.next(), nullptr);
		ASSERT_EQ(m.pipe_of(m.next()), 0) << "step " << i;
		m.answer(USBD_NORMAL_COMPLETION);
	}
}

// The command ended in exactly one report, nothing is left in flight and
// the transport is idle again.
void
expect_one_report(bbb_model &m, int residue, int status)
{
	// The count is a fatal check because the lines after it index the first report.
	ASSERT_EQ(m.reports.size(), 1u);
	EXPECT_EQ(m.reports[0].residue, residue);
	EXPECT_EQ(m.reports[0].status, status);
	EXPECT_EQ(m.next(), nullptr);
	EXPECT_EQ(m.sc.transfer_state, int(TSTATE_IDLE));
}

TEST(UmassBbb, StatusWrappersChecked)
{
	// Each row is a 512-byte read with `sent` bytes delivered and one altered status wrapper;
	// `tag_delta` is added to the command's own tag. A residue of 0 gives way to what never moved
	// (512 - 500 = 12), and one outside the request, 0xfffffff0 being negative as a signed number,
	// becomes 512. A rejected wrapper reports all 512 as residue even though the data arrived,
	// since nothing vouches for it.
	struct {
		const char *what;
		uint16_t quirks;
		uint32_t sig;
		int tag_delta;
		uint32_t residue;
		uint8_t status;
		uint32_t sent;
		int want_residue, want_status;
		bool reset;
	} cases[] = {
		{"good, residue from the wrapper", 0, CSWSIGNATURE, 0, 12, 0, 500, 12, STATUS_CMD_OK, false},
		{"good, residue 0: from what moved", 0, CSWSIGNATURE, 0, 0, 0, 500, 12, STATUS_CMD_OK, false},
		{"failed", 0, CSWSIGNATURE, 0, 0, 1, 512, 0, STATUS_CMD_FAILED, false},
		{"residue above the request", 0, CSWSIGNATURE, 0, 0x7fffffff, 0, 512, 512, STATUS_CMD_OK, false},
		{"negative residue", 0, CSWSIGNATURE, 0, 0xfffffff0, 1, 512, 512, STATUS_CMD_FAILED, false},
		{"wrong signature", 0, CBWSIGNATURE, 0, 0, 0, 512, 512, STATUS_WIRE_FAILED, true},
		{"wrong signature allowed", WRONG_CSWSIG, CBWSIGNATURE, 0, 0, 0, 512, 0, STATUS_CMD_OK, false},
		{"other allowed signature", WRONG_CSWSIG, CSWSIGNATURE_OLYMPUS_C1, 0, 0, 0, 512, 0, STATUS_CMD_OK, false},
		{"wrong tag", 0, CSWSIGNATURE, 1, 0, 0, 512, 512, STATUS_WIRE_FAILED, true},
		{"phase error", 0, CSWSIGNATURE, 0, 0, 2, 512, 512, STATUS_WIRE_FAILED, true},
		{"status above 2", 0, CSWSIGNATURE, 0, 0, 7, 512, 512, STATUS_WIRE_FAILED, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A new model for each row starts with no reports, so the count of one holds for this row
		// alone.
		bbb_model m(UMASS_PROTO_BBB | UMASS_PROTO_SCSI, c.quirks);
		uint8_t buf[512];
		through_data(m, buf, 512, c.sent);
		uint8_t w[13];
		bbb_model::csw(w, c.sig, m.tag() + uint32_t(c.tag_delta), c.residue, c.status);
		m.answer(USBD_NORMAL_COMPLETION, w, 13);
		// The report comes only after the reset has run. Rows without a reset skip this, and the
		// check for an empty pipeline below then shows that none was started.
		if (c.reset)
			through_reset(m);
		expect_one_report(m, c.want_residue, c.want_status);
	}
}

TEST(UmassBbb, ShortStatusWrapperIsNoWrapper)
{
	// Short twice: the bulk-in clear and a second read, then the reset.
	bbb_model m;
	uint8_t buf[64];
	// All the data arrives, so the length of the status wrapper is the only thing wrong.
	through_data(m, buf, 64, 64);
	uint8_t w[13];
	bbb_model::csw(w, CSWSIGNATURE, m.tag(), 0, 0);
	// The contents are valid, signature and tag included; 12 bytes handed over instead of 13 is
	// enough to refuse it.
	m.answer(USBD_NORMAL_COMPLETION, w, 12);
	ASSERT_EQ(m.pipe_of(m.next()), 0);
	m.answer(USBD_NORMAL_COMPLETION);
	ASSERT_TRUE(m.is_csw(m.next()));
	// The status is read a second time but not a third: another short wrapper leads to the reset.
	m.answer(USBD_NORMAL_COMPLETION, w, 12);
	through_reset(m);
	ASSERT_EQ(m.reports.size(), 1u);
	EXPECT_EQ(m.reports[0].status, STATUS_WIRE_FAILED);
}

TEST(UmassBbb, StalledWriteClearsBulkOutThenReadsStatus)
{
	bbb_model m;
	uint8_t buf[512] = {};
	m.command(buf, 512, DIR_OUT);
	m.answer(USBD_NORMAL_COMPLETION);		// the command wrapper
	// The model numbers its pipes 0 for control, 1 for bulk-in and 2 for bulk-out.
	ASSERT_EQ(m.pipe_of(m.next()), 2);
	m.answer(USBD_STALLED);			// the data stage
	ASSERT_EQ(m.pipe_of(m.next()), 0);		// CLEAR_FEATURE(ENDPOINT_HALT)
	// The low byte of wIndex is the endpoint address; bit 7 is clear for an OUT endpoint, so 0x02
	// here against 0x81 for bulk-in.
	EXPECT_EQ(m.next()->request.wIndex[0], 0x02);
	// Clearing a halt puts the device's data toggle back to DATA0, so the host's must follow or
	// the next packet would be taken for a repeat. It is already counted while the clear request
	// is still pending.
	EXPECT_EQ(m.toggles_cleared, 1);
	m.answer(USBD_NORMAL_COMPLETION);
	ASSERT_TRUE(m.is_csw(m.next()));
	uint8_t w[13];
	// A stalled data stage is no wire failure: the device still gives its verdict in the wrapper,
	// here failed with nothing moved.
	bbb_model::csw(w, CSWSIGNATURE, m.tag(), 512, 1);
	m.answer(USBD_NORMAL_COMPLETION, w, 13);
	ASSERT_EQ(m.reports.size(), 1u);
	EXPECT_EQ(m.reports[0].status, STATUS_CMD_FAILED);
	EXPECT_EQ(m.reports[0].residue, 512);
}

TEST(UmassBbb, StalledStatusIsReadAgainAfterTheClear)
{
	bbb_model m;
	// Without data there is no data stage, so the status read follows the command wrapper
	// directly.
	m.command(nullptr, 0, DIR_NONE);
	m.answer(USBD_NORMAL_COMPLETION);
	ASSERT_TRUE(m.is_csw(m.next()));
	m.answer(USBD_STALLED);
	m.answer(USBD_NORMAL_COMPLETION);		// the clear of bulk-in
	ASSERT_TRUE(m.is_csw(m.next()));
	uint8_t w[13];
	bbb_model::csw(w, CSWSIGNATURE, m.tag(), 0, 0);
	m.answer(USBD_NORMAL_COMPLETION, w, 13);
	ASSERT_EQ(m.reports.size(), 1u);
	EXPECT_EQ(m.reports[0].status, STATUS_CMD_OK);
}

TEST(UmassCbi, CommandsWithoutStatusStage)
{
	bbb_model m(UMASS_PROTO_CBI | UMASS_PROTO_SCSI);
	uint8_t buf[512];
	m.command(buf, 512, DIR_IN);
	ASSERT_EQ(m.pipe_of(m.next()), 0);		// the command block as a class request
	EXPECT_EQ(m.next()->request.bmRequestType, 0x21);
	m.answer(USBD_NORMAL_COMPLETION);
	std::vector<uint8_t> data(500);
	m.answer(USBD_NORMAL_COMPLETION, data.data(), 500);
	ASSERT_EQ(m.reports.size(), 1u);
	// With no status stage nothing says whether the command succeeded, so even a clean data stage
	// ends as unknown. The residue is 512 - 500 = 12.
	EXPECT_EQ(m.reports[0].status, STATUS_CMD_UNKNOWN);
	EXPECT_EQ(m.reports[0].residue, 12);
	// A refused command block.
	m.command(buf, 512, DIR_IN);
	// A stall of the command block is the device's refusal, not a transport error: it is reported
	// at once, without a reset, and the same model takes the next command.
	m.answer(USBD_STALLED);
	ASSERT_EQ(m.reports.size(), 2u);
	EXPECT_EQ(m.reports[1].status, STATUS_CMD_FAILED);
	// A transport error: the reset, then one report.
	m.command(nullptr, 0, DIR_NONE);
	m.answer(USBD_IOERROR);
	through_reset(m);
	ASSERT_EQ(m.reports.size(), 3u);
	EXPECT_EQ(m.reports[2].status, STATUS_WIRE_FAILED);
}

// The console the transports print to, cleared.
void
console_clear()
{
	// The kernel and console are brought up once per process, by whichever test gets here first;
	// later calls only clear the text.
	static bool up;
	if (!up) {
		up = true;
		host_kernel_init();
		cninit();
	}
	host_console_clear();
}

TEST(UmassCbi, DataStageFailures)
{
	struct {
		const char *what;
		int dir;
		usbd_status data, clear;	// the data stage; the stall clear, if any
		uint8_t cleared;		// endpoint whose stall is cleared, or 0
		bool reset;
		int want_residue, want_status;
		const char *line;		// printed, or none
	} cases[] = {
		{"read stalled", DIR_IN, USBD_STALLED, USBD_NORMAL_COMPLETION, 0x81, false, 512,
			STATUS_CMD_FAILED, nullptr},
		{"write stalled", DIR_OUT, USBD_STALLED, USBD_NORMAL_COMPLETION, 0x02, false, 512,
			STATUS_CMD_FAILED, nullptr},
		{"stall clear failed", DIR_IN, USBD_STALLED, USBD_IOERROR, 0x81, true, 512,
			STATUS_WIRE_FAILED, "umass: CBI bulk-in stall clear failed, IOERROR"},
		{"write stall clear failed", DIR_OUT, USBD_STALLED, USBD_IOERROR, 0x02, true, 512,
			STATUS_WIRE_FAILED, "umass: CBI bulk-out stall clear failed, IOERROR"},
		{"read failed", DIR_IN, USBD_IOERROR, USBD_NORMAL_COMPLETION, 0, true, 512,
			STATUS_WIRE_FAILED, nullptr},
		{"write whole", DIR_OUT, USBD_NORMAL_COMPLETION, USBD_NORMAL_COMPLETION, 0, false, 0,
			STATUS_CMD_UNKNOWN, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		console_clear();
		bbb_model m(UMASS_PROTO_CBI | UMASS_PROTO_SCSI);
		// A number other than 0 shows that wIndex carries the interface rather than a field left
		// at zero.
		m.sc.ifaceno = 3;
		uint8_t buf[512] = {};
		// The write rows send these same bytes: the transport picks the data pipe by the direction
		// argument, not by the opcode.
		const uint8_t read10[10] = {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0};
		m.sc.transfer(&m.sc, 0, const_cast<uint8_t *>(read10), 10, buf, 512, c.dir, 1000,
		    bbb_model::callback, &m);
		// The command block: a class request to the interface, its
		// bytes as the data stage.
		ASSERT_EQ(m.pipe_of(m.next()), 0);
		EXPECT_EQ(m.next()->request.bmRequestType, UT_WRITE_CLASS_INTERFACE);
		EXPECT_EQ(m.next()->request.bRequest, 0);
		EXPECT_EQ(usb_getw(m.next()->request.wIndex), 3);
		EXPECT_EQ(usb_getw(m.next()->request.wLength), 10);
		EXPECT_EQ(memcmp(m.sent(m.next()), read10, 10), 0);
		m.answer(USBD_NORMAL_COMPLETION);
		ASSERT_EQ(m.pipe_of(m.next()), c.dir == DIR_IN ? 1 : 2);
		m.answer(c.data);
		// A stalled data stage is cleared and ends as a failed command. Only when the clear itself
		// fails, or the data stage fails in another way, does the reset follow.
		if (c.cleared != 0) {
			ASSERT_EQ(m.pipe_of(m.next()), 0);
			EXPECT_EQ(m.next()->request.bRequest, UR_CLEAR_FEATURE);
			EXPECT_EQ(m.next()->request.wIndex[0], c.cleared);
			m.answer(c.clear);
		}
		if (c.reset) {
			// The reset's command block, then the two stall clears.
			ASSERT_NE(m.next(), nullptr);
			const uint8_t reset_cb[12] = {0x1d, 0x04, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
				0xff, 0xff, 0xff, 0xff};
			EXPECT_EQ(m.next()->length, 12u);
			EXPECT_EQ(memcmp(m.sent(m.next()), reset_cb, 12), 0);
			through_reset(m);
		}
		expect_one_report(m, c.want_residue, c.want_status);
		if (c.line != nullptr)
			EXPECT_NE(std::string(host_console_text()).find(c.line), std::string::npos)
			    << host_console_text();
	}
}

TEST(UmassCbi, FailedResetStagesStillEndInOneReport)
{
	// Each stage of the reset fails: each says so, the next still runs.
	console_clear();
	bbb_model m(UMASS_PROTO_CBI | UMASS_PROTO_SCSI);
	m.command(nullptr, 0, DIR_NONE);
	m.answer(USBD_IOERROR);
	// A stall inside the reset must neither start another reset nor stop the sequence, or the
	// command would never be reported.
	for (int i = 0; i < 3; i++) {
		ASSERT_NE(m.next(), nullptr) << "stage " << i;
		m.answer(USBD_STALLED);
	}
	ASSERT_EQ(m.reports.size(), 1u);
	EXPECT_EQ(m.reports[0].status, STATUS_WIRE_FAILED);
	EXPECT_EQ(m.sc.transfer_state, int(TSTATE_IDLE));
	std::string text = host_console_text();
	for (const char *line : {"umass: CBI reset failed, STALLED",
		 "umass: CBI bulk-in stall clear failed, STALLED",
		 "umass: CBI bulk-out stall clear failed, STALLED"})
		EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(UmassMatch, ClassCodesAndTable)
{
	usb_interface_descriptor id{};
	id.bInterfaceClass = 8;
	struct {
		uint8_t sub, proto;
		int probe;
		uint16_t want;
	} cases[] = {
		{6, 0x50, -40, UMASS_PROTO_SCSI | UMASS_PROTO_BBB},
		{6, 1, -40, UMASS_PROTO_SCSI | UMASS_PROTO_CBI},
		{4, 0, -40, UMASS_PROTO_UFI | UMASS_PROTO_CBI_I},
		{2, 2, -40, UMASS_PROTO_ATAPI | UMASS_PROTO_BBB},
		{1, 2, -40, UMASS_PROTO_RBC | UMASS_PROTO_BBB},
		{3, 2, ENXIO, 0},
		{6, 9, ENXIO, 0},
	};
	for (const auto &c : cases) {
		id.bInterfaceSubClass = c.sub;
		id.bInterfaceProtocol = c.proto;
		umass_match_result r = umass_match_proto(&id, 0x46f4, 0x0001, 0);
		EXPECT_EQ(r.probe, c.probe) << int(c.sub) << "/" << int(c.proto);
		// On a refusal only the probe value counts; the protocol is not compared.
		if (c.probe != ENXIO)
			EXPECT_EQ(r.proto, c.want);
	}
	// `id` still holds the last row, 6/9, which the class codes refuse, so these matches come from
	// the vendor, product and revision numbers. The listed revision 0x0600 gives -10 and the
	// quirk; 0x0700 of the same product gives -20 and none.
	umass_match_result r = umass_match_proto(&id, 0x054c, 0x0010, 0x0600);
	EXPECT_EQ(r.probe, -10);
	EXPECT_EQ(r.quirks, RBC_PAD_TO_12);
	r = umass_match_proto(&id, 0x054c, 0x0010, 0x0700);
	EXPECT_EQ(r.probe, -20);
	EXPECT_EQ(r.quirks, 0);
	r = umass_match_proto(&id, 0x057b, 0x0000, 0x0128);
	EXPECT_EQ(r.proto, UMASS_PROTO_UFI | UMASS_PROTO_CBI_I);
	EXPECT_EQ(r.quirks, NO_TEST_UNIT_READY | RS_NO_CLEAR_UA | FLOPPY_SPEED);
}

TEST(UmassTransform, CommandSetRewrites)
{
	bbb_model m;
	uint8_t out[16];
	// Both are in-out arguments: `rlen` goes in as the room in `out` and comes back as the
	// command's length, and `rcmd` is passed by address, so it is pointed at `out` again before
	// later calls.
	uint8_t *rcmd = out;
	int rlen = 16;
	const uint8_t read10[10] = {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0};
	ASSERT_EQ(umass_ufi_transform(&m.sc, read10, 10, &rcmd, &rlen), 1);
	EXPECT_EQ(rlen, 12);
	EXPECT_EQ(memcmp(rcmd, read10, 10), 0);
	// `out` starts uninitialised, so the two padding bytes are zero only if the transform wrote
	// them; the OR is 0 only when both are.
	EXPECT_EQ(rcmd[10] | rcmd[11], 0);
	const uint8_t vendor[6] = {0xc5};
	EXPECT_EQ(umass_ufi_transform(&m.sc, vendor, 6, &rcmd, &rlen), 0);
	m.sc.sc_quirks = NO_TEST_UNIT_READY;
	const uint8_t tur[6] = {};
	rcmd = out;
	ASSERT_EQ(umass_scsi_transform(&m.sc, tur, 6, &rcmd, &rlen), 1);
	// TEST UNIT READY, six zero bytes, is replaced by START STOP UNIT (0x1b) with the start bit
	// set in byte 4.
	EXPECT_EQ(rcmd[0], 0x1b);
	EXPECT_EQ(rcmd[4], 1);
	m.sc.sc_quirks = RBC_PAD_TO_12;
	rcmd = out;
	// The quirk pads the 10-byte command to 12.
	ASSERT_EQ(umass_rbc_transform(&m.sc, read10, 10, &rcmd, &rlen), 1);
	EXPECT_EQ(rlen, 12);
}

} // namespace
