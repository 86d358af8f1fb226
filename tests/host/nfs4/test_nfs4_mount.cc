// The version 4 mount's own logic: the LOOKUPs a source path becomes, the
// server's limits applied to the mount, the statistics filled from
// attributes, and when the lease thread renews.
#include <gtest/gtest.h>

#include <algorithm>

#include "../nfs/nfs_fixture.h"
#include "machine/host_sched.h"
#include "nfs/nfsm_subs.h"
#include "nfs4client/nfs4_subs.h"
#include "nfs4client/nfs4_vfsops.h"
#include "nfsclient/nfsmount.h"
#include "sys/mount.h"

using namespace kernel;

namespace {

struct Nfs4MountTest : MbufTest {
	void SetUp() override
	{
		host_kernel_init();
		MbufTest::SetUp();
	}
};

TEST_F(Nfs4MountTest, SourcePathBecomesOneLookupPerComponent)
{
	const struct { const char *source; std::vector<std::string> names; } cases[] = {
		{ "host:/a//b/", { "a", "b" } },
		{ "host:", {} },
		{ "host", {} },
		{ "host:/", {} },
		{ "host:export/sub", { "export", "sub" } },
		{ "10.0.0.1:/x:y", { "x:y" } },
	};
	for (const auto &c : cases) {
		mbuf *mreq = nfsm_reqhead(0), *mb = mreq;
		caddr_t bpos = mtod<caddr_t>(mb);
		nfs4_compound cp = {};
		EXPECT_EQ(nfs4_path_lookups(c.source, &cp, &mb, &bpos), int(c.names.size()))
		    << c.source;
		EXPECT_EQ(cp.nfs4c_numops, int(c.names.size())) << c.source;
		std::vector<uint8_t> want;
		for (const std::string &n : c.names) {
			std::vector<uint8_t> w = wire({ 15, uint32_t(n.size()) });
			w.insert(w.end(), n.begin(), n.end());
			w.resize(w.size() + (4 - n.size() % 4) % 4);
			want.insert(want.end(), w.begin(), w.end());
		}
		EXPECT_EQ(chain_bytes(mreq), want) << c.source;
		m_freem(mreq);
	}
}

TEST_F(Nfs4MountTest, ServerLimitsLowerTheMountsSizes)
{
	const struct { uint64_t maxread, maxwrite; int rsize, readdir, wsize; } cases[] = {
		{ 1000, 1000, 512, 1000, 512 },
		{ 300, 300, 300, 300, 300 },
		{ 65536, 65536, 8192, 8192, 8192 },
		{ 5000, 8191, 4608, 4096, 7680 },
		// 0 is no limit, and a limit is taken whole: one past 32 bits
		// limits nothing.
		{ 0, 0, 8192, 8192, 8192 },
		{ 1ull << 32, 1ull << 32, 8192, 8192, 8192 },
		{ (1ull << 32) + 1024, (1ull << 33) + 512, 8192, 8192, 8192 },
		{ ~0ull, ~0ull, 8192, 8192, 8192 },
	};
	for (auto c : cases) {
		nfsmount nm = {};
		nm.rsize = nm.wsize = nm.readdir_size = 8192;
		nfsv4_fattr fa = {};
		fa.fa4_valid = FA4_MAXREAD | FA4_MAXWRITE | FA4_LEASE_TIME | FA4_FSID;
		fa.fa4_maxread = c.maxread;
		fa.fa4_maxwrite = c.maxwrite;
		fa.fa4_lease_time = 90;
		fa.fa4_fsid_major = 0x100000002ull;
		fa.fa4_fsid_minor = 3;
		nfs4_vfsop_fsinfo(&fa, &nm);
		EXPECT_EQ(nm.rsize, c.rsize) << c.maxread;
		EXPECT_EQ(nm.readdir_size, c.readdir) << c.maxread;
		EXPECT_EQ(nm.wsize, c.wsize) << c.maxwrite;
		EXPECT_EQ(nm.lease_time, 90u);
		EXPECT_EQ(nm.fsid, 0x200000003ull) << "the low halves of major and minor";
	}
	nfsmount nm = {};
	nm.rsize = 8192;
	nfsv4_fattr none = {};
	nfs4_vfsop_fsinfo(&none, &nm);
	EXPECT_EQ(nm.rsize, 8192) << "nothing present, nothing changed";
}

TEST_F(Nfs4MountTest, StatisticsFromAttributesAndTheirDefaults)
{
	nfsmount nm = {};
	nm.rsize = 8192;
	nm.wsize = 16384;
	mount mp = {};
	mp.mnt_data = &nm;
	statfs sb = {};
	nfsv4_fattr fa = {};
	nfs4_vfsop_statfs(&fa, &sb, &mp);
	EXPECT_EQ(sb.f_bsize, 512u);
	EXPECT_EQ(sb.f_iosize, 16384u);
	EXPECT_EQ(sb.f_bavail, 500000);
	EXPECT_EQ(sb.f_bfree, 500000u);
	EXPECT_EQ(sb.f_blocks, 1000000u);
	EXPECT_EQ(sb.f_ffree, 0);
	fa.fa4_valid = FA4_SPACE_AVAIL | FA4_SPACE_FREE | FA4_SPACE_TOTAL | FA4_FFILES;
	fa.fa4_savail = 512 * 10;
	fa.fa4_sfree = 512 * 20;
	fa.fa4_stotal = 512 * 30 + 100;
	fa.fa4_ffiles = 7;
	nfs4_vfsop_statfs(&fa, &sb, &mp);
	EXPECT_EQ(sb.f_bavail, 10);
	EXPECT_EQ(sb.f_bfree, 20u);
	EXPECT_EQ(sb.f_blocks, 30u);
	EXPECT_EQ(sb.f_ffree, 7);
}

TEST_F(Nfs4MountTest, RenewalFallsDueFourSecondsBeforeTheLeaseEnds)
{
	const struct { uint32_t now, last, lease; bool due; } cases[] = {
		{ 1085, 1000, 90, false },
		{ 1086, 1000, 90, true },	// 86 seconds after the last renewal
		{ 1088, 1000, 90, true },	// and at every wake-up until it works
		{ 1000, 1000, 0, true },	// no lease announced: every wake-up
		{ 20, 0xfffffff0u, 30, true },	// 36 seconds across the clock word's wrap
		{ 0xfffffffeu, 0xfffffff0u, 30, false },	// 14 seconds
	};
	for (auto c : cases)
		EXPECT_EQ(nfs4_renewal_due(c.now, c.last, c.lease), c.due) << c.now << " " << c.lease;
}

// The renewal thread's loop on a host that keeps only a share of the
// clock interrupts: the seconds clock is the real one, a nap of n ticks
// lasts n / share. The server fails the first `failing` renewals.
struct LossyRun {
	int64_t longest_ms = 0;	// longest real time the lease went unrenewed
	uint32_t closest_tries = ~0u;	// fewest clock seconds between two tries
	int tries = 0;
};

LossyRun
renew_on_lossy_clock(uint32_t lease, int kept_per_mille, int failing)
{
	constexpr int hz = 1000;
	LossyRun r;
	int64_t t = 1700000000LL * 1000 + 370;	// a mount part-way into a second
	uint32_t last = uint32_t(t / 1000), prev_try = 0;
	int64_t last_ms = t;
	nfs4_renew_pace pace;
	for (int64_t end = t + 20 * 60 * 1000; t < end;) {
		uint32_t now = uint32_t(t / 1000);
		if (pace.may_renew(now) && nfs4_renewal_due(now, last, lease)) {
			if (r.tries > 0)
				r.closest_tries = std::min(r.closest_tries, now - prev_try);
			prev_try = now;
			if (++r.tries > failing) {
				r.longest_ms = std::max(r.longest_ms, t - last_ms);
				last = now;
				last_ms = t;
			}
			pace.walked(now);
		}
		t += int64_t(nfs4_renew_pace::nap_ticks(hz)) * 1000 / kept_per_mille;
	}
	r.longest_ms = std::max(r.longest_ms, t - last_ms);
	return r;
}

TEST_F(Nfs4MountTest, LeaseIsRenewedInTimeWhenClockInterruptsAreLost)
{
	// A loaded host ran the two-second naps past four seconds.
	for (uint32_t lease : { 10u, 11u, 90u })
		for (int kept : { 1000, 500, 300, 250 }) {
			LossyRun r = renew_on_lossy_clock(lease, kept, 0);
			EXPECT_LT(r.longest_ms, int64_t(lease) * 1000 - 1000)
			    << "lease " << lease << " ticks kept per mille " << kept;
			EXPECT_GE(r.closest_tries, nfs4_renew_pace::gap_seconds) << lease;
		}
}

TEST_F(Nfs4MountTest, FailedRenewalIsRetriedEveryTwoSeconds)
{
	const struct { uint32_t lease; int failing; int least, most; } cases[] = {
		// The server answered nothing for five tries: those ten seconds,
		// then a renewal every six seconds (lease less four) for twenty minutes.
		{ 10, 5, 5 + 20 * 60 / 7, 5 + 20 * 60 / 5 },
		// No lease announced: a renewal every two seconds.
		{ 0, 0, 20 * 60 / 2 - 1, 20 * 60 / 2 + 1 },
	};
	for (auto c : cases) {
		LossyRun r = renew_on_lossy_clock(c.lease, 1000, c.failing);
		EXPECT_EQ(r.closest_tries, nfs4_renew_pace::gap_seconds) << c.lease;
		EXPECT_GE(r.tries, c.least) << c.lease;
		EXPECT_LE(r.tries, c.most) << c.lease;
	}
}

} // namespace
