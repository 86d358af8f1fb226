// File-association tables: hooks and their slots, the id hash, entries of
// one mount kept apart from another's, and what the add and clean-up
// callbacks may refuse, replace or hand back.

#include <gtest/gtest.h>

#include <cstring>

#include "sys/errno.h"
#include "sys/fileassoc.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/vnode.h"

namespace kernel {
namespace {

// Counts the callbacks and lets a test choose their answers.
struct hook_log {
	int adds = 0, cleanups = 0, last_level = -1;
	int add_error = 0, cleanup_error = 0;
	void *replacement = nullptr;	// handed in place of the data
};
hook_log hlog;

int
log_add(void **data, size_t *length, int level, void **old)
{
	hlog.adds++;
	hlog.last_level = level;
	if (hlog.add_error != 0) {
		*old = *data;
		return hlog.add_error;
	}
	if (hlog.replacement != nullptr) {
		*old = *data;
		*data = hlog.replacement;
		*length = 1;
		hlog.replacement = nullptr;
	}
	return 0;
}

int
log_cleanup(void *data, size_t, int level)
{
	hlog.cleanups++;
	hlog.last_level = level;
	if (hlog.cleanup_error != 0)
		return hlog.cleanup_error;
	free(data, M_TEMP);
	return 0;
}

void *
datum(const char *s)
{
	size_t n = strlen(s) + 1;
	void *p = malloc(n, M_TEMP, M_WAITOK);
	memcpy(p, s, n);
	return p;
}

struct Fileassoc : ::testing::Test {
	// Two mounts and a file on each; the tests give the ids as hints, so
	// the vnodes are never asked for their attributes.
	alignas(8) uint8_t mount_mem[2][sizeof(struct mount)] = {};
	struct mount *mp[2] = {reinterpret_cast<struct mount *>(mount_mem[0]),
		reinterpret_cast<struct mount *>(mount_mem[1])};
	alignas(8) uint8_t vnode_mem[2][sizeof(vnode)] = {};
	vnode *vp[2] = {reinterpret_cast<vnode *>(vnode_mem[0]),
		reinterpret_cast<vnode *>(vnode_mem[1])};
	int slot = -1;

	void SetUp() override
	{
		hlog = hook_log{};
		vp[0]->v_mount = mp[0];
		vp[1]->v_mount = mp[1];
		slot = fileassoc_register("test-hook", log_cleanup, log_add);
		ASSERT_GE(slot, 0);
	}

