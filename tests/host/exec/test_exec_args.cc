#include "exec_fixture.h"

#include <string>

namespace kernel {

namespace {

// User memory for the tests: addresses [0, 1 MiB) are this buffer.
constexpr size_t WINDOW = 1 << 20;

class ExecArgsTest : public ExecTest {
protected:
	void SetUp() override
	{
		ExecTest::SetUp();
		mem.assign(WINDOW, 0);
		host_set_user_window(mem.data(), mem.size());
	}
	// Places a string in user memory at addr and returns its user address.
	char *ustr(uintptr_t addr, const char *s)
	{
		std::strcpy(&mem[addr], s);
		return reinterpret_cast<char *>(addr);
	}
	// A user pointer array at addr.
	user_ptr<char *const> uvec(uintptr_t addr, std::vector<char *> v)
	{
		v.push_back(nullptr);
		std::memcpy(&mem[addr], v.data(), v.size() * sizeof(char *));
		return user_ptr<char *const>::from_addr(addr);
	}
	template <typename T>
	T at(uintptr_t addr)
	{
		T v;
		std::memcpy(&v, &mem[addr], sizeof(v));
		return v;
	}
	std::vector<char> mem;
};

TEST_F(ExecArgsTest, CopiesArgumentsAndEnvironment)
{
	char *path = ustr(0x100, "/sbin/init");
	auto argv = uvec(0x200, {ustr(0x300, "init"), ustr(0x310, "-s")});
	auto envv = uvec(0x400, {ustr(0x500, "TERM=vt100")});
	exec_args a;
	ASSERT_EQ(exec_copyin_args(&a, path, 0, argv, envv), 0);
	EXPECT_STREQ(a.path_copy, "/sbin/init");
	EXPECT_EQ(a.argc, 2);
	EXPECT_EQ(a.envc, 1);
	EXPECT_EQ(std::string(a.args_start, size_t(a.strings_end - a.args_start)),
	    std::string("init\0-s\0TERM=vt100\0", 19));
	EXPECT_EQ(a.env_start - a.args_start, 8);
	EXPECT_EQ(a.space_left, ARG_MAX - 19);
	exec_free_args(&a);
	EXPECT_EQ(a.buf, nullptr);
	exec_free_args(&a);	// a second free does nothing
}

TEST_F(ExecArgsTest, Errors)
{
	char *path = ustr(0x100, "/sbin/init");
	exec_args a;
	EXPECT_EQ(exec_copyin_args(&a, path, 0, nullptr, nullptr), EFAULT);
	EXPECT_EQ(a.buf, nullptr);
	// A pointer word outside user memory.
	EXPECT_EQ(exec_copyin_args(&a, path, 0, user_ptr<char *const>::from_addr(WINDOW - 2), nullptr),
	    EFAULT);
	EXPECT_EQ(a.buf, nullptr);
	// A string outside user memory.
	auto bad = uvec(0x200, {reinterpret_cast<char *>(WINDOW + 64)});
	EXPECT_EQ(exec_copyin_args(&a, path, 0, bad, nullptr), EFAULT);
	// The environment is read the same way.
	auto argv = uvec(0x300, {ustr(0x380, "init")});
	EXPECT_EQ(exec_copyin_args(&a, path, 0, argv, user_ptr<char *const>::from_addr(WINDOW)), EFAULT);
	// A path of 1024 bytes has no room for its terminator.
	std::string longpath(1024, 'p');
	char *lp = ustr(0x1000, longpath.c_str());
	EXPECT_EQ(exec_copyin_args(&a, lp, 0, argv, nullptr), ENAMETOOLONG);
	EXPECT_EQ(a.buf, nullptr);
}

TEST_F(ExecArgsTest, StringsPastTheAreaGiveE2BIG)
{
	// 64 strings of 4095 bytes and their terminators fill the area
	// exactly; one byte more does not fit.
	std::string chunk(4095, 'a');
	char *s = ustr(0x10000, chunk.c_str());
	std::vector<char *> v(64, s);
	char *path = ustr(0x100, "/bin/x");
	exec_args a;
	ASSERT_EQ(exec_copyin_args(&a, path, 0, uvec(0x200, v), nullptr), 0);
	EXPECT_EQ(a.space_left, 0);
	exec_free_args(&a);
	auto envv = uvec(0x800, {ustr(0x900, "")});
	EXPECT_EQ(exec_copyin_args(&a, path, 0, uvec(0x200, v), envv), E2BIG);
	EXPECT_EQ(a.buf, nullptr);
}

// The new stack as the process sees it, built in a window with a small
// test layout.
TEST_F(ExecArgsTest, StackLayoutAndAuxiliaryVector)
{
	sysentvec sv = elf32_quilmar_sysvec;
	sv.sv_psstrings = 0x80000 - 16;
	sv.sv_usrstack = 0x80000;
	static const char tramp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	static int sz = sizeof(tramp);
	sv.sv_sigcode = tramp;
	sv.sv_szsigcode = &sz;
	proc p{};
	p.p_sysent = &sv;
	exec_args a;
	char *path = ustr(0x100, "/bin/x");
	ASSERT_EQ(exec_copyin_args(&a, path, 0, uvec(0x200, {ustr(0x300, "x"), ustr(0x310, "yy")}),
	    uvec(0x400, {ustr(0x500, "A=1")})), 0);
	exec_image img{};
	img.proc = &p;
	img.args = &a;
	auto *aux = static_cast<elf_aux_info *>(malloc(sizeof(elf_aux_info), M_TEMP, M_WAITOK));
	*aux = {-1, 0x8048034, 32, 2, 4096, 0x20000000, 0, 0x8048100, 0};
	img.aux_values = aux;
	user_ptr<register_t> sp;
	ASSERT_EQ(exec_copyout_strings(&img, &sp), 0);
	EXPECT_EQ(img.aux_words, 30u);
	uintptr_t arginfo = sv.sv_psstrings;
	// Trampoline right below the record, strings a page lower.
	EXPECT_EQ(std::memcmp(&mem[arginfo - 8], tramp, 8), 0);
	uintptr_t destp = arginfo - 8 - 4096 - 12;	// "x\0yy\0A=1\0" rounded to 12
	EXPECT_EQ(std::string(&mem[destp], 9), std::string("x\0yy\0A=1\0", 9));
	auto argv = sp.addr();
	EXPECT_EQ(argv, destp - 30 * 4 - (2 + 1 + 1 + 1) * 4);
	EXPECT_EQ(at<uint32_t>(arginfo), argv);
	EXPECT_EQ(at<uint32_t>(arginfo + 4), 2u);
	EXPECT_EQ(at<uint32_t>(arginfo + 8), argv + 12);
	EXPECT_EQ(at<uint32_t>(arginfo + 12), 1u);
	EXPECT_EQ(at<uint32_t>(argv), destp);
	EXPECT_EQ(at<uint32_t>(argv + 4), destp + 2);
	EXPECT_EQ(at<uint32_t>(argv + 8), 0u);
	EXPECT_EQ(at<uint32_t>(argv + 12), destp + 5);
	EXPECT_EQ(at<uint32_t>(argv + 16), 0u);

	ASSERT_EQ(elf32_quilmar_fixup(&sp, &img), 0);
	EXPECT_EQ(img.aux_values, nullptr);
	EXPECT_EQ(sp.addr(), argv - 4);
	EXPECT_EQ(at<uint32_t>(argv - 4), 2u);
	// Without a descriptor or the debug entry: phdr, phent, phnum,
	// pagesz, flags, entry, base, end.
	const uint32_t want[] = {AT_PHDR, 0x8048034, AT_PHENT, 32, AT_PHNUM, 2, AT_PAGESZ, 4096,
		AT_FLAGS, 0, AT_ENTRY, 0x8048100, AT_BASE, 0x20000000, AT_NULL, 0};
	for (size_t i = 0; i < std::size(want); i++)
		EXPECT_EQ(at<uint32_t>(argv + 20 + 4 * i), want[i]) << i;
	exec_free_args(&a);
}

TEST_F(ExecArgsTest, UnwritableStackGivesEFAULT)
{
	sysentvec sv = elf32_quilmar_sysvec;
	// The record lies past the end of user memory.
	sv.sv_psstrings = WINDOW + 4096;
	proc p{};
	p.p_sysent = &sv;
	exec_args a;
	char *path = ustr(0x100, "/bin/x");
	ASSERT_EQ(exec_copyin_args(&a, path, 0, uvec(0x200, {ustr(0x300, "x")}), nullptr), 0);
	exec_image img{};
	img.proc = &p;
	img.args = &a;
	user_ptr<register_t> sp = nullptr;
	EXPECT_EQ(exec_copyout_strings(&img, &sp), EFAULT);
	EXPECT_TRUE(sp == nullptr);
	// The strings fit but the record does not.
	sv.sv_psstrings = WINDOW;
	EXPECT_EQ(exec_copyout_strings(&img, &sp), EFAULT);
	exec_free_args(&a);
}

} // namespace

} // namespace kernel
