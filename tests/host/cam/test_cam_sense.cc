// What sense data call for, and how they read on the console; sense the
// device sent short or with a length past its buffer is read only as far
// as it reaches.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "cam/cam_ccb.h"
#include "cam/scsi/scsi_sense.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

scsi_sense_data
sense(uint8_t code, uint8_t key, uint8_t asc, uint8_t ascq, uint8_t extra = 10)
{
	scsi_sense_data s{};
	s.error_code = code;
	s.flags = key;
	s.extra_len = extra;
	s.add_sense_code = asc;
	s.add_sense_code_qual = ascq;
	return s;
}

TEST(ScsiSense, ActionsOfTheTables)
{
	struct {
		uint8_t code, key, asc, ascq;
		uint32_t flags;
		uint32_t action;
	} cases[] = {
		// Becoming ready: poll with test unit ready, many times.
		{0x70, 2, 0x04, 0x01, 0, SS_TUR | SSQ_MANY | SSQ_DECREMENT_COUNT | uint32_t(EBUSY)},
		// Initializing command required: start the unit.
		{0x70, 2, 0x04, 0x02, 0, SS_START | SSQ_DECREMENT_COUNT | uint32_t(ENXIO)},
		// Media changed: fails, unless unit attentions are retried.
		{0x70, 6, 0x28, 0x00, 0, SS_FAIL | SSQ_PRINT_SENSE | uint32_t(ENXIO)},
		{0x70, 6, 0x28, 0x00, SF_RETRY_UA, SS_RETRY | SSQ_DECREMENT_COUNT | SSQ_PRINT_SENSE | uint32_t(ENXIO)},
		{0x70, 6, 0x29, 0x00, SF_RETRY_UA | SF_NO_PRINT, SS_RETRY | SSQ_DECREMENT_COUNT | uint32_t(ENXIO)},
		// Invalid field: quiet when asked.
		{0x70, 5, 0x24, 0x00, SF_QUIET_IR, SS_FAIL | uint32_t(EINVAL)},
		{0x70, 5, 0x24, 0x00, 0, SS_FAIL | SSQ_PRINT_SENSE | uint32_t(EINVAL)},
		// Recovered error: nothing to do but print.
		{0x70, 1, 0x17, 0x01, 0, SS_NOP | SSQ_PRINT_SENSE},
		{0x70, 1, 0x11, 0x00, SF_NO_PRINT, SS_NOP},
		// Deferred errors retry.
		{0x71, 3, 0x11, 0x00, 0, SS_RETRY | SSQ_DECREMENT_COUNT | SSQ_PRINT_SENSE},
		// Medium error: retry and count.
		{0x70, 3, 0x11, 0x00, 0, SS_RETRY | SSQ_DECREMENT_COUNT | SSQ_PRINT_SENSE | uint32_t(EIO)},
		// No ASC: the key's row.
		{0x70, 7, 0x00, 0x00, 0, SS_FAIL | SSQ_PRINT_SENSE | uint32_t(EACCES)},
		// Inside a range.
		{0x70, 4, 0x40, 0x85, 0, SS_RETRY | SSQ_DECREMENT_COUNT | SSQ_PRINT_SENSE | uint32_t(EIO)},
		// Always print wins over no print.
		{0x70, 5, 0x24, 0x00, SF_QUIET_IR | SF_PRINT_ALWAYS, SS_FAIL | SSQ_PRINT_SENSE | uint32_t(EINVAL)},
	};
	for (const auto &c : cases) {
		scsi_sense_data s = sense(c.code, c.key, c.asc, c.ascq);
		EXPECT_EQ(scsi_error_action(&s, 18, nullptr, c.flags), c.action)
		    << std::hex << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
	}
}

TEST(ScsiSense, QuirkRowsComeFirst)
{
	scsi_inquiry_data inq{};
	inq.device = T_DIRECT;
	inq.dev_qual2 = 0x80;
	memcpy(inq.vendor, "SONY    ", 8);
	memcpy(inq.product, "SMO-C501        ", 16);
	memset(inq.revision, ' ', 4);
	scsi_sense_data s = sense(0x70, 2, 0x04, 0x00);
	EXPECT_EQ(scsi_error_action(&s, 18, &inq, 0), SS_START | SSQ_DECREMENT_COUNT | uint32_t(ENXIO));
	EXPECT_EQ(scsi_error_action(&s, 18, nullptr, 0), SS_TUR | SSQ_MANY | SSQ_DECREMENT_COUNT | uint32_t(EIO));
}

