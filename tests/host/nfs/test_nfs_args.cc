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

// Each test starts from one mount record and one argument record, both rebuilt by SetUp. The mount
// already holds working sizes and times, so a value still at its starting number shows that an
// argument or a server answer was not taken. The arguments carry only a version and a datagram
// socket type; a test sets the flag for each further field it wants applied.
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
		// A server that reports a largest file size of 0 leaves this value standing.
		nm.max_file_size = NFS_V3_MAXFILESIZE;
		args.version = NFS_ARGSVERSION;
		args.sotype = SOCK_DGRAM;
	}
};

// The expected sizes come from rounding down to a multiple of 512 and then bounding. 700 gives 512
// and 4000 gives 7 * 512 = 3584, while 100 would round to 0 and is raised to 512. 70000 is cut to
// 32768 on a version 3 stream, to 16384 on version 3 datagrams and to 8192 for version 2.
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
		// nfs_apply_args writes into the mount, so each case works on copies and never sees the
		// sizes left by the one before.
		nfsmount m = nm;
		nfs_args a = args;
		a.flags = c.flags | NFSMNT_WSIZE | NFSMNT_RSIZE;
		a.sotype = c.sotype;
		a.wsize = a.rsize = c.wsize;
		nfs_apply_args(&m, &a);
		EXPECT_EQ(m.wsize, c.want) << c.wsize;
		EXPECT_EQ(m.rsize, c.want) << c.wsize;
		// The directory read size starts at 8192 and has no argument here, so it must come down
		// together with the read size: when that is 512, it may not stay at 8192.
		EXPECT_LE(m.readdir_size, m.rsize);
	}
}

// The timeout argument is multiplied by ten and held between 100 and 6000: 25 gives 250, 5 would
// give 50 and becomes 100, 1000 would give 10000 and becomes 6000. The retransmit count is taken
// from 5 and cut from 200 to 100, while 0 and 1 leave the mount's own 10.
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

// Cache bounds and flags behave differently on a second call. A bound whose flag is absent goes
// back to its default, so a caller that wants to keep a bound must pass it again; a flag such as
// NFSMNT_SOFT stays set without being repeated.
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
	// No flag is set here, so the zeros in the bound fields must not be taken as bounds; the
	// defaults 3, 60, 30 and 60 appear instead.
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

// Each limit is checked with a value outside it: 40 groups become 16, a read-ahead of 9 becomes 4,
// a dead threshold of 20 becomes 9, and a commit size of 100 is raised to the write size. The
// return value tells the caller whether the connection has to be made again.
TEST_F(NfsArgsTest, LimitsAndWhatAsksForANewSocket)
{
	args.flags = NFSMNT_MAXGRPS | NFSMNT_READAHEAD | NFSMNT_DEADTHRESH | NFSMNT_WCOMMITSIZE |
	    NFSMNT_RDIRPLUS;
	args.maxgrouplist = 40;
	args.readahead = 9;
	args.deadthresh = 20;
	args.wcommitsize = 100;
	// The fixture leaves the mount's own socket type at zero, so the first SOCK_DGRAM counts as a
	// change.
	EXPECT_TRUE(nfs_apply_args(&nm, &args));	// a new socket type
	EXPECT_EQ(nm.max_groups, 16);
	EXPECT_EQ(nm.readahead, 4);
	EXPECT_EQ(nm.dead_thresh, 9);
	EXPECT_EQ(nm.commit_size, nm.wsize);
	EXPECT_FALSE(nm.flags & NFSMNT_RDIRPLUS);	// version 2 has none
	// With the same socket type and no flags, nothing about the connection differs from the mount,
	// so the old socket can stay.
	nfs_args same = args;
	same.flags = 0;
	EXPECT_FALSE(nfs_apply_args(&nm, &same));
	same.flags = NFSMNT_RESVPORT;
	EXPECT_TRUE(nfs_apply_args(&nm, &same));
	// The flag is already in the mount from the call before; only a change asks for a new socket,
	// not the flag itself.
	EXPECT_FALSE(nfs_apply_args(&nm, &same));
	same.flags = NFSMNT_NOCONN;
	EXPECT_TRUE(nfs_apply_args(&nm, &same));
	same.sotype = SOCK_STREAM;	// streams always connect
	// The arguments still carry NFSMNT_NOCONN here. The changed socket type makes the call return
	// true, and the flag is dropped from the mount in spite of being asked for.
	EXPECT_TRUE(nfs_apply_args(&nm, &same));
	EXPECT_FALSE(nm.flags & NFSMNT_NOCONN);
}

