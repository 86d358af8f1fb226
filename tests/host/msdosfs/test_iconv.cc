// FAT names through the character-set conversion hook ("kiconv"): a small
// hook of the test's own that speaks UTF-8 on the local side, UCS-2 on the
// Unicode side and a toy DOS code page with one two-byte character, so
// that characters of more than one byte reach every conversion path.

#include <string>
#include <vector>

#include "../cd9660/diskfs_fixture.h"
#include "fs/msdosfs/msdosfs.h"
#include "sys/dirent.h"

namespace kernel {
namespace {

enum kind { UTF8, UCS2, DOSCP };

struct handle {
	kind to, from;
};

kind
kind_of(const char *name)
{
	std::string n = name;
	return n == "UTF-8" ? UTF8 : n == "UCS-2" ? UCS2 : DOSCP;
}

std::vector<std::string> opened;
int open_handles;

int
t_open(const char *to, const char *from, void **hp)
{
	opened.push_back(std::string(to) + "<" + from);
	open_handles++;
	*hp = new handle{kind_of(to), kind_of(from)};
	return 0;
}

int
t_close(void *h)
{
	open_handles--;
	delete static_cast<handle *>(h);
	return 0;
}

// The toy DOS code page: ASCII, e-acute 0x82, E-acute 0x90, and U+4E2D as
// the two bytes 0x92 0x86.
bool
dos_enc(uint32_t c, std::string *out)
{
	if (c < 0x80)
		*out = char(c);
	else if (c == 0xe9)
		*out = "\x82";
	else if (c == 0xc9)
		*out = "\x90";
	else if (c == 0x4e2d)
		*out = "\x92\x86";
	else
		return false;
	return true;
}

// One character of kind k at p (n bytes there): its code point and length.
size_t
decode(kind k, const uint8_t *p, size_t n, uint32_t *c)
{
	if (n == 0)
		return 0;
	switch (k) {
	case UTF8:
		if (p[0] < 0x80) {
			*c = p[0];
			return 1;
		}
		if ((p[0] & 0xe0) == 0xc0 && n >= 2) {
			*c = uint32_t(p[0] & 0x1f) << 6 | (p[1] & 0x3f);
			return 2;
		}
		if ((p[0] & 0xf0) == 0xe0 && n >= 3) {
			*c = uint32_t(p[0] & 0x0f) << 12 | uint32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
			return 3;
		}
		return 0;
	case UCS2:
		if (n < 2)
			return 0;
		*c = uint32_t(p[0]) << 8 | p[1];
		return 2;
	case DOSCP:
		if (p[0] < 0x80) {
			*c = p[0];
			return 1;
		}
		if (p[0] == 0x82 || p[0] == 0x90) {
			*c = p[0] == 0x82 ? 0xe9 : 0xc9;
			return 1;
		}
		if (p[0] == 0x92 && n >= 2 && p[1] == 0x86) {
			*c = 0x4e2d;
			return 2;
		}
		return 0;
	}
	return 0;
}

bool
encode(kind k, uint32_t c, std::string *out)
{
	switch (k) {
	case UTF8:
		if (c < 0x80)
			*out = char(c);
		else if (c < 0x800)
			*out = {char(0xc0 | c >> 6), char(0x80 | (c & 0x3f))};
		else
			*out = {char(0xe0 | c >> 12), char(0x80 | (c >> 6 & 0x3f)), char(0x80 | (c & 0x3f))};
		return true;
	case UCS2:
		*out = {char(c >> 8), char(c)};
		return true;
	case DOSCP:
		return dos_enc(c, out);
	}
	return false;
}

uint32_t
fold(uint32_t c, int casetype)
{
	bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
	bool lower = (c >= 'a' && c <= 'z') || (c >= 0xe0 && c <= 0xfe && c != 0xf7);
	if (casetype == KICONV_LOWER && upper)
		return c + 0x20;
	if (casetype == KICONV_UPPER && lower)
		return c - 0x20;
	return c;
}

int
t_convchr_case(void *hp, const char **in, size_t *inleft, char **out, size_t *outleft,
    int casetype)
{
	auto *h = static_cast<handle *>(hp);
	uint32_t c;
	size_t used = decode(h->from, reinterpret_cast<const uint8_t *>(*in), *inleft, &c);
	std::string bytes;
	if (used == 0 || !encode(h->to, fold(c, casetype), &bytes) || bytes.size() > *outleft)
		return -1;
	memcpy(*out, bytes.data(), bytes.size());
	*out += bytes.size();
	*outleft -= bytes.size();
	*in += used;
	*inleft -= used;
	return 0;
}

int
t_convchr(void *h, const char **in, size_t *inleft, char **out, size_t *outleft)
{
	return t_convchr_case(h, in, inleft, out, outleft, 0);
}

int
t_conv_case(void *h, const char **in, size_t *inleft, char **out, size_t *outleft, int casetype)
{
	while (*inleft > 0)
		if (t_convchr_case(h, in, inleft, out, outleft, casetype) != 0)
			return -1;
	return 0;
}

int
t_conv(void *h, const char **in, size_t *inleft, char **out, size_t *outleft)
{
	return t_conv_case(h, in, inleft, out, outleft, 0);
}

iconv_functions test_iconv = {t_open, t_close, t_conv, t_conv_case, t_convchr, t_convchr_case};

// A mount record with the four handles open, as update_mp leaves it.
struct conv_mount {
	msdosfsmount pm{};

