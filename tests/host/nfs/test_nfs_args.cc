// Mount arguments applied to a mount record, the older records converted,
// and the FSINFO and FSSTAT answers read into the mount and statfs.
#include <gtest/gtest.h>

#include <cstring>

#include "nfs/xdr_subs.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsmount.h"
#include "nfs_fixture.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "sys/proc.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

struct NfsArgsTest : MbufTest {
	nfsmount nm = {};
	nfs_args args = {};
	void SetUp() override
	{
		MbufTest::SetUp();
		nm.timeo = 100;
		nm.retry = 10;
		nm.rsize = nm.wsize = 8192;
		nm.readdir_size = 8192;
		nm.max_file_size = NFS_V3_MAXFILESIZE;
		args.version = NFS_ARGSVERSION;
		args.sotype = SOCK_DGRAM;
	}
};

TEST_F(NfsArgsTest, TransferSizesAreWholeUnitsWithinTheMountsLargest)
{
	struct {
		int32_t flags;
		int sotype;
		int32_t wsize;
		int want;
	} cases[] = {
		{NFSMNT_NFSV3, SOCK_DGRAM, 700, 512},
		{NFSMNT_NFSV3, SOCK_DGRAM, 100, 512},
		{NFSMNT_NFSV3, SOCK_STREAM, 70000, 32768},
		{NFSMNT_NFSV3, SOCK_DGRAM, 70000, 16384},
		{0, SOCK_DGRAM, 70000, 8192},
		{0, SOCK_DGRAM, 4000, 3584},
	};
	for (auto &c : cases) {
		nfsmount m = nm;
		nfs_args a = args;
		a.flags = c.flags | NFSMNT_WSIZE | NFSMNT_RSIZE;
		a.sotype = c.sotype;
		a.wsize = a.rsize = c.wsize;
		nfs_apply_args(&m, &a);
		EXPECT_EQ(m.wsize, c.want) << c.wsize;
		EXPECT_EQ(m.rsize, c.want) << c.wsize;
		EXPECT_LE(m.readdir_size, m.rsize);
	}
}

TEST_F(NfsArgsTest, TimeoutAndRetransmitsAreBounded)
{
	struct {
		int32_t timeo, retrans;
		int want_timeo, want_retry;
	} cases[] = {
		{0, 0, 100, 10}, {1000, 5, 6000, 5}, {5, 200, 100, 100}, {25, 1, 250, 10},
	};
	for (auto &c : cases) {
		nfsmount m = nm;
		nfs_args a = args;
		a.flags = NFSMNT_TIMEO | NFSMNT_RETRANS;
		a.timeo = c.timeo;
		a.retrans = c.retrans;
		nfs_apply_args(&m, &a);
		EXPECT_EQ(m.timeo, c.want_timeo) << c.timeo;
		EXPECT_EQ(m.retry, c.want_retry) << c.retrans;
	}
}

TEST_F(NfsArgsTest, RemountResetsCacheBoundsAndNeverClearsFlags)
{
	args.flags = NFSMNT_ACREGMIN | NFSMNT_ACREGMAX | NFSMNT_ACDIRMIN | NFSMNT_ACDIRMAX |
	    NFSMNT_SOFT;
	args.acregmin = 10;
	args.acregmax = 5;	// the minimum comes down to it
	args.acdirmin = 1;
	args.acdirmax = 2;
	nfs_apply_args(&nm, &args);
	EXPECT_EQ(nm.acreg_min, 5);
	EXPECT_EQ(nm.acreg_max, 5);
	EXPECT_EQ(nm.acdir_min, 1);
	EXPECT_EQ(nm.acdir_max, 2);
	nfs_args again = {};
	again.version = NFS_ARGSVERSION;
	again.sotype = SOCK_DGRAM;
	nfs_apply_args(&nm, &again);
	EXPECT_EQ(nm.acreg_min, 3);
	EXPECT_EQ(nm.acreg_max, 60);
	EXPECT_EQ(nm.acdir_min, 30);
	EXPECT_EQ(nm.acdir_max, 60);
	EXPECT_TRUE(nm.flags & NFSMNT_SOFT);
}

