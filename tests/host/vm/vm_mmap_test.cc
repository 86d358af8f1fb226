// The memory-mapping and data-segment calls as process 0 sees them: the
// argument checks of mmap, the range checks of its siblings, mincore's
// vector, and the data segment's limits and warnings.

#include "vnode_fixture.h"

#include <string>

#include "sys/time.h"
#include "machine/host_console.h"
#include "machine/host_uaccess.h"

namespace kernel {

namespace {

// Calls the memory-mapping system calls directly on the current thread and compares each returned
// error with a table or a fixed value, then looks into the process map to see what the call left
// there. Mmap is the common base: its call helper builds the argument block, and the tests use it
// to set up the ranges that the other calls are tried on. The tests share process-wide state such
// as credentials, resource limits, the clock and the mmap check hook, so a test that changes one
// for a single check puts it back before relying on the old value.
int fail_check(pid_t) { return 1; }

class Mmap : public VnodeTest {
protected:
	// Returns the error and hands the mapped address back through out. The thread's return value
	// is cleared first, so a refused call can't pass off an earlier call's address as its own.
	int call(vm_offset_t addr, size_t len, int prot, int flags, int fd, int64_t pos,
	    vm_offset_t *out = nullptr)
	{
		mmap_args a{};
		a.addr = user_ptr<void>::from_addr(addr);
		a.len = len;
		a.prot = prot;
		a.flags = flags;
		a.fd = fd;
		a.pos = pos;
		td->td_retval[0] = 0;
		int error = mmap(td, &a);
		if (out != nullptr)
			*out = vm_offset_t(td->td_retval[0]);
		return error;
	}
	vm_map *umap() { return &uvm->vm_map; }
};

// The values index the fds array in ArgumentChecks, so both must keep the same order. The three
// real files come last because the test picks them out with fd >= FD_RDONLY.
enum fdkind { FD_NONE, FD_BAD, FD_3, FD_RDONLY, FD_WRONLY, FD_RDWR };

// One mmap call and its expected error. A row with expect 0 also has its new map entry examined.
struct mmap_case {
	const char *name;
	vm_offset_t addr;
	size_t len;
	int prot;
	int flags;
	fdkind fd;
	int64_t pos;
	bool root;
	int expect;
	// Last and defaulted, so that only rows about file flags need to name it.
	uint32_t file_flags = 0;
};

constexpr int RW = VM_PROT_READ | VM_PROT_WRITE;
constexpr int ANON = MAP_ANON | MAP_PRIVATE;

// Worked sizes: 0xbfbee000 plus 4096 ends at 0xbfbef000, the last end accepted, while 4097 bytes
// round up to a second page and go past it. 0xfffff000 plus 0x2000 wraps to 0x1000 in 32 bits, and
// a length of 0x80000000 is negative when read as signed.
const mmap_case mmap_cases[] = {
	{"anonymous", 0, 8192, RW, ANON, FD_NONE, 0, false, 0},
	{"both core flags", 0, 8192, RW, ANON | MAP_NOCORE | MAP_CORE, FD_NONE, 0, false, EINVAL},
	{"anonymous with a descriptor", 0, 8192, RW, ANON, FD_3, 0, false, EINVAL},
	{"stack without write", 0, 8192, VM_PROT_READ, MAP_STACK, FD_NONE, 0, false, EINVAL},
	{"stack with a descriptor", 0, 8192, RW, MAP_STACK, FD_3, 0, false, EINVAL},
	{"negative length", 0, 0x80000000u, RW, ANON, FD_NONE, 0, false, EINVAL},
	{"fixed, unaligned", 0x10000100, 4096, RW, ANON | MAP_FIXED, FD_NONE, 0, false, EINVAL},
	{"fixed, below the map", 0, 4096, RW, ANON | MAP_FIXED, FD_NONE, 0, false, EINVAL},
	{"fixed, ends at the top", 0xbfbee000u, 4096, RW, ANON | MAP_FIXED, FD_NONE, 0, false, 0},
	{"fixed, ends past the top", 0xbfbee000u, 4097, RW, ANON | MAP_FIXED, FD_NONE, 0, false,
	 EINVAL},
	{"fixed, wraps", 0xfffff000u, 0x2000, RW, ANON | MAP_FIXED, FD_NONE, 0, false, EINVAL},
	{"contiguous, not superuser", 0, 4096, RW, ANON | MAP_PHYSCONTIG, FD_NONE, 0, false, EPERM},
	{"contiguous, larger than the pool", 0, 8192, RW, ANON | MAP_PHYSCONTIG, FD_NONE, 0, true,
	 ENOMEM},
	{"bad descriptor", 0, 4096, VM_PROT_READ, MAP_SHARED, FD_BAD, 0, false, EBADF},
	{"read-only file, shared write", 0, 4096, RW, MAP_SHARED, FD_RDONLY, 0, false, EACCES},
	{"read-only file, shared read", 0, 4096, VM_PROT_READ, MAP_SHARED, FD_RDONLY, 0, false, 0},
	{"read-only file, private write", 0, 4096, RW, MAP_PRIVATE, FD_RDONLY, 0, false, 0},
	{"write-only file, read", 0, 4096, VM_PROT_READ, MAP_SHARED, FD_WRONLY, 0, false, EACCES},
	{"read-write file, shared write", 0, 4096, RW, MAP_SHARED, FD_RDWR, 0, false, 0},
	{"file, contiguous", 0, 4096, VM_PROT_READ, MAP_SHARED | MAP_PHYSCONTIG, FD_RDWR, 0, true,
	 EINVAL},
	{"immutable file, shared write", 0, 4096, RW, MAP_SHARED, FD_RDWR, 0, false, EPERM,
	 0x2},
	{"append-only file, shared read", 0, 4096, VM_PROT_READ, MAP_SHARED, FD_RDWR, 0, false, 0,
	 0x40000},
	{"append-only file, private write", 0, 4096, RW, MAP_PRIVATE, FD_RDWR, 0, false, 0,
	 0x40000},
	{"file, offset inside a page", 0, 100, VM_PROT_READ, MAP_SHARED, FD_RDWR, 4196, false, 0},
};

} // namespace

// Runs the whole table against one file. Accepted mappings stay in the map from row to row, so
// every check is relative to the state just before that row's call.
TEST_F(Mmap, ArgumentChecks)
{
	memfs_node *n = file("data", 3 * 4096);
	vnode *vp = vn_with_object(n);
	vp->v_op = &disk_vnodeops;
	// Indexed by fdkind: -1 for none, 17 for a descriptor that isn't open, 3 for rows that must
	// fail because a descriptor is given at all, then the three opens.
	int fds[6] = {-1, 17, 3, open_vnode(vp, FREAD), open_vnode(vp, FWRITE),
		open_vnode(vp, FREAD | FWRITE)};
	vm_phys_contig_count = 1;	// one page in the contiguous pool
	for (const mmap_case &c : mmap_cases) {
		SCOPED_TRACE(c.name);
		// Contiguous mappings need the superuser, so the rows that test a later check run as root;
		// otherwise EPERM would hide the error they look for.
		thread0.td_ucred = c.root ? root_cred : user_cred;
		disk.file_flags = c.file_flags;
		int entries = umap()->nentries;
		vm_offset_t addr = 0;
		int error = call(c.addr, c.len, c.prot, c.flags, fds[c.fd], c.pos, &addr);
		EXPECT_EQ(error, c.expect);
		if (error != 0) {
			EXPECT_EQ(umap()->nentries, entries) << "a refused mapping left an entry";
			continue;
		}
		// The address keeps the file position's offset within its page: position 4196 is 4096 +
		// 100, so the returned address ends in 100 bytes past a page boundary.
		EXPECT_EQ(addr & PAGE_MASK, vm_offset_t(c.pos & PAGE_MASK));
		vm_map_entry *e;
		ASSERT_TRUE(vm_map_lookup_entry(umap(), addr, &e));
		// Read implies execute; a shared mapping is inherited shared.
		if (c.prot & VM_PROT_READ)
			EXPECT_TRUE(e->protection & VM_PROT_EXECUTE);
		if (c.flags & MAP_SHARED)
			EXPECT_EQ(e->inheritance, VM_INHERIT_SHARE);
		if (c.fd >= FD_RDONLY) {
			EXPECT_EQ(e->object.vm_object, obj(vp));
			// A shared mapping that may not write the file must also lack write in its maximum
			// protection, or a later mprotect could add it. A private mapping writes to its own
			// copy and keeps the right.
			bool shared_nowrite = (c.flags & MAP_SHARED) && (c.fd == FD_RDONLY ||
			    c.file_flags != 0);
			EXPECT_EQ(bool(e->max_protection & VM_PROT_WRITE), !shared_nowrite)
			    << "maximum protection";
		}
		EXPECT_LE(e->end, USER_MMAP_TOP);
		check_map(umap());
	}
	// The check hook refuses every mapping.
	rtl_mmap_check = fail_check;
	// The hook returns 1, yet the caller sees EINVAL: the hook's value only means refusal and
	// isn't passed on.
	EXPECT_EQ(call(0, 4096, RW, ANON, -1, 0), EINVAL);
	rtl_mmap_check = default_rtl_mmap_check;
	// A refused fixed mapping leaves what was there.
	vm_offset_t a;
	ASSERT_EQ(call(0x20000000, 4096, RW, ANON | MAP_FIXED, -1, 0, &a), 0);
	// MAP_FIXED replaces what lies in the range, so the access check has to come before the old
	// entry is removed.
	EXPECT_EQ(call(0x20000000, 4096, RW, MAP_SHARED | MAP_FIXED, fds[FD_RDONLY], 0), EACCES);
	vm_map_entry *e;
	ASSERT_TRUE(vm_map_lookup_entry(umap(), 0x20000000, &e));
	// The anonymous entry was never touched and has no object yet; the file's object here would
	// mean that the refused mapping had replaced it.
	EXPECT_EQ(e->object.vm_object, nullptr);
	// Mappings hold the vnode; unmapping and closing let it go.
	EXPECT_GT(vp->v_usecount, 1);
	(void)vm_map_remove(umap(), vm_map_min(umap()), vm_map_max(umap()));
	for (int i = FD_RDONLY; i <= FD_RDWR; i++) {
		close_args ca{fds[i]};
		EXPECT_EQ(close(td, &ca), 0);
	}
	// What remains is the test's own reference, dropped below once the vnode has its memfs
	// operations back.
	EXPECT_EQ(vp->v_usecount, 1);
	vp->v_op = &memfs_vnodeops;
	vrele(vp);
}

// Tries the same ranges on five calls, which don't agree on what is an error: a zero length is
// refused only by munmap, and a range past the top is accepted by mprotect, which still refuses
// one that wraps.
TEST_F(Mmap, RangeChecksOfTheOtherCalls)
{
	vm_offset_t a;
	ASSERT_EQ(call(0x30000000, 3 * 4096, RW, ANON | MAP_FIXED, -1, 0, &a), 0);
	auto p = [](vm_offset_t v) { return reinterpret_cast<void *>(v); };
	struct range_case {
		const char *name;
		vm_offset_t addr;
		size_t len;
		// Expected error of each call. In the last case page 0x30002000 is mapped and 0x30003000
		// is not, which only msync objects to.
		int munmap, madvise, mincore, mprotect, msync;
	} cases[] = {
		{"inside", 0x30000000, 4096, 0, 0, 0, 0, 0},
		{"ends past the top", 0xbfbee000u, 0x2000, EINVAL, EINVAL, EINVAL, 0, EINVAL},
		{"wraps", 0xfffff000u, 0x2000, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL},
		{"zero length", 0x30000000, 0, EINVAL, 0, 0, 0, 0},
		{"not all mapped", 0x30002000, 0x2000, EINVAL, 0, 0, 0, EINVAL},
	};
	char vec[8];
	for (const range_case &c : cases) {
		SCOPED_TRACE(c.name);
		madvise_args ma{host_user_ptr(p(c.addr)), c.len, MADV_NORMAL};
		EXPECT_EQ(madvise(td, &ma), c.madvise);
		mincore_args mi{host_user_ptr(p(c.addr)), c.len, host_user_ptr(vec)};
		EXPECT_EQ(mincore(td, &mi), c.mincore);
		mprotect_args mp{host_user_ptr(p(c.addr)), c.len, RW};
		EXPECT_EQ(mprotect(td, &mp), c.mprotect);
		msync_args ms{host_user_ptr(p(c.addr)), c.len, 0};
		EXPECT_EQ(msync(td, &ms), c.msync);
		// munmap comes last because its success takes away the pages the other calls need.
		munmap_args mu{host_user_ptr(p(c.addr)), c.len};
		EXPECT_EQ(munmap(td, &mu), c.munmap);
		// Puts the first page of the range back for the cases that follow.
		if (c.munmap == 0)
			ASSERT_EQ(call(c.addr & ~PAGE_MASK, 4096, RW, ANON | MAP_FIXED, -1, 0), 0);
	}
	// The range is mapped, so the error can only come from asking for both flags at once.
	msync_args both{host_user_ptr(p(0x30000000)), 4096, MS_ASYNC | MS_INVALIDATE};
	EXPECT_EQ(msync(td, &both), EINVAL);
	madvise_args bad{host_user_ptr(p(0x30000000)), 4096, 11};
	EXPECT_EQ(madvise(td, &bad), EINVAL);
	// The privilege checks need an ordinary user; root comes back before the checks that must get
	// past them.
	thread0.td_ucred = user_cred;
	// This advice concerns the process and not a range, hence the null address and zero length.
	madvise_args protect{nullptr, 0, MADV_PROTECT};
	EXPECT_EQ(madvise(td, &protect), EPERM);
	mlock_args ml{host_user_ptr(p(0x30000000)), 4096};
	EXPECT_EQ(mlock(td, &ml), EPERM);
	thread0.td_ucred = root_cred;
	EXPECT_EQ(madvise(td, &protect), 0);
	EXPECT_TRUE(proc0.p_flag & P_PROTECTED);
	// proc0 outlives this test, so the mark must not stay on it.
	proc0.p_flag &= ~P_PROTECTED;
	mlock_args wrap{host_user_ptr(p(0xfffff000u)), 0x2000};
	EXPECT_EQ(mlock(td, &wrap), EINVAL);
	// Neither an empty set of flags nor a bit outside MCL_CURRENT and MCL_FUTURE is accepted.
	mlockall_args none{0}, junk{4};
	EXPECT_EQ(mlockall(td, &none), EINVAL);
	EXPECT_EQ(mlockall(td, &junk), EINVAL);
	sbrk_args sb{4096};
	EXPECT_EQ(sbrk(td, &sb), EOPNOTSUPP);
	ogetpagesize_args og{};
	EXPECT_EQ(ogetpagesize(td, &og), 0);
	EXPECT_EQ(td->td_retval[0], 4096);
	// A write to a read-only range is refused by the fault.
	mprotect_args ro{host_user_ptr(p(0x30000000)), 4096, VM_PROT_READ};
	ASSERT_EQ(mprotect(td, &ro), 0);
	EXPECT_EQ(vm_fault(umap(), 0x30000000, VM_PROT_WRITE, VM_FAULT_NORMAL),
	    KERN_PROTECTION_FAILURE);
	// The read still succeeds, which shows that the write failed on protection and not for want of
	// a mapping.
	EXPECT_EQ(vm_fault(umap(), 0x30000000, VM_PROT_READ, VM_FAULT_NORMAL), KERN_SUCCESS);
}

// The vector gets one byte per page touched by the range, with the start rounded down to its page.
TEST_F(Mmap, MincoreWritesEveryByteOfItsRangeAndNoMore)
{
	// Pages 0 and 2 mapped, page 1 a hole; page 0 touched.
	ASSERT_EQ(call(0x30000000, 4096, RW, ANON | MAP_FIXED, -1, 0), 0);
	ASSERT_EQ(call(0x30002000, 4096, RW, ANON | MAP_FIXED, -1, 0), 0);
	ASSERT_EQ(vm_fault(umap(), 0x30000000, VM_PROT_WRITE, VM_FAULT_NORMAL), KERN_SUCCESS);
	char vec[6];
	// A filler other than 0 tells a byte that was written as 0 from one never written, and guards
	// both ends of the expected three.
	memset(vec, 0x55, sizeof(vec));
	// From 0x30000010 to 0x30003000 the range touches three pages, so vec[1] to vec[3] are
	// written.
	mincore_args mi{user_ptr<void>::from_addr(0x30000010), 3 * 4096 - 0x10, host_user_ptr(vec + 1)};
	ASSERT_EQ(mincore(td, &mi), 0);
	EXPECT_EQ(vec[0], 0x55);
	EXPECT_TRUE(vec[1] & 0x1) << "the touched page is resident";
	EXPECT_EQ(vec[2], 0) << "the hole";
	EXPECT_EQ(vec[3], 0) << "mapped, never touched";
	EXPECT_EQ(vec[4], 0x55);
	// The range is valid here; it is storing the result at address 16 that fails.
	mincore_args bad{user_ptr<void>::from_addr(0x30000000), 4096,
		user_ptr<char>::from_addr(16)};
	EXPECT_EQ(mincore(td, &bad), EFAULT);
}

// Moves the end of the data segment with obreak, first against the data limit and then against the
// address-space limit with its console warnings.
TEST_F(Mmap, DataSegmentLimitsAndWarnings)
{
	vmspace *vm = uvm;
	// Gives the process an empty data segment at a known start, from which the page counts below
	// are measured.
	vm->vmspace_data_addr = 0x08100000;
	vm->vmspace_data_pages = 0;
	auto brk = [&](vm_offset_t to) {
		obreak_args a{user_ptr<char>::from_addr(to)};
		return obreak(td, &a);
	};
	EXPECT_EQ(brk(0x08000000), EINVAL) << "below the data start";
	ASSERT_EQ(brk(0x08100000 + 0x3000), 0);
	EXPECT_EQ(vm->vmspace_data_pages, 3);
	vm_map_entry *e;
	ASSERT_TRUE(vm_map_lookup_entry(umap(), 0x08102000, &e));
	EXPECT_EQ(e->protection, VM_PROT_ALL);
	// The data limit is 64 MiB: growth past it fails, a shrink of a
	// segment over it (the limit lowered later) succeeds.
	EXPECT_EQ(brk(0x08100000 + (64 << 20) + 4096), ENOMEM);
	ASSERT_EQ(brk(0x08100000 + 0x10000), 0);
	// The segment now holds 16 pages against a limit of 4. One more page is refused, but shrinking
	// to 8 works although that is still over the limit.
	proc0.p_limit->pl_rlimit[RLIMIT_DATA].rlim_cur = 0x4000;
	EXPECT_EQ(brk(0x08100000 + 0x11000), ENOMEM);
	EXPECT_EQ(brk(0x08100000 + 0x8000), 0);
	EXPECT_EQ(vm->vmspace_data_pages, 8);
	// Needed for the next part, whose growth to 924 KiB would otherwise hit the lowered data limit
	// first.
	proc0.p_limit->pl_rlimit[RLIMIT_DATA].rlim_cur = 64 << 20;

	// The warnings compare the address-space limit: 90 % of it logs "has
	// reached", once in 300 seconds; shrinking never logs.
	proc0.p_limit->pl_rlimit[RLIMIT_VMEM].rlim_cur = 0x100000;
	// Counts occurrences in all console text since the last clear, so the expected numbers below
	// are running totals.
	auto count = [](const char *what) {
		std::string t = host_console_text();
		int n = 0;
		for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1))
			n++;
		return n;
	};
	int32_t saved_second = time_second;
	// The test drives the clock itself, so the 300-second interval passes only when it says so.
	time_second = 100000;
	vm_offset_t base = 0x08100000;
	host_console_clear();
	// 90 % of 1024 KiB is 921.6 KiB, so 0xe7000 bytes, or 924 KiB, is just over the mark.
	EXPECT_EQ(brk(base + 0xe7000), 0);	// 924 KiB of the 1 MiB: 90 %
	// Also over the mark, but in the same second as the first warning, so it stays silent.
	EXPECT_EQ(brk(base + 0xe8000), 0);
	EXPECT_EQ(count("has reached 85% of RLIMIT_DATA: used 928 Kb Max 1024 Kb"), 0);
	EXPECT_EQ(count("has reached 85% of RLIMIT_DATA: used 924 Kb Max 1024 Kb"), 1);
	// One second more than the interval, so the next growth may warn again.
	time_second += 301;
	EXPECT_EQ(brk(base + 0xe9000), 0);
	EXPECT_EQ(count("has reached 85% of RLIMIT_DATA"), 2);
	EXPECT_EQ(brk(base + 0x8000), 0);
	EXPECT_EQ(count("RLIMIT_DATA"), 2) << "shrinking never logs";
	// Growth past the address-space limit is refused, after its warning.
	EXPECT_EQ(brk(base + 0x101000), ENOMEM);
	EXPECT_EQ(count("has exceeded RLIMIT_DATA: used 1028 Kb Max 1024 Kb"), 1);
	time_second = saved_second;
}

} // namespace kernel
