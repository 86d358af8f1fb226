// Fuzz target for the "iic" character device as processes use it: opens
// and closes by three processes (and one that has exited), every ioctl
// with the argument the input gives, and reads and writes of any length
// and file offset, over the PCF8584 model whose devices answer every
// address with the next input byte. Each step is three bytes: the
// operation (low three bits) and the caller (bits 3-4), then two argument
// bytes. Every caller's buffer is exactly as long as its transfer, so the
// sanitizers see a byte moved past it. After every step no transfer may
// still own the bus, and the statistics' count of open handles must match
// the processes that hold one.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/iicbus/pcf8584_model.h"
#include "bus_cdev_fuzz.h"
#include "dev/iicbus/iic_dev.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"

using namespace kernel;
using namespace kernel::test;

namespace {

// Every address acks and answers with the input's next byte (zero once
// it ends); what is written is taken and dropped.
struct hostile_peer : Peer {
	const uint8_t *p = nullptr;
	size_t n = 0;
	void start(bool) override {}
	void put(uint8_t) override {}
	uint8_t get() override
	{
		if (n == 0)
			return 0;
		n--;
		return *p++;
	}
	void stop() override {}
};

Model pcf;
hostile_peer peer;
cdev *dev;
bus_cdev_fuzz::callers who_calls;

void
build()
{
	host_kernel_init();
	eventhandler_init(nullptr);
	pcf_model_install(&pcf);
	for (int a = 0; a < 128; a++)
		pcf.peers[a] = &peer;
	dev = iic_attach();
	if (dev == nullptr)
		abort();
	who_calls.enter(7001, 77777);
}

constexpr u_long commands[] = {
	IIC_IOC_NOWAIT, IIC_IOC_ADDR, IIC_IOC_RAW, IIC_IOC_REG, IIC_IOC_STATS,
	IIC_IOC_GROUP, IIC_IOC_ID_MEM, IIC_IOC_ID_ROM, 0xc0047a09, 0,
};

} // namespace

FUZZ_TARGET(build, 0, 4096)
{
	size_t steps = size / 3;
	if (steps > 64)
		steps = 64;
	peer.p = data + steps * 3;
	peer.n = size - steps * 3;
	pcf.trace.clear();	// the model's record of every access, not read here
	for (size_t s = 0; s < steps; s++) {
		uint8_t op = data[s * 3], a = data[s * 3 + 1], b = data[s * 3 + 2];
		int who = (op >> 3) & 3;
		switch (op & 7) {
		case 0:
		case 1:
			bus_cdev_fuzz::open_or_close(dev, who_calls, who, op & 1);
			break;
		case 2:
		case 3: {
			u_long cmd = commands[a % (sizeof commands / sizeof commands[0])];
			using bus_cdev_fuzz::arg_kind;
			arg_kind k = cmd == IIC_IOC_STATS || cmd == IIC_IOC_ID_MEM || cmd == IIC_IOC_ID_ROM
					 ? arg_kind::record
				     : cmd == IIC_IOC_ADDR || cmd == IIC_IOC_GROUP ? arg_kind::byte
										     : arg_kind::word;
			bus_cdev_fuzz::request(dev, who_calls, who, cmd, k, b);
			break;
		}
		case 4:
		case 5:
			bus_cdev_fuzz::transfer(dev, who_calls, who, (op & 7) == 4, a, b);
			break;
		default:
			bus_cdev_fuzz::check_stats(dev, who_calls, who, IIC_IOC_STATS);
			break;
		}
		if (iic_busy != 0)
			abort();
	}
	bus_cdev_fuzz::close_all(dev, who_calls, iic_sc_head != nullptr);
}
