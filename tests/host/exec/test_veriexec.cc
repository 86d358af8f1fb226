// Verified execution on the host kernel: fingerprints loaded for files of
// an in-memory file system, the exec-time decision in every mode, the
// device's commands and the SHA-1 digest against the standard vectors.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../vfs/vfs_fixture.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/priv.h"
#include "sys/ptrace.h"
#include "sys/systm.h"
#include "sys/veriexec.h"
#include "veriexec_fixture.h"

namespace kernel {
namespace {

// Files with known contents are written to an in-memory file system, fingerprints for them are
// loaded through verifiedexecioctl, and check_veriexec then gives its verdict on an exec_image
// built by the test. Loading comes first, since the mode commands fail with EINVAL while nothing
// is loaded, and it needs security level 0. A verdict also depends on state that outlives the
// call: the two device lists, the mode, securelevel and the status kept in the vnode's v_fpstatus.
// To have a file evaluated afresh, a test resets that status or reloads the entry.
std::string
hex(const uint8_t *d)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < SHA1_FINGERPRINT_LEN; i++) {
		s += digits[d[i] >> 4];
		s += digits[d[i] & 0xf];
	}
	return s;
}

std::string
sha1_hex(const std::string &data)
{
	sha1_ctx ctx;
	// Empty data skips the loop below, so its digest comes straight from the initial state. Pieces
	// of 7 bytes do not divide SHA-1's 64-byte block: nine make 63, and the tenth straddles the
	// boundary.
	sha1_init(&ctx);
	// Fed in uneven pieces, as the file reader does.
	for (size_t off = 0; off < data.size(); off += 7)
		sha1_loop(&ctx, reinterpret_cast<const uint8_t *>(data.data()) + off,
		    std::min<size_t>(7, data.size() - off));
	uint8_t d[SHA1_FINGERPRINT_LEN];
	sha1_result(&ctx, d);
	return hex(d);
}

