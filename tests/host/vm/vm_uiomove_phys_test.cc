// Moving data between an I/O request and a run of physical pages: the
// split at page ends, empty segments, both directions and the copy error.

#include <gtest/gtest.h>
#include <cstring>

#include "vm_page_fixture.h"
#include "machine/page_window.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "vm/vm_uiomove_phys.h"

namespace kernel {
namespace {

class VmUiomovePhys : public VmTest {
protected:
	vm_page_t pages[2]{};

	void SetUp() override
	{
		VmTest::SetUp();
		for (int i = 0; i < 2; i++) {
			pages[i] = alloc(nullptr, 0);
			ASSERT_NE(pages[i], nullptr);
			memset(bytes(i), 'a' + i, PAGE_SIZE);
		}
	}

	void TearDown() override
	{
		for (vm_page_t m : pages)
			if (m != nullptr)
				free_page(m);
		VmTest::TearDown();
	}

	char *bytes(int i)
	{
		page_window w;
		char *p = page_window_map(pages[i], &w);
		page_window_unmap(&w);
		return p;
	}

	static uio kernel_uio(iovec *iov, int n, uio_rw rw)
	{
		uio u{};
		u.uio_iov = iov;
		u.uio_iovcnt = n;
		for (int i = 0; i < n; i++)
			u.uio_resid += int(iov[i].iov_len);
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = rw;
		u.uio_td = curthread;
		return u;
	}
};

// Reading 20 bytes from 4090 takes 6 from the first page and 14 from the
// second.
TEST_F(VmUiomovePhys, ReadAcrossThePageEnd)
{
	bytes(0)[4090] = 'X';
	bytes(1)[13] = 'Y';
	char out[32];
	memset(out, 0, sizeof(out));
	iovec iov{out, 32};
	uio u = kernel_uio(&iov, 1, UIO_READ);
	ASSERT_EQ(uiomove_fromphys(pages, 4090, 20, &u), 0);
	EXPECT_EQ(std::string(out, 20), "Xaaaaa" "bbbbbbbbbbbbbY");
	EXPECT_EQ(out[20], 0);
	EXPECT_EQ(u.uio_resid, 12);
	EXPECT_EQ(u.uio_offset, 20);
	EXPECT_EQ(iov.iov_len, 12u);
}

// Writes land in the pages; empty segments are stepped over, and the
// move ends when the request runs out before n does.
TEST_F(VmUiomovePhys, WriteThroughSegmentsEndsWithTheRequest)
{
	char one[3] = {'1', '2', '3'};
	char two[2] = {'4', '5'};
	iovec iov[3] = {{nullptr, 0}, {one, 3}, {two, 2}};
	uio u = kernel_uio(iov, 3, UIO_WRITE);
	ASSERT_EQ(uiomove_fromphys(pages, PAGE_SIZE - 2, 100, &u), 0);
	EXPECT_EQ(bytes(0)[PAGE_SIZE - 3], 'a');
	EXPECT_EQ(std::string(bytes(0) + PAGE_SIZE - 2, 2), "12");
	EXPECT_EQ(std::string(bytes(1), 4), "345b");
	EXPECT_EQ(u.uio_resid, 0);
	EXPECT_EQ(u.uio_offset, 5);
}

// An offset past the first page starts in the page it names.
TEST_F(VmUiomovePhys, OffsetNamesTheSecondPage)
{
	char out[4] = {};
	iovec iov{out, 4};
	uio u = kernel_uio(&iov, 1, UIO_READ);
	ASSERT_EQ(uiomove_fromphys(pages, PAGE_SIZE + 10, 4, &u), 0);
	EXPECT_EQ(std::string(out, 4), "bbbb");
}

// A user address that faults stops the move with EFAULT, after the bytes
// already moved.
TEST_F(VmUiomovePhys, UserFaultStops)
{
	iovec iov{reinterpret_cast<void *>(uintptr_t(16)), 8};
	uio u{};
	u.uio_iov = &iov;
	u.uio_iovcnt = 1;
	u.uio_resid = 8;
	u.uio_segflg = UIO_USERSPACE;
	u.uio_rw = UIO_READ;
	u.uio_td = curthread;
	EXPECT_EQ(uiomove_fromphys(pages, 0, 8, &u), EFAULT);
	EXPECT_EQ(u.uio_resid, 8);
	EXPECT_FALSE(curthread->td_pflags & TDP_DEADLKTREAT) << "the flag is put back";
}

} // namespace
} // namespace kernel
