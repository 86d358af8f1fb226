// The mass-storage SIM over the Bulk-Only model: what a read hands up as
// data and the sense fetched after a failed command. Bytes the device
// never sent are never data, a failed command whose sense does not arrive
// fails its autosense rather than passing for good, and sense lands only
// in the request's sense buffer.

#include "cam_fixture.h"
#include "umass_sim_model.h"

using namespace camtest;
using namespace umasstest;

namespace {

class UmassSim : public CamTest {};

TEST_F(UmassSim, TheResidueIsTheLargerOfTheWrappersAndWhatNeverArrived)
{
	struct Case {
		const char *what;
		uint32_t sent, wrapper_residue, want_resid;
	};
	const Case cases[] = {
		{"wrapper residue 0", 500, 0, 12},
		{"wrapper residue below what never arrived", 500, 4, 12},
		{"wrapper residue above what never arrived", 500, 100, 100},
		{"everything sent, residue owned to", 512, 12, 12},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		umass_sim_model m;
		m.read(512);
		ASSERT_TRUE(m.is_cbw(m.next()));
		m.answer_command(c.sent, false, c.wrapper_residue, CSWSTATUS_GOOD);
		ASSERT_TRUE(m.finish());
		EXPECT_EQ(m.req->ccb_h.status & CAM_STATUS_MASK, CAM_REQ_CMP);
		EXPECT_EQ(m.req->csio.resid, c.want_resid);
	}
}

TEST_F(UmassSim, SenseCountsOnlyWithItsKey)
{
	struct Case {
		const char *what;
		uint32_t sense_sent;
		bool stall;
		uint32_t status;	// of the request, without the queue-frozen bit
		uint8_t sense_resid;
	};
	const Case cases[] = {
		{"no sense bytes", 0, false, CAM_AUTOSENSE_FAIL, 32},
		{"two sense bytes", 2, false, CAM_AUTOSENSE_FAIL, 30},
		{"a stalled sense read", 0, true, CAM_AUTOSENSE_FAIL, 32},
		// Byte 2 of the pattern is 0x42: not ready.
		{"three sense bytes", 3, false, CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID, 29},
		{"eighteen sense bytes", 18, false, CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID, 14},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		umass_sim_model m;
		m.read(512);
		m.answer_command(0, true, 512, CSWSTATUS_FAILED);	// the read failed
		ASSERT_NE(m.next(), nullptr) << "no REQUEST SENSE";
		EXPECT_EQ(m.sc.cbw.CBWCDB[0], 0x03);
		m.answer_command(c.sense_sent, c.stall, 0, CSWSTATUS_GOOD);
		ASSERT_TRUE(m.finish());
		EXPECT_EQ(m.req->ccb_h.status & ~CAM_DEV_QFRZN, c.status);
		EXPECT_EQ(m.req->csio.sense_resid, c.sense_resid);
		EXPECT_EQ(m.next(), nullptr);
		EXPECT_EQ(m.sc.transfer_state, int(TSTATE_IDLE));
	}
}

// A request may ask for more sense than its buffer holds (a pass-through
// program names any length): REQUEST SENSE asks for no more than the
// buffer, and the request's other words stay as they were.
TEST_F(UmassSim, SenseNeverPassesItsBuffer)
{
	umass_sim_model m;
	m.read(512, 255);
	m.answer_command(500, false, 0, CSWSTATUS_FAILED);
	ASSERT_NE(m.next(), nullptr) << "no REQUEST SENSE";
	EXPECT_EQ(m.sc.cbw.CBWCDB[4], sizeof(scsi_sense_data));
	m.answer_command(255, false, 0, CSWSTATUS_GOOD);
	ASSERT_TRUE(m.finish());
	EXPECT_EQ(m.req->ccb_h.status & ~CAM_DEV_QFRZN, CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID);
	EXPECT_EQ(m.req->csio.sense_len, 255);
	EXPECT_EQ(m.req->csio.sense_resid, 255 - sizeof(scsi_sense_data));
	EXPECT_EQ(m.req->csio.resid, 12u);
	EXPECT_EQ(m.req->csio.cdb_len, 10);
	EXPECT_EQ(m.req->csio.cdb_io.cdb_bytes[0], 0x28);
}

} // namespace
