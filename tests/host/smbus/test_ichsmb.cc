// The ICH host's state machine against a model of its registers: byte and
// word transactions, block writes and reads byte by byte, refused block
// lengths, a device that does not answer, a device claiming a longer
// block than asked for, and the interface's counters.
#include <gtest/gtest.h>

#include <vector>

#include "dev/smbus/ichsmb.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/systm.h"

namespace kernel {
extern long host_delay_total_us;
}

using namespace kernel;

namespace {

constexpr u_int IBASE = 0xc000;

struct FakeIch {
	uint8_t sts = 0, cnt = 0, cmd = 0, add = 0, d0 = 0, d1 = 0, db = 0;
	uint8_t mem[256] = {};
	uint8_t claim = 0;		// block length the device reports, 0: as asked
	std::vector<uint8_t> block_in;	// bytes a block write delivered
	int block_pos = 0, block_len = 0;
	bool block = false, never_done = false;

	void start()
	{
		uint8_t proto = cnt & 0x1c, a = add >> 1;
		bool read = add & 1;
		if (a != 0x52) {
			sts = ICH_STA_DEV_ERR;
			return;
		}
		if (never_done) {
			sts = ICH_STA_BUSY;
			return;
		}
		switch (proto) {
		case ICH_CMD_QUICK: sts = ICH_STA_INTR; break;
		case ICH_CMD_BYTE_DATA:
			if (read)
				d0 = mem[cmd];
			else
				mem[cmd] = d0;
			sts = ICH_STA_INTR;
			break;
		case ICH_CMD_WORD_DATA:
			if (read) {
				d0 = mem[cmd];
				d1 = mem[uint8_t(cmd + 1)];
			}
			sts = ICH_STA_INTR;
			break;
		case ICH_CMD_BLOCK:
			block = true;
			block_pos = 0;
			if (read) {
				block_len = claim ? claim : d0;
				d0 = uint8_t(block_len);
				db = mem[cmd];
			} else {
				block_len = d0;
				block_in.assign(1, db);
			}
			sts = block_len > 1 ? ICH_STA_BYTE_DONE
					    : read ? ICH_STA_BYTE_DONE | ICH_STA_INTR : ICH_STA_INTR;
			break;
		default: sts = ICH_STA_INTR;
		}
	}
	// The host moves on to the next block byte once byte-done is cleared;
	// a read's last byte comes with the interrupt.
	void next_block_byte(bool read)
	{
		if (block_pos + 1 >= block_len) {
			block = false;
			return;
		}
		block_pos++;
		bool last = block_pos + 1 >= block_len;
		if (read) {
			db = mem[uint8_t(cmd + block_pos)];
			sts = last ? ICH_STA_BYTE_DONE | ICH_STA_INTR : ICH_STA_BYTE_DONE;
		} else {
			block_in.push_back(db);
			sts = last ? ICH_STA_INTR : ICH_STA_BYTE_DONE;
		}
	}
} ich;

u_int
ich_in(u_int port, int)
{
	switch (port - IBASE) {
	case ICH_HST_STA: return ich.sts;
	case ICH_HST_CMD: return ich.cmd;
	case ICH_D0: return ich.d0;
	case ICH_D1: return ich.d1;
	case ICH_BLOCK_DB: return ich.db;
	default: return 0xff;
	}
}

void
ich_out(u_int port, u_int v, int)
{
	switch (port - IBASE) {
	case ICH_HST_STA: {
		bool was_byte = ich.block && (ich.sts & v & ICH_STA_BYTE_DONE);
		ich.sts = uint8_t(ich.sts & ~v);
		if (was_byte)
			ich.next_block_byte(ich.add & 1);
		break;
	}
	case ICH_HST_CNT:
		ich.cnt = uint8_t(v);
		if (v & ICH_CNT_START)
			ich.start();
		break;
	case ICH_HST_CMD: ich.cmd = uint8_t(v); break;
	case ICH_XMIT_SLVA: ich.add = uint8_t(v); break;
	case ICH_D0: ich.d0 = uint8_t(v); break;
	case ICH_D1: ich.d1 = uint8_t(v); break;
	case ICH_BLOCK_DB: ich.db = uint8_t(v); break;
	}
}

const host_port_handler ich_ports = {ich_in, ich_out};

class IchSmb : public ::testing::Test {
protected:
	ichsmb_softc sc{};
	smb_read_fn *saved_read = smb_ctlr_read;
	smb_write_fn *saved_write = smb_ctlr_write;
	smb_stats_fn *saved_stats = smb_ctlr_get_stats;
	void SetUp() override
	{
		host_kernel_init();
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);	// the devices' exit hooks
		cold = 1;	// no interrupts: transactions finish by polling
		ich = FakeIch{};
		for (int i = 0; i < 256; i++)
			ich.mem[i] = uint8_t(i + 1);
		host_set_port_handler(&ich_ports);
		ichsmb_attach(&sc, nullptr, IBASE);
		ichsmb_read_bytes = ichsmb_write_bytes = ichsmb_target_ack_timeouts = 0;
	}
	void TearDown() override
	{
		host_set_port_handler(nullptr);
		cold = 0;
		ichsmb_ctlr_initialized = 0;
		smb_ctlr_read = saved_read;
		smb_ctlr_write = saved_write;
		smb_ctlr_get_stats = saved_stats;
	}
};

} // namespace

