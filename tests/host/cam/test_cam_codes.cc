// Status texts, the inquiry-string helpers and patterns, the command
// builders, the texts of commands and SCSI status, and geometry.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "cam/cam_ccb.h"
#include "cam/scsi/scsi_all.h"

using namespace kernel;

namespace {

// Every input but the last two has a row in the table, and some carry flag bits above the code:
// 0xcc masked with 0x3f is 0x0c, so it must find the same text as a bare 0x0c. Codes 0x20 and 0x1c
// have no row and must give null, not a neighbouring entry.
TEST(CamStatus, LooksUpTheCodeInTheLowSixBits)
{
	struct {
		uint32_t status;
		const char *text;
	} cases[] = {
		{0x00, "CCB request is in progress"},
		{0x01, "CCB request completed without error"},
		{0xcc, "SCSI Status Error"},
		{0x0c | CAM_AUTOSNS_VALID | CAM_SIM_QUEUED, "SCSI Status Error"},
		{0x3f, "SCSI Bus Busy"},
		{0x34, "Resource Unavailable"},
		{0x20, nullptr},
		{0x1c, nullptr},
	};
	for (const auto &c : cases) {
		const cam_status_entry *e = cam_fetch_status_entry(c.status);
		if (c.text == nullptr) {
			EXPECT_EQ(e, nullptr) << std::hex << c.status;
		} else {
			// This has to be an assertion that ends the test, because the next line reads through
			// e.
			ASSERT_NE(e, nullptr) << std::hex << c.status;
			EXPECT_STREQ(e->status_text, c.text);
		}
	}
}

TEST(CamStatus, UnknownCodePrintsTheWholeWord)
{
	// Zeroed, so the path is null and the text starts with "(nopath)".
	ccb c{};
	c.ccb_h.func_code = XPT_PATH_INQ;
	c.ccb_h.status = 0x60;	// code 0x20 with the frozen bit
	char buf[128];
	ASSERT_NE(cam_error_string(&c, buf, sizeof(buf), CAM_EPF_STATUS, 0), nullptr);
	EXPECT_STREQ(buf, "(nopath): CAM Status: Unknown (0x60)\n");
	// A buffer of no size, no output flags and no CCB each give null instead of a string.
	EXPECT_EQ(cam_error_string(&c, buf, 0, CAM_EPF_STATUS, 0), nullptr);
	EXPECT_EQ(cam_error_string(&c, buf, sizeof(buf), 0, 0), nullptr);
	EXPECT_EQ(cam_error_string(nullptr, buf, sizeof(buf), CAM_EPF_STATUS, 0), nullptr);
}

TEST(CamStrings, StrvisTrimsAndEscapes)
{
	// Escaping depends on the room left. "A\001B" takes six characters and a NUL, which fit in 16;
	// with room for 4 the control byte shrinks to "?", and "A?B" with its NUL fills the buffer
	// exactly. The literal is split after \x01 because B would otherwise be read as another hex
	// digit.
	struct {
		const char *src;
		int srclen, dstlen;
		const char *out;
	} cases[] = {
		{"  QEMU    ", 10, 16, "QEMU"},
		{"AB\0\0", 4, 16, "AB"},
		{"A\x01" "B", 3, 16, "A\\001B"},
		{"A\x01" "B", 3, 4, "A?B"},
		{"ABCDEFGH", 8, 4, "ABC"},
	};
	for (const auto &c : cases) {
		// Larger than any dstlen above, so the byte at dst[dstlen] is still inside the array and
		// its 0x55 shows whether the call overran.
		uint8_t dst[32];
		memset(dst, 0x55, sizeof(dst));
		cam_strvis(dst, reinterpret_cast<const uint8_t *>(c.src), c.srclen, c.dstlen);
		EXPECT_STREQ(reinterpret_cast<char *>(dst), c.out) << c.src;
		EXPECT_EQ(dst[c.dstlen], 0x55) << "wrote past the destination";
	}
}

TEST(CamStrings, StrmatchRules)
{
	// The length belongs to the string, which may be padded with blanks that a match ignores;
	// other text left over, as in "CDROM X", fails. A "?" stands for one character but not for a
	// blank.
	struct {
		const char *str;
		int len;
		const char *pattern;
		bool match;
	} cases[] = {
		{"SEAGATE ", 8, "SEAGATE", true},
		{"SEAGATX ", 8, "SEAGATE", false},
		{"ST34520N        ", 16, "ST34520*", true},
		{"A B", 3, "A?B", false},
		{"AxB", 3, "A?B", true},
		{"anything", 8, "*", true},
		{"CD", 2, "CDROM", true},	// the string is a prefix of the pattern
		{"CDROM X", 7, "CDROM", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(cam_strmatch(reinterpret_cast<const uint8_t *>(c.str),
			      reinterpret_cast<const uint8_t *>(c.pattern), c.len) == 0,
		    c.match)
		    << c.str << " / " << c.pattern;
}

// Fills the text fields as a device does, padded with blanks and without a NUL. The copies are not
// bounded, so vendor and product must be no longer than their fields.
scsi_inquiry_data
inquiry(uint8_t type, bool removable, const char *vendor, const char *product)
{
	scsi_inquiry_data d{};
	d.device = type;
	d.dev_qual2 = removable ? 0x80 : 0;
	memset(d.vendor, ' ', sizeof(d.vendor));
	memcpy(d.vendor, vendor, strlen(vendor));
	memset(d.product, ' ', sizeof(d.product));
	memcpy(d.product, product, strlen(product));
	memset(d.revision, ' ', sizeof(d.revision));
	return d;
}

TEST(CamStrings, InquiryPatternsMatchTypeMediaAndStrings)
{
	scsi_inquiry_data fixed = inquiry(T_DIRECT, false, "QUANTUM", "FIREBALL ST3.2A");
	scsi_inquiry_data removable = inquiry(T_DIRECT, true, "QUANTUM", "FIREBALL ST3.2A");
	scsi_inquiry_pattern p = {T_DIRECT, SIP_MEDIA_FIXED, "QUANTUM", "FIREBALL S*", "*"};
	EXPECT_EQ(scsi_inquiry_match(&fixed, &p), 0);
	EXPECT_EQ(scsi_inquiry_match(&removable, &p), -1);
	// From here only the type changes, so the result turns on it alone.
	p.type = T_CDROM;
	EXPECT_EQ(scsi_inquiry_match(&fixed, &p), -1);
	p.type = T_ANY;
	EXPECT_EQ(scsi_inquiry_match(&fixed, &p), 0);
	scsi_static_inquiry_pattern sp = {T_ANY, SIP_MEDIA_FIXED | SIP_MEDIA_REMOVABLE, "QUANT*",
		"*", "*"};
	EXPECT_EQ(scsi_static_inquiry_match(&removable, &sp), 0);
}

TEST(ScsiBuilders, ReadWritePicksTheCommandSize)
{
	// The smallest command that holds the request wins, but never one shorter than min_len. READ_6
	// needs a block address of at most 0x1fffff, a count of at most 255 and a zero byte2; a count
	// of 0x10000 overflows the 16-bit field of READ_10, and an address of 0x100000000 needs
	// READ_16.
	struct {
		uint64_t lba;
		uint32_t count;
		int min_len;
		uint8_t byte2;
		uint8_t cdb_len, opcode;
	} cases[] = {
		{0, 256, 6, 0, 10, READ_10},
		{0x1fffff, 255, 6, 0, 6, READ_6},
		{0x200000, 1, 6, 0, 10, READ_10},
		{0x100000000ull, 1, 6, 0, 16, READ_16},
		{0, 1, 12, 0, 12, READ_12},
		{0, 1, 16, 0, 16, READ_16},
		{0, 1, 6, 0x08, 10, READ_10},
		{5, 0x10000, 6, 0, 12, READ_12},
	};
	for (const auto &c : cases) {
		ccb_scsiio io{};
		scsi_read_write(&io, 4, nullptr, MSG_SIMPLE_Q_TAG, 1, c.byte2, c.min_len, c.lba, c.count,
		    nullptr, c.count * 512, 32, 1000);
		EXPECT_EQ(io.cdb_len, c.cdb_len) << c.lba << " " << c.count;
		EXPECT_EQ(io.cdb_io.cdb_bytes[0], c.opcode);
		EXPECT_EQ(io.ccb_h.flags & CAM_DIR_MASK, uint32_t(CAM_DIR_IN));
		EXPECT_EQ(io.ccb_h.func_code, uint32_t(XPT_SCSI_IO));
	}
	ccb_scsiio io{};
	// Each byte of the address and count differs, so a swapped or shifted byte shows up in the
	// comparison.
	scsi_read_write(&io, 4, nullptr, 0, 0, 0, 10, 0x01020304, 0x0506, nullptr, 0, 32, 1000);
	const uint8_t want[10] = {WRITE_10, 0, 1, 2, 3, 4, 0, 5, 6, 0};
	EXPECT_EQ(memcmp(io.cdb_io.cdb_bytes, want, 10), 0);
	EXPECT_EQ(io.ccb_h.flags & CAM_DIR_MASK, uint32_t(CAM_DIR_OUT));
}

TEST(ScsiBuilders, LengthsAndFlags)
{
	ccb_scsiio io{};
	uint8_t buf[256];
	// The length goes into a single byte here, so 256 is stored as 0.
	scsi_inquiry(&io, 1, nullptr, 0, buf, 256, 0, 0, 18, 1000);
	EXPECT_EQ(io.cdb_io.cdb_bytes[4], 0);
	scsi_inquiry(&io, 1, nullptr, 0, buf, 255, 1, 0x80, 18, 1000);
	EXPECT_EQ(io.cdb_io.cdb_bytes[1], 1);
	EXPECT_EQ(io.cdb_io.cdb_bytes[2], 0x80);
	EXPECT_EQ(io.cdb_io.cdb_bytes[4], 255);
	scsi_mode_sense(&io, 1, nullptr, 0, 0, 0, 0x0a, buf, 255, 32, 1000);
	EXPECT_EQ(io.cdb_len, 6);
	// One byte more than the six-byte command's length field can hold, so the ten-byte form is
	// chosen and 256 is split into 1 and 0.
	scsi_mode_sense(&io, 1, nullptr, 0, 0, 0, 0x0a, buf, 256, 32, 1000);
	EXPECT_EQ(io.cdb_len, 10);
	EXPECT_EQ(io.cdb_io.cdb_bytes[0], MODE_SENSE_10);
	EXPECT_EQ(io.cdb_io.cdb_bytes[7], 1);
	EXPECT_EQ(io.cdb_io.cdb_bytes[8], 0);
	// Start is bit 0 and load/eject bit 1 of byte 4, hence 3.
	scsi_start_stop(&io, 1, nullptr, 0, 1, 1, 0, 32, 1000);
	EXPECT_EQ(io.cdb_io.cdb_bytes[4], 3);
	EXPECT_NE(io.ccb_h.flags & CAM_HIGH_POWER, 0u);
	// The same CCB is reused, so this also shows that a stop clears the high-power flag the start
	// left behind.
	scsi_start_stop(&io, 1, nullptr, 0, 0, 0, 1, 32, 1000);
	EXPECT_EQ(io.ccb_h.flags & CAM_HIGH_POWER, 0u);
	EXPECT_EQ(io.cdb_io.cdb_bytes[1], 1);
	scsi_read_capacity_16(&io, 1, nullptr, 0, 0, nullptr, 32, 1000);
	EXPECT_EQ(io.cdb_io.cdb_bytes[1], SRC16_SERVICE_ACTION);
	EXPECT_EQ(io.cdb_io.cdb_bytes[13], 12);
}

TEST(ScsiDescriptions, OperationNamesByDeviceType)
{
	scsi_inquiry_data disk = inquiry(T_DIRECT, false, "X", "Y");
	scsi_inquiry_data tape = inquiry(T_SEQUENTIAL, true, "X", "Y");
	// Opcode 0xd8 is vendor specific, and gets a name only when the inquiry strings identify a
	// drive known to use it.
	scsi_inquiry_data plextor = inquiry(T_CDROM, true, "PLEXTOR", "CD-ROM PX-40TS");
	EXPECT_STREQ(scsi_op_desc(0x1b, &disk), "STOP START UNIT");
	EXPECT_STREQ(scsi_op_desc(0x1b, &tape), "LOAD UNLOAD");
	EXPECT_STREQ(scsi_op_desc(0x65, &disk), "Vendor Specific Command");
	EXPECT_STREQ(scsi_op_desc(0xd8, &disk), "Vendor Specific Command");
	EXPECT_STREQ(scsi_op_desc(0xd8, &plextor), "CD-DA READ");
	EXPECT_STREQ(scsi_op_desc(0x28, nullptr), "READ(10)");
}

TEST(ScsiDescriptions, CommandBytesAndStatus)
{
	// Sixteen command bytes at three characters each, and a NUL.
	char buf[49];
	const uint8_t read10[10] = {0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0};
	EXPECT_STREQ(scsi_cdb_string(read10, buf, sizeof(buf)), "28 0 0 0 0 10 0 0 1 0 ");
	// The top three bits of the opcode give the command's length; 0x60 is in group 3, which has
	// none defined, so only the opcode is printed.
	const uint8_t group3[2] = {0x60, 1};
	EXPECT_STREQ(scsi_cdb_string(group3, buf, sizeof(buf)), "60 ");
	EXPECT_STREQ(scsi_cdb_string(nullptr, buf, sizeof(buf)), "");
	ccb_scsiio io{};
	io.scsi_status = 0x28;
	EXPECT_STREQ(scsi_status_string(&io), "Queue Full");
	io.scsi_status = 0x04;
	EXPECT_STREQ(scsi_status_string(&io), "Unknown 0x4");
}

TEST(CamGeometry, ExtendedTranslationAboveOneGiB)
{
	struct {
		uint64_t mib;
		int extended;
		// Exactly 1024 MiB still gets 64 heads and 32 sectors, 1 MiB a cylinder. At 1025 MiB the
		// extended form has 255 * 63 = 16065 sectors a cylinder, so 2099200 sectors make 130
		// cylinders, the remainder dropped.
		uint8_t heads, secs;
	} cases[] = {{1024, 1, 64, 32}, {1025, 1, 255, 63}, {1025, 0, 64, 32}};
	for (const auto &c : cases) {
		ccb_calc_geometry g{};
		g.block_size = 512;
		// 2048 blocks of 512 bytes make one MiB.
		g.volume_size = c.mib * 2048;
		cam_calc_geometry(&g, c.extended);
		EXPECT_EQ(g.heads, c.heads) << c.mib;
		EXPECT_EQ(g.secs_per_track, c.secs);
		EXPECT_EQ(g.cylinders, uint32_t(g.volume_size / (c.heads * c.secs)));
		EXPECT_EQ(g.ccb_h.status, uint32_t(CAM_REQ_CMP));
	}
}

} // namespace
