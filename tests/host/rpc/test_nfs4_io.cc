// The version 4 data RPCs over a real stream against a scripted server:
// a WRITE the server takes only part of is sent again from where it
// stopped, the commitment of several chunks is the weakest, a changed
// verifier asks for a commit or says the data must be written again, and
// what is refused before anything is sent.
#include <gtest/gtest.h>

#include "rpc_peer_fixture.h"

#include "nfs4client/nfs4_subs.h"
#include "nfs4client/nfs4_vnode.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsnode.h"
#include "sys/dirent.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {
namespace {

// A regular file's mount, vnode and NFS node, tied together as the client's RPC routines expect to
// find them, with no server address and no connection yet. A test that needs the server sets
// nm.server_addr and lets its kernel thread connect. The constructor stores pointers to the
// object's own members, so an io_node must stay where it was built: a copy would still point into
// the first one.
struct io_node {
	mount mnt = {};
	nfsmount nm = {};
	vnode vn = {};
	nfsnode node = {};
	uint8_t fh[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };

	io_node()
	{
		mnt.mnt_data = &nm;
		vn.v_mount = &mnt;
		vn.v_data = &node;
		vn.v_type = VREG;
		node.owner_vnode = &vn;
		node.fh = fh;
		node.fh_len = sizeof fh;
		nm.flags = NFSMNT_NFSV3 | NFSMNT_NFSV4;
		nm.sock_type = SOCK_STREAM;
		nm.rsize = nm.wsize = nm.readdir_size = 8192;
		// The scripted server reads each call once and in order, so a call repeated on a timeout
		// would be taken for the next one in the script.
		nm.timeo = 100000;
		nm.retry = 10;
		// The limit RefusedBeforeAnythingIsSent crosses.
		nm.max_file_size = 0xffffffffull;
		nm.rpcops = &nfs4_rpcops;
		// The bytes run a0, a1, a2, a3 and on, so the first stateid word on the wire reads
		// 0xa0a1a2a3, which the WRITE test looks for. Slot 1 holds the write opens, slot 0 the
		// read opens.
		for (int i = 0; i < NFSX_V4STATEID; i++)
			node.v4_open_ctx[1].oc_stateid[i] = uint8_t(0xa0 + i);
		// A count above zero marks the context as open. write_body drops it to 0 to get the
		// anonymous stateid sent instead.
		node.v4_open_ctx[1].oc_count = 1;
	}
};

// The COMPOUND operations of a call: the words after the credential, the
// verifier, the tag, the minor version and the count.
std::vector<uint32_t>
ops_of(const std::vector<uint32_t> &call)
{
	// Six fixed words come first: xid, message type, RPC version, program, program version and
	// procedure. read_call has already taken off the record mark.
	size_t i = 6;
	for (int auth = 0; auth < 2; auth++) {
		uint32_t len = call.at(i + 1);
		// Skips the flavor, the length and the body. Bodies are padded to whole words, so a length
		// of 5 takes (5 + 3) / 4 = 2 words.
		i += 2 + (len + 3) / 4;
	}
	uint32_t taglen = call.at(i);
	i += 1 + (taglen + 3) / 4;
	i += 2;	// minor version, count
	return std::vector<uint32_t>(call.begin() + long(i), call.end());
}

// An accepted reply with a COMPOUND status of 0 and these results.
std::vector<uint32_t>
compound_reply(uint32_t xid, std::initializer_list<uint32_t> results, uint32_t nops)
{
	// The words are the xid, 1 for a reply, 0 for accepted, an empty verifier (flavor and length),
	// 0 for success, the COMPOUND status, an empty tag's length and the number of results. nops
	// must match the operations in results, since nothing here counts them.
	std::vector<uint32_t> r = { xid, 1, 0, 0, 0, 0, 0, 0, nops };
	r.insert(r.end(), results);
	return r;
}

// Shared by the test's thread and the client's kernel thread. The test reads the results only once
// done is set. They start at -1 so that a step never reached can't pass for a success, which is 0.
struct write_run {
	io_node n;
	uint8_t data[8192];
	int iomode = 2;	// file sync asked
	int must_commit = -1;
	int error = -1;
	int resid = -1;
	int commit_error = -1;
	int late_error = -1;
	bool done = false;
};

// Runs as the client's kernel thread, making the calls in the order the test's script answers
// them: two WRITEs from one nfs4_writerpc, a COMMIT, then a WRITE with no open context. It only
// records what came back; the test does the checking.
void
write_body(void *arg)
{
	auto *run = static_cast<write_run *>(arg);
	int error = nfs4_connect(&run->n.nm);
	if (error == 0) {
		iovec iov = { run->data, sizeof run->data };
		uio u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_offset = 4096;
		u.uio_resid = int(sizeof run->data);
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_WRITE;
		u.uio_td = curthread;
		run->error = nfs4_writerpc(&run->n.vn, &u, curthread->td_ucred, &run->iomode,
		    &run->must_commit);
		run->resid = u.uio_resid;
		// Has to follow the write, whose last reply left 0x22 as the verifier to compare with. The
		// server answers 0x33, hence the stale verifier error.
		run->commit_error = nfs4_commit(&run->n.vn, 4096, 8192, curthread->td_ucred,
		    curthread);
		// With the file closed (pages written back later) no stateid is
		// open: the anonymous one goes.
		run->n.node.v4_open_ctx[1].oc_count = 0;
		iovec late_iov = { run->data, 4 };
		// The copy keeps the segment flag, the direction and the thread. The vector, offset and
		// count are set anew because the first write consumed them.
		uio late = u;
		late.uio_iov = &late_iov;
		late.uio_offset = 0;
		late.uio_resid = 4;
		int iomode = 0, must = 0;
		run->late_error = nfs4_writerpc(&run->n.vn, &late, curthread->td_ucred, &iomode,
		    &must);
	}
	nfs4_disconnect(&run->n.nm);
	// The last touch of run. It lives on the test's stack and may be gone soon after the test sees
	// done.
	run->done = true;
	kthread_exit(0);
}

using Nfs4IoTest = RpcPeerTest;

// The client asks to write 8192 bytes at 4096. The server takes 3000, so the second WRITE must ask
// for 8192 - 3000 = 5192 bytes at 7096.
TEST_F(Nfs4IoTest, PartialWritesResumeAndTheWeakestCommitmentIsReported)
{
	write_run run;
	for (size_t i = 0; i < sizeof run.data; i++)
		run.data[i] = uint8_t(i * 13 + i / 256);
	run.n.nm.server_addr = reinterpret_cast<sockaddr *>(&sun);
	start(write_body, &run);
	int c = do_accept(lfd);
	ASSERT_GE(c, 0);
	const struct { uint64_t offset; uint32_t asked, count, committed, verf; } chunks[] = {
		{ 4096, 8192, 3000, 1, 0x11 },		// data sync, part taken
		{ 4096 + 3000, 5192, 5192, 2, 0x22 },	// file sync, the rest, a new verifier
	};
	for (const auto &k : chunks) {
		std::vector<uint32_t> call = read_call(c);
		std::vector<uint32_t> ops = ops_of(call);
		// PUTFH takes 4 words (operation, length, 8-byte handle) and WRITE 9 before its data:
		// operation, four of stateid, two of offset, stability and length. The first chunk makes
		// 13 + 8192 / 4 = 2061 words, the second 13 + 5192 / 4 = 1311. Both lengths are multiples
		// of 4, so no padding adds to the count.
		ASSERT_EQ(ops.size(), 13u + k.asked / 4);
		EXPECT_EQ(ops[0], 22u) << "PUTFH";
		EXPECT_EQ(ops[1], 8u) << "the handle's length";
		EXPECT_EQ(ops[4], 38u) << "WRITE";
		EXPECT_EQ(ops[5], 0xa0a1a2a3u) << "the write context's stateid";
		EXPECT_EQ((uint64_t(ops[9]) << 32) | ops[10], k.offset);
		EXPECT_EQ(ops[11], 2u) << "the stability asked";
		EXPECT_EQ(ops[12], k.asked) << "the data's length";
		// The data goes again from where the server stopped.
		const uint8_t *d = run.data + (k.offset - 4096);
		EXPECT_EQ(ops[13], uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 |
		    uint32_t(d[2]) << 8 | d[3]);
		// Each operation's result starts with its number and status. WRITE's goes on with the
		// count taken, the commitment and a two-word verifier, of which only the first word varies
		// here.
		send_words(c, compound_reply(call[0], { 22, 0, 38, 0, k.count, k.committed, k.verf,
		    0 }, 2));
	}
	// The commit finds the verifier changed once more: written again.
	std::vector<uint32_t> call = read_call(c);
	std::vector<uint32_t> ops = ops_of(call);
	// The 4 words of PUTFH, then the operation, a two-word offset and the count.
	ASSERT_EQ(ops.size(), 8u);
	EXPECT_EQ(ops[4], 5u) << "COMMIT";
	EXPECT_EQ((uint64_t(ops[5]) << 32) | ops[6], 4096u);
	EXPECT_EQ(ops[7], 8192u);
	send_words(c, compound_reply(call[0], { 22, 0, 5, 0, 0x33, 0 }, 2));
	call = read_call(c);
	ops = ops_of(call);
	ASSERT_EQ(ops.size(), 14u);
	EXPECT_EQ(ops[4], 38u);
	EXPECT_EQ(std::vector<uint32_t>(ops.begin() + 5, ops.begin() + 9),
	    std::vector<uint32_t>(4, 0)) << "the anonymous stateid";
	send_words(c, compound_reply(call[0], { 22, 0, 38, 0, 4, 2, 0x33, 0 }, 2));
	finish(&run.done);
	EXPECT_EQ(run.late_error, 0);
	EXPECT_EQ(run.error, 0);
	EXPECT_EQ(run.resid, 0);
	EXPECT_EQ(run.iomode, 0) << "data sync, then file sync: unstable";
	EXPECT_EQ(run.must_commit, 1) << "the second reply's verifier differs";
	EXPECT_EQ(run.commit_error, NFSERR_STALEWRITEVERF);
	do_close(c);
}

// The range starts at 4294967286 and would end at 4294967306, past the node's limit of 4294967295.
// The null credentials and the missing connection mean the range check has to come before either
// is used.
TEST(Nfs4Io, RefusedBeforeAnythingIsSent)
{
	// No connection: anything sent would fail otherwise.
	io_node n;
	uint8_t buf[20];
	iovec iov = { buf, sizeof buf };
	uio u = {};
	u.uio_iov = &iov;
	u.uio_iovcnt = 1;
	u.uio_offset = 0xffffffffll - 9;	// 20 bytes cross the 4 GiB limit
	u.uio_resid = 20;
	u.uio_segflg = UIO_SYSSPACE;
	u.uio_rw = UIO_READ;
	EXPECT_EQ(nfs4_readrpc(&n.vn, &u, nullptr), EFBIG);
	int iomode = 2, must = 0;
	u.uio_rw = UIO_WRITE;
	EXPECT_EQ(nfs4_writerpc(&n.vn, &u, nullptr, &iomode, &must), EFBIG);
	// A refused request leaves the uio as it was, which is also what lets the write reuse the one
	// the read was given.
	EXPECT_EQ(u.uio_resid, 20);
	// Before the mount's first WRITE reply there is nothing to commit.
	EXPECT_EQ(nfs4_commit(&n.vn, 0, 100, nullptr, nullptr), 0);
}


// One READDIR reply's results after PUTFH's, and what the block shows.
struct readdir_case {
	// For a case that fails, only error is compared, so its three lists stay empty. Otherwise
	// names, filenos and types run in parallel, one element per entry.
	const char *what;
	std::vector<uint32_t> results;
	int error;
	std::vector<std::string> names;	// in the block, "." and ".." first
	std::vector<uint32_t> filenos;
	std::vector<uint8_t> types;
};

// A READDIR result head: the operation, status 0 and a verifier.
std::vector<uint32_t>
rd(std::initializer_list<uint32_t> rest)
{
	std::vector<uint32_t> r = { 26, 0, 0x5555, 0x6666 };
	r.insert(r.end(), rest);
	return r;
}

// An entry is 1, a two-word cookie, the name's length and padded bytes, an attribute bitmap with
// its word count, and the attributes' length and values. A 0 ends the list, and the word after it
// says whether the directory ended. In the second case bits 1 and 20 announce a type and a file
// number: 12 bytes holding 1 and the two words 0, 99. The last case promises 4 bytes of attributes
// and stops there. The first number, 77, is the fileid readdir_body gives each directory.
const readdir_case readdir_cases[] = {
	{ "empty", rd({ 0, 1 }), 0, { ".", ".." }, { 77, 2 }, { DT_DIR, DT_DIR } },
	{ "one file with its number and type",
	    rd({ 1, 0, 3, 4, 0x61626364, 2, (1u << 1) | (1u << 20), 0, 12, 1, 0, 99, 0, 1 }), 0,
	    { ".", "..", "abcd" }, { 77, 2, 99 }, { DT_DIR, DT_DIR, DT_REG } },
	{ "no attributes: the number from the cookie",
	    rd({ 1, 0, 9, 1, 0x7a000000, 0, 0, 0, 1 }), 0, { ".", "..", "z" }, { 77, 2, 9 },
	    { DT_DIR, DT_DIR, DT_UNKNOWN } },
	{ "a name of length 0", rd({ 1, 0, 3, 0, 0, 0, 0, 0, 1 }), EBADRPC, {}, {}, {} },
	{ "a name of 256 bytes", rd({ 1, 0, 3, 256 }), EBADRPC, {}, {}, {} },
	{ "an attribute list cut short", rd({ 1, 0, 3, 1, 0x7a000000, 2, 2, 0, 4 }), EBADRPC,
	    {}, {}, {} },
};
constexpr int NREADDIR = int(sizeof readdir_cases / sizeof readdir_cases[0]);

// Each case gets its own node, so no directory state carries over from the one before. Only the
// first element's nfsmount is ever connected.
struct readdir_run {
	io_node n[NREADDIR];
	char block[NREADDIR][512];
	int error[NREADDIR];
	int resid[NREADDIR];
	bool done = false;
};

// Reads one block per case, in the table's order. The test answers in the same order, which is all
// that matches a reply to its case.
void
readdir_body(void *arg)
{
	auto *run = static_cast<readdir_run *>(arg);
	int error = nfs4_connect(&run->n[0].nm);
	for (int i = 0; i < NREADDIR && error == 0; i++) {
		io_node &n = run->n[i];
		n.vn.v_type = VDIR;
		n.node.attr.va_fileid = 77;
		if (i > 0) {
			// One connection serves every case.
			n.mnt.mnt_data = &run->n[0].nm;
		}
		// A filler other than zero keeps unwritten bytes from passing as valid fields: DT_UNKNOWN,
		// for one, is 0.
		memset(run->block[i], 0xee, 512);
		iovec iov = { run->block[i], 512 };
		uio u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = 512;
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
		u.uio_td = curthread;
		run->error[i] = nfs4_readdirrpc(&n.vn, &u, curthread->td_ucred);
		run->resid[i] = u.uio_resid;
	}
	nfs4_disconnect(&run->n[0].nm);
	run->done = true;
	kthread_exit(0);
}

TEST_F(Nfs4IoTest, DirectoryBlocksStartWithDotAndDotDot)
{
	readdir_run run;
	run.n[0].nm.server_addr = reinterpret_cast<sockaddr *>(&sun);
	start(readdir_body, &run);
	int c = do_accept(lfd);
	ASSERT_GE(c, 0);
	for (const readdir_case &k : readdir_cases) {
		std::vector<uint32_t> call = read_call(c);
		std::vector<uint32_t> ops = ops_of(call);
		// PUTFH's 4 words, then READDIR's operation, cookie (2), verifier (2) and two size limits.
		// The attributes asked for follow, so the total is only bounded from below.
		ASSERT_GE(ops.size(), 11u) << k.what;
		EXPECT_EQ(ops[4], 26u) << "READDIR";
		EXPECT_EQ((uint64_t(ops[5]) << 32) | ops[6], 0u) << "the server's first cookie";
		EXPECT_EQ(ops[7], 0u) << "a zero verifier";
		EXPECT_EQ(ops[10], 8192u) << "the mount's readdir size";
		std::vector<uint32_t> r = { 22, 0 };
		r.insert(r.end(), k.results.begin(), k.results.end());
		// compound_reply takes a fixed initializer list, so it builds just the head here and the
		// case's results are appended after it.
		std::vector<uint32_t> reply = compound_reply(call[0], {}, 2);
		reply.insert(reply.end(), r.begin(), r.end());
		send_words(c, reply);
	}
	finish(&run.done);
	for (int i = 0; i < NREADDIR; i++) {
		const readdir_case &k = readdir_cases[i];
		EXPECT_EQ(run.error[i], k.error) << k.what;
		if (k.error != 0)
			continue;
		// The block counts as filled however few entries there are, because the last record is
		// stretched to its end.
		EXPECT_EQ(run.resid[i], 0) << k.what;
		EXPECT_EQ(run.n[i].node.times2_or_dir_eof.dir_eof, 512) << k.what << ": the end";
		int off = 0;
		for (size_t e = 0; e < k.names.size(); e++) {
			auto *d = reinterpret_cast<const dirent *>(run.block[i] + off);
			EXPECT_EQ(std::string(d->d_name, d->d_namlen), k.names[e]) << k.what;
			EXPECT_EQ(d->d_fileno, k.filenos[e]) << k.what << " " << k.names[e];
			EXPECT_EQ(d->d_type, k.types[e]) << k.what << " " << k.names[e];
			// In the empty case "." takes 8 + ((1 + 4) & ~3) = 12 bytes and ".." the remaining
			// 500. With "abcd" the two dots take 12 each and the file's record 488.
			bool last = e + 1 == k.names.size();
			// Records of 8 bytes and the name with its NUL rounded up to
			// words; the last fills the block.
			int len = last ? 512 - off : 8 + ((int(k.names[e].size()) + 4) & ~3);
			EXPECT_EQ(d->d_reclen, len) << k.what << " " << k.names[e];
			off += d->d_reclen;
		}
		EXPECT_EQ(off, 512) << k.what;
	}
	do_close(c);
}

// Each noted step i leaves its error in error[i] and the node's open counts after it in counts[i],
// reads first and writes second.
struct open_run {
	io_node dir, file;
	uint32_t seqid0 = 0;
	int error[5] = { -1, -1, -1, -1, -1 };
	int counts[5][2];
	bool done = false;
};

// Opens the file twice for reading and once for writing, then closes all three. The second read
// open and the first read close send nothing, so the test's script has no reply for them.
void
open_body(void *arg)
{
	auto *run = static_cast<open_run *>(arg);
	run->file.mnt.mnt_data = &run->dir.nm;
	// Drops the write context io_node sets up, so that the file starts with no opens.
	run->file.node.v4_open_ctx[1] = {};
	run->dir.vn.v_type = VDIR;
	// The lock owner is global and its sequence id may have moved already, so the test compares
	// against this starting value.
	run->seqid0 = nfs4_masterlowner.nfs4_seqid;
	int error = nfs4_connect(&run->dir.nm);
	vnode *vp = &run->file.vn;
	nfs4_name name = { "f", 1, curthread->td_ucred, curthread };
	ucred *cr = curthread->td_ucred;
	auto note = [&](int i, int e) {
		run->error[i] = e;
		run->counts[i][0] = run->file.node.v4_open_ctx[0].oc_count;
		run->counts[i][1] = run->file.node.v4_open_ctx[1].oc_count;
	};
	if (error == 0) {
		note(0, nfs4_openrpc(&run->dir.vn, &vp, &name, NFS4_FREAD, nullptr));
		note(1, nfs4_openrpc(&run->dir.vn, &vp, &name, NFS4_FREAD, nullptr));
		note(2, nfs4_openrpc(&run->dir.vn, &vp, &name, NFS4_FWRITE, nullptr));
		note(3, nfs4_closerpc(vp, cr, curthread, NFS4_FWRITE));
		(void)nfs4_closerpc(vp, cr, curthread, NFS4_FREAD);
		note(4, nfs4_closerpc(vp, cr, curthread, NFS4_FREAD));
	}
	nfs4_disconnect(&run->dir.nm);
	run->done = true;
	kthread_exit(0);
}

TEST_F(Nfs4IoTest, OpenStateOneOpenPerModeAndItsRelease)
{
	open_run run;
	run.dir.nm.server_addr = reinterpret_cast<sockaddr *>(&sun);
	start(open_body, &run);
	int c = do_accept(lfd);
	ASSERT_GE(c, 0);
	auto reply_with = [&](uint32_t xid, std::vector<uint32_t> results, uint32_t status,
	    uint32_t nops) {
		std::vector<uint32_t> r = { xid, 1, 0, 0, 0, 0, status, 0, nops };
		r.insert(r.end(), results.begin(), results.end());
		send_words(c, r);
	};
	// Results for PUTFH, OPEN, GETATTR and GETFH. After OPEN's stateid come the directory's change
	// information, the result flags, an empty attribute bitmap and no delegation. The flags are 0,
	// so the client is not asked to confirm the open, which would be a call outside the script.
	// GETATTR returns nothing, and the handle is the one io_node gives the file.
	auto ok = [](uint32_t s) {
		return std::vector<uint32_t>{ 22, 0, 18, 0, s, s, s, s, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0,
			0, 0, 10, 0, 8, 0x01020304, 0x05060708 };
	};
	// The read open: refused in the grace period, then sent again.
	std::vector<uint32_t> call = read_call(c);
	std::vector<uint32_t> ops = ops_of(call);
	ASSERT_GE(ops.size(), 7u);
	EXPECT_EQ(ops[4], 18u) << "OPEN";
	uint32_t seq = ops[5];
	EXPECT_EQ(ops[6], 1u) << "read access";
	// 10013 is NFS4ERR_GRACE. A failed operation has only its number and status, and it still
	// counts among the results.
	reply_with(call[0], { 22, 0, 18, 10013 }, 10013, 2);
	call = read_call(c);
	ops = ops_of(call);
	ASSERT_GE(ops.size(), 7u);
	EXPECT_EQ(ops[4], 18u) << "OPEN again";
	EXPECT_EQ(ops[5], seq + 1) << "the refused OPEN used its sequence id";
	reply_with(call[0], ok(0x11111111), 0, 4);
	// The write open: the server joins it to the read one.
	call = read_call(c);
	ops = ops_of(call);
	ASSERT_GE(ops.size(), 7u);
	EXPECT_EQ(ops[4], 18u);
	EXPECT_EQ(ops[5], seq + 2);
	EXPECT_EQ(ops[6], 2u) << "write access";
	reply_with(call[0], ok(0x22222222), 0, 4);
	// Its close keeps the read mode open.
	call = read_call(c);
	ops = ops_of(call);
	// After PUTFH's 4 words: the operation, four of stateid, the sequence id, the access and the
	// deny mode.
	ASSERT_EQ(ops.size(), 12u);
	EXPECT_EQ(ops[4], 21u) << "OPEN_DOWNGRADE, not CLOSE";
	EXPECT_EQ(ops[5], 0x22222222u) << "the joined open's stateid";
	EXPECT_EQ(ops[9], seq + 3);
	EXPECT_EQ(ops[10], 1u) << "down to reading";
	EXPECT_EQ(ops[11], 0u) << "denying nothing";
	reply_with(call[0], { 22, 0, 21, 0, 0x33333333, 0x33333333, 0x33333333, 0x33333333 }, 0, 2);
	// The second read close ends the state with CLOSE.
	call = read_call(c);
	ops = ops_of(call);
	// CLOSE puts the sequence id before the stateid, the other way round from OPEN_DOWNGRADE, so
	// the two are checked at swapped places.
	ASSERT_EQ(ops.size(), 10u);
	EXPECT_EQ(ops[4], 4u) << "CLOSE";
	EXPECT_EQ(ops[5], seq + 4);
	EXPECT_EQ(ops[6], 0x33333333u) << "the stateid the downgrade gave";
	reply_with(call[0], { 22, 0, 4, 0, 0x44444444, 0x44444444, 0x44444444, 0x44444444 }, 0, 2);
	finish(&run.done);
	// The read count goes from 2 to 0 between the last two rows because the close between them is
	// not noted.
	const int want[5][2] = { { 1, 0 }, { 2, 0 }, { 2, 1 }, { 2, 0 }, { 0, 0 } };
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(run.error[i], 0) << i;
		EXPECT_EQ(run.counts[i][0], want[i][0]) << "read opens after step " << i;
		EXPECT_EQ(run.counts[i][1], want[i][1]) << "write opens after step " << i;
	}
	// Five calls used an id: the refused OPEN, its repeat, the write OPEN, the downgrade and the
	// CLOSE.
	EXPECT_EQ(nfs4_masterlowner.nfs4_seqid, run.seqid0 + 5);
	do_close(c);
}

