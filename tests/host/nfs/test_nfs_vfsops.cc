// Mounting "nfs" from the argument record: options, version, handle,
// address and name checks before anything is made, and remounts that keep
// the mount's version while taking new bounds.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "../vfs/vfs_boot.h"
#include "machine/host_uaccess.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsmount.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace kernel {

// Drives the NFS mount and control operations of a mount that the fixture allocates. A mount test
// edits the argument record, copies its bytes into an option list with set_opts, and then calls
// mount. Pointers in the record are offsets into one block registered as the user window, so a bad
// address is simply an offset whose bytes run past 4096. Where a mount record is needed, the test
// lends one from its own stack, and TearDown detaches it before the mount is destroyed.
extern vfsconf nfs_vfsconf;

namespace {

// The user memory the argument record points into.
struct user_area {
	// The offsets 0, 256 and 1024 are repeated as plain user addresses in SetUp; change them in
	// both places.
	char bytes[4096];
	uint8_t *fh() { return reinterpret_cast<uint8_t *>(bytes + 0); }
	char *host() { return bytes + 256; }
	char *addr() { return bytes + 1024; }
};

class NfsMountTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_test_boot();
		td = curthread;
		// Clearing comes before the host name is copied in, so the handle and the address read as
		// zeroes and nothing is left undefined.
		memset(&ua, 0, sizeof(ua));
		host_set_user_window(&ua, sizeof(ua));
		strcpy(ua.host(), "server:/export");
		mp = vfs_mount_alloc(nullptr, &nfs_vfsconf, "/nfs", td);
		args = {};
		args.version = NFS_ARGSVERSION;
		args.addr = user_ptr<const void>::from_addr(1024);
		args.addrlen = 16;
		args.sotype = SOCK_DGRAM;
		args.fh = user_ptr<const void>::from_addr(0);
		args.fhsize = 32;
		args.hostname = user_ptr<const char>::from_addr(256);
	}
	void TearDown() override
	{
		// Options from the last set_opts are still attached here, because mount leaves them on the
		// mount and each set_opts frees only the list before its own.
		if (mp->mnt_optnew != nullptr)
			vfs_freeopts(mp->mnt_optnew);
		mp->mnt_optnew = nullptr;
		// A test may have pointed this at an nfsmount local to its body, which no longer exists
		// when TearDown runs.
		mp->mnt_data = nullptr;
		vfs_mount_destroy(mp, td);
		host_clear_user_window();
	}
	// Options as name and value bytes; a null value is a flag.
	void set_opts(std::vector<std::pair<std::string, std::vector<char>>> opts)
	{
		if (mp->mnt_optnew != nullptr)
			vfs_freeopts(mp->mnt_optnew);
		host_clear_user_window();	// the options are the kernel's own
		std::vector<iovec> iov;
		// Iterating by reference matters: the vectors below keep pointers into these strings and
		// values, which live in the by-value parameter until the function returns.
		for (auto &o : opts) {
			iov.push_back({const_cast<char *>(o.first.c_str()), o.first.size() + 1});
			// An option is two entries, name then value, so two options give a count of 4. The
			// name's length includes its terminating zero.
			iov.push_back({o.second.empty() ? nullptr : o.second.data(), o.second.size()});
		}
		uio auio{};
		auio.uio_iov = iov.data();
		auio.uio_iovcnt = int(iov.size());
		auio.uio_segflg = UIO_SYSSPACE;
		mp->mnt_optnew = nullptr;
		ASSERT_EQ(vfs_buildopts(&auio, &mp->mnt_optnew), 0);
		// The window must be back before mount is called, since the record's handle, address and
		// name are read through it.
		host_set_user_window(&ua, sizeof(ua));
	}
	// Takes a snapshot of the record's bytes. A later change to args reaches the mount only
	// through another record() and set_opts.
	std::vector<char> record() const
	{
		const char *p = reinterpret_cast<const char *>(&args);
		return {p, p + sizeof(args)};
	}
	int mount() { return mp->mnt_op->vfs_mount(mp, td); }

	thread *td = nullptr;
	struct mount *mp = nullptr;
	user_area ua;
	nfs_args args;
};