TEST(Sha1, StandardVectors)
{
	EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
	EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
	// At 56 bytes the message leaves no room in its block for the padding byte and the 8-byte
	// length (56 + 1 + 8 = 65), so a second block is needed.
	EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
	    "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
	EXPECT_EQ(sha1_hex(std::string(1000, 'a')), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}

void
digest_of(const std::string &data, uint8_t *out)
{
	sha1_ctx ctx;
	sha1_init(&ctx);
	sha1_loop(&ctx, reinterpret_cast<const uint8_t *>(data.data()), data.size());
	sha1_result(&ctx, out);
}

class Veriexec : public VfsTest {
protected:
	std::string good = std::string(5000, 'x') + "program";	// spans two read chunks
	exec_args args{};
	vattr va{};
	exec_image image{};
	vnode *vp = nullptr;

	void SetUp() override
	{
		VfsTest::SetUp();
		session.start();
		write_file("prog", good);
		write_file("other", "another file");
	}
	void TearDown() override
	{
		if (vp != nullptr)
			vput(vp);
		// Must run while rootmp is still there, because fsid() reads it. Only this device's
		// entries are dropped, so one left under another unit number fails the checks below.
		EXPECT_EQ(veriexec_unmounted(fsid(), td), 0);
		EXPECT_TRUE(veriexec_dev_head.empty());
		EXPECT_TRUE(veriexec_file_dev_head.empty());
		session.finish();
		VfsTest::TearDown();
	}
	uint32_t fsid() { return uint32_t(rootmp->mnt_stat.f_fsid.val[0]); }

	// The lookup returns the vnode locked, hence IO_NODELOCKED for the write and vput, which
	// unlocks as well as releases.
	void write_file(const char *name, const std::string &data)
	{
		(void)memfs_add(rootmp, root(), name, VREG);
		nameidata nd;
		ASSERT_EQ(lookup_path(name, LOOKUP, LOCKLEAF, &nd), 0);
		ASSERT_EQ(vn_rdwr(UIO_WRITE, nd.ni_vp, const_cast<char *>(data.data()),
		    int(data.size()), 0, UIO_SYSSPACE, IO_NODELOCKED, nullptr, nullptr, nullptr, td), 0);
		vput(nd.ni_vp);
	}
	// The fingerprint is computed from content, not from the file, so passing text other than the
	// file's own sets up a mismatch.
	int load(const char *path, const std::string &content, uint8_t flags = 0,
	    u_long cmd = VERIEXEC_LOAD)
	{
		veriexec_params p{};
		p.flags = flags;
		p.type = FINGERPRINT_TYPE_SHA1;
		strlcpy(p.file, path, sizeof(p.file));
		digest_of(content, p.fingerprint);
		return verifiedexecioctl(nullptr, cmd, reinterpret_cast<caddr_t>(&p), 0, td);
	}
	int command(u_long cmd, int arg = 0)
	{
		int value = arg;
		return verifiedexecioctl(nullptr, cmd, reinterpret_cast<caddr_t>(&value), 0, td);
	}
	// The exec-time decision for the file, as exec makes it.
	int check(const char *path, bool interpreted = false)
	{
		if (vp != nullptr)
			vput(vp);
		nameidata nd;
		EXPECT_EQ(lookup_path(path, LOOKUP, LOCKLEAF, &nd), 0);
		vp = nd.ni_vp;
		EXPECT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
		// The args member keeps this pointer after check() returns, so the buffer cannot be an
		// automatic one.
		static char pathbuf[64];
		strlcpy(pathbuf, path, sizeof(pathbuf));
		args.path_copy = pathbuf;
		image = {};
		image.proc = td->td_proc;
		image.vp = vp;
		image.attr = &va;
		image.args = &args;
		image.interpreted = interpreted;
		// Cleared just before the decision, so logged() and the empty-console checks see the
		// messages of this exec alone.
		host_console_clear();
		// The 0 limits the search to the exec list; FileListIsSearchedOnlyWhenAsked passes 1 to
		// have the file list searched too.
		int error = check_veriexec(&image, 0, td);
		vput(vp);
		vp = nullptr;
		return error;
	}
	bool logged(const char *text) { return strstr(host_console_text(), text) != nullptr; }
	veriexec_session session;
};

// One row: what is loaded, the mode, the security level, and the verdict.
struct Row {
	const char *name;
	// What is loaded when prog is executed: its true digest, a digest of other text, an entry for
	// the file "other" alone, or that same entry moved to another device number.
	enum { MATCH, MISMATCH, NO_ENTRY, NO_DEVICE } table;
	u_long mode;		// 0: loaded only
	int level;
	int result;
	const char *message;	// logged on the exec, or null for none
};

// The mismatch rows show how mode and level combine: active mode logs and allows at level 1 but
// refuses at level 2, while enforce refuses already at level 0. A null message requires the
// console to stay empty.
const Row rows[] = {
	{"loaded only: never checked", Row::MISMATCH, 0, 0, 0, nullptr},
	{"active: match", Row::MATCH, VERIEXEC_ACTIVE_CMD, 0, 0, nullptr},
	{"active: mismatch logged, allowed", Row::MISMATCH, VERIEXEC_ACTIVE_CMD, 1, 0,
	    "veriexec: fingerprint for file='prog' dev="},
	{"active at level 2: mismatch refused", Row::MISMATCH, VERIEXEC_ACTIVE_CMD, 2, EAUTH,
	    "veriexec: fingerprint for"},
	{"active: absent file allowed", Row::NO_ENTRY, VERIEXEC_ACTIVE_CMD, 0, 0,
	    "veriexec: no fingerprint for file='prog'"},
	{"enforce: match", Row::MATCH, VERIEXEC_ENFORCE_CMD, 0, 0, nullptr},
	{"enforce: mismatch", Row::MISMATCH, VERIEXEC_ENFORCE_CMD, 0, EAUTH,
	    "veriexec: fingerprint for"},
	{"enforce: absent file", Row::NO_ENTRY, VERIEXEC_ENFORCE_CMD, 0, EAUTH,
	    "veriexec: no fingerprint for"},
	{"enforce: device without fingerprints", Row::NO_DEVICE, VERIEXEC_ENFORCE_CMD, 0, EAUTH,
	    "veriexec: no signatures for device. file='prog'"},
};

TEST_F(Veriexec, DecisionTable)
{
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		// The previous row's entries go first, then the module is set up again, and the level
		// returns to 0 because load() is refused above it.
		EXPECT_EQ(veriexec_unmounted(fsid(), td), 0);
		verifiedexecattach();
		securelevel = 0;
		// Each row starts from a vnode nothing has evaluated yet.
		nameidata nd;
		ASSERT_EQ(lookup_path("prog", LOOKUP, 0, &nd), 0);
		nd.ni_vp->v_fpstatus = FINGERPRINT_INVALID;
		vrele(nd.ni_vp);
		switch (r.table) {
		case Row::MATCH:
			ASSERT_EQ(load("prog", good), 0);
			break;
		case Row::MISMATCH:
			ASSERT_EQ(load("prog", "not the program"), 0);
			break;
		case Row::NO_ENTRY:
			ASSERT_EQ(load("other", "another file"), 0);
			break;
		case Row::NO_DEVICE:
			ASSERT_EQ(load("other", "another file"), 0);
			// Relabels the one loaded list, so a search for the real fsid() finds no device. The
			// number is put back after the check, or veriexec_unmounted(fsid()) would not find the
			// list to free.
			veriexec_dev_head.first()->unit = fsid() + 1;
			break;
		}
		if (r.mode != 0)
			ASSERT_EQ(command(r.mode), 0);
		securelevel = r.level;
		EXPECT_EQ(check("prog"), r.result);
		if (r.message != nullptr)
			EXPECT_TRUE(logged(r.message)) << host_console_text();
		else
			EXPECT_STREQ(host_console_text(), "");
		if (r.table == Row::NO_DEVICE)
			veriexec_dev_head.first()->unit = fsid();
	}
}

