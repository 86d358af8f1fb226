// Fuzz target for the "smb" character device as processes use it, and
// for the chassis operations over the same bus: opens and closes by three
// processes (and one that has exited), every ioctl with the argument the
// input gives, reads and writes of any length and offset, with the
// chassis' segment select and bus recovery installed as a chassis board
// installs them; and the mastership, online LED, segment and qv55
// operations on their own. The controller is hostile: each transfer's
// result is the next input byte (zero: done, else an error) and every byte
// it reads is the next one after it. Each step is three bytes: the
// operation (low four bits) and the caller (bits 4-5), then two argument
// bytes. Every buffer is exactly as long as its transfer, so the
// sanitizers see a byte moved past it; after every step no transfer may
// still own the bus, and the statistics' count of open handles must match
// the processes that hold one.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/smbus/chsmb.h"
#include "dev/smbus/smb_dev.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "bus_cdev_fuzz.h"

using namespace kernel;

namespace {

const uint8_t *input;
size_t input_len;

uint8_t
next()
{
	if (input_len == 0)
		return 0;
	input_len--;
	return *input++;
}

int
result()
{
	static constexpr int errors[] = {EIO, EBUSY, ETIMEDOUT, ENXIO};
	uint8_t r = next();
	return r == 0 ? 0 : errors[r % 4];
}

int
hostile_read(uint8_t, uint8_t, uint8_t, int len, uint8_t *buf)
{
	if (len < 0 || len > SMB_BUF_SIZE)
		abort();	// past what any caller holds
	int e = result();
	for (int i = 0; i < len; i++)
		buf[i] = next();
	return e;
}

int
hostile_write(uint8_t, uint8_t, uint8_t, int len, const uint8_t *buf)
{
	if (len < 0 || len > SMB_BUF_SIZE)
		abort();
	uint8_t sum = 0;
	for (int i = 0; i < len; i++)	// every byte the caller hands over is read
		sum = uint8_t(sum + buf[i]);
	(void)sum;
	return result();
}

int
hostile_stats(bus_stats *st)
{
	st->read_bytes = next();
	return result();
}

cdev *dev;
bus_cdev_fuzz::callers who_calls;

void
build()
{
	host_kernel_init();
	eventhandler_init(nullptr);
	smb_ctlr_read = hostile_read;
	smb_ctlr_write = hostile_write;
	smb_ctlr_get_stats = hostile_stats;
	smb_hw_group_select_vector = chsmb_set_group;
	smb_hw_error_recovery_vector = chsmb_error_recovery;
	dev = smb_drvinit();
	if (dev == nullptr)
		abort();
	who_calls.enter(6001, 66666);
}

constexpr u_long commands[] = {
	SMB_IOC_NOWAIT, SMB_IOC_ADDR, SMB_IOC_BYTE, SMB_IOC_REG, SMB_IOC_STATS,
	SMB_IOC_GROUP, SMB_IOC_QUIET, 0xc0047a07, 0,
};

} // namespace

FUZZ_TARGET(build, 0, 4096)
{
	size_t steps = size / 3;
	if (steps > 48)
		steps = 48;
	input = data + steps * 3;
	input_len = size - steps * 3;
	// The chassis' cached selector values are read again from the device
	// at each input's first select.
	iox_reg_initialized = 0;
	for (size_t s = 0; s < steps; s++) {
		uint8_t op = data[s * 3], a = data[s * 3 + 1], b = data[s * 3 + 2];
		int who = (op >> 4) & 3;
		switch (op & 15) {
		case 0:
		case 1:
			bus_cdev_fuzz::open_or_close(dev, who_calls, who, op & 1);
			break;
		case 2:
		case 3: {
			u_long cmd = commands[a % (sizeof commands / sizeof commands[0])];
			using bus_cdev_fuzz::arg_kind;
			arg_kind k = cmd == SMB_IOC_STATS ? arg_kind::record
				     : cmd == SMB_IOC_ADDR || cmd == SMB_IOC_GROUP || cmd == SMB_IOC_QUIET
					 ? arg_kind::byte
					 : arg_kind::word;
			bus_cdev_fuzz::request(dev, who_calls, who, cmd, k, b);
			break;
		}
		case 4:
		case 5:
			bus_cdev_fuzz::transfer(dev, who_calls, who, (op & 15) == 4, a, b);
			break;
		case 6:
			bus_cdev_fuzz::check_stats(dev, who_calls, who, SMB_IOC_STATS);
			break;
		case 7:
			(void)chsmb_set_group(int8_t(a));
			break;
		case 8:
			(void)chsmb_is_nre_present();
			break;
		case 9:
			(void)chsmb_refresh_mastership();
			break;
		case 10:
			chsmb_online_led(a & 1);
			break;
		case 11:
			(void)chsmb_init_mastership();
			break;
		case 12: {
			smb_handle h{};
			h.addr = a;
			h.flags = b;
			int len = (b >> 1) % (SMB_BUF_SIZE + 1);
			std::vector<uint8_t> buf(static_cast<size_t>(len));
			(void)chsmb_error_recovery(&h, a, len, buf.data(), b & 1);
			break;
		}
		case 13:
			(void)smb_qv55_get_re_id();
			break;
		case 14:
			(void)smb_qv55_set_default();
			break;
		default:
			chsmb_update_master_alive_interval(int8_t(a));
			break;
		}
		if (smb_busy != 0)
			abort();
	}
	bus_cdev_fuzz::close_all(dev, who_calls, smb_sc_head != nullptr);
}
