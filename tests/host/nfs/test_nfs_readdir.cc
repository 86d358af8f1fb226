// Directory reading: the entries of READDIR replies packed into the
// system's records in 512-byte sub-blocks, the cookie kept of the last
// entry copied, and replies that lie about names or end short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nfsclient/nfs_v4hooks.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "nfs_fixture.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/vnode.h"

using namespace kernel;

namespace {

struct Entry {
	uint64_t fileid;
	std::string name;
	uint64_t cookie;
};

// A READDIR reply's entries as the server sends them, from the first
// "value follows" word to the end flag.
std::vector<uint8_t>
entries(const std::vector<Entry> &es, bool v3, bool eof, uint32_t forced_len = 0)
{
	std::vector<uint8_t> v;
	auto word = [&](uint32_t w) {
		auto b = wire({w});
		v.insert(v.end(), b.begin(), b.end());
	};
	for (const Entry &e : es) {
		word(1);
		if (v3)
			word(uint32_t(e.fileid >> 32));
		word(uint32_t(e.fileid));
		word(forced_len != 0 ? forced_len : uint32_t(e.name.size()));
		for (char c : e.name)
			v.push_back(uint8_t(c));
		while (v.size() % 4)
			v.push_back(0);
		if (v3)
			word(uint32_t(e.cookie >> 32));
		word(uint32_t(e.cookie));
	}
	word(0);
	word(eof ? 1 : 0);
	return v;
}

struct NfsReaddirTest : MbufTest {
	alignas(4) char block[NFS_DIRBLK];
	iovec iov{};
	uio u{};
	uint8_t cookie[8] = {};
	int len0 = 0;

	void SetUp() override
	{
		MbufTest::SetUp();
		memset(block, 0x5a, sizeof(block));
		start(sizeof(block));
	}
	void start(int len)
	{
		len0 = len;
		iov = {block, size_t(len)};
		u = {&iov, 1, 0, len, UIO_SYSSPACE, UIO_READ, nullptr};
	}
	// Parses a reply's entries into the block.
	int parse(const std::vector<uint8_t> &bytes, bool v3, bool *fits, bool *eof,
	    std::initializer_list<int> cuts = {})
	{
		mbuf *m = chain_of(bytes, cuts);
		mbuf *md = m;
		caddr_t dpos = m->data;
		nfs_dirfill f{&u};
		*fits = true;
		int error = nfs_readdir_entries(&md, &dpos, v3, &f, cookie, fits, eof);
		if (error == 0)
			f.finish();
		m_freem(m);
		return error;
	}
	// The records of the block's first used bytes.
	std::vector<const dirent *> records()
	{
		std::vector<const dirent *> out;
		int used = len0 - u.uio_resid;
		for (int off = 0; off < used;) {
			auto *d = reinterpret_cast<const dirent *>(block + off);
			EXPECT_GT(d->d_reclen, 0);
			if (d->d_reclen == 0)
				break;
			out.push_back(d);
			off += d->d_reclen;
		}
		return out;
	}
};

TEST(NfsDirentLen, NameRoundedUpWithRoomForItsNul)
{
	struct {
		int len, bytes;
	} cases[] = {{1, 12}, {3, 12}, {4, 16}, {5, 16}, {8, 20}, {255, 264}};
	for (auto c : cases)
		EXPECT_EQ(nfs_dirent_len(c.len), c.bytes) << c.len;
}

TEST_F(NfsReaddirTest, RecordsCarryIdsNamesAndTheLastCookie)
{
	for (bool v3 : {true, false}) {
		SetUp();
		memset(cookie, 0, sizeof(cookie));
		bool fits, eof;
		uint64_t big = v3 ? 0x100000007ull : 7;
		ASSERT_EQ(parse(entries({{2, ".", 1}, {1, "..", 2}, {big, "hello", 3}}, v3, true), v3,
		    &fits, &eof, {5, 9}), 0);
		EXPECT_TRUE(fits);
		EXPECT_TRUE(eof);
		auto recs = records();
		ASSERT_EQ(recs.size(), 3u);
		EXPECT_EQ(recs[2]->d_fileno, 7u);	// the low 32 bits of the file id
		EXPECT_EQ(std::string(recs[2]->d_name), "hello");
		EXPECT_EQ(recs[2]->d_namlen, 5);
		EXPECT_EQ(recs[2]->d_type, DT_UNKNOWN);
		// The last record reaches the end of its sub-block.
		EXPECT_EQ(int(sizeof(block)) - u.uio_resid, NFS_DIRBLKSIZ);
		uint8_t want[8] = {};
		if (v3)
			want[7] = 3;
		else
			want[3] = 3;	// version 2 cookies take the first four bytes
		EXPECT_EQ(memcmp(cookie, want, 8), 0);
	}
}

TEST_F(NfsReaddirTest, NoRecordCrossesASubBlock)
{
	// Records of 264 bytes: the second would cross 512, so the first is
	// widened to 512 and the second starts there. The reply is cut so
	// that the long names lie across small mbufs, which a server may send.
	std::string longname(255, 'x');
	bool fits, eof;
	ASSERT_EQ(parse(entries({{10, longname, 1}, {11, longname, 2}, {12, "b", 3}}, true, false),
	    true, &fits, &eof, {30, 100, 100, 100, 7, 200}), 0);
	EXPECT_FALSE(eof);
	auto recs = records();
	ASSERT_EQ(recs.size(), 3u);
	EXPECT_EQ(recs[0]->d_reclen, NFS_DIRBLKSIZ);
	EXPECT_EQ(reinterpret_cast<const char *>(recs[1]) - block, NFS_DIRBLKSIZ);
	EXPECT_EQ(recs[1]->d_reclen, 264);
	EXPECT_EQ(recs[2]->d_reclen, NFS_DIRBLKSIZ - 264);
	EXPECT_EQ(recs[2]->d_fileno, 12u);
	EXPECT_EQ(std::string(recs[1]->d_name), longname);
}

TEST_F(NfsReaddirTest, EntriesBeyondTheBufferAreParsedNotCopied)
{
	start(NFS_DIRBLKSIZ);
	std::vector<Entry> es;
	for (int i = 0; i < 60; i++)
		es.push_back({uint64_t(100 + i), "name" + std::to_string(i), uint64_t(i + 1)});
	bool fits, eof;
	ASSERT_EQ(parse(entries(es, true, true), true, &fits, &eof), 0);
	EXPECT_FALSE(fits);
	EXPECT_TRUE(eof);	// read to the end all the same
	auto recs = records();
	ASSERT_FALSE(recs.empty());
	size_t n = recs.size();
	EXPECT_EQ(std::string(recs[n - 1]->d_name), "name" + std::to_string(n - 1));
	EXPECT_EQ(cookie[7], uint8_t(n));	// the cookie after the last copied
	EXPECT_EQ(u.uio_resid, 0);
	for (char c : std::string(block + NFS_DIRBLKSIZ, 16))
		EXPECT_EQ(c, 0x5a);	// nothing written past the buffer
}

TEST_F(NfsReaddirTest, BadNamesAndShortRepliesAreRefused)
{
	bool fits, eof;
	EXPECT_EQ(parse(entries({{1, "a", 1}}, true, true, 256), true, &fits, &eof), EBADRPC);
	EXPECT_EQ(parse(entries({{1, "", 1}}, true, true), true, &fits, &eof), EBADRPC);
	// A name said to run past the reply.
	EXPECT_EQ(parse(entries({{1, "abc", 1}}, false, true, 200), false, &fits, &eof), EBADRPC);
	auto whole = entries({{1, "abc", 1}, {2, "def", 2}}, true, true);
	for (size_t cut = 0; cut < whole.size(); cut += 4) {
		std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
		if (part.empty())
			continue;
		start(sizeof(block));
		EXPECT_EQ(parse(part, true, &fits, &eof), EBADRPC) << cut;
	}
}

// A version 3 directory read whose call leaves no reply: the call's error,
// or a bad reply when the call claims success, and nothing filled. The
// mount's calls go through the version 4 hook, a stand-in server here.
int answer_error;
int asked_proc;

int
no_reply(vnode *, mbuf *mrest, int procnum, thread *, ucred *, mbuf **, mbuf **, caddr_t *)
{
	m_freem(mrest);
	asked_proc = procnum;
	return answer_error;
}

struct NfsReaddirCallTest : MbufTest {
	mount mnt{};
	nfsmount nm{};
	nfsnode np{};
	vnode vn{};
	uint8_t fh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	alignas(4) char block[NFS_DIRBLKSIZ];
	struct nfs_v4hooks saved = nfs_v4hooks;

