// The flash-window devices over a memory stand-in for the flash: who may
// open, one opener at a time, the window of each minor, reads and writes
// ending at the window's end, the lock-register ioctls, and the I/O
// privilege level: raised for the opener, taken back at close, never
// passed to a child, nothing left mapped or raised by a refused open.
#include "../signal/sig_fixture.h"
#include "../iicbus/cdev_io.h"

#include <cstring>
#include <map>
#include <vector>

#include "machine/frame.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_re_default.h"
#include "vlx/vlx_vlmem.h"

using namespace kernel;

namespace {

// Physical windows as memory: mapped on request, counted.
std::map<uint32_t, std::vector<uint8_t>> phys;
int mapped;

void *
map_window(uint32_t pa, uint32_t len)
{
	auto &m = phys[pa];
	if (m.size() < len)
		m.resize(len, 0xff);
	mapped++;
	return m.data();
}

void
unmap_window(void *, uint32_t)
{
	mapped--;
}

const vlx_firmware fw = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	unmap_window, map_window};

int lock_opens;

// A board whose operation maps the lock registers, as the firmware-hub
// boards do.
int
hub_mmopen(void **lockmap, void **)
{
	lock_opens++;
	*lockmap = map_window(BIOS_LOCK_PA, BIOS_LOCK_LEN);
	return 0;
}

int
hub_mmclose(void **lockmap)
{
	unmap_window(*lockmap, BIOS_LOCK_LEN);
	*lockmap = nullptr;
	return 0;
}

struct Vlmem : SigTest {
	re_data board = re_dossa_data;
	const re_data *saved_re = this_re;
	const vlx_firmware *saved_fw = vlx_fw;
	int saved_level = securelevel;
	trapframe frame{}, child_frame{};
	proc *me = nullptr, *child = nullptr;
	thread *td = nullptr;
	ucred *saved_cred = nullptr;
	void SetUp() override
	{
		SigTest::SetUp();
		if (vlmem_dev[VLMEM_BIOS] == nullptr)
			ASSERT_EQ(vlmem_modevent(nullptr, MOD_LOAD, nullptr), 0);
		phys.clear();
		mapped = 0;
		lock_opens = 0;
		securelevel = 1;
		board.mmopen = hub_mmopen;
		board.mmclose = hub_mmclose;
		this_re = &board;
		vlx_fw = &fw;
		me = target(4300);
		td = me->p_threads.first();
		td->td_frame = &frame;
		saved_cred = td->td_ucred;
		td->td_ucred = thread0.td_ucred;	// the super-user's
		child = target(4301);
		child->p_threads.first()->td_frame = &child_frame;
	}
	void TearDown() override
	{
		if (biosopen)
			(void)close(VLMEM_BIOS);
		td->td_ucred = saved_cred;
		drop_target(me);
		drop_target(child);
		this_re = saved_re;
		vlx_fw = saved_fw;
		securelevel = saved_level;
		SigTest::TearDown();
	}
	int open(int minor, thread *t = nullptr)
	{
		cdev *d = vlmem_dev[minor];
		return d->si_devsw->d_open(d, 0, 0, t ? t : td);
	}
	int close(int minor)
	{
		cdev *d = vlmem_dev[minor];
		return d->si_devsw->d_close(d, 0, 0, td);
	}
	int ioctl(int minor, u_long cmd, vlmem_lock_req *r)
	{
		cdev *d = vlmem_dev[minor];
		return d->si_devsw->d_ioctl(d, cmd, reinterpret_cast<caddr_t>(r), 0, td);
	}
	// Moves len bytes at off; the count moved.
	int rw(int minor, bool write, uint8_t *buf, int len, int64_t off, int *error)
	{
		int moved = 0;
		*error = test::cdev_rw(vlmem_dev[minor], td, !write, buf, len, off, &moved);
		return moved;
	}
	bool iopl(const trapframe &f) const { return (f.tf_eflags & PSL_IOPL) == PSL_IOPL; }
};