	conv_mount()
	{
		msdosfs_iconv = &test_iconv;
		pm.pm_flags = MSDOSFSMNT_KICONV | MSDOSFSMNT_LONGNAME;
		(void)t_open("UCS-2", "UTF-8", &pm.pm_u2w);
		(void)t_open("UTF-8", "UCS-2", &pm.pm_w2u);
		(void)t_open("CP850", "UTF-8", &pm.pm_u2d);
		(void)t_open("UTF-8", "CP850", &pm.pm_d2u);
	}
	~conv_mount()
	{
		for (void *h : {pm.pm_u2w, pm.pm_w2u, pm.pm_u2d, pm.pm_d2u})
			(void)t_close(h);
		msdosfs_iconv = nullptr;
	}
};

const std::string e_acute = "\xc3\xa9", E_acute = "\xc3\x89", zhong = "\xe4\xb8\xad";

std::string
to_dos(const std::string &un, msdosfsmount *pmp, int *result, u_int gen = 0)
{
	uint8_t out[12];
	*result = unix2dosfn(reinterpret_cast<const uint8_t *>(un.data()), out, int(un.size()), gen,
	    pmp);
	return std::string(reinterpret_cast<char *>(out), 11);
}

TEST(MsdosfsIconv, ShortNamesThroughTheHook)
{
	conv_mount m;
	struct { std::string un; u_int gen; int result; std::string dn; } cases[] = {
		{"caf" + e_acute + ".txt", 0, 2, "CAF\x90    TXT"},
		{zhong + ".txt", 0, 2, "\x92\x86      TXT"},
		{"README.TXT", 0, 1, "README  TXT"},
		{"x+y", 0, 3, "X_Y        "},
		// The generation moves left off the second byte of the two-byte
		// character rather than split it.
		{"abcde" + zhong + "fg.txt", 1, 3, "ABCDE~1 TXT"},
		{"abcdef" + zhong + "g.txt", 1, 3, "ABCDEF~1TXT"},
	};
	for (auto &c : cases) {
		int r;
		EXPECT_EQ(to_dos(c.un, &m.pm, &r, c.gen), c.dn) << c.un;
		EXPECT_EQ(r, c.result) << c.un;
	}
	int r;
	(void)to_dos("a\xff" "b", &m.pm, &r);	// not UTF-8: does not convert
	EXPECT_EQ(r, 0);
	(void)to_dos("a*b", &m.pm, &r);
	EXPECT_EQ(r, 0);
}

TEST(MsdosfsIconv, ShortNamesBackToLocal)
{
	conv_mount m;
	uint8_t un[32];
	const uint8_t dn[] = "CAF\x90    TXT";
	int n = dos2unixfn(dn, un, LCASE_BASE | LCASE_EXT, &m.pm);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(un), size_t(n)), "caf" + e_acute + ".txt");
	n = dos2unixfn(dn, un, 0, &m.pm);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(un), size_t(n)), "CAF" + E_acute + ".TXT");
	// A character whose local form takes more than two bytes does not fit
	// a character result: each byte of it shows as '?'.
	const uint8_t wide[] = "\x92\x86      TXT";
	n = dos2unixfn(wide, un, 0, &m.pm);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(un), size_t(n)), "??.TXT");
	// A byte the code page lacks shows as '?'.
	const uint8_t odd[] = "A\xfe      TXT";
	n = dos2unixfn(odd, un, 0, &m.pm);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(un), size_t(n)), "A?.TXT");
}