	void TearDown() override
	{
		hlog = hook_log{};
		for (struct mount *m : mp)
			(void)fileassoc_table_delete(m);
		EXPECT_EQ(fileassoc_deregister(slot), 0);
	}
};

TEST(FileassocHash, IsFnv1OverTheEightBytesOfTheId)
{
	auto reference = [](uint64_t id) {
		uint32_t h = 0x2000023;
		for (int i = 0; i < 8; i++)
			h = (h * 0x01000193u) ^ uint8_t(id >> (8 * i));
		return h;
	};
	for (uint64_t id : {uint64_t(0), uint64_t(1), uint64_t(0x12345678), uint64_t(1) << 40})
		EXPECT_EQ(fileassoc_hash(id), reference(id)) << id;
	// Worked apart: 0x2000023 * 0x01000193 = 0x49003719 (mod 2^32), then
	// xor 1; the seven zero bytes multiply on.
	uint32_t h = 0x49003719u ^ 1;
	for (int i = 0; i < 7; i++)
		h *= 0x01000193u;
	EXPECT_EQ(fileassoc_hash(1), h);
}

TEST_F(Fileassoc, SixHooksAtMostAndNamesAreUnique)
{
	EXPECT_EQ(fileassoc_register("test-hook", nullptr, nullptr), -1);
	EXPECT_EQ(fileassoc_lookup_id("test-hook"), slot);
	EXPECT_EQ(fileassoc_lookup_id("no-such-hook"), -1);
	static const char *names[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
	int got[6];
	int n = 0;
	for (const char *name : names) {
		got[n] = fileassoc_register(name, nullptr, nullptr);
		if (got[n] < 0)
			break;
		n++;
	}
	EXPECT_EQ(fileassoc_nhooks, FILEASSOC_NHOOKS);
	EXPECT_LT(n, 6) << "a seventh hook is refused";
	EXPECT_EQ(fileassoc_register("one-more", nullptr, nullptr), -1);
	// A freed slot is the first empty one again.
	ASSERT_GT(n, 0);
	EXPECT_EQ(fileassoc_deregister(got[0]), 0);
	EXPECT_EQ(fileassoc_register("again", nullptr, nullptr), got[0]);
	EXPECT_EQ(fileassoc_deregister(got[0]), 0);
	for (int i = 1; i < n; i++)
		EXPECT_EQ(fileassoc_deregister(got[i]), 0);
	EXPECT_EQ(fileassoc_deregister(6), EINVAL);
}

TEST_F(Fileassoc, TablesAndTheirErrors)
{
	EXPECT_EQ(fileassoc_add_hint(vp[0], slot, 7, datum("x"), 2), ENOTDIR) << "no table";
	EXPECT_EQ(fileassoc_tabledata_add(mp[0], slot, nullptr, 0), EFAULT);
	EXPECT_EQ(fileassoc_tabledata_clear(mp[0], slot), EFAULT);
	EXPECT_EQ(fileassoc_table_delete(mp[0]), EEXIST);
	EXPECT_EQ(fileassoc_table_clear(mp[0], slot), EEXIST);
	EXPECT_EQ(fileassoc_file_lookup(vp[0], 7), nullptr);
	ASSERT_EQ(fileassoc_table_add(mp[0], 100), 0);
	EXPECT_EQ(fileassoc_table_add(mp[0], 100), EEXIST);
	EXPECT_EQ(fileassoc_tables.first()->mask, 127u) << "100 buckets asked: 128";
	EXPECT_EQ(fileassoc_tables.first()->nbuckets_asked, 100u);
	ASSERT_EQ(fileassoc_table_add(mp[1], 0), 0);
	EXPECT_EQ(fileassoc_tables.first()->mp, mp[1]) << "new tables first";
	EXPECT_EQ(fileassoc_tables.first()->mask, 0u);
}

// The file's entry, its data, 17 for a second datum, and what clearing
// and the add callback do.
TEST_F(Fileassoc, DataOnAFile)
{
	ASSERT_EQ(fileassoc_table_add(mp[0], 8), 0);
	size_t len = 99;
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 7, &len), nullptr);
	EXPECT_EQ(len, 0u);
	void *d = datum("hello");
	ASSERT_EQ(fileassoc_add_hint(vp[0], slot, 7, d, 6), 0);
	EXPECT_EQ(hlog.adds, 1);
	EXPECT_EQ(hlog.last_level, FILEASSOC_LEVEL_FILE);
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 7, &len), d);
	EXPECT_EQ(len, 6u);
	void *d2 = datum("again");
	EXPECT_EQ(fileassoc_add_hint(vp[0], slot, 7, d2, 6), EEXIST);
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 7, &len), d) << "the first datum stays";
	// A refused add stores nothing and leaves the data to the caller.
	hlog.add_error = EINVAL;
	EXPECT_EQ(fileassoc_add_hint(vp[0], slot, 8, d2, 6), EINVAL);
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 8, &len), nullptr);
	hlog.add_error = 0;
	// The callback may replace the datum; the one it hands back is freed.
	void *repl = datum("r");
	hlog.replacement = repl;
	ASSERT_EQ(fileassoc_add_hint(vp[0], slot, 8, d2, 6), 0);
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 8, &len), repl);
	EXPECT_EQ(len, 1u);
	// A refusing clean-up keeps the datum; deleting the entry stops there too.
	hlog.cleanup_error = EBUSY;
	fileassoc_file *f = fileassoc_file_lookup(vp[0], 7);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->id, 7u);
	EXPECT_EQ(fileassoc_table_delete(mp[0]), EBUSY);
	EXPECT_EQ(fileassoc_table_clear(mp[0], slot), EBUSY);
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 7, &len), d);
	hlog.cleanup_error = 0;
	EXPECT_EQ(fileassoc_table_clear(mp[0], slot), 0);
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 7, &len), nullptr);
	EXPECT_NE(fileassoc_file_lookup(vp[0], 7), nullptr) << "the entry outlives its data";
	EXPECT_EQ(hlog.cleanups, 4) << "one refused by each of delete and clear, then both data";
}

