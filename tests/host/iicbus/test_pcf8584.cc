// PCF8584 transfers against a model of the controller's two registers and
// of byte-addressed devices behind it: the register sequences of reads and
// writes, the bytes that land, the busy-bus clearing, the bounded waits,
// the failures with their stop conditions and counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dev/iicbus/pcf8584.h"
#include "pcf8584_model.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/errno.h"

using namespace kernel;
using namespace kernel::test;

namespace {

bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int
count_of(const std::string &hay, const char *needle)
{
	int n = 0;
	for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
		n++;
	return n;
}

class Pcf8584 : public ::testing::Test {
protected:
	Model m;
	void SetUp() override
	{
		pcf_model_install(&m);
		// Register i holds 0xff - i, so a byte read back tells which register it came from: 0x10
		// gives 0xef. A device exists for the model only if it has an entry here.
		m.devices[0x50] = std::vector<uint8_t>(256);
		for (int i = 0; i < 256; i++)
			m.devices[0x50][i] = uint8_t(0xff - i);
		cninit();
		// Clearing comes after cninit, so the tests that compare the console text see just what
		// their own transfers print.
		host_console_clear();
	}
	void TearDown() override { pcf_model_remove(); }
};

TEST_F(Pcf8584, WithoutHooksEveryTransferIsENOENTAndSilent)
{
	// The hooks are taken away one at a time: first reading alone is missing, then writing alone.
	// Either gap must refuse transfers in both directions.
	iic_hw_read_vect = nullptr;
	uint8_t b[4] = {};
	EXPECT_EQ(iicbus_write(1, 0x50, 2, b), ENOENT);
	EXPECT_EQ(iicbus_read(1, 0x50, 2, b), ENOENT);
	iic_hw_read_vect = hw_read;
	iic_hw_write_vect = nullptr;
	EXPECT_EQ(iicbus_write(1, 0x50, 2, b), ENOENT);
	EXPECT_EQ(iicbus_read(1, 0x50, 2, b), ENOENT);
	EXPECT_EQ(m.selects, 0);
	EXPECT_STREQ(host_console_text(), "");
	// A read of nothing is done before anything is looked at.
	EXPECT_EQ(iicbus_read(1, 0x50, 0, b), 0);
}

TEST_F(Pcf8584, OneAndTwoByteReadSequences)
{
	// Address with the read bit, start, the dummy read, no-acknowledge,
	// stop, the stored read.
	uint8_t reg = 0x10, b[3] = {0, 0, 0xee};
	// A one-byte write carries no data. It only sets the device's register pointer, which the next
	// read starts from.
	ASSERT_EQ(iicbus_write(3, 0x50, 1, &reg), 0);
	m.trace.clear();
	ASSERT_EQ(iicbus_read(3, 0x50, 1, b), 0);
	// The address byte is 0x50 << 1 | 1 = 0xa1. Reading the data register also clocks in the next
	// byte, so with a single byte wanted the no-acknowledge (C40) has to come before the dummy
	// read.
	EXPECT_EQ(m.trace, "Wa1 Cc5 C40 R Cc3 R ");
	EXPECT_EQ(b[0], 0xff - 0x10);
	EXPECT_EQ(b[1], 0);
	m.trace.clear();
	ASSERT_EQ(iicbus_read(3, 0x50, 2, b), 0);
	// With two bytes the dummy read fetches the first, C40 follows, and the next read returns the
	// first byte while fetching the last. The pointer moved on after the earlier read, so the data
	// comes from 0x11 and 0x12.
	EXPECT_EQ(m.trace, "Wa1 Cc5 R C40 R Cc3 R ");
	EXPECT_EQ(b[0], 0xff - 0x11);
	EXPECT_EQ(b[1], 0xff - 0x12);
	EXPECT_EQ(b[2], 0xee);
	EXPECT_EQ(iic_bytes_read, 3u);
	// Reads select the group but leave the write's record of it alone.
	EXPECT_EQ(m.last_group, 3);
	EXPECT_EQ(current_group, 3u);
	ASSERT_EQ(iicbus_read(9, 0x50, 1, b), 0);
	EXPECT_EQ(m.last_group, 9);
	EXPECT_EQ(current_group, 3u);
}

TEST_F(Pcf8584, WritesLandAndReadBackAtEveryLength)
{
	for (uint32_t len : {1u, 2u, 3u, 7u, 255u}) {
		SCOPED_TRACE(len);
		std::vector<uint8_t> out(len + 1), in(len);
		out[0] = 0;	// register byte
		// The pattern shifts with the length, 3, 10, 17 for three bytes, so data left by an
		// earlier round cannot pass for this one's. Sums past 255 wrap.
		for (uint32_t i = 0; i < len; i++)
			out[i + 1] = uint8_t(i * 7 + len);
		uint32_t written = iic_bytes_written, read = iic_bytes_read;
		ASSERT_EQ(iicbus_write(2, 0x50, len + 1, out.data()), 0);
		EXPECT_EQ(iic_bytes_written, written + 1);	// one per transfer
		EXPECT_EQ(current_group, 2u);
		// This rewinds the register pointer to 0 for the read. It counts as a write transfer
		// itself, so the write counter has to be checked before it.
		ASSERT_EQ(iicbus_write(2, 0x50, 1, out.data()), 0);
		ASSERT_EQ(iicbus_read(2, 0x50, len, in.data()), 0);
		EXPECT_EQ(iic_bytes_read, read + len);
		EXPECT_EQ(0, memcmp(in.data(), out.data() + 1, len));
	}
	EXPECT_FALSE(m.busy);
	EXPECT_STREQ(host_console_text(), "");
}

TEST_F(Pcf8584, ABusyBusIsClearedThreeTimesThenEBUSY)
{
	struct {
		// How many clearing attempts the bus stays busy for. With 1 or 3 the transfer still goes
		// through; 1000 outlasts the three attempts allowed.
		int held;
		int want, frees, warnings;
	} rows[] = {
		{1, 0, 1, 1},
		{3, 0, 3, 3},
		{1000, EBUSY, 3, 3},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.held);
		m.held = r.held;
		m.busy = true;
		m.pin = true;
		m.frees = m.inits = 0;
		iic_busy_timeouts = 0;
		host_console_clear();
		uint8_t b = 0;
		EXPECT_EQ(iicbus_write(0, 0x50, 1, &b), r.want);
		EXPECT_EQ(m.frees, r.frees);
		// Two controller initialisations go with each clearing of the bus.
		EXPECT_EQ(m.inits, 2 * r.frees);
		std::string log = host_console_text();
		EXPECT_EQ(count_of(log, "PCF8584(WR): busy at start, attempting to clear"), r.warnings);
		EXPECT_EQ(count_of(log, "PCF8584(WR): busy timeout at start"), r.want ? 1 : 0);
		EXPECT_EQ(iic_busy_timeouts, r.want ? 1u : 0u);
		// A transfer that never started sent nothing to the device.
		EXPECT_EQ(m.trace.find("Wa0") == std::string::npos, r.want != 0);
		// Without this the "Wa0" of a row that succeeded would still be found in the row that must
		// send nothing.
		m.trace.clear();
		m.held = 0;
		m.busy = false;
	}
	EXPECT_TRUE(console_has("PCF8584(WR): (i2c_s1=0x80, group=0, device=0x50)"));
	EXPECT_EQ(iic_busy_loops, uint32_t(PCF_POLLS - 1));
}