// Preferred sizes round up and largest sizes round down. A preferred write size of 4000 gives
// 4096, and a largest read size of 1000 gives 512. A largest size below one unit is used as it is,
// as with 300 and 100, because rounding would leave 0. The directory size keeps 1000 unrounded for
// the same reason, its unit being larger. A 0 from the server changes nothing.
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
		// The words follow the order of the FSINFO reply, with zeros for the two multiples, the
		// time step and the properties. The first mbuf ends after 10 bytes, inside the third word,
		// so the reader has to join a record that is split.
		mbuf *r = chain_of(wire({c.rtmax, c.rtpref, 0, c.wtmax, c.wtpref, 0, c.dtpref,
		    uint32_t(c.maxfile >> 32), uint32_t(c.maxfile), 0, 0, 0}), {10});
		mbuf *md = r;
		caddr_t dpos = r->data;
		ASSERT_EQ(nfs_fsinfo_apply(&m, &md, &dpos), 0);
		EXPECT_EQ(m.rsize, c.rsize) << c.rtmax;
		EXPECT_EQ(m.wsize, c.wsize) << c.wtmax;
		EXPECT_EQ(m.readdir_size, c.readdir) << c.rtmax;
		// A maximum below the mount's own is taken over, as with 1000000; 0 means that no maximum
		// was given.
		EXPECT_EQ(m.max_file_size, c.maxfile ? c.maxfile : NFS_V3_MAXFILESIZE);
		EXPECT_TRUE(m.state & NFSSTA_GOTFSINFO);
		// Reading moves md and dpos but not r, which still heads the whole chain.
		m_freem(r);
	}
	// Three words cannot hold the record, so the reader must report a bad reply instead of
	// applying part of one.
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
	// Version 3 sends 64-bit totals as pairs of words, high word first: total, free and available
	// bytes, then total, free and available files, and one last word.
	mbuf *r = chain_of(wire({0, 1 << 20, 0, 1 << 19, 0, 1 << 18, 1, 0xfffffff0u, 0,
	    0x80000005u, 0, 9, 0}));
	mbuf *md = r;
	caddr_t dpos = r->data;
	ASSERT_EQ(nfs_statfs_decode(&nm, &md, &dpos, &sb), 0);
	EXPECT_EQ(sb.f_bsize, 512u);
	// Byte counts become counts of 512-byte blocks, so 1 << 20 bytes give 2048 blocks.
	EXPECT_EQ(sb.f_blocks, (1u << 20) / 512);
	EXPECT_EQ(sb.f_bfree, (1u << 19) / 512);
	EXPECT_EQ(sb.f_bavail, (1 << 18) / 512);
	// The total is 0x1fffffff0. Its high word is dropped and bit 31 of the low word is cleared,
	// which keeps the count positive in a signed 32-bit field.
	EXPECT_EQ(sb.f_files, 0x7ffffff0u);	// bit 31 cleared
	EXPECT_EQ(sb.f_ffree, 5);
	EXPECT_EQ(sb.f_iosize, 8192u);
	m_freem(r);

	nm.flags = 0;
	// Version 2 sends five single words: transfer size, block size, then total, free and available
	// blocks. The counts are already in the server's blocks of 4096 and are not scaled.
	r = chain_of(wire({8192, 4096, 100, 50, 40}));
	md = r;
	dpos = r->data;
	ASSERT_EQ(nfs_statfs_decode(&nm, &md, &dpos, &sb), 0);
	EXPECT_EQ(sb.f_bsize, 4096u);
	EXPECT_EQ(sb.f_blocks, 100u);
	EXPECT_EQ(sb.f_bavail, 40);
	// sb still holds the file count of the version 3 half, so 0 here shows that the field is
	// written and not just left alone.
	EXPECT_EQ(sb.f_files, 0u);
	m_freem(r);

	// The available-blocks word is missing, so the five-word record is too short.
	r = chain_of(wire({8192, 4096, 100, 50}));
	md = r;
	dpos = r->data;
	EXPECT_EQ(nfs_statfs_decode(&nm, &md, &dpos, &sb), EBADRPC);
	m_freem(r);
}