TEST(ScsiSense, CodesOnlyAsFarAsTheBytesReach)
{
	// The additional length says 10, but only 12 bytes arrived: no ASC.
	scsi_sense_data s = sense(0x70, 2, 0x04, 0x01);
	scsi_sense_codes c = scsi_extract_sense(&s, 12);
	EXPECT_EQ(c.key, 2);
	EXPECT_EQ(c.asc, 0);
	EXPECT_EQ(c.ascq, 0);
	c = scsi_extract_sense(&s, 13);
	EXPECT_EQ(c.asc, 4);
	EXPECT_EQ(c.ascq, 0);
	// An additional length of 4 covers no ASC whatever arrived.
	s = sense(0x70, 2, 0x04, 0x01, 4);
	c = scsi_extract_sense(&s, 32);
	EXPECT_EQ(c.asc, 0);
	// A length past the record is clamped to it.
	s = sense(0x70, 6, 0x28, 0x00, 0xff);
	c = scsi_extract_sense(&s, 4096);
	EXPECT_EQ(c.asc, 0x28);
	EXPECT_EQ(scsi_extract_sense(&s, 0).key, 0);
}

TEST(ScsiSense, DescriptionsOfCodesWithoutRows)
{
	const char *key, *asc;
	scsi_sense_desc(4, 0x40, 0x85, nullptr, &key, &asc);
	EXPECT_STREQ(key, "HARDWARE FAILURE");
	EXPECT_STREQ(asc, "Diagnostic failure: ASCQ = Component ID");
	scsi_sense_desc(5, 0x90, 0x00, nullptr, &key, &asc);
	EXPECT_STREQ(asc, "Vendor Specific ASC");
	scsi_sense_desc(5, 0x7e, 0x90, nullptr, &key, &asc);
	EXPECT_STREQ(asc, "Vendor Specific ASCQ");
	scsi_sense_desc(5, 0x7e, 0x01, nullptr, &key, &asc);
	EXPECT_STREQ(asc, "Reserved ASC/ASCQ pair");
}

std::string
decode(const scsi_sense_data &s, uint8_t sense_len, uint8_t resid = 0)
{
	ccb c{};
	c.ccb_h.func_code = XPT_SCSI_IO;
	c.csio.sense_data = s;
	c.csio.sense_len = sense_len;
	c.csio.sense_resid = resid;
	char buf[512];
	return scsi_sense_string(&c.csio, nullptr, buf, sizeof(buf));
}

TEST(ScsiSense, DecodedText)
{
	scsi_sense_data s = sense(0x70, 5, 0x24, 0x00);
	s.sense_key_spec[0] = 0xc8 | 3;	// valid, command, bit pointer 3
	s.sense_key_spec[2] = 2;
	EXPECT_EQ(decode(s, 18),
	    "(nopath): TEST UNIT READY. CDB: 0 0 0 0 0 0 \n"
	    "(nopath): ILLEGAL REQUEST asc:24,0\n"
	    "(nopath): Invalid field in CDB: Command byte 2 bit 3 is invalid\n");
	s = sense(0xf0, 3, 0x11, 0x00);
	s.info[3] = 0x20;
	EXPECT_NE(decode(s, 18).find("MEDIUM ERROR info:20 asc:11,0"), std::string::npos);
	s = sense(0x72, 3, 0, 0);
	EXPECT_NE(decode(s, 18).find("Sense Error Code 0x72\n"), std::string::npos);
	s = sense(0x71, 6, 0x29, 0x00);
	EXPECT_NE(decode(s, 18).find("Deferred Error: UNIT ATTENTION"), std::string::npos);
}

TEST(ScsiSense, DecodingStaysInsideWhatArrived)
{
	// The device claims 0xff additional bytes and a field-replaceable
	// unit, but sent 14 bytes: nothing past them is read.
	scsi_sense_data s = sense(0x70, 4, 0x44, 0x00, 0xff);
	s.fru = 0x42;
	s.sense_key_spec[0] = 0x80;
	std::string text = decode(s, 32, 18);
	EXPECT_NE(text.find("HARDWARE FAILURE asc:44,0"), std::string::npos) << text;
	EXPECT_EQ(text.find("field replaceable"), std::string::npos) << text;
	EXPECT_EQ(text.find("retry count"), std::string::npos) << text;
	// A residual above the length leaves no bytes at all.
	text = decode(s, 8, 200);
	EXPECT_NE(text.find("Sense Error Code 0x0\n"), std::string::npos) << text;
}

} // namespace