TEST(MsdosfsIconv, CharacterHelpers)
{
	conv_mount m;
	std::string s = E_acute + zhong;
	auto *p = reinterpret_cast<const uint8_t *>(s.data());
	size_t left = s.size();
	EXPECT_EQ(unix2winchr(&p, &left, 1, &m.pm), 0xe9);	// lowered
	EXPECT_EQ(left, 3u);
	EXPECT_EQ(unix2winchr(&p, &left, 0, &m.pm), 0x4e2d);
	EXPECT_EQ(left, 0u);
	EXPECT_EQ(unix2winchr(&p, &left, 0, &m.pm), 0);	// nothing left
	EXPECT_EQ(win2unixchr(0x4e2d, &m.pm), uint16_t(0x3f));	// three bytes do not fit
	EXPECT_EQ(win2unixchr(0xe9, &m.pm), 0xc3a9);
	// Without the hook: the byte, and '?' above 0xff.
	EXPECT_EQ(win2unixchr(0xe9, nullptr), 0xe9);
	EXPECT_EQ(win2unixchr(0x4e2d, nullptr), '?');

	std::string name = "a" + e_acute + zhong + "b";
	p = reinterpret_cast<const uint8_t *>(name.data());
	EXPECT_EQ(mbsadjpos(&p, name.size(), 3, 2, MSDOSFSMNT_KICONV, m.pm.pm_u2w), 1u);
	EXPECT_EQ(*p, 'b');
	p = reinterpret_cast<const uint8_t *>(name.data());
	EXPECT_EQ(mbsadjpos(&p, name.size(), 3, 2, 0, nullptr), name.size() - 3);
}

TEST(MsdosfsIconv, LongNamesOfWideCharacters)
{
	conv_mount m;
	// Fourteen characters of two bytes each: two pieces, not three.
	std::string name;
	for (int i = 0; i < 14; i++)
		name += e_acute;
	auto *un = reinterpret_cast<const uint8_t *>(name.data());
	EXPECT_EQ(winSlotCnt(un, int(name.size()), &m.pm), 2);
	EXPECT_EQ(winSlotCnt(un, int(name.size()), nullptr), 3);
	winentry p1, p2;
	EXPECT_EQ(unix2winfn(un, int(name.size()), &p1, 1, 0x33, &m.pm), 1);
	EXPECT_EQ(unix2winfn(un, int(name.size()), &p2, 2, 0x33, &m.pm), 0);
	EXPECT_EQ(p2.weCnt, WIN_LAST | 2);
	EXPECT_EQ(getushort(p1.wePart1), 0xe9);
	EXPECT_EQ(getushort(p2.wePart1), 0xe9);
	EXPECT_EQ(getushort(p2.wePart1 + 2), 0);

	// Read back, last piece first: the first piece is 26 bytes long and
	// moves the gathered tail up.
	mbnambuf nb;
	mbnambuf_init(&nb);
	int c = win2unixfn(&nb, &p2, -1, &m.pm);
	EXPECT_EQ(c, 0x33);
	EXPECT_EQ(win2unixfn(&nb, &p1, c, &m.pm), 0x33);
	std::string upper;
	for (int i = 0; i < 14; i++)
		upper += E_acute;
	EXPECT_EQ(winChkName(&nb, reinterpret_cast<const uint8_t *>(upper.data()), int(upper.size()),
	    0x33, &m.pm), 0x33);
	(void)win2unixfn(&nb, &p2, -1, &m.pm);
	(void)win2unixfn(&nb, &p1, 0x33, &m.pm);
	dirent d;
	ASSERT_NE(mbnambuf_flush(&nb, &d), nullptr);
	EXPECT_EQ(std::string(d.d_name, d.d_namlen), name);

	// 256 characters do not fit a long name.
	std::string huge;
	for (int i = 0; i < 256; i++)
		huge += e_acute;
	EXPECT_EQ(winSlotCnt(reinterpret_cast<const uint8_t *>(huge.data()), int(huge.size()),
	    &m.pm), 0);
}

