#pragma once
// What the targets of the bus-access devices ("iic", "smb") share: three
// processes and one that has exited as the callers, their opens, closes,
// reads and writes, and the statistics' count of open handles checked
// against the processes that hold one.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/iicbus/cdev_io.h"
#include "dev/smbus/smb_ctlr.h"
#include "sys/conf.h"
#include "sys/proc.h"

namespace bus_cdev_fuzz {

using namespace kernel;

struct callers {
	static constexpr int LIVE = 3;
	proc procs[LIVE];
	thread threads[LIVE];
	bool opened[LIVE];
	proc gone_proc;
	thread gone;

	// The live processes get pids first_pid on, the exited one gone_pid.
	void enter(pid_t first_pid, pid_t gone_pid)
	{
		for (int i = 0; i < LIVE; i++)
			kernel::test::enter_caller(&procs[i], &threads[i], first_pid + i);
		gone_proc.p_pid = gone_pid;
		gone.td_proc = &gone_proc;
	}
	thread *of(int who) { return who < LIVE ? &threads[who] : &gone; }
	void forget_all() { memset(opened, 0, sizeof opened); }
};

// Opens (false), or closes: the device's every close frees the handles.
inline void
open_or_close(cdev *dev, callers &c, int who, bool close)
{
	thread *td = c.of(who);
	if (close) {
		(void)dev->si_devsw->d_close(dev, 0, 0, td);
		c.forget_all();
	} else if (dev->si_devsw->d_open(dev, 0, 0, td) == 0 && who < callers::LIVE) {
		c.opened[who] = true;
	}
}

// A read or write of up to 511 bytes at an offset under 128, into a buffer
// exactly that long.
inline void
transfer(cdev *dev, callers &c, int who, bool read, uint8_t a, uint8_t b)
{
	int len = a | ((b & 1) << 8);
	std::vector<uint8_t> buf(static_cast<size_t>(len));
	int moved = 0;
	(void)kernel::test::cdev_rw(dev, c.of(who), read, buf.data(), len, b >> 1, &moved);
	if (moved < 0 || moved > len)
		abort();
}

// What an argument word holds: an int, a byte, or the caller's address
// of a record the request fills.
enum class arg_kind { word, byte, record };

// A request as the generic ioctl code hands it over: a buffer of the
// request's size, whose word is v or, for a record, the address of one of
// ours as long as any record the devices fill.
inline void
request(cdev *dev, callers &c, int who, u_long cmd, arg_kind kind, uint8_t v)
{
	uint8_t record[128];
	uint32_t arg[2] = {uint32_t(int8_t(v)), 0};
	if (kind == arg_kind::record)
		arg[0] = uint32_t(uintptr_t(record));
	else if (kind == arg_kind::byte)
		arg[0] = v;
	(void)dev->si_devsw->d_ioctl(dev, cmd, reinterpret_cast<caddr_t>(arg), 0, c.of(who));
}

// The statistics request, whose argument is the caller's address of the
// record: when it answers, its open handles are the live holders'.
inline void
check_stats(cdev *dev, callers &c, int who, u_long cmd)
{
	bus_stats st;
	memset(&st, 0xa5, sizeof st);
	uint32_t where = uint32_t(uintptr_t(&st));
	if (dev->si_devsw->d_ioctl(dev, cmd, reinterpret_cast<caddr_t>(&where), 0, c.of(who)) != 0)
		return;
	uint32_t held = 0;
	for (bool o : c.opened)
		held += o;
	if (st.open_handles != held)
		abort();
}

// Every input starts from a closed device.
inline void
close_all(cdev *dev, callers &c, bool open)
{
	if (open)
		(void)dev->si_devsw->d_close(dev, 0, 0, &c.threads[0]);
	c.forget_all();
}

} // namespace bus_cdev_fuzz