TEST_F(Veriexec, StatusIsCachedUntilTheFileIsLoadedAgain)
{
	ASSERT_EQ(load("prog", "not the program"), 0);
	ASSERT_EQ(command(VERIEXEC_ACTIVE_CMD), 0);
	EXPECT_EQ(check("prog"), 0);
	EXPECT_TRUE(logged("veriexec: fingerprint for"));
	// The second exec is decided from the vnode's status: no digest message.
	EXPECT_EQ(check("prog"), 0);
	EXPECT_FALSE(logged("veriexec: fingerprint for"));
	// Changing the mode does not discard the cached mismatch: the status that active mode let
	// through at level 0 is now refused.
	ASSERT_EQ(command(VERIEXEC_ENFORCE_CMD), 0);
	EXPECT_EQ(check("prog"), EAUTH);
	// A replacing load resets the status: evaluated again, now matching.
	ASSERT_EQ(load("prog", good, 0, VERIEXEC_RELOAD), 0);
	EXPECT_EQ(check("prog"), 0);
	EXPECT_STREQ(host_console_text(), "");
}

// The second load returns 0 yet changes nothing. Had it replaced the entry, enforce mode would
// answer EAUTH.
TEST_F(Veriexec, LoadWithoutReplaceKeepsTheFingerprint)
{
	ASSERT_EQ(load("prog", good), 0);
	ASSERT_EQ(load("prog", "something else"), 0);
	ASSERT_EQ(command(VERIEXEC_ENFORCE_CMD), 0);
	EXPECT_EQ(check("prog"), 0);
}

// The fingerprint matches, so the refusal comes from the flag alone, and it is EPERM where a
// mismatch gives EAUTH. The same file passes once image.interpreted is set.
TEST_F(Veriexec, IndirectFileRunsOnlyAsAnInterpreter)
{
	ASSERT_EQ(load("prog", good, VERIEXEC_INDIRECT), 0);
	ASSERT_EQ(command(VERIEXEC_ENFORCE_CMD), 0);
	EXPECT_EQ(check("prog"), EPERM);
	EXPECT_TRUE(logged("veriexec: attempted direct execution of file='prog'"));
	EXPECT_TRUE(logged("  ppid="));
	EXPECT_EQ(check("prog", true), 0);
	EXPECT_STREQ(host_console_text(), "");
}

TEST_F(Veriexec, MatchingEntryMarksTheVnode)
{
	ASSERT_EQ(load("prog", good, VERIEXEC_NOTRACE | VERIEXEC_MEMWRITE), 0);
	ASSERT_EQ(command(VERIEXEC_ACTIVE_CMD), 0);
	EXPECT_EQ(check("prog"), 0);
	// check() has released its vnode, so the flags are read through a new lookup: they have to
	// outlast the exec check.
	nameidata nd;
	ASSERT_EQ(lookup_path("prog", LOOKUP, 0, &nd), 0);
	EXPECT_EQ(nd.ni_vp->v_vflag & (VV_NOTRACE_EXEC | VV_MEMWRITE_EXEC),
	    VV_NOTRACE_EXEC | VV_MEMWRITE_EXEC);
	vrele(nd.ni_vp);
}