TEST_F(IchSmb, TakesOverTheInterface)
{
	EXPECT_EQ(smb_ctlr_read, ichsmb_ctlr_read);
	uint8_t buf[2];
	// A short 2-byte read is two byte-data reads on this host.
	ASSERT_EQ(smb_ctlr_read(0x52, 0x20, SMB_F_SHORT, 2, buf), 0);
	EXPECT_EQ(buf[0], 0x21);
	EXPECT_EQ(buf[1], 0x22);
	EXPECT_EQ(ichsmb_read_bytes, 2u);
	const uint8_t out[1] = {0x99};
	ASSERT_EQ(smb_ctlr_write(0x52, 0x30, 0, 1, out), 0);
	EXPECT_EQ(ich.mem[0x30], 0x99);
	EXPECT_EQ(smb_ctlr_read(0x52, 0, SMB_F_SHORT | SMB_F_QUIET, 3, buf), EPERM);
	EXPECT_EQ(smb_ctlr_read(0x40, 0, SMB_F_QUIET, 1, buf), SMB_ENOACK);
	EXPECT_EQ(ichsmb_target_ack_timeouts, 1u);
	bus_stats st{};
	ASSERT_EQ(smb_ctlr_get_stats(&st), 0);
	EXPECT_EQ(st.target_ack_timeouts, 1u);
	EXPECT_EQ(st.write_bytes, 1u);
}

TEST_F(IchSmb, QuickWordAndTimeout)
{
	EXPECT_EQ(ichsmb_quick(&sc, 0x52, 1), SMB_ENOERR);
	EXPECT_EQ(ichsmb_quick(&sc, 0x52, 2), SMB_ENOTSUPP);
	uint16_t w = 0;
	ASSERT_EQ(ichsmb_readw(&sc, 0x52, 0x10, &w), SMB_ENOERR);
	EXPECT_EQ(w, 0x1211);
	ich.never_done = true;
	EXPECT_EQ(ichsmb_writeb(&sc, 0x52, 1, 2), SMB_ETIMEOUT);
	EXPECT_EQ(sc.ich_cmd, -1) << "left idle for the next command";
}

TEST_F(IchSmb, BlockTransfers)
{
	uint8_t data[5] = {9, 8, 7, 6, 5};
	EXPECT_EQ(ichsmb_bwrite(&sc, 0x52, 0, 0, data), EINVAL);
	EXPECT_EQ(ichsmb_bwrite(&sc, 0x52, 0, 33, data), EINVAL);
	ASSERT_EQ(ichsmb_bwrite(&sc, 0x52, 0x40, 5, data), SMB_ENOERR);
	EXPECT_EQ(ich.block_in, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
	uint8_t in[32] = {};
	ASSERT_EQ(ichsmb_bread(&sc, 0x52, 0x08, 4, in), SMB_ENOERR);
	EXPECT_EQ(in[0], 0x09);
	EXPECT_EQ(in[3], 0x0c);
	// A device claiming 200 bytes for a request of 3: 3 bytes, no more.
	ich.claim = 200;
	uint8_t three[4] = {0xee, 0xee, 0xee, 0xee};
	(void)ichsmb_bread(&sc, 0x52, 0x00, 3, three);
	EXPECT_EQ(three[3], 0xee);
	EXPECT_LE(sc.block_index, 3);
}

TEST(IchSmbCallback, OnlyTheBusRequestsAreGranted)
{
	const struct {
		int index, result;
	} rows[] = {{1, 0}, {2, 0}, {0, 16}, {3, 16}, {-1, 16}};
	for (const auto &r : rows)
		EXPECT_EQ(ichsmb_callback(nullptr, r.index), r.result) << r.index;
}

// After start-up a transaction sleeps until the host's interrupt instead
// of polling; one that never comes ends in a timeout with the host idle.
TEST_F(IchSmb, AfterStartUpAMissingInterruptIsATimeout)
{
	int handler;
	sc.irq_handle = &handler;	// an installed handler
	cold = 0;
	ich.never_done = true;
	uint8_t b = 0;
	long polled_before = host_delay_total_us;
	EXPECT_EQ(ichsmb_readb(&sc, 0x52, 1, &b), SMB_ETIMEOUT);
	EXPECT_EQ(sc.ich_cmd, -1);
	EXPECT_EQ(host_delay_total_us, polled_before);	// slept, never polled
	sc.irq_handle = nullptr;
}