const std::string images = MSDOSFS_IMAGES;

class FatIconvTest : public DiskTest {
protected:
	void SetUp() override
	{
		DiskTest::SetUp();
		(void)vfs_register(&msdosfs_vfsconf);
		opened.clear();
	}
	void TearDown() override
	{
		unmount();
		msdosfs_iconv = nullptr;
		DiskTest::TearDown();
	}

	int mount_fat(const std::vector<std::string> &opts)
	{
		disk.image = read_file(images + "/fat16.img");
		EXPECT_FALSE(disk.image.empty());
		int error = mount_with(&msdosfs_vfsconf, mountmsdosfs, opts, false);
		if (error == 0) {
			mp->mnt_optnew = mp->mnt_opt;
			error = update_mp(mp, td);
			mp->mnt_optnew = nullptr;
		}
		return error;
	}
};

TEST_F(FatIconvTest, MountOpensTheFourHandlesAndUnmountClosesThem)
{
	msdosfs_iconv = &test_iconv;
	ASSERT_EQ(mount_fat({"win95", "kiconv", "cs_win=UCS-2", "cs_local=UTF-8", "cs_dos=CP850"}),
	    0);
	EXPECT_EQ(opened, (std::vector<std::string>{"UCS-2<UTF-8", "UTF-8<UCS-2", "CP850<UTF-8",
	    "UTF-8<CP850"}));
	EXPECT_EQ(open_handles, 4);
	auto *pmp = VFSTOMSDOSFS(mp);
	EXPECT_TRUE(msdosfs_kiconv(pmp));

	// A file with a wide name is listed under it again. Local characters
	// come back in at most two bytes: a three-byte one would read as '?'.
	std::string name = "caf" + e_acute + "-" + E_acute + ".txt";
	vnode *dvp = vn("/mnt");
	ASSERT_NE(dvp, nullptr);
	vput(dvp);
	std::string path = "/mnt/" + name;
	nameidata nd;
	int flags = FREAD | FWRITE | O_CREAT;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, path.c_str(), td);
	ASSERT_EQ(vn_open(&nd, &flags, 0644, -1), 0);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	(void)vn_close(nd.ni_vp, flags, td->td_ucred, td);
	bool found = false;
	for (auto &e : listing("/mnt"))
		found |= e.first == name;
	EXPECT_TRUE(found);
	// Hard and symbolic links are refused.
	vnode *vp = vn(path);
	ASSERT_NE(vp, nullptr);
	componentname cn{};
	EXPECT_EQ(VOP_LINK(vp, vp, &cn), EOPNOTSUPP);
	vput(vp);

	unmount();
	EXPECT_EQ(open_handles, 0);
}

TEST_F(FatIconvTest, KiconvNeedsItsCharacterSetsAndIsIdleWithoutTheHook)
{
	msdosfs_iconv = &test_iconv;
	EXPECT_EQ(mount_fat({"win95", "kiconv", "cs_win=UCS-2", "cs_local=UTF-8"}), ENOENT);
	EXPECT_EQ(open_handles, 0);
	msdosfs_iconv = nullptr;
	ASSERT_EQ(mount_fat({"win95", "kiconv", "cs_win=UCS-2"}), 0);
	EXPECT_TRUE(opened.empty());
	EXPECT_FALSE(msdosfs_kiconv(VFSTOMSDOSFS(mp)));
}

} // namespace
} // namespace kernel