TEST(NfsDiskless, OlderRecordConverts)
{
	memset(&nfs_diskless, 0, sizeof nfs_diskless);
	strcpy(nfs_diskless.myif.ifra_name, "em0.1");
	nfs_diskless.myif.ifra_addr = {16, AF_INET, 0, 0x01000d0a, {}};
	nfs_diskless.mygateway = {16, AF_INET, 0, 0xfe000d0a, {}};
	nfs_diskless.root_args.sotype = SOCK_DGRAM;
	nfs_diskless.root_args.flags = NFSMNT_SOFT;
	nfs_diskless.root_args.deadthresh = 4;
	// The newer arguments are checked below for a commit size and a table index of 0; this value
	// must not turn up there.
	nfs_diskless.root_args.leaseterm = 77;
	// Bytes 1 to 32 make the end of the copy visible: index 31 must hold 32, and index 32, the
	// first byte behind the old handle, must be 0.
	for (int i = 0; i < NFSX_V2FH; i++)
		nfs_diskless.root_fh[i] = uint8_t(i + 1);
	nfs_diskless.root_saddr.sin_addr = 0x0a000002;
	strcpy(nfs_diskless.root_hostnam, "/export/root");
	strcpy(nfs_diskless.my_hostnam, "re0");
	nfs_diskless.root_time = 1234;
	// The target is filled with 0xee so that a field the conversion forgets cannot pass for a
	// zeroed one.
	memset(&nfsv3_diskless, 0xee, sizeof nfsv3_diskless);
	// 1 marks a record in the older form; the conversion changes it to 3, the current form.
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
	EXPECT_STREQ(nfsv3_diskless.myif.ifra_name, "em0.1");
	EXPECT_EQ(nfsv3_diskless.myif.ifra_addr.sin_addr, 0x01000d0au);
	EXPECT_EQ(nfsv3_diskless.mygateway.sin_addr, 0xfe000d0au);

	// The programs that finish the boot read the record's form, root path
	// and server; none of the three can be written.
	host_kernel_init();
	// The names must be registered before they can be looked up by the calls below.
	sysctl_register_all(nullptr);
	int valid = 0;
	size_t len = sizeof(valid);
	ASSERT_EQ(kernel_sysctlbyname(&thread0, "vfs.nfs.diskless_valid", &valid, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(valid, 3);
	char path[NFS_HOSTNAMELEN] = {};
	// The length goes in as the room in the buffer and comes back as the bytes written, so it is
	// set anew before each call.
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
	// The value offered is 0, so a write that got through would show in the last check, which
	// still expects 3.
	int three = 0;
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "vfs.nfs.diskless_valid", nullptr, nullptr, &three,
	    sizeof(three), nullptr, 0), EPERM);
	EXPECT_EQ(nfs_diskless_valid, 3);
}

} // namespace

