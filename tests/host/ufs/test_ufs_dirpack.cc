// Directory entry packing: the record a name needs, and the compaction
// that gathers a chunk's free space into one record for a new entry.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ufs/ufs/ufs_extern.h"

namespace kernel {
namespace {

// Tests directory entry records by building blocks as raw bytes and reading them back. The
// compaction test lays the old entries out with layout, calls ufs_dircompact on that buffer, then
// has walk turn the result back into ent values to compare with the expected list. Both helpers
// take the same oldfmt flag, and it must match the flag given to ufs_dircompact, since it decides
// where a name's length is kept.
struct ent {
	uint32_t ino;	// 0 unused, 1 whiteout
	std::string name;
	int reclen;
};

// Lays the entries out one after the other, as a directory block holds
// them.
std::vector<uint8_t>
layout(const std::vector<ent> &ents, bool oldfmt)
{
	int total = 0;
	for (const ent &e : ents)
		total += e.reclen;
	// The filler is nonzero, so slack bytes after a name do not look like a zeroed record.
	std::vector<uint8_t> b(size_t(total), 0xee);
	int off = 0;
	for (const ent &e : ents) {
		auto *dp = reinterpret_cast<direct *>(b.data() + off);
		dp->d_ino = e.ino;
		dp->d_reclen = uint16_t(e.reclen);
		if (oldfmt) {
			// The old format has a 16-bit length where the new one has type and length bytes; on a
			// little-endian host the low byte falls on d_type.
			dp->d_type = uint8_t(e.name.size());
			dp->d_namlen = 0;
		} else {
			dp->d_type = e.ino == 1 ? uint8_t(DT_WHT) : uint8_t(DT_REG);
			dp->d_namlen = uint8_t(e.name.size());
		}
		memcpy(dp->d_name, e.name.c_str(), e.name.size() + 1);
		off += e.reclen;
	}
	return b;
}

std::vector<ent>
walk(const std::vector<uint8_t> &b, bool oldfmt)
{
	std::vector<ent> out;
	for (size_t off = 0; off < b.size();) {
		auto *dp = reinterpret_cast<const direct *>(b.data() + off);
		// A zero length would never advance the offset; stopping here turns it into a count
		// mismatch instead of an endless loop.
		if (dp->d_reclen == 0)
			break;
		out.push_back({dp->d_ino, std::string(dp->d_name, size_t(dir_namlen(dp, oldfmt))),
		    dp->d_reclen});
		off += dp->d_reclen;
	}
	return out;
}

TEST(UfsDirPack, EntrySizesFollowTheNameLength)
{
	// A record is 8 bytes of header plus the name and its NUL rounded up to 4: 3 characters give 8
	// + 4 = 12, 4 give 8 + 8 = 16.
	struct { int namlen, size; } cases[] = {
		{1, 12}, {2, 12}, {3, 12}, {4, 16}, {7, 16}, {8, 20}, {254, 264}, {255, 264},
	};
	for (auto c : cases)
		EXPECT_EQ(DIRECTSIZ(c.namlen), c.size) << c.namlen;
	// The first chunk of a new directory: "." (12) and ".." (500) leave
	// room for 40 names of 1-3 characters.
	EXPECT_EQ((DIRBLKSIZ - 12 - 12) / 12, 40);
}

struct compact_case {
	const char *what;
	bool oldfmt;
	std::vector<ent> before;	// the room the lookup found
	std::string newname;
	std::vector<ent> after;
};

class UfsDirCompact : public ::testing::TestWithParam<compact_case> {};

TEST_P(UfsDirCompact, GathersTheFreeSpaceForTheNewEntry)
{
	const compact_case &c = GetParam();
	std::vector<uint8_t> b = layout(c.before, c.oldfmt);
	std::vector<uint8_t> ebuf(sizeof(direct), 0);
	auto *newent = reinterpret_cast<direct *>(ebuf.data());
	// d_reclen stays 0 here; the length expected afterwards has to come from the compaction.
	newent->d_ino = 99;
	if (c.oldfmt) {
		newent->d_type = uint8_t(c.newname.size());
	} else {
		newent->d_type = DT_REG;
		newent->d_namlen = uint8_t(c.newname.size());
	}
	memcpy(newent->d_name, c.newname.c_str(), c.newname.size() + 1);
	ufs_dircompact(reinterpret_cast<char *>(b.data()), int(b.size()), newent, c.oldfmt);
	std::vector<ent> got = walk(b, c.oldfmt);
	// Fatal, because the loop below indexes c.after by positions in got.
	ASSERT_EQ(got.size(), c.after.size()) << c.what;
	int total = 0;
	for (size_t i = 0; i < got.size(); i++) {
		EXPECT_EQ(got[i].ino, c.after[i].ino) << c.what << " #" << i;
		EXPECT_EQ(got[i].name, c.after[i].name) << c.what << " #" << i;
		EXPECT_EQ(got[i].reclen, c.after[i].reclen) << c.what << " #" << i;
		total += got[i].reclen;
	}
	EXPECT_EQ(total, int(b.size())) << c.what << ": the records still cover the room";
}

// The new entry takes what the packed ones leave. Three records of 16 + 20 + 16 = 52 bytes shrink
// to 12 + 16 + 12 = 40, so "nm" gets 12.
INSTANTIATE_TEST_SUITE_P(Cases, UfsDirCompact, ::testing::Values(
	compact_case{"free tail of one entry", false,
	    {{5, "a", 40}}, "newname",
	    {{5, "a", 12}, {99, "newname", 28}}},
	compact_case{"unused record taken whole", false,
	    {{0, "", 32}}, "xyz",
	    {{99, "xyz", 32}}},
	compact_case{"free space spread over three records", false,
	    {{5, "a", 16}, {6, "bcdefgh", 20}, {7, "c", 16}}, "nm",
	    {{5, "a", 12}, {6, "bcdefgh", 16}, {7, "c", 12}, {99, "nm", 12}}},
	compact_case{"unused record in the middle", false,
	    {{5, "a", 12}, {0, "", 12}, {7, "c", 16}}, "zz",
	    {{5, "a", 12}, {7, "c", 12}, {99, "zz", 16}}},
	compact_case{"whiteout of the same name reused", false,
	    {{1, "ghost", 24}}, "ghost",
	    {{99, "ghost", 24}}},
	compact_case{"whiteout of another name kept", false,
	    {{1, "ghost", 28}}, "g",
	    {{1, "ghost", 16}, {99, "g", 12}}},
	compact_case{"old format keeps the 16-bit name length", true,
	    {{5, "abc", 20}, {6, "defg", 24}}, "hi",
	    {{5, "abc", 12}, {6, "defg", 16}, {99, "hi", 16}}},
	compact_case{"longest name", false,
	    {{5, "a", 12}, {0, "", 264}}, std::string(255, 'n'),
	    {{5, "a", 12}, {99, std::string(255, 'n'), 264}}}));

} // namespace
} // namespace kernel