TEST_F(Pcf8584, AnAbsentDeviceIsAnIOErrorEndedByAStop)
{
	uint8_t b[2] = {1, 2};
	EXPECT_EQ(iicbus_write(0, 0x51, 2, b), EIO);
	EXPECT_TRUE(console_has("PCF8584(WR): target ack failure on byte 0"));
	EXPECT_NE(m.trace.find("Cc3"), std::string::npos);
	EXPECT_EQ(iic_target_ack_timeouts, 1u);
	m.trace.clear();
	EXPECT_EQ(iicbus_read(0, 0x51, 2, b), EIO);
	EXPECT_TRUE(console_has("PCF8584(RD): target ack timeout"));
	// The address is 0x51 << 1 | 1 = 0xa3. The read gives up before its data phase, so no C40
	// appears between start and stop.
	EXPECT_EQ(m.trace, "Wa3 Cc5 Cc3 R ");
	EXPECT_EQ(iic_target_ack_timeouts, 2u);
	EXPECT_EQ(iic_bytes_written, 0u);
	EXPECT_EQ(iic_bytes_read, 0u);
	EXPECT_FALSE(m.busy);
}

TEST_F(Pcf8584, ATransferThatNeverCompletesGivesUpAfterTwentyPolls)
{
	m.stuck_pin = true;
	uint8_t b[2] = {};
	EXPECT_EQ(iicbus_write(0, 0x50, 2, b), EIO);
	EXPECT_TRUE(console_has("PCF8584(WR): transmit failure on byte 0"));
	EXPECT_EQ(iic_xmit_failures, 1u);
	EXPECT_EQ(iicbus_read(0, 0x50, 2, b), EIO);
	EXPECT_TRUE(console_has("PCF8584(RD): target timeout"));
	EXPECT_EQ(iic_target_timeouts, 1u);
	EXPECT_FALSE(m.in_transfer);	// both ended with a stop
	EXPECT_EQ(iic_busy_loops, uint32_t(PCF_POLLS - 1));
	// The second argument is the state waited for. With the bit stuck set, waiting for it to clear
	// runs out, while waiting for it to be set succeeds.
	EXPECT_EQ(pcf8584_wait(PCF_STS_PIN, false), EBUSY);
	EXPECT_EQ(pcf8584_wait(PCF_STS_PIN, true), 0);
}

TEST_F(Pcf8584, StatisticsCarryTheCounters)
{
	uint8_t b[3] = {0, 1, 2};
	ASSERT_EQ(iicbus_write(0, 0x50, 3, b), 0);
	ASSERT_EQ(iicbus_read(0, 0x50, 3, b), 0);
	ASSERT_EQ(iicbus_write(0, 0x52, 1, b), EIO);
	bus_stats st;
	// The filler makes a word that iic_get_stats leaves alone recognisable as 0xa5a5a5a5.
	memset(&st, 0xa5, sizeof st);
	iic_get_stats(&st);
	// Three bytes went out, but a write adds one per transfer, and the failed write to 0x52 adds
	// nothing.
	EXPECT_EQ(st.write_bytes, 1u);
	EXPECT_EQ(st.read_bytes, 3u);
	EXPECT_EQ(st.target_ack_timeouts, 1u);
	EXPECT_EQ(st.busy_timeouts, 0u);
	EXPECT_EQ(st.xmit_failures, 0u);
	EXPECT_EQ(st.target_timeouts, 0u);
	// The words past the counters are the device's.
	EXPECT_EQ(st.collisions, 0xa5a5a5a5u);
}

} // namespace
