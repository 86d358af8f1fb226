// The PIIX4 host's transactions against a model of its registers and of
// the EEPROMs behind it: which protocol each request becomes, the bytes
// and commands on the bus, the refused request, error and busy statuses,
// and the counters the statistics report.
#include <gtest/gtest.h>

#include <vector>

#include "dev/smbus/piix_smb.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

// The model decodes a port as its distance from this base, so it must be the same value the softc
// is built with.
constexpr u_int BASE = 0xb100;

// The host's registers and a 256-byte EEPROM at each address 0x50-0x57.
struct FakeHost {
	uint8_t sts = 0, cnt = 0, cmd = 0, add = 0, d0 = 0, d1 = 0;
	uint8_t eeprom[8][256] = {};
	uint8_t pointer[8] = {};
	bool stuck_busy = false;
	// One entry per started transaction; addr keeps the raw address register, direction bit
	// included.
	struct op {
		uint8_t proto, addr, cmd;
	};
	std::vector<op> ops;

	// Runs a whole transaction at once, so a status read right after the start already sees the
	// result. An add of 0xa5 splits into device 0x52 and a read.
	void start()
	{
		uint8_t proto = cnt & 0x0c, a = add >> 1;
		bool read = add & 1;
		ops.push_back({proto, add, cmd});
		// The transaction is logged before this check, so one that no device answers still counts
		// in ops.
		if (a < 0x50 || a > 0x57) {
			sts = PIIX_STS_DEV_ERR;
			return;
		}
		uint8_t *e = eeprom[a - 0x50];
		uint8_t &p = pointer[a - 0x50];
		// The byte protocol carries no register number: a write sets the device's pointer from
		// cmd, and a read takes the byte there and advances it, wrapping from 255 to 0. The data
		// protocols below leave the pointer alone.
		if (proto == PIIX_PROTO_BYTE) {
			if (read)
				d0 = e[p++];
			else
				p = cmd;
		} else if (read) {
			d0 = e[cmd];
			// The cast keeps the second byte inside the device: a word at 0xff takes its high byte
			// from 0x00.
			if (proto == PIIX_PROTO_WORD_DATA)
				d1 = e[uint8_t(cmd + 1)];
		} else {
			e[cmd] = d0;
			if (proto == PIIX_PROTO_WORD_DATA)
				e[uint8_t(cmd + 1)] = d1;
		}
		sts = 0;
	}
} host;

u_int
host_in(u_int port, int)
{
	switch (port - BASE) {
	// The stuck state only masks the stored status, which shows again once the flag is dropped.
	case PIIX_SMB_HST_STS: return host.stuck_busy ? PIIX_STS_BUSY : host.sts;
	case PIIX_SMB_HST_CMD: return host.cmd;
	case PIIX_SMB_HST_ADD: return host.add;
	case PIIX_SMB_HST_D0: return host.d0;
	case PIIX_SMB_HST_D1: return host.d1;
	default: return 0xff;
	}
}

void
host_out(u_int port, u_int v, int)
{
	switch (port - BASE) {
	// Bits written as one are cleared and the others stay, so the error remains until it is
	// written back.
	case PIIX_SMB_HST_STS: host.sts = uint8_t(host.sts & ~v); break;
	case PIIX_SMB_HST_CNT:
		// Stored before the start, because start() takes the protocol from cnt.
		host.cnt = uint8_t(v);
		if (v & PIIX_CNT_START)
			host.start();
		break;
	case PIIX_SMB_HST_CMD: host.cmd = uint8_t(v); break;
	case PIIX_SMB_HST_ADD: host.add = uint8_t(v); break;
	case PIIX_SMB_HST_D0: host.d0 = uint8_t(v); break;
	case PIIX_SMB_HST_D1: host.d1 = uint8_t(v); break;
	}
}

const host_port_handler ports = {host_in, host_out};

// The driver reaches its host through globals, so each test lends it this softc and resets the
// counters that are compared exactly. piix_smb_busy_loops is not reset, hence only a lower bound
// is checked for it.
class PiixSmb : public ::testing::Test {
protected:
	piix_smb_softc sc{BASE, nullptr, nullptr};
	void SetUp() override
	{
		host = FakeHost{};
		// Device 0x52 gets a different value in each cell (0x20 holds 0x7a), so a read from a
		// wrong offset shows.
		for (int i = 0; i < 256; i++)
			host.eeprom[2][i] = uint8_t(i ^ 0x5a);
		host_set_port_handler(&ports);
		gblsc = &sc;
		piix_smb_ctlr_initialized = 1;
		piix_smb_read_bytes = piix_smb_write_bytes = piix_smb_dev_err = 0;
		piix_smb_busy_timeouts = 0;
	}
	void TearDown() override
	{
		host_set_port_handler(nullptr);
		gblsc = nullptr;
		piix_smb_ctlr_initialized = 0;
	}
};

} // namespace