namespace {

using diskless_record = struct nfsv3_diskless;

// A current record that can be mounted: em0 at 10.13.0.1/24, the root
// /export on 10.13.0.2, version 3 over UDP with an 8-byte handle.
diskless_record
good_record()
{
	// Everything not set below stays zero, including the bytes of the handle; the checks made with
	// this record depend on its size.
	diskless_record d{};
	strcpy(d.myif.ifra_name, "em0");
	d.myif.ifra_addr = {16, AF_INET, 0, 0x01000d0a, {}};
	d.myif.ifra_mask = {16, AF_INET, 0, 0x00ffffff, {}};
	d.root_args.version = NFS_ARGSVERSION;
	d.root_args.sotype = SOCK_DGRAM;
	d.root_args.flags = NFSMNT_NFSV3;
	d.root_fhsize = 8;
	// The port is kept in network order: 0x0108 lies in little-endian memory as 08 01, which reads
	// as 0x0801, or 2049.
	d.root_saddr = {16, AF_INET, 0x0108, 0x02000d0a, {}};	// port 2049
	strcpy(d.root_hostnam, "/export");
	strcpy(d.my_hostnam, "diskless-r1");
	return d;
}

} // namespace

TEST(NfsDiskless, SourceNameIsTheServerAndPath)
{
	diskless_record d = good_record();
	char buf[128];
	nfs_diskless_source(&d, buf, sizeof buf);
	EXPECT_STREQ(buf, "10.13.0.2:/export");

	// Each address byte as a number, whatever its value.
	d.root_saddr.sin_addr = 0xc80100ff;	// 255.0.1.200 in memory order
	nfs_diskless_source(&d, buf, sizeof buf);
	EXPECT_STREQ(buf, "255.0.1.200:/export");

	// A path that fills its field without a NUL is read to the field's
	// end only; a short buffer cuts the name.
	memset(d.root_hostnam, 'p', sizeof d.root_hostnam);
	nfs_diskless_source(&d, buf, sizeof buf);
	// The address and colon take 12 characters, so the 128-byte buffer shows the whole field only
	// while NFS_HOSTNAMELEN is at most 115, leaving one byte for the NUL.
	EXPECT_EQ(strlen(buf), strlen("255.0.1.200:") + NFS_HOSTNAMELEN);
	char small[8];
	nfs_diskless_source(&d, small, sizeof small);
	// Eight bytes hold seven characters and the NUL, even where the cut falls inside the address.
	EXPECT_STREQ(small, "255.0.1");
}

TEST(NfsDiskless, RecordsThatCannotBeMountedAreRefused)
{
	// A good record must also reset the reason to null, which a starting value of null could not
	// show.
	const char *why = "unset";
	diskless_record good = good_record();
	ASSERT_EQ(nfs_diskless_check(&good, &why), 0);
	EXPECT_EQ(why, nullptr);
	// Each case spoils a fresh good record in one respect, so the error can only come from the
	// rule that it names.
	struct {
		const char *what;
		void (*spoil)(diskless_record &);
		int error;
	} cases[] = {
	    {"interface of another family", [](diskless_record &d) { d.myif.ifra_addr.sin_family = 28; },
		EINVAL},
	    {"server of no family", [](diskless_record &d) { d.root_saddr.sin_family = 0; }, EINVAL},
	    {"server address of a wrong length", [](diskless_record &d) { d.root_saddr.sin_len = 28; },
		EINVAL},
	    {"server address 0", [](diskless_record &d) { d.root_saddr.sin_addr = 0; }, EINVAL},
	    {"server port 0", [](diskless_record &d) { d.root_saddr.sin_port = 0; }, EINVAL},
	    {"no handle", [](diskless_record &d) { d.root_fhsize = 0; }, EINVAL},
	    {"negative handle size", [](diskless_record &d) { d.root_fhsize = -4; }, EINVAL},
	    {"handle over 64 bytes", [](diskless_record &d) { d.root_fhsize = 65; }, EINVAL},
	    {"version 2 handle not 32 bytes",
		[](diskless_record &d) {
			// Flags of 0 make this a version 2 record. 64 bytes would be allowed for version 3, so
			// the refusal comes from the fixed 32-byte size.
			d.root_args.flags = 0;
			d.root_fhsize = 64;
		},
		EINVAL},
	    {"socket type", [](diskless_record &d) { d.root_args.sotype = 7; }, EINVAL},
	    {"argument version", [](diskless_record &d) { d.root_args.version = 2; }, EPROGMISMATCH},
	    {"empty root path", [](diskless_record &d) { d.root_hostnam[0] = '\0'; }, EINVAL},
	    {"root path without its NUL",
		[](diskless_record &d) { memset(d.root_hostnam, 'x', sizeof d.root_hostnam); }, EINVAL},
	};
	for (auto &c : cases) {
		diskless_record d = good_record();
		c.spoil(d);
		// Cleared each time, so that a reason left by the case before cannot satisfy the check.
		why = nullptr;
		EXPECT_EQ(nfs_diskless_check(&d, &why), c.error) << c.what;
		EXPECT_NE(why, nullptr) << c.what;
	}
	// Edges that pass: the largest version 3 handle, a version 2 one.
	diskless_record d = good_record();
	d.root_fhsize = NFSX_V3FHMAX;
	EXPECT_EQ(nfs_diskless_check(&d, &why), 0);
	d.root_args.flags = 0;
	d.root_fhsize = NFSX_V2FH;
	EXPECT_EQ(nfs_diskless_check(&d, &why), 0);
}