TEST_F(NfsArgsTest, LimitsAndWhatAsksForANewSocket)
{
	args.flags = NFSMNT_MAXGRPS | NFSMNT_READAHEAD | NFSMNT_DEADTHRESH | NFSMNT_WCOMMITSIZE |
	    NFSMNT_RDIRPLUS;
	args.maxgrouplist = 40;
	args.readahead = 9;
	args.deadthresh = 20;
	args.wcommitsize = 100;
	EXPECT_TRUE(nfs_apply_args(&nm, &args));	// a new socket type
	EXPECT_EQ(nm.max_groups, 16);
	EXPECT_EQ(nm.readahead, 4);
	EXPECT_EQ(nm.dead_thresh, 9);
	EXPECT_EQ(nm.commit_size, nm.wsize);
	EXPECT_FALSE(nm.flags & NFSMNT_RDIRPLUS);	// version 2 has none
	nfs_args same = args;
	same.flags = 0;
	EXPECT_FALSE(nfs_apply_args(&nm, &same));
	same.flags = NFSMNT_RESVPORT;
	EXPECT_TRUE(nfs_apply_args(&nm, &same));
	EXPECT_FALSE(nfs_apply_args(&nm, &same));
	same.flags = NFSMNT_NOCONN;
	EXPECT_TRUE(nfs_apply_args(&nm, &same));
	same.sotype = SOCK_STREAM;	// streams always connect
	EXPECT_TRUE(nfs_apply_args(&nm, &same));
	EXPECT_FALSE(nm.flags & NFSMNT_NOCONN);
}

TEST_F(NfsArgsTest, FsinfoShrinksTransfersAndTheLargestFile)
{
	struct {
		uint32_t rtmax, rtpref, wtmax, wtpref, dtpref;
		uint64_t maxfile;
		int rsize, wsize, readdir;
	} cases[] = {
		{1000, 0, 0, 0, 0, 0, 512, 8192, 1000},
		{32768, 4096, 6000, 4000, 0, 0, 4096, 4096, 8192},
		{0, 0, 0, 0, 5000, 1000000, 8192, 8192, 8192},
		{300, 0, 100, 0, 0, 0, 300, 100, 300},
	};
	for (auto &c : cases) {
		nfsmount m = nm;
		mbuf *r = chain_of(wire({c.rtmax, c.rtpref, 0, c.wtmax, c.wtpref, 0, c.dtpref,
		    uint32_t(c.maxfile >> 32), uint32_t(c.maxfile), 0, 0, 0}), {10});
		mbuf *md = r;
		caddr_t dpos = r->data;
		ASSERT_EQ(nfs_fsinfo_apply(&m, &md, &dpos), 0);
		EXPECT_EQ(m.rsize, c.rsize) << c.rtmax;
		EXPECT_EQ(m.wsize, c.wsize) << c.wtmax;
		EXPECT_EQ(m.readdir_size, c.readdir) << c.rtmax;
		EXPECT_EQ(m.max_file_size, c.maxfile ? c.maxfile : NFS_V3_MAXFILESIZE);
		EXPECT_TRUE(m.state & NFSSTA_GOTFSINFO);
		m_freem(r);
	}
	mbuf *r = chain_of(wire({1, 2, 3}));
	mbuf *md = r;
	caddr_t dpos = r->data;
	EXPECT_EQ(nfs_fsinfo_apply(&nm, &md, &dpos), EBADRPC);
	m_freem(r);
}