TEST_F(Fileassoc, TheSameIdOnTwoMountsNamesTwoEntries)
{
	ASSERT_EQ(fileassoc_table_add(mp[0], 4), 0);
	ASSERT_EQ(fileassoc_table_add(mp[1], 4), 0);
	void *a = datum("a"), *b = datum("b");
	ASSERT_EQ(fileassoc_add_hint(vp[0], slot, 42, a, 2), 0);
	ASSERT_EQ(fileassoc_add_hint(vp[1], slot, 42, b, 2), 0);
	size_t len;
	EXPECT_EQ(fileassoc_lookup_hint(vp[0], slot, 42, &len), a);
	EXPECT_EQ(fileassoc_lookup_hint(vp[1], slot, 42, &len), b);
	EXPECT_EQ(fileassoc_table_delete(mp[0]), 0);
	EXPECT_EQ(fileassoc_lookup_hint(vp[1], slot, 42, &len), b);
	// Ids wider than 32 bits never match and are never stored.
	EXPECT_EQ(fileassoc_lookup_hint(vp[1], slot, 42 | (uint64_t(1) << 32), &len), nullptr);
	EXPECT_EQ(fileassoc_file_add(vp[1], uint64_t(1) << 32), nullptr);
}

// Many ids in few buckets; a walk over one hook sees each datum once and
// stops at the first error.
TEST_F(Fileassoc, TableRunVisitsEveryDatum)
{
	ASSERT_EQ(fileassoc_table_add(mp[0], 2), 0);
	for (uint64_t id = 1; id <= 20; id++)
		ASSERT_EQ(fileassoc_add_hint(vp[0], slot, id, datum("v"), 2), 0);
	static int seen;
	seen = 0;
	EXPECT_EQ(fileassoc_table_run(mp[0], slot, [](void *, size_t len) {
		seen++;
		return len == 2 ? 0 : EINVAL;
	}), 0);
	EXPECT_EQ(seen, 20);
	seen = 0;
	EXPECT_EQ(fileassoc_table_run(mp[0], slot, [](void *, size_t) {
		return ++seen == 3 ? EIO : 0;
	}), EIO);
	EXPECT_EQ(seen, 3);
	EXPECT_EQ(fileassoc_table_run(mp[1], slot, [](void *, size_t) { return 0; }), EEXIST);
}

TEST_F(Fileassoc, TableLevelData)
{
	ASSERT_EQ(fileassoc_table_add(mp[0], 1), 0);
	void *d = datum("table");
	ASSERT_EQ(fileassoc_tabledata_add(mp[0], slot, d, 6), 0);
	EXPECT_EQ(hlog.last_level, FILEASSOC_LEVEL_TABLE);
	size_t len = 0;
	EXPECT_EQ(fileassoc_tabledata_lookup(mp[0], slot, &len), d);
	EXPECT_EQ(len, 6u);
	EXPECT_EQ(fileassoc_tabledata_add(mp[0], slot, d, 6), EEXIST);
	EXPECT_EQ(fileassoc_tabledata_clear(mp[0], slot), 0);
	EXPECT_EQ(hlog.last_level, FILEASSOC_LEVEL_TABLE);
	EXPECT_EQ(fileassoc_tabledata_lookup(mp[0], slot, &len), nullptr);
	EXPECT_EQ(len, 0u);
}

} // namespace
} // namespace kernel