TEST_F(NfsMountTest, RefusedBeforeAnythingIsMade)
{
	struct refusal {
		const char *what;
		void (*change)(nfs_args &);
		int error;
	};
	// Rows start from a valid record and spoil one property. The outside-memory rows are near
	// misses or far ones: a 32-byte handle at 4090 would end at 4122 and a 16-byte address at 4088
	// at 4104, both past 4096, while a name at 8192 starts beyond the window.
	const refusal table[] = {
		{"version 2 of the record", [](nfs_args &a) { a.version = 2; }, EPROGMISMATCH},
		{"version 2 handle of 33 bytes", [](nfs_args &a) { a.fhsize = 33; }, EINVAL},
		{"version 3 handle of 65 bytes",
		    [](nfs_args &a) { a.flags |= NFSMNT_NFSV3; a.fhsize = 65; }, EINVAL},
		{"negative handle size", [](nfs_args &a) { a.fhsize = -1; }, EINVAL},
		{"empty address", [](nfs_args &a) { a.addrlen = 0; }, EINVAL},
		{"negative address length", [](nfs_args &a) { a.addrlen = -4; }, EINVAL},
		{"address past the largest", [](nfs_args &a) { a.addrlen = 256; }, ENAMETOOLONG},
		{"unknown socket type", [](nfs_args &a) { a.sotype = 3; }, EINVAL},
		{"handle outside user memory",
		    [](nfs_args &a) { a.fh = user_ptr<const void>::from_addr(4090); }, EFAULT},
		{"address outside user memory",
		    [](nfs_args &a) { a.addr = user_ptr<const void>::from_addr(4088); }, EFAULT},
		{"name outside user memory",
		    [](nfs_args &a) { a.hostname = user_ptr<const char>::from_addr(8192); }, EFAULT},
	};
	nfs_args good = args;
	for (const refusal &r : table) {
		SCOPED_TRACE(r.what);
		args = good;
		// The change has to precede record(), which copies args as it stands at that moment.
		r.change(args);
		set_opts({{"from", {'s', 0}}, {"nfs_args", record()}});
		EXPECT_EQ(mount(), r.error);
		// A refused mount must leave no mount record behind, and the next row relies on starting
		// without one.
		EXPECT_EQ(mp->mnt_data, nullptr);
	}
}

TEST_F(NfsMountTest, OptionsBeyondTheTwoAreRefused)
{
	set_opts({{"nfs_args", record()}, {"cs_local", {'x', 0}}});
	EXPECT_EQ(mount(), EINVAL);
	// A record of the wrong length is no record.
	std::vector<char> shortrec = record();
	shortrec.resize(68);
	set_opts({{"nfs_args", shortrec}});
	EXPECT_EQ(mount(), EINVAL);
	// The source name alone is not enough: without the record there is nothing to mount from.
	set_opts({{"from", {'s', 0}}});
	EXPECT_EQ(mount(), EINVAL);
}

TEST_F(NfsMountTest, UpdateNeedsTheMountRecord)
{
	// SetUp attaches no mount record, so an update finds none and fails with EIO even though the
	// arguments themselves are valid.
	mp->mnt_flag |= MNT_UPDATE;
	set_opts({{"nfs_args", record()}});
	EXPECT_EQ(mount(), EIO);
	mp->mnt_flag &= ~MNT_UPDATE;
}