TEST_F(Vlmem, ReadsAndWritesEndAtTheWindow)
{
	ASSERT_EQ(open(VLMEM_BIOS), 0);
	EXPECT_TRUE(iopl(frame));
	EXPECT_EQ(mapped, 2) << "the window and the lock registers";
	auto &flash = phys[board.bios_pa];
	ASSERT_EQ(flash.size(), size_t(board.bios_len) + 1);
	for (size_t i = 0; i < flash.size(); i++)
		flash[i] = uint8_t(i * 7);
	std::vector<uint8_t> buf(1024, 0);
	int error = -1;
	// 512 KiB window: 256 bytes left at 0x7ff00, none at 0x80000.
	EXPECT_EQ(rw(VLMEM_BIOS, false, buf.data(), 1024, 0x7ff00, &error), 256);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(buf[0], uint8_t(0x7ff00 * 7));
	EXPECT_EQ(buf[255], uint8_t(0x7ffff * 7));
	EXPECT_EQ(rw(VLMEM_BIOS, false, buf.data(), 16, 0x80000, &error), 0);
	EXPECT_EQ(error, 0) << "end of file, not an error";
	const uint8_t out[3] = {0xa1, 0xb2, 0xc3};
	EXPECT_EQ(rw(VLMEM_BIOS, true, const_cast<uint8_t *>(out), 3, 0x7fffe, &error), 2);
	EXPECT_EQ(flash[0x7fffe], 0xa1);
	EXPECT_EQ(flash[0x7ffff], 0xb2);
	// The lock registers: inside their window only.
	vlmem_lock_req r{0xffbc0002, 0x5a, {}};
	ASSERT_EQ(ioctl(VLMEM_BIOS, VLMEM_LOCK_WRITE, &r), 0);
	r.value = 0;
	ASSERT_EQ(ioctl(VLMEM_BIOS, VLMEM_LOCK_READ, &r), 0);
	EXPECT_EQ(r.value, 0x5a);
	EXPECT_EQ(phys[BIOS_LOCK_PA][0xc0002], 0x5a);
	for (uint32_t pa : {0xffc00000u, 0xffafffffu}) {
		r.pa = pa;
		EXPECT_EQ(ioctl(VLMEM_BIOS, VLMEM_LOCK_READ, &r), ENXIO) << std::hex << pa;
	}
	r.pa = 0xffbc0002;
	EXPECT_EQ(ioctl(VLMEM_BIOS, 0xc0086203, &r), EINVAL);
	ASSERT_EQ(close(VLMEM_BIOS), 0);
	EXPECT_FALSE(iopl(frame));
	EXPECT_EQ(mapped, 0);
	EXPECT_EQ(biosmap, nullptr);
	EXPECT_EQ(bios_lockmap, nullptr);
	EXPECT_EQ(ioctl(VLMEM_BIOS, VLMEM_LOCK_READ, &r), ENXIO) << "nothing mapped when closed";
	EXPECT_EQ(rw(VLMEM_BIOS, false, buf.data(), 4, 0, &error), 0);
	EXPECT_EQ(error, ENXIO);
}

TEST_F(Vlmem, OneOpenerAndEachMinorsWindow)
{
	ASSERT_EQ(open(VLMEM_UFLASH), 0);
	EXPECT_EQ(phys.count(board.uflash_pa), 1u);
	EXPECT_EQ(open(VLMEM_BIOS), EBUSY);
	EXPECT_EQ(open(VLMEM_UFLASH), EBUSY);
	ASSERT_EQ(close(VLMEM_UFLASH), 0);
	// Boards without a user flash, or without lock registers.
	board.uflash_len = 0;
	vlmem_lock_req r{0xffbc0002, 0, {}};
	EXPECT_EQ(open(VLMEM_UFLASH), ENXIO);
	EXPECT_EQ(ioctl(VLMEM_UFLASH, VLMEM_LOCK_READ, &r), ENXIO);
	board.features &= ~RE_F_BIOS_LOCK;
	EXPECT_EQ(ioctl(VLMEM_BIOS, VLMEM_LOCK_READ, &r), ENXIO);
	// A board whose operation gives the window back refuses the open.
	board.mmopen = unsupported_mmopen;
	board.mmclose = unsupported_mmclose;
	EXPECT_EQ(open(VLMEM_BIOS), ENXIO);
	EXPECT_EQ(mapped, 0);
	EXPECT_FALSE(iopl(frame));
	EXPECT_EQ(biosopen, 0);
}

TEST_F(Vlmem, RefusedOpensLeaveNothing)
{
	securelevel = 2;
	EXPECT_EQ(open(VLMEM_BIOS), EPERM);
	securelevel = 1;
	ucred *saved = td->td_ucred;
	ucred *user = crget();
	user->cr_uid = 1001;
	user->cr_ruid = 1001;
	td->td_ucred = user;
	EXPECT_EQ(open(VLMEM_BIOS), EPERM);
	td->td_ucred = saved;
	crfree(user);
	EXPECT_EQ(mapped, 0);
	EXPECT_EQ(lock_opens, 0);
	EXPECT_FALSE(iopl(frame));
	EXPECT_EQ(biosopen, 0);
}

TEST_F(Vlmem, ChildrenDoNotInheritPortAccess)
{
	ASSERT_EQ(open(VLMEM_BIOS), 0);
	child_frame = frame;	// what the fork copies
	ASSERT_TRUE(iopl(child_frame));
	EVENTHANDLER_INVOKE(process_fork, me, child, RFPROC);
	EXPECT_FALSE(iopl(child_frame));
	EXPECT_TRUE(iopl(frame)) << "the opener keeps it";
	// Another process's children are left alone.
	child_frame.tf_eflags |= PSL_IOPL;
	EVENTHANDLER_INVOKE(process_fork, child, me, RFPROC);
	EXPECT_TRUE(iopl(frame));
	// The last close may come from a child holding the descriptor: the
	// opener loses the level all the same.
	cdev *d = vlmem_dev[VLMEM_BIOS];
	ASSERT_EQ(d->si_devsw->d_close(d, 0, 0, child->p_threads.first()), 0);
	EXPECT_FALSE(iopl(frame));
	EXPECT_EQ(mapped, 0);
}

} // namespace