TEST_F(Veriexec, FileListIsSearchedOnlyWhenAsked)
{
	ASSERT_EQ(load("prog", good, VERIEXEC_FILE), 0);
	EXPECT_TRUE(veriexec_dev_head.empty());
	ASSERT_FALSE(veriexec_file_dev_head.empty());
	ASSERT_EQ(command(VERIEXEC_ENFORCE_CMD), 0);
	EXPECT_EQ(check("prog"), EAUTH);	// no exec list for the device
	nameidata nd;
	ASSERT_EQ(lookup_path("prog", LOOKUP, LOCKLEAF, &nd), 0);
	// Discards any verdict the refused check above left on the vnode, so this one has to come from
	// the file list.
	nd.ni_vp->v_fpstatus = FINGERPRINT_INVALID;
	ASSERT_EQ(VOP_GETATTR(nd.ni_vp, &va, td->td_ucred, td), 0);
	static char path[] = "prog";
	args.path_copy = path;
	image = {};
	image.proc = td->td_proc;
	image.vp = nd.ni_vp;
	image.attr = &va;
	image.args = &args;
	EXPECT_EQ(check_veriexec(&image, 1, td), 0);
	vput(nd.ni_vp);
}

// The digest covers exactly the size exec read from the attributes: a file
// that reads back shorter (it shrank meanwhile) has no fingerprint to
// compare, and the read fails with EIO instead of a digest of a prefix.
TEST_F(Veriexec, AShortReadGivesNoFingerprint)
{
	// The file holds 5007 bytes, so the refused sizes are 5008 and 9103. Size 0 succeeds and must
	// give the digest of empty data.
	struct {
		const char *what;
		uint64_t size;	// what the attributes said
		int want;
	} cases[] = {
	    {"the file's own size", good.size(), 0},
	    {"nothing to read", 0, 0},
	    {"one byte more than it holds", good.size() + 1, EIO},
	    {"a whole chunk more", good.size() + 4096, EIO},
	};
	for (auto &c : cases) {
		nameidata nd;
		ASSERT_EQ(lookup_path("prog", LOOKUP, LOCKLEAF, &nd), 0) << c.what;
		uint8_t digest[SHA1_FINGERPRINT_LEN] = {}, want[SHA1_FINGERPRINT_LEN];
		EXPECT_EQ(sha1_fingerprint(nd.ni_vp, nullptr, td, c.size, digest), c.want) << c.what;
		vput(nd.ni_vp);
		if (c.want == 0) {
			digest_of(good.substr(0, size_t(c.size)), want);
			EXPECT_EQ(memcmp(digest, want, sizeof(want)), 0) << c.what;
		}
	}
}

// Loading accepts a type that cannot be computed; the failure appears at exec. It is EINVAL even
// in active mode at level 0, where a plain mismatch would be allowed.
TEST_F(Veriexec, UnsupportedTypeFailsTheExec)
{
	veriexec_params p{};
	p.type = 3;
	strlcpy(p.file, "prog", sizeof(p.file));
	ASSERT_EQ(verifiedexecioctl(nullptr, VERIEXEC_LOAD, reinterpret_cast<caddr_t>(&p), 0, td), 0);
	ASSERT_EQ(command(VERIEXEC_ACTIVE_CMD), 0);
	EXPECT_EQ(check("prog"), EINVAL);
	veriexec_file_entry e{};
	e.type = 3;
	host_console_clear();
	EXPECT_EQ(fingerprintcmp(&e, p.fingerprint), 1);
	EXPECT_TRUE(logged("veriexec: fingerprintcmp: unknown fingerprint type 3"));
}