TEST_F(NfsMountTest, UpdateKeepsVersionAndLockingAndResetsCacheBounds)
{
	nfsmount nm{};
	nm.flags = NFSMNT_NFSV3 | NFSMNT_NOLOCKD;
	nm.sock_type = SOCK_DGRAM;
	nm.wsize = nm.rsize = 8192;
	nm.readdir_size = 8192;
	// These four bounds differ from the values expected after the update, and args.flags names no
	// cache bound, so the checks below can pass only if the update really resets them.
	nm.acreg_min = 1;
	nm.acreg_max = 2;
	nm.acdir_min = 3;
	nm.acdir_max = 4;
	mp->mnt_data = &nm;
	mp->mnt_flag |= MNT_UPDATE | MNT_RDONLY;
	args.flags = NFSMNT_WSIZE | NFSMNT_TIMEO;	// asks for version 2, no local locking
	// More than is allowed, so the stored size is the limit and not the request.
	args.wsize = 70000;
	args.timeo = 1000;
	set_opts({{"nfs_args", record()}});
	EXPECT_EQ(mount(), 0);
	EXPECT_EQ(nm.flags & (NFSMNT_NFSV3 | NFSMNT_NOLOCKD), NFSMNT_NFSV3 | NFSMNT_NOLOCKD);
	EXPECT_EQ(nm.wsize, 16384);	// version 3 over datagrams
	EXPECT_EQ(nm.timeo, 6000);
	EXPECT_EQ(nm.acreg_min, 3);
	EXPECT_EQ(nm.acreg_max, 60);
	EXPECT_EQ(nm.acdir_min, 30);
	EXPECT_EQ(nm.acdir_max, 60);
	// Without "ro" an update makes the mount writable; with it, read-only.
	EXPECT_FALSE(mp->mnt_flag & MNT_RDONLY);
	// The options are rebuilt because the earlier list had no "ro"; its empty value becomes a null
	// entry of length 0.
	set_opts({{"nfs_args", record()}, {"ro", {}}});
	EXPECT_EQ(mount(), 0);
	EXPECT_TRUE(mp->mnt_flag & MNT_RDONLY);
	mp->mnt_flag &= ~(MNT_UPDATE | MNT_RDONLY);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A control request's buffers in the kernel.
struct ctl_req {
	// Has to stay the first member: the callbacks receive only a sysctl_req pointer and cast it
	// back to the whole ctl_req.
	sysctl_req req{};
	std::vector<char> out;
	std::vector<char> in;
	static int old_out(sysctl_req *r, const void *p, size_t l)
	{
		auto *c = reinterpret_cast<ctl_req *>(r);
		const char *b = static_cast<const char *>(p);
		c->out.insert(c->out.end(), b, b + l);
		return 0;
	}
	static int new_in(sysctl_req *r, void *p, size_t l)
	{
		auto *c = reinterpret_cast<ctl_req *>(r);
		// A read past the supplied bytes is refused whole, and newidx moves only on success, so
		// successive reads continue where the last one ended.
		if (r->newidx + l > c->in.size())
			return EINVAL;
		memcpy(p, c->in.data() + r->newidx, l);
		r->newidx += l;
		return 0;
	}
	// The request holds pointers to this object and to its input bytes, so it must be used in
	// place; a copy would still refer to the first one.
	explicit ctl_req(thread *td, bool want_old, std::vector<char> newbytes = {})
	    : in(std::move(newbytes))
	{
		req.td = td;
		// Non-null says that the caller wants the old value. The bytes themselves are collected in
		// out by old_out.
		req.oldptr = want_old ? this : nullptr;
		req.oldfunc = old_out;
		req.newptr = in.empty() ? nullptr : in.data();
		req.newlen = in.size();
		req.newfunc = new_in;
	}
};
static_assert(offsetof(ctl_req, req) == 0);

TEST_F(NfsMountTest, ControlRequests)
{
	nfsmount nm{};
	nm.down_delay_initial = 12;
	mp->mnt_data = &nm;
	auto ctl = [&](int op, ctl_req &r) { return mp->mnt_op->vfs_sysctl(mp, op, &r.req); };

	// Each query takes a fresh request, since out only grows and a reused one would hold both
	// answers.
	ctl_req q(td, true);
	ASSERT_EQ(ctl(VFS_CTL_QUERY, q), 0);
	ASSERT_EQ(q.out.size(), 128u);
	EXPECT_EQ(reinterpret_cast<vfsquery *>(q.out.data())->vq_flags, 0u);
	nm.state |= NFSSTA_TIMEO;
	ctl_req q2(td, true);
	ASSERT_EQ(ctl(VFS_CTL_QUERY, q2), 0);
	EXPECT_EQ(reinterpret_cast<vfsquery *>(q2.out.data())->vq_flags, uint32_t(VQ_NOTRESP));

	// The time-out: read, then written; a negative one becomes 0.
	int32_t neg = -5;
	// Old and new value travel in one request. The reply holds 12, so the old value is taken
	// before -5 is stored as 0.
	ctl_req t(td, true, {reinterpret_cast<char *>(&neg), reinterpret_cast<char *>(&neg) + 4});
	ASSERT_EQ(ctl(VFS_CTL_TIMEO, t), 0);
	ASSERT_EQ(t.out.size(), 4u);
	EXPECT_EQ(*reinterpret_cast<int32_t *>(t.out.data()), 12);
	EXPECT_EQ(nm.down_delay_initial, 0);

	// Writing needs the privilege.
	ucred *saved = td->td_ucred;
	// A private copy is changed, because other holders of the saved credential must not see the
	// new uid.
	ucred *user = crdup(saved);
	user->cr_uid = 1000;
	td->td_ucred = user;
	int32_t v = 30;
	ctl_req w(td, false, {reinterpret_cast<char *>(&v), reinterpret_cast<char *>(&v) + 4});
	EXPECT_EQ(ctl(VFS_CTL_TIMEO, w), EPERM);
	EXPECT_EQ(nm.down_delay_initial, 0);
	// The thread gets its own credential back before the copy is released, so it never points at a
	// freed one.
	td->td_ucred = saved;
	crfree(user);

	ctl_req other(td, true);
	EXPECT_EQ(ctl(0x10003, other), EOPNOTSUPP);
}

} // namespace
} // namespace kernel