	void SetUp() override
	{
		MbufTest::SetUp();
		nm.flags = NFSMNT_NFSV3 | NFSMNT_NFSV4;
		nm.readdir_size = nm.rsize = 8192;
		mnt.mnt_data = &nm;
		np.fh = fh;
		np.fh_len = sizeof fh;
		vn.v_type = VDIR;
		vn.v_data = &np;
		vn.v_mount = &mnt;
		nfs_v4hooks.request = no_reply;
	}
	void TearDown() override
	{
		nfs_v4hooks = saved;
		MbufTest::TearDown();
	}
};

TEST_F(NfsReaddirCallTest, ACallWithoutAReplyFillsNothingAndFails)
{
	struct row {
		const char *name;
		int (*read)(vnode *, uio *, ucred *);
		int proc;
		int call_error;
		int want;
	} rows[] = {
		{"READDIR claiming success", nfs_readdirrpc, NFSPROC_READDIR, 0, EBADRPC},
		{"READDIR with an error", nfs_readdirrpc, NFSPROC_READDIR, EIO, EIO},
		{"READDIRPLUS claiming success", nfs_readdirplusrpc, NFSPROC_READDIRPLUS, 0, EBADRPC},
		{"READDIRPLUS with an error", nfs_readdirplusrpc, NFSPROC_READDIRPLUS, ETIMEDOUT,
		    ETIMEDOUT},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		memset(block, 0x5a, sizeof block);
		iovec iov{block, sizeof block};
		uio u{&iov, 1, 0, int(sizeof block), UIO_SYSSPACE, UIO_READ, nullptr};
		answer_error = w.call_error;
		asked_proc = -1;
		EXPECT_EQ(w.read(&vn, &u, nullptr), w.want);
		EXPECT_EQ(asked_proc, w.proc);
		EXPECT_EQ(u.uio_resid, int(sizeof block)) << "nothing filled";
		EXPECT_EQ(u.uio_offset, 0);
		EXPECT_EQ(block[0], 0x5a);
	}
}

} // namespace
