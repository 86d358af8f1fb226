// The readdir helper that file systems use to hand out entries and cookies.

#include <cstring>

#include "sys/dirent.h"
#include "sys/uio.h"
#include "vfs_fixture.h"
#include "sys/uio.h"

namespace kernel {
namespace {

TEST(ReadDirent, CopiesEntriesAndCollectsCookies)
{
	vfs_test_boot();
	char out[64];
	iovec iov = {out, sizeof(out)};
	uio u = kernel_uio(&iov, 0, UIO_READ, &thread0);
	int ncookies = 0;
	u_long *cookies = nullptr;
	vop_readdir_args a{};
	a.a_uio = &u;
	a.a_ncookies = &ncookies;
	a.a_cookies = &cookies;
	dirent d{};
	d.d_reclen = 16;
	d.d_namlen = 3;
	memcpy(d.d_name, "abc", 4);
	for (u_long off : {12u, 40u, 64u}) {
		d.d_fileno = uint32_t(off);
		ASSERT_EQ(vfs_read_dirent(&a, &d, off), 0);
	}
	ASSERT_EQ(ncookies, 3);
	EXPECT_EQ(cookies[0], 12u);
	EXPECT_EQ(cookies[1], 40u);
	EXPECT_EQ(cookies[2], 64u);
	EXPECT_EQ(u.uio_resid, 64 - 48);
	EXPECT_EQ(memcmp(out + 16 + 8, "abc", 4), 0);
	// 16 bytes left: a 20-byte entry does not fit and nothing moves.
	d.d_reclen = 20;
	EXPECT_EQ(vfs_read_dirent(&a, &d, 99), 63);	// ENAMETOOLONG
	EXPECT_EQ(ncookies, 3);
	EXPECT_EQ(u.uio_resid, 16);
	free(cookies, M_TEMP);
}

} // namespace
} // namespace kernel
