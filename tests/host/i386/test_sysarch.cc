/*
 * Drives sysarch() and cpu_set_user_tls() on the current thread, using a byte vector as user
 * memory. Each call places its argument record at a fixed user address, goes through call() or,
 * for the nested VM86 operations, vm86(), and is then judged by the error returned, the record
 * written back and the state left in the control block. The fixture lends the thread its own trap
 * frame and takes it back afterwards, because the thread outlives each test. Addresses at or past
 * 0x1000 lie outside the window and stand for bad user pointers.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "sys/errno.h"
#include "sys/proc.h"
#include "machine/frame.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "machine/md_var.h"
#include "machine/pcb.h"
#include "machine/sysarch.h"

namespace kernel {

extern bool host_cr4_vme;
extern segment_descriptor_raw host_user_tls[2];
extern pcb_ext *host_tss_ext;
void cpu_thread_clean(thread *td);

namespace {

constexpr int ARGS = 0x100;	// user address of the argument records

struct Sysarch : ::testing::Test {
	std::vector<uint8_t> mem = std::vector<uint8_t>(0x1000);
	trapframe frame{};
	trapframe *saved_frame = nullptr;
	thread *td = nullptr;

	void SetUp() override
	{
		host_kernel_init();
		host_set_user_window(mem.data(), mem.size());
		// curthread is read after host_kernel_init(), which has to have set up the current thread
		// by then.
		td = curthread;
		saved_frame = td->td_frame;
		td->td_frame = &frame;
		host_cr4_vme = false;
	}
	void TearDown() override
	{
		// The I/O permission test begins by expecting a thread without an extension, so what an
		// earlier test attached must be gone. The frame pointer is restored as well, since the
		// borrowed frame dies with the fixture.
		cpu_thread_clean(td);
		td->td_frame = saved_frame;
		host_clear_user_window();
	}
	template <typename T> T &at(int addr) { return *reinterpret_cast<T *>(mem.data() + addr); }
	int call(int op, int parms = ARGS)
	{
		sysarch_args a = {op, user_ptr<char>::from_addr(parms)};
		return sysarch(td, &a);
	}
	// The outer record sits at 0x100 and the sub-operation's own record 16 bytes later at 0x110,
	// so the two do not overlap.
	int vm86(int sub_op, int sub_args = ARGS + 16)
	{
		at<vm86_sysarch_args>(ARGS) = {sub_op, user_ptr<char>::from_addr(sub_args)};
		return call(I386_VM86);
	}
	pcb_ext *ext() { return static_cast<pcb_ext *>(td->td_pcb->pcb_ext); }
};

TEST_F(Sysarch, UnknownOperationsAreInvalid)
{
	for (int op : {2, 5, 11, -1})
		EXPECT_EQ(call(op), EINVAL) << op;
	EXPECT_EQ(vm86(2), EINVAL);
	EXPECT_EQ(call(I386_VM86, 0x2000), EFAULT);
}

TEST_F(Sysarch, LdtCountIsCheckedFirst)
{
	// An LDT holds at most 8192 descriptors, so 9000 is refused, as is a count of zero when
	// setting.
	at<i386_ldt_args>(ARGS) = {0, nullptr, 9000};
	EXPECT_EQ(call(I386_GET_LDT), EINVAL);
	at<i386_ldt_args>(ARGS) = {0, nullptr, 0};
	EXPECT_EQ(call(I386_SET_LDT), EINVAL);
}

TEST_F(Sysarch, IoPermissions)
{
	auto &io = at<i386_ioperm_args>(ARGS);
	io = {0x378, 5, 7};
	ASSERT_EQ(call(I386_GET_IOPERM), 0);
	EXPECT_EQ(io.length, 0u) << "no extension: no ports";
	EXPECT_EQ(io.enable, 7);

	io = {0x378, 3, 1};
	ASSERT_EQ(call(I386_SET_IOPERM), 0);
	ASSERT_NE(ext(), nullptr);
	EXPECT_EQ(host_tss_ext, ext());
	const uint8_t *map = reinterpret_cast<uint8_t *>(ext()) + TSSEXT_IOMAP;
	EXPECT_EQ(ext()->ext_iomap, reinterpret_cast<const char *>(map));
	// A clear bit allows a port. Port 0x378 is bit 0 of byte 0x6f, so allowing three ports clears
	// bits 0 to 2 and leaves 0xf8.
	EXPECT_EQ(map[0x378 / 8], 0xf8) << "ports 0x378-0x37a allowed";
	EXPECT_EQ(map[0x377 / 8], 0xff);
	EXPECT_EQ(map[8192], 0xff) << "the byte after the bitmap";
	EXPECT_EQ(ext()->ext_tss.tss_ioopt, TSSEXT_IOMAP - 8);

	io = {0x378, 0, 0};
	ASSERT_EQ(call(I386_GET_IOPERM), 0);
	EXPECT_EQ(io.enable, 1);
	EXPECT_EQ(io.length, 3u);
	io = {0x37b, 0, 0};
	ASSERT_EQ(call(I386_GET_IOPERM), 0);
	EXPECT_EQ(io.enable, 0);
	EXPECT_EQ(io.length, 65536u - 0x37b);

	// The first range ends at 65537, one past the port space. The second wraps to 0 in 32 bits, so
	// comparing the sum alone would let it through.
	static const i386_ioperm_args bad[] = {
		{65535, 2, 1}, {1, 0xffffffff, 1},
	};
	for (auto &b : bad) {
		io = b;
		EXPECT_EQ(call(I386_SET_IOPERM), EINVAL) << b.start;
	}
	io = {65536, 0, 0};
	EXPECT_EQ(call(I386_GET_IOPERM), EINVAL);
}

TEST_F(Sysarch, TlsBasesRoundTrip)
{
	static const struct {
		int set, get, slot;
	} cases[] = {
		{I386_SET_FSBASE, I386_GET_FSBASE, 0},
		{I386_SET_GSBASE, I386_GET_GSBASE, 1},
	};
	for (auto &c : cases) {
		at<uint32_t>(ARGS) = 0x12345678 + c.slot;
		ASSERT_EQ(call(c.set), 0);
		at<uint32_t>(ARGS) = 0;
		ASSERT_EQ(call(c.get), 0);
		EXPECT_EQ(at<uint32_t>(ARGS), 0x12345678u + c.slot);
		const segment_descriptor_raw &sd = host_user_tls[c.slot];
		// The low word holds base bits 0-15 above limit bits 0-15. Base 0x12345678 gives
		// 0x5678ffff here, and its bytes 0x12 and 0x34 land at the two ends of the high word.
		EXPECT_EQ(sd.lo, (0x5678u + c.slot) << 16 | 0xffff);
		EXPECT_EQ(sd.hi, 0x12cff334u) << "type 0x13, DPL 3, 4 GB in pages";
	}
	EXPECT_EQ(frame.tf_fs, 0x13);
	EXPECT_EQ(call(I386_SET_GSBASE, 0x2000), EFAULT);
	EXPECT_EQ(cpu_set_user_tls(td, reinterpret_cast<void *>(0x1000)), 0);
	EXPECT_EQ(td->td_pcb->pcb_gsd.lo, 0x1000ffffu);
}

TEST_F(Sysarch, Vm86Operations)
{
	auto &init = at<vm86_init_args>(ARGS + 16);
	init.debug = 3;
	memset(init.int_map, 0, sizeof(init.int_map));
	init.int_map[2] = 0x01;	// interrupt 0x10
	ASSERT_EQ(vm86(VM86_INIT), 0);
	vm86_kernel &k = ext()->ext_vm86;
	EXPECT_EQ(k.vm86_inited, 1);
	EXPECT_EQ(k.vm86_debug, 3);
	EXPECT_EQ(k.vm86_has_vme, 0);
	EXPECT_EQ(uint8_t(k.vm86_intmap[2]), 0x01);
	EXPECT_EQ(k.vm86_intmap, reinterpret_cast<char *>(ext()) + TSSEXT_INTMAP);

	for (bool vme : {false, true}) {
		host_cr4_vme = vme;
		// The 9 is neither possible answer, so a call that wrote nothing back would be noticed.
		at<int>(ARGS + 16) = 9;
		ASSERT_EQ(vm86(VM86_GET_VME), 0);
		EXPECT_EQ(at<int>(ARGS + 16), vme ? 1 : 0);
	}

	auto &ic = at<vm86_intcall_args>(ARGS + 16);
	ic.intnum = 0x12;
	// The BIOS memory-size call returns 640 in the low half of eax; the high half must survive,
	// giving 0xabcd0280.
	ic.vmf.vf_eax = 0xabcd0000;
	ASSERT_EQ(vm86(VM86_INTCALL), 0);
	EXPECT_EQ(ic.vmf.vf_eax, int(0xabcd0000 | 640));
	ic.intnum = 256;
	EXPECT_EQ(vm86(VM86_INTCALL), EINVAL);
	EXPECT_EQ(vm86(VM86_INTCALL, 0x2000), EFAULT);
}

} // namespace
} // namespace kernel
