// Rock Ridge entries of hand-made directory records: names, links,
// attributes, the mount-time probe, and malformed areas.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fs/cd9660/iso.h"
#include "sys/systm.h"

namespace kernel {
namespace {

using bytes = std::vector<uint8_t>;

void
put733(bytes &b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b.push_back(uint8_t(v >> (8 * i)));
	for (int i = 3; i >= 0; i--)
		b.push_back(uint8_t(v >> (8 * i)));
}

bytes
entry(const char *sig, const bytes &payload, int version = 1, int len = -1)
{
	bytes e = {uint8_t(sig[0]), uint8_t(sig[1]),
		uint8_t(len >= 0 ? len : int(payload.size()) + 4), uint8_t(version)};
	e.insert(e.end(), payload.begin(), payload.end());
	return e;
}

bytes
str(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

bytes
cat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// A directory record named name with the System Use area su.
bytes
record(const std::string &name, const bytes &su, uint8_t flags = 0, uint32_t extent = 50)
{
	bytes r(33, 0);
	r.insert(r.end(), name.begin(), name.end());
	if (name.size() % 2 == 0)
		r.push_back(0);
	r.insert(r.end(), su.begin(), su.end());
	r[0] = uint8_t(r.size());
	for (int i = 0; i < 4; i++) {
		r[2 + i] = uint8_t(extent >> (8 * i));
		r[6 + 3 - i] = uint8_t(extent >> (8 * i));
	}
	r[18] = 120;	// 2020
	r[19] = 1;
	r[20] = 1;
	r[25] = flags;
	r[32] = uint8_t(name.size());
	return r;
}

class RripTest : public ::testing::Test {
protected:
	iso_mnt imp{};
	struct mount mnt{};

	void SetUp() override
	{
		imp.logical_block_size = 2048;
		imp.im_bshift = 11;
		imp.im_bmask = 2047;
		imp.volume_space_size = 100;
		imp.root_extent = 20;
		imp.iso_ftype = ISO_FTYPE_RRIP;
		imp.im_mountp = &mnt;
		strlcpy(mnt.mnt_stat.f_mntonname, "/cdrom", MNAMELEN);
	}

	const iso_directory_record *rec(const bytes &r)
	{
		return reinterpret_cast<const iso_directory_record *>(r.data());
	}

	std::string name(const bytes &r, iso_ino_t *ino = nullptr)
	{
		char out[MAXNAMLEN_ISO];
		u_short len = 0;
		iso_ino_t n = 7;
		(void)cd9660_rrip_getname(rec(r), out, &len, ino != nullptr ? ino : &n, &imp);
		return std::string(out, len);
	}

	std::string link(const bytes &r, bool *complete)
	{
		char out[1024];
		u_short len = 0;
		*complete = cd9660_rrip_getsymname(rec(r), out, &len, &imp) != 0;
		return std::string(out, len);
	}
};

TEST_F(RripTest, AlternateNames)
{
	EXPECT_EQ(name(record("FOO.TXT;1", entry("NM", cat({{0}, str("foo.txt")})))), "foo.txt");
	// A name continued over two entries.
	EXPECT_EQ(name(record("FOO.TXT;1", cat({entry("NM", cat({{1}, str("Long ")})),
	    entry("NM", cat({{0}, str("Name")}))}))), "Long Name");
	// Too long in total: the ISO name, unchanged.
	bytes big(150, 'x');
	EXPECT_EQ(name(record("FOO.TXT;1", cat({entry("NM", cat({{1}, big})),
	    entry("NM", cat({{0}, big}))}))), "FOO.TXT;1");
	// No NM at all.
	EXPECT_EQ(name(record("BAR;1", entry("PX", bytes(32, 0)))), "BAR;1");
	// An RR entry that announces no name ends the walk before the NM.
	EXPECT_EQ(name(record("FOO;1", cat({entry("RR", {0x81}), entry("NM",
	    cat({{0}, str("foo")}))}))), "FOO;1");
	EXPECT_EQ(name(record("FOO;1", entry("NM", cat({{2}})))), ".");
	EXPECT_EQ(name(record("FOO;1", entry("NM", cat({{0x40}, str("bad")})))), "FOO;1");
	// An NM entry of version 2 is not ours.
	EXPECT_EQ(name(record("FOO;1", entry("NM", cat({{0}, str("foo")}), 2))), "FOO;1");
	// The "." and ".." records keep their names.
	EXPECT_EQ(name(record(std::string(1, '\0'), entry("NM", cat({{0}, str("zz")})))), ".");
	EXPECT_EQ(name(record(std::string(1, '\1'), {})), "..");
}

TEST_F(RripTest, RelocationEntries)
{
	// RE hides the record.
	EXPECT_EQ(name(record("DEEP;1", cat({entry("RE", {}), entry("NM",
	    cat({{0}, str("deep")}))}), ISO_FLAG_DIRECTORY)), "");
	bytes cl;
	put733(cl, 33);
	iso_ino_t ino = 5;
	EXPECT_EQ(name(record("J", cat({entry("NM", cat({{0}, str("j")})), entry("CL", cl)}),
	    ISO_FLAG_DIRECTORY), &ino), "j");
	EXPECT_EQ(ino, 33u << 11);
}

bytes
sl(int flags, std::initializer_list<std::pair<int, std::string>> comps)
{
	bytes p = {uint8_t(flags)};
	for (auto &c : comps) {
		p.push_back(uint8_t(c.first));
		p.push_back(uint8_t(c.second.size()));
		p.insert(p.end(), c.second.begin(), c.second.end());
	}
	return entry("SL", p);
}

TEST_F(RripTest, SymbolicLinks)
{
	bool complete;
	EXPECT_EQ(link(record("L", sl(0, {{8, ""}, {0, "usr"}, {0, "bin"}})), &complete),
	    "/usr/bin");
	EXPECT_TRUE(complete);
	EXPECT_EQ(link(record("L", sl(0, {{8, ""}})), &complete), "/");
	EXPECT_TRUE(complete);
	EXPECT_EQ(link(record("L", sl(0, {{0, "a"}, {4, ""}})), &complete), "a/..");
	EXPECT_EQ(link(record("L", sl(0, {{2, ""}, {0, "x"}})), &complete), "./x");
	EXPECT_EQ(link(record("L", sl(0, {{16, ""}, {0, "etc"}})), &complete), "/cdrom/etc");
	// A component continued into the next entry, and a link over two
	// entries.
	EXPECT_EQ(link(record("L", cat({sl(1, {{0, "sub"}, {1, "dir"}}), sl(0, {{0, "ect"},
	    {0, "f"}})})), &complete), "sub/direct/f");
	EXPECT_TRUE(complete);
	// Only the first part: not complete.
	link(record("L", sl(1, {{0, "sub"}})), &complete);
	EXPECT_FALSE(complete);
	// A component running past its entry, and a bad component flag.
	bytes bad = sl(0, {{0, "abc"}});
	bad[6] = 40;
	link(record("L", bad), &complete);
	EXPECT_FALSE(complete);
	link(record("L", sl(0, {{0x40, "x"}})), &complete);
	EXPECT_FALSE(complete);
}

TEST_F(RripTest, Attributes)
{
	bytes px;
	put733(px, 0100644);
	put733(px, 3);
	put733(px, 1001);
	put733(px, 1002);
	bytes tf = {0x06, 120, 6, 15, 12, 34, 56, 0, 121, 1, 2, 3, 4, 5, 0};
	bytes pn;
	put733(pn, 0);
	put733(pn, 0x1203);
	iso_node ip{};
	ip.i_mnt = &imp;
	int r = cd9660_rrip_analyze(rec(record("F", cat({entry("PX", px), entry("TF", tf),
	    entry("PN", pn)}))), &ip, &imp);
	EXPECT_EQ(r & 0x83, 0x83);
	EXPECT_EQ(ip.inode_mode, 0100644);
	EXPECT_EQ(ip.inode_nlink, 3);
	EXPECT_EQ(ip.inode_uid, 1001u);
	EXPECT_EQ(ip.inode_gid, 1002u);
	EXPECT_EQ(ip.inode_mtime.tv_sec, 1592224496);
	EXPECT_EQ(ip.inode_atime.tv_sec, 1609556645);	// 2021-01-02 03:04:05
	EXPECT_EQ(ip.inode_ctime.tv_sec, ip.inode_mtime.tv_sec);
	EXPECT_EQ(ip.inode_rdev, 0x1203u);

	// Without PX and TF: the ISO 9660 defaults.
	iso_node dp{};
	dp.i_mnt = &imp;
	(void)cd9660_rrip_analyze(rec(record("D", {}, ISO_FLAG_DIRECTORY)), &dp, &imp);
	EXPECT_EQ(dp.inode_mode, 040555);
	EXPECT_EQ(dp.inode_nlink, 1);
	EXPECT_EQ(dp.inode_mtime.tv_sec, 1577836800);	// the record's 2020-01-01

	// A PX entry too short for its fields is not taken.
	iso_node sp{};
	sp.i_mnt = &imp;
	(void)cd9660_rrip_analyze(rec(record("S", entry("PX", bytes(8, 0xff)))), &sp, &imp);
	EXPECT_EQ(sp.inode_mode, 0100555);
}

TEST_F(RripTest, MalformedAreasEndTheWalk)
{
	// A continuation beyond the volume: the walk ends, defaults apply.
	bytes ce;
	put733(ce, 500);
	put733(ce, 0);
	put733(ce, 100);
	iso_node ip{};
	ip.i_mnt = &imp;
	(void)cd9660_rrip_analyze(rec(record("F", entry("CE", ce))), &ip, &imp);
	EXPECT_EQ(ip.inode_mode, 0100555);
	// A continuation crossing its block.
	bytes ce2;
	put733(ce2, 5);
	put733(ce2, 2000);
	put733(ce2, 100);
	(void)cd9660_rrip_analyze(rec(record("F", entry("CE", ce2))), &ip, &imp);
	// Entries whose length is below 4 or past the record.
	EXPECT_EQ(name(record("A;1", entry("NM", cat({{0}, str("x")}), 1, 2))), "A;1");
	EXPECT_EQ(name(record("A;1", entry("NM", cat({{0}, str("x")}), 1, 200))), "A;1");
	EXPECT_EQ(name(record("A;1", entry("NM", {}, 1, 4))), "A;1");
}

TEST_F(RripTest, MountProbe)
{
	auto er = [](const std::string &id, int version) {
		bytes p = {uint8_t(id.size()), 0, 0, uint8_t(version)};
		p.insert(p.end(), id.begin(), id.end());
		return entry("ER", p);
	};
	bytes sp = entry("SP", {0xbe, 0xef, 0});
	std::string dot(1, '\0');
	EXPECT_EQ(cd9660_rrip_offset(rec(record(dot, cat({sp, er("RRIP_1991A", 1)}), 2, 20)),
	    &imp), 0);
	EXPECT_EQ(imp.rr_skip0, 0);
	EXPECT_EQ(cd9660_rrip_offset(rec(record(dot, cat({sp, er("IEEE_P1282", 1)}), 2, 20)),
	    &imp), -1);
	EXPECT_EQ(cd9660_rrip_offset(rec(record(dot, cat({sp, er("RRIP_1991A", 2)}), 2, 20)),
	    &imp), -1);
	EXPECT_EQ(cd9660_rrip_offset(rec(record(dot, er("RRIP_1991A", 1), 2, 20)), &imp), -1);
	// A CD-ROM XA root: the SP entry 15 bytes later.
	bytes xa = cat({bytes(15, 0), entry("SP", {0xbe, 0xef, 0}), er("RRIP_1991A", 1)});
	EXPECT_EQ(cd9660_rrip_offset(rec(record(dot, xa, 2, 20)), &imp), 0);
	EXPECT_EQ(imp.rr_skip0, 15);
}

} // namespace
} // namespace kernel