TEST(NfsDiskless, MountRootWithoutOrWithABadRecord)
{
	host_kernel_init();
	nfs_diskless_valid = 0;
	// -1 is kept apart from the error numbers: it tells of no record at all, while a record that
	// is present but refused gives EINVAL.
	EXPECT_EQ(nfs_mountroot(nullptr, &thread0), -1) << "no record: no diskless root";
	// A form word the loader should never write.
	nfsv3_diskless = good_record();
	// The record itself is good, so the refusal rests on the form word alone.
	nfs_diskless_valid = 2;
	EXPECT_EQ(nfs_mountroot(nullptr, &thread0), EINVAL);
	EXPECT_EQ(nfs_diskless_bootif(), nullptr);

	// A refused record stops before anything: no socket, no mount, the
	// host name as it was.
	strcpy(hostname, "before");
	nfsv3_diskless = good_record();
	nfsv3_diskless.myif.ifra_addr.sin_family = 0;
	nfs_diskless_valid = 3;
	EXPECT_EQ(nfs_mountroot(nullptr, &thread0), EINVAL);
	// The record names the host diskless-r1; finding that here would mean the name was set before
	// the record was checked.
	EXPECT_STREQ(hostname, "before");

	// The older record is converted first and checked in its new form
	// (here refused for its empty root path).
	memset(&nfs_diskless, 0, sizeof nfs_diskless);
	// Socket type, interface and server are filled in, and the conversion supplies the 32-byte
	// handle size, so the check gets as far as the empty path.
	nfs_diskless.root_args.sotype = SOCK_DGRAM;
	nfs_diskless.myif.ifra_addr.sin_family = AF_INET;
	nfs_diskless.root_saddr = good_record().root_saddr;
	nfs_diskless_valid = 1;
	EXPECT_EQ(nfs_mountroot(nullptr, &thread0), EINVAL);
	// The conversion stays in effect although the mount is refused.
	EXPECT_EQ(nfs_diskless_valid, 3);
	EXPECT_EQ(nfsv3_diskless.root_fhsize, NFSX_V2FH);
	EXPECT_EQ(nfsv3_diskless.root_saddr.sin_addr, good_record().root_saddr.sin_addr);
	EXPECT_STREQ(hostname, "before");
	// These records are globals that outlive the test; a later caller must not find this one
	// marked as present.
	nfs_diskless_valid = 0;
}