// Only types 1 to 7 have an entry type. Whatever lies outside, up to the largest 32-bit value a
// server could send, must come out as DT_UNKNOWN.
TEST(Nfs4Dir, FileTypesBecomeEntryTypes)
{
	const struct { uint32_t type; uint8_t dty; } cases[] = {
		{ 0, DT_UNKNOWN }, { 1, DT_REG }, { 2, DT_DIR }, { 3, DT_BLK }, { 4, DT_CHR },
		{ 5, DT_LNK }, { 6, DT_SOCK }, { 7, DT_FIFO }, { 8, DT_UNKNOWN }, { 9, DT_UNKNOWN },
		{ 10, DT_UNKNOWN }, { 11, DT_UNKNOWN }, { 0xffffffffu, DT_UNKNOWN },
	};
	for (const auto &c : cases)
		EXPECT_EQ(fty_to_dty(c.type), c.dty) << c.type;
}

// Type 9 becomes a regular file here, although fty_to_dty gives DT_UNKNOWN for it. Attributes
// whose valid bit is clear either get a default, as the mode does, or leave the vattr's field
// alone, as the gid and link count do.
TEST(Nfs4Attr, DecodedAttributesInTheSystemsTerms)
{
	const struct { uint32_t type; vtype want; } types[] = {
		{ 1, VREG }, { 2, VDIR }, { 3, VBLK }, { 4, VCHR }, { 5, VLNK }, { 6, VSOCK },
		{ 7, VFIFO }, { 8, VNON }, { 9, VREG }, { 0, VNON },
	};
	for (const auto &t : types) {
		nfsv4_fattr fa = {};
		fa.fa4_valid = FA4_TYPE;
		fa.fa4_type = t.type;
		vattr va = {};
		nfs4_fattr_to_vattr(&fa, 5, &va);
		EXPECT_EQ(va.va_type, t.want) << t.type;
		EXPECT_EQ(va.va_mode, 0777) << "no mode sent";
	}
	nfsv4_fattr fa = {};
	fa.fa4_valid = FA4_TYPE | FA4_MODE | FA4_RDEV | FA4_FILEID | FA4_SIZE | FA4_UID |
	    FA4_MTIME;
	fa.fa4_type = 4;
	// The file format bits, 0100000, are dropped and the set-user-id bit stays, leaving 04755.
	fa.fa4_mode = 0104755;
	fa.fa4_rdev_major = 3;
	fa.fa4_rdev_minor = 9;
	// The high word is 8 and the low word 7, so the expected number is 8 | 7 = 15.
	fa.fa4_fileid = 0x0000000800000007ull;
	fa.fa4_size = 4242;
	fa.fa4_uid = 1001;
	fa.fa4_mtime_sec = 1234;
	vattr va = {};
	va.va_gid = 66;		// not in the reply: kept
	va.va_nlink = 3;
	nfs4_fattr_to_vattr(&fa, 5, &va);
	EXPECT_EQ(va.va_mode, 04755);
	EXPECT_EQ(va.va_rdev, dev_t((3 << 8) | 9));
	EXPECT_EQ(va.va_fileid, 8u | 7u) << "the two halves or-ed";
	EXPECT_EQ(va.va_size, 4242u);
	EXPECT_EQ(va.va_bytes, 4242u);
	EXPECT_EQ(va.va_blocksize, 512);
	EXPECT_EQ(va.va_uid, 1001u);
	EXPECT_EQ(va.va_gid, 66u);
	EXPECT_EQ(va.va_nlink, 3);
	// Comes from the second argument, not from the reply's attributes.
	EXPECT_EQ(va.va_fsid, 5u);
	EXPECT_EQ(va.va_mtime.tv_sec, 1234);
}

} // namespace
} // namespace kernel