TEST_F(PiixSmb, RequestsBecomeTheirProtocols)
{
	uint8_t buf[4];
	ASSERT_EQ(smb_ctlr_read(0x52, 0x20, 0, 4, buf), 0);
	ASSERT_EQ(host.ops.size(), 4u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(host.ops[i].proto, PIIX_PROTO_BYTE_DATA);
		EXPECT_EQ(host.ops[i].cmd, 0x20 + i);
		EXPECT_EQ(host.ops[i].addr, (0x52 << 1) | 1);
		EXPECT_EQ(buf[i], (0x20 + i) ^ 0x5a);
	}
	EXPECT_EQ(piix_smb_read_bytes, 4u);

	host.ops.clear();
	// A marker in the command register and a pointer unlike the requested offset: the data must
	// come from cells 9 to 12, not from 0x20.
	host.cmd = 0x77;
	host.pointer[2] = 9;
	ASSERT_EQ(smb_ctlr_read(0x52, 0x20, SMB_F_BYTE, 4, buf), 0);
	ASSERT_EQ(host.ops.size(), 4u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(host.ops[i].proto, PIIX_PROTO_BYTE);
		EXPECT_EQ(host.ops[i].cmd, 0x77) << "the command register is never written";
		EXPECT_EQ(buf[i], (9 + i) ^ 0x5a);
	}

	host.ops.clear();
	// Two bytes travel in one word transaction, the lower cell first.
	ASSERT_EQ(smb_ctlr_read(0x52, 0x30, SMB_F_SHORT, 2, buf), 0);
	ASSERT_EQ(host.ops.size(), 1u);
	EXPECT_EQ(host.ops[0].proto, PIIX_PROTO_WORD_DATA);
	EXPECT_EQ(buf[0], 0x30 ^ 0x5a);
	EXPECT_EQ(buf[1], 0x31 ^ 0x5a);
	// The counter runs on over the three reads: 4 + 4 + 2.
	EXPECT_EQ(piix_smb_read_bytes, 10u);
}

TEST_F(PiixSmb, WritesAndTheRefusedRequest)
{
	const uint8_t data[3] = {1, 2, 3};
	ASSERT_EQ(smb_ctlr_write(0x55, 0x40, 0, 3, data), 0);
	EXPECT_EQ(host.eeprom[5][0x40], 1);
	EXPECT_EQ(host.eeprom[5][0x42], 3);
	EXPECT_EQ(host.ops[0].addr, 0x55 << 1);
	EXPECT_EQ(piix_smb_write_bytes, 3u);
	ASSERT_EQ(smb_ctlr_write(0x55, 0x50, SMB_F_SHORT, 2, data), 0);
	EXPECT_EQ(host.eeprom[5][0x51], 2);
	host.ops.clear();
	uint8_t buf[3];
	// Three bytes cannot be split into words; an odd length is refused in both directions.
	EXPECT_EQ(smb_ctlr_read(0x55, 0, SMB_F_SHORT | SMB_F_QUIET, 3, buf), EPERM);
	EXPECT_EQ(smb_ctlr_write(0x55, 0, SMB_F_SHORT, 3, data), EPERM);
	EXPECT_TRUE(host.ops.empty()) << "refused before the host is touched";
	EXPECT_EQ(smb_ctlr_read(0x55, 0, 0, 0, buf), 0);
}

TEST_F(PiixSmb, DeviceErrorsBusyHostsAndNoHost)
{
	uint8_t b;
	EXPECT_EQ(smb_ctlr_read(0x31, 0, SMB_F_QUIET, 1, &b), EIO);
	EXPECT_EQ(piix_smb_dev_err, 1u);
	// No later transaction has run that could reset the model's status, so zero here means the
	// driver wrote the error bits back.
	EXPECT_EQ(host.sts, 0) << "the error status was cleared";
	// The next transfer goes through.
	EXPECT_EQ(smb_ctlr_read(0x52, 1, 0, 1, &b), 0);

	host.stuck_busy = true;
	EXPECT_EQ(smb_ctlr_read(0x52, 1, 0, 1, &b), EIO);
	EXPECT_EQ(piix_smb_busy_timeouts, 1u);
	// The kill was the last control write; a start after it would have replaced the value.
	EXPECT_EQ(host.cnt, PIIX_CNT_KILL);
	EXPECT_GT(piix_smb_busy_loops, 4000u);
	host.stuck_busy = false;

	bus_stats st{};
	ASSERT_EQ(smb_ctlr_get_stats(&st), 0);
	EXPECT_EQ(st.busy_timeouts, 1u);
	EXPECT_EQ(st.read_bytes, piix_smb_read_bytes);
	// With the flag down, the statistics and the transfers report different errors.
	piix_smb_ctlr_initialized = 0;
	EXPECT_EQ(smb_ctlr_get_stats(&st), EIO);
	EXPECT_EQ(smb_ctlr_read(0x52, 1, SMB_F_QUIET, 1, &b), ENXIO);
	EXPECT_EQ(smb_ctlr_write(0x52, 1, 0, 1, &b), ENXIO);
}

// Without the shared-lines feature the recovery changes nothing.
TEST_F(PiixSmb, RecoveryOnlyWithSharedLines)
{
	uint8_t b = 0;
	const smb_handle h{0x52, 0};
	EXPECT_EQ(piix_smb_error_recovery(&h, 1, 1, &b, 1), 0);
	EXPECT_TRUE(host.ops.empty());
	// SetUp already set the flag to 1, so this checks that the call leaves it set.
	cfg_smb_interface(0);
	EXPECT_EQ(piix_smb_ctlr_initialized, 1u);
}