TEST_F(NfsArgsTest, StatfsOfBothVersions)
{
	statfs sb = {};
	nm.flags = NFSMNT_NFSV3;
	mbuf *r = chain_of(wire({0, 1 << 20, 0, 1 << 19, 0, 1 << 18, 1, 0xfffffff0u, 0,
	    0x80000005u, 0, 9, 0}));
	mbuf *md = r;
	caddr_t dpos = r->data;
	ASSERT_EQ(nfs_statfs_decode(&nm, &md, &dpos, &sb), 0);
	EXPECT_EQ(sb.f_bsize, 512u);
	EXPECT_EQ(sb.f_blocks, (1u << 20) / 512);
	EXPECT_EQ(sb.f_bfree, (1u << 19) / 512);
	EXPECT_EQ(sb.f_bavail, (1 << 18) / 512);
	EXPECT_EQ(sb.f_files, 0x7ffffff0u);	// bit 31 cleared
	EXPECT_EQ(sb.f_ffree, 5);
	EXPECT_EQ(sb.f_iosize, 8192u);
	m_freem(r);

	nm.flags = 0;
	r = chain_of(wire({8192, 4096, 100, 50, 40}));
	md = r;
	dpos = r->data;
	ASSERT_EQ(nfs_statfs_decode(&nm, &md, &dpos, &sb), 0);
	EXPECT_EQ(sb.f_bsize, 4096u);
	EXPECT_EQ(sb.f_blocks, 100u);
	EXPECT_EQ(sb.f_bavail, 40);
	EXPECT_EQ(sb.f_files, 0u);
	m_freem(r);

	r = chain_of(wire({8192, 4096, 100, 50}));
	md = r;
	dpos = r->data;
	EXPECT_EQ(nfs_statfs_decode(&nm, &md, &dpos, &sb), EBADRPC);
	m_freem(r);
}

TEST(NfsDiskless, OlderRecordConverts)
{
	memset(&nfs_diskless, 0, sizeof nfs_diskless);
	nfs_diskless.root_args.sotype = SOCK_DGRAM;
	nfs_diskless.root_args.flags = NFSMNT_SOFT;
	nfs_diskless.root_args.deadthresh = 4;
	nfs_diskless.root_args.leaseterm = 77;
	for (int i = 0; i < NFSX_V2FH; i++)
		nfs_diskless.root_fh[i] = uint8_t(i + 1);
	nfs_diskless.root_saddr.sin_addr = 0x0a000002;
	strcpy(nfs_diskless.root_hostnam, "/export/root");
	strcpy(nfs_diskless.my_hostnam, "re0");
	nfs_diskless.root_time = 1234;
	memset(&nfsv3_diskless, 0xee, sizeof nfsv3_diskless);
	nfs_diskless_valid = 1;
	nfs_convert_diskless();
	EXPECT_EQ(nfs_diskless_valid, 3);
	EXPECT_EQ(nfsv3_diskless.root_args.version, NFS_ARGSVERSION);
	EXPECT_EQ(nfsv3_diskless.root_args.flags, int32_t(NFSMNT_SOFT));
	EXPECT_EQ(nfsv3_diskless.root_args.deadthresh, 4);
	EXPECT_EQ(nfsv3_diskless.root_args.wcommitsize, 0);
	EXPECT_EQ(nfsv3_diskless.root_args.rtblidx, 0);
	EXPECT_EQ(nfsv3_diskless.root_fhsize, NFSX_V2FH);
	EXPECT_EQ(nfsv3_diskless.root_fh[31], 32);
	EXPECT_EQ(nfsv3_diskless.root_fh[32], 0);
	EXPECT_EQ(nfsv3_diskless.root_saddr.sin_addr, 0x0a000002u);
	EXPECT_STREQ(nfsv3_diskless.root_hostnam, "/export/root");
	EXPECT_STREQ(nfsv3_diskless.my_hostnam, "re0");
	EXPECT_EQ(nfsv3_diskless.root_time, 1234);

	// The programs that finish the boot read the record's form, root path
	// and server; none of the three can be written.
	host_kernel_init();
	sysctl_register_all(nullptr);
	int valid = 0;
	size_t len = sizeof(valid);
	ASSERT_EQ(kernel_sysctlbyname(&thread0, "vfs.nfs.diskless_valid", &valid, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(valid, 3);
	char path[NFS_HOSTNAMELEN] = {};
	len = sizeof(path);
	ASSERT_EQ(kernel_sysctlbyname(&thread0, "vfs.nfs.diskless_rootpath", path, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_STREQ(path, "/export/root");
	nfs_boot_sin sin{};
	len = sizeof(sin);
	ASSERT_EQ(kernel_sysctlbyname(&thread0, "vfs.nfs.diskless_rootaddr", &sin, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(len, sizeof(sin));
	EXPECT_EQ(sin.sin_addr, 0x0a000002u);
	int three = 0;
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "vfs.nfs.diskless_valid", nullptr, nullptr, &three,
	    sizeof(three), nullptr, 0), EPERM);
	EXPECT_EQ(nfs_diskless_valid, 3);
}

} // namespace