TEST_F(Veriexec, Commands)
{
	EXPECT_EQ(command(VERIEXEC_ACTIVE_CMD), EINVAL);
	EXPECT_EQ(command(VERIEXEC_ENFORCE_CMD), EINVAL);
	EXPECT_EQ(command(0x20005399), ENODEV);
	int level = 0;
	// The int is both input and output, so command(), which drops its copy, will not do: 0 comes
	// back as 1, and 3 as 3.
	ASSERT_EQ(verifiedexecioctl(nullptr, VERIEXEC_DEBUG_ON, reinterpret_cast<caddr_t>(&level),
	    0, td), 0);
	EXPECT_EQ(level, 1);	// raised by one
	level = 3;
	ASSERT_EQ(verifiedexecioctl(nullptr, VERIEXEC_DEBUG_ON, reinterpret_cast<caddr_t>(&level),
	    0, td), 0);
	EXPECT_EQ(level, 3);
	EXPECT_EQ(command(VERIEXEC_DEBUG_OFF), 0);
	EXPECT_EQ(veriexec_debug, 0);

	ASSERT_EQ(load("prog", good), 0);
	EXPECT_EQ(load("missing", good), ENOENT);
	veriexec_params p{};
	memset(p.file, 'a', sizeof(p.file));	// no terminator
	EXPECT_EQ(verifiedexecioctl(nullptr, VERIEXEC_LOAD, reinterpret_cast<caddr_t>(&p), 0, td),
	    ENAMETOOLONG);
	ASSERT_EQ(command(VERIEXEC_ENFORCE_CMD), 0);
	int state = 0;
	ASSERT_EQ(verifiedexecioctl(nullptr, VERIEXEC_GETSTATE, reinterpret_cast<caddr_t>(&state),
	    0, td), 0);
	// ACTIVE is set although the only ACTIVE command above failed, so ENFORCE turns it on as well.
	EXPECT_EQ(state, VERIEXEC_LOADED | VERIEXEC_ACTIVE | VERIEXEC_ENFORCE);

	// Above level 0 neither loading nor replacing is allowed.
	securelevel = 1;
	EXPECT_EQ(load("other", "another file"), EPERM);
	EXPECT_EQ(load("prog", good, 0, VERIEXEC_RELOAD), EPERM);
	securelevel = 0;
	// Succeeds with enforce still on, so the two EPERMs above came from the level. After
	// VERIEXEC_LOCK the same call fails at level 0 too.
	EXPECT_EQ(load("prog", good, 0, VERIEXEC_RELOAD), 0);
	ASSERT_EQ(command(VERIEXEC_LOCK), 0);
	EXPECT_EQ(load("other", "another file"), EPERM);
	EXPECT_EQ(load("prog", good, 0, VERIEXEC_RELOAD), EPERM);
}

TEST_F(Veriexec, UnmountFreesTheDevicesEntries)
{
	ASSERT_EQ(load("prog", good), 0);
	ASSERT_EQ(load("other", "another file", VERIEXEC_FILE), 0);
	nameidata nd;
	ASSERT_EQ(lookup_path("prog", LOOKUP, LOCKLEAF, &nd), 0);
	ASSERT_EQ(VOP_GETATTR(nd.ni_vp, &va, td->td_ucred, td), 0);
	vput(nd.ni_vp);
	// found tells about the device, not the file: 1 with a null result means the device has a list
	// without that file, 0 that it has no list.
	int found = 0;
	veriexec_file_entry *e = get_veriexec_inode(&veriexec_dev_head, fsid(), va.va_fileid, &found);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(found, 1);
	EXPECT_EQ(e->type, FINGERPRINT_TYPE_SHA1);
	EXPECT_EQ(get_veriexec_inode(&veriexec_dev_head, fsid(), va.va_fileid + 100, &found), nullptr);
	EXPECT_EQ(found, 1);
	EXPECT_EQ(veriexec_unmounted(fsid() + 1, td), 0);	// nothing there: success
	EXPECT_FALSE(veriexec_dev_head.empty());
	EXPECT_EQ(veriexec_unmounted(fsid(), td), 0);
	EXPECT_TRUE(veriexec_dev_head.empty());
	EXPECT_TRUE(veriexec_file_dev_head.empty());
	EXPECT_EQ(get_veriexec_inode(&veriexec_dev_head, fsid(), va.va_fileid, &found), nullptr);
	EXPECT_EQ(found, 0);
}

} // namespace
} // namespace kernel
