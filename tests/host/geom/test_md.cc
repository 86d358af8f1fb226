// Memory disks: the control commands' numbering, refusals and list, the
// malloc backing's sector tree, and compressed images read back through
// the chunk reader (images made here with the host's zlib).

#include <zlib.h>

#include <cstring>
#include <map>

#include "dev/md/md.h"
#include "dev/md/md_cmpr.h"
#include "dev/md/md_int.h"
#include "geom_fixture.h"
#include "sys/proc.h"

using namespace kernel;

namespace {

class MdTest : public GeomTest {
protected:
	void SetUp() override
	{
		GeomTest::SetUp();
		md_nothreads = true;
		load(&g_md_class);
	}
	void TearDown() override
	{
		// Each pass starts again at the head of the list, since mddestroy() takes the unit off it.
		// The units go before the base class tears the graph down.
		while (md_s *sc = md_softc_list.first())
			mddestroy(sc, &thread0);
		GeomTest::TearDown();
	}

	// The remaining fields stay zero, md_version among them; the commands accept version 0, and
	// the list command refuses 1 below.
	static md_ioctl req(u_int type, kernel::off_t size, u_int options = 0, u_int unit = 0)
	{
		md_ioctl m = {};
		m.md_type = type;
		m.md_mediasize = size;
		m.md_options = options;
		m.md_unit = unit;
		return m;
	}
	static int cmd(u_long c, md_ioctl *m) { return mdctlioctl_cmd(c, m, &thread0); }

	// Runs one request straight through the unit's routine.
	static int io(md_s *sc, uint8_t command, kernel::off_t offset, void *buf, kernel::off_t len)
	{
		// The bio is on the stack and passes no GEOM queue, so neither alignment nor range is
		// checked on the way. Callers pass whole sectors inside the media, and the result is the
		// routine's return value.
		bio b = {};
		b.bio_cmd = command;
		b.bio_offset = offset;
		b.bio_length = len;
		b.bio_data = static_cast<caddr_t>(buf);
		return sc->start(sc, &b);
	}
};

} // namespace

TEST_F(MdTest, UnitNumbersAndRefusals)
{
	md_ioctl m = req(MD_MALLOC, 1 << 20, 0, 3);
	ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	m = req(MD_MALLOC, 1 << 20, 0, 3);
	EXPECT_EQ(cmd(MDIOCATTACH, &m), EBUSY);
	m = req(MD_MALLOC, 1 << 20, 0, 0);
	ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	m = req(MD_MALLOC, 1 << 20, 0, 5);
	ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	// Units 3, 0 and 5 exist. The automatic choice does not fill the gaps at 1, 2 and 4 but takes
	// 5 + 1.
	m = req(MD_MALLOC, 1 << 20, MD_AUTOUNIT);
	ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	EXPECT_EQ(m.md_unit, 6u) << "one more than the highest unit";

	// 10000 bytes are two 4096-byte pages and 1808 bytes more. Unit 7 does not exist in any of
	// these cases: a detach that gives a size fails with EINVAL before the unit is looked up, and
	// the same command with size 0 gets as far as ENOENT.
	struct {
		md_ioctl m;
		u_long c;
		int error;
	} cases[] = {
		{req(4, 4096), MDIOCATTACH, EINVAL},			// no such type
		{req(MD_MALLOC, 4096, MD_READONLY, 9), MDIOCATTACH, EINVAL},
		{req(MD_SWAP, 10000, 0, 9), MDIOCATTACH, EDOM},		// not whole pages
		{req(MD_SWAP, 0, 0, 9), MDIOCATTACH, EDOM},
		{req(MD_PRELOAD, 4096, MD_COMPRESS, 9), MDIOCATTACH, EINVAL},
		{req(MD_MALLOC, 4096, 0, 7), MDIOCDETACH, EINVAL},	// size given
		{req(MD_MALLOC, 0, 0, 7), MDIOCDETACH, ENOENT},
		{req(MD_MALLOC, 0, 0, 7), MDIOCQUERY, ENOENT},
		{req(MD_MALLOC, 0, 0, 3), 0xc4086d04, ENOTTY},
	};
	for (auto &c : cases) {
		EXPECT_EQ(cmd(c.c, &c.m), c.error) << std::hex << c.c;
		EXPECT_EQ(mdfind(9), nullptr) << "a failed attach leaves no unit";
	}
	m = req(MD_MALLOC, 0);
	m.md_version = 1;
	EXPECT_EQ(cmd(MDIOCLIST, &m), EINVAL);

	m = req(MD_MALLOC, 1000, 0, 8);
	ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	m = req(MD_MALLOC, 0, 0, 8);
	ASSERT_EQ(cmd(MDIOCQUERY, &m), 0);
	// 1000 bytes need two sectors of 512. The query and the provider must agree on the rounded
	// size.
	EXPECT_EQ(m.md_mediasize, 1024) << "rounded up to whole sectors";
	EXPECT_EQ(m.md_sectorsize, 512u);
	EXPECT_EQ(g_provider_by_name("md8")->mediasize, 1024);
}

TEST_F(MdTest, DetachOfAnOpenUnitNeedsForce)
{
	md_ioctl m = req(MD_MALLOC, 1 << 16, 0, 1);
	ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	run();
	md_s *sc = mdfind(1);
	g_topology_lock();
	// The opener is a bare geom put under the md class itself, which saves loading another class
	// just to hold a consumer.
	g_consumer *cp = g_new_consumer(g_new_geomf(&g_md_class, "opener"));
	ASSERT_EQ(g_attach(cp, sc->pp), 0);
	ASSERT_EQ(g_access(cp, 1, 0, 0), 0);
	g_topology_unlock();
	// The unit's own count follows g_access() on its provider, and it is what makes the detach
	// below return EBUSY.
	EXPECT_EQ(sc->opencount, 1u);
	m = req(MD_MALLOC, 0, 0, 1);
	EXPECT_EQ(cmd(MDIOCDETACH, &m), EBUSY);
	g_topology_lock();
	ASSERT_EQ(g_access(cp, -1, 0, 0), 0);
	// The opener's geom goes once its count is back to 0, and before the detach, so that nothing
	// remains attached to the unit's provider.
	g_wither_geom(cp->geom, ENXIO);
	g_topology_unlock();
	EXPECT_EQ(cmd(MDIOCDETACH, &m), 0);
	run();
	EXPECT_EQ(g_provider_by_name("md1"), nullptr);
}

TEST_F(MdTest, ListStopsAtNinetyThreeUnits)
{
	for (u_int u = 0; u < 100; u++) {
		md_ioctl m = req(MD_MALLOC, 4096, 0, u);
		ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	}
	md_ioctl m = req(MD_MALLOC, 0);
	ASSERT_EQ(cmd(MDIOCLIST, &m), 0);
	// Slot 0 holds the count and slots 1 to 93 the units, from 99 down to 99 - 92 = 7. Slot 94
	// holds the -1 that ends the list, so units 6 to 0 are left out.
	EXPECT_EQ(m.md_pad[0], 93);
	EXPECT_EQ(m.md_pad[1], 99) << "newest first";
	EXPECT_EQ(m.md_pad[93], 7);
	EXPECT_EQ(m.md_pad[94], -1);
}

TEST_F(MdTest, MallocBackingKeepsUniformSectorsWithoutBuffers)
{
	// MD_COMPRESS turns on the search for uniform sectors. With 1025 sectors, number 1024 is the
	// last one.
	md_ioctl m = req(MD_MALLOC, 1025 * 512, MD_COMPRESS, 2);
	ASSERT_EQ(cmd(MDIOCATTACH, &m), 0);
	md_s *sc = mdfind(2);
	u_char sector[512], back[512];
	memset(sector, 0x41, sizeof sector);
	ASSERT_EQ(io(sc, BIO_WRITE, 0, sector, 512), 0);
	// A value up to 255 is the byte that fills the whole sector; a larger one stands for an
	// allocated buffer. Here all 512 bytes are 0x41, so the value is 0x41 itself.
	EXPECT_EQ(md_sector_value(sc, 0), 0x41u) << "a uniform sector takes no buffer";
	ASSERT_EQ(io(sc, BIO_READ, 0, back, 512), 0);
	EXPECT_EQ(memcmp(back, sector, 512), 0);

	// Sector 1024 lives in the second leaf of a two-level tree.
	for (int i = 0; i < 512; i++)
		sector[i] = u_char(i);
	// The bytes count from 0 to 255 twice, so the sector is not uniform and has to get a buffer.
	ASSERT_EQ(io(sc, BIO_WRITE, 1024 * 512, sector, 512), 0);
	EXPECT_GT(md_sector_value(sc, 1024), 255u);
	EXPECT_EQ(md_sector_value(sc, 0), 0x41u);
	ASSERT_EQ(io(sc, BIO_READ, 0, back, 512), 0);
	EXPECT_EQ(back[100], 0x41);
	ASSERT_EQ(io(sc, BIO_READ, 1024 * 512, back, 512), 0);
	EXPECT_EQ(memcmp(back, sector, 512), 0);
	// A delete carries no data. It puts the value back to 0, which reads as a sector of zeros.
	ASSERT_EQ(io(sc, BIO_DELETE, 1024 * 512, nullptr, 512), 0);
	EXPECT_EQ(md_sector_value(sc, 1024), 0u);
	ASSERT_EQ(io(sc, BIO_READ, 1024 * 512, back, 512), 0);
	EXPECT_EQ(back[7], 0);
}

namespace {

// A compressed image in memory, behind the reader hook.
std::vector<u_char> image;
int
mem_read(md_s *, void *buf, kernel::off_t offset, size_t len)
{
	// The sign is tested first because the cast would hide it: size_t(-512) + 512 wraps to 0 and
	// would pass the size test.
	if (offset < 0 || size_t(offset) + len > image.size())
		return EIO;
	memcpy(buf, image.data() + offset, len);
	return 0;
}

void
put32(std::vector<u_char> &v, size_t at, uint32_t x)
{
	// The high byte comes first: 65537 is stored as 0, 1, 0, 1. The four bytes are overwritten in
	// place, so the vector must already reach past them.
	v[at] = u_char(x >> 24);
	v[at + 1] = u_char(x >> 16);
	v[at + 2] = u_char(x >> 8);
	v[at + 3] = u_char(x);
}

std::vector<u_char>
deflate_raw(const u_char *p, size_t n)
{
	z_stream zs = {};
	// Window bits of -15 make a raw deflate stream without the zlib header and checksum.
	EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
	// The bound is large enough for the worst case, so a single call with Z_FINISH reaches the end
	// of the stream.
	std::vector<u_char> out(deflateBound(&zs, n));
	zs.next_in = const_cast<u_char *>(p);
	zs.avail_in = unsigned(n);
	zs.next_out = out.data();
	zs.avail_out = unsigned(out.size());
	EXPECT_EQ(::deflate(&zs, Z_FINISH), Z_STREAM_END);
	out.resize(zs.total_out);
	deflateEnd(&zs);
	return out;
}

// base bytes of padding, then the index, then the chunks: chunk i is stored
// raw when raw[i] is set, else deflated.
std::vector<u_char>
make_image(const std::vector<u_char> &data, const std::vector<bool> &raw, size_t base)
{
	// Rounded up so that a partial last chunk counts: 195608 bytes give 3 chunks.
	size_t n = (data.size() + CMPR_CHUNK - 1) / CMPR_CHUNK;
	// The index is the chunk count, the uncompressed size, and an offset and a length for each
	// chunk, all of 4 bytes. Three chunks take 32 bytes.
	std::vector<u_char> img(base + 8 + 8 * n);
	put32(img, base, uint32_t(n));
	put32(img, base + 4, uint32_t(data.size()));
	for (size_t i = 0; i < n; i++) {
		// The buffer starts as zeros, so a short last chunk that is stored raw is padded to the
		// full chunk size, while a deflated one covers only its real bytes.
		std::vector<u_char> chunk(CMPR_CHUNK);
		size_t len = std::min<size_t>(CMPR_CHUNK, data.size() - i * CMPR_CHUNK);
		memcpy(chunk.data(), data.data() + i * CMPR_CHUNK, len);
		std::vector<u_char> stored = raw[i] ? chunk : deflate_raw(chunk.data(), len);
		// The offset is taken before the chunk is appended and counts from base, not from the
		// start of the file. With base 24 and three chunks, the first chunk has offset 32 and lies
		// at byte 56.
		put32(img, base + 8 + 8 * i, uint32_t(img.size() - base));
		put32(img, base + 12 + 8 * i, uint32_t(stored.size()));
		img.insert(img.end(), stored.begin(), stored.end());
	}
	return img;
}

class Compressed : public MdTest {
protected:
	md_s *sc = nullptr;
	std::vector<u_char> data;

	// A vnode-type unit whose file is the image in memory.
	int attach(kernel::off_t base)
	{
		EXPECT_EQ(mdnew(-1, MD_VNODE, &sc), 0);
		sc->flags = MD_CMPR_IMAGE | MD_READONLY;
		sc->sectorsize = 512;
		sc->image_base = base;
		// This is the file's size at first; vninit_compression() replaces it with the uncompressed
		// size from the index.
		sc->mediasize = kernel::off_t(image.size());
		sc->cmpr = static_cast<md_cmpr *>(malloc(sizeof(md_cmpr), M_DEVBUF, M_WAITOK | M_ZERO));
		// The hook must be in place before the set-up call below, which already reads the index
		// through it.
		sc->cmpr->read = mem_read;
		// On failure the unit still exists and sc still points to it, so it has to be destroyed by
		// the test or by TearDown().
		return vninit_compression(sc);
	}

	int read(kernel::off_t offset, size_t len, std::vector<u_char> &out)
	{
		out.assign(len, 0);
		bio b = {};
		b.bio_cmd = BIO_READ;
		b.bio_offset = offset;
		b.bio_length = kernel::off_t(len);
		b.bio_data = reinterpret_cast<caddr_t>(out.data());
		vn_read_compressed_block(sc, &b);
		return b.bio_error;
	}

	void SetUp() override
	{
		MdTest::SetUp();
		data.resize(3 * CMPR_CHUNK - 1000);
		// The shift changes the pattern every 512 bytes, so data taken from a neighbouring sector
		// or chunk would not compare equal.
		for (size_t i = 0; i < data.size(); i++)
			data[i] = u_char((i * 7) ^ (i >> 9));
	}
	void TearDown() override
	{
		if (sc != nullptr)
			mddestroy(sc, &thread0);
		MdTest::TearDown();
	}
};

} // namespace

TEST_F(Compressed, StoredAndDeflatedChunksReadBackAcrossBoundaries)
{
	image = make_image(data, {true, false, false}, 24);
	ASSERT_EQ(attach(24), 0);
	EXPECT_EQ(sc->mediasize, kernel::off_t(data.size()));
	EXPECT_EQ(sc->cmpr->chunks[0].size, CMPR_CHUNK) << "stored as is";
	EXPECT_LT(sc->cmpr->chunks[1].size, CMPR_CHUNK);
	std::vector<u_char> out;
	// The read begins 4096 bytes before the end of chunk 0 and takes 4096 bytes from each chunk.
	// Chunk 1 is the last one touched and stays in the cache.
	ASSERT_EQ(read(CMPR_CHUNK - 4096, 8192, out), 0) << "spans chunks 0 and 1";
	EXPECT_EQ(memcmp(out.data(), data.data() + CMPR_CHUNK - 4096, 8192), 0);
	EXPECT_EQ(sc->cmpr->cached, 1);
	ASSERT_EQ(read(2 * CMPR_CHUNK, data.size() - 2 * CMPR_CHUNK, out), 0);
	EXPECT_EQ(memcmp(out.data(), data.data() + 2 * CMPR_CHUNK, out.size()), 0);

	out.assign(512, 0);
	bio w = {};
	w.bio_cmd = BIO_WRITE;
	w.bio_length = 512;
	w.bio_data = reinterpret_cast<caddr_t>(out.data());
	vn_read_compressed_block(sc, &w);
	EXPECT_EQ(w.bio_error, EPERM);
}

TEST_F(Compressed, CorruptChunkFailsOnlyItsRequests)
{
	image = make_image(data, {false, false, false}, 0);
	// Chunk 1's stream: a block of type 3.
	size_t at = size_t(uint32_t(image[16]) << 24 | image[17] << 16 | image[18] << 8 | image[19]);
	// Deflate reads bits from the low end: 0x07 sets the final-block bit and then type 3, which
	// the format reserves. The offset comes from bytes 16 to 19, entry 1 of the index, and can be
	// used directly because base is 0.
	image[at] = 0x07;
	ASSERT_EQ(attach(0), 0);
	host_console_clear();
	std::vector<u_char> out;
	EXPECT_EQ(read(CMPR_CHUNK, 512, out), 2);
	EXPECT_NE(strstr(host_console_text(), "vn_read_compressed: inflate of bytepos 65536"), nullptr)
	    << host_console_text();
	// After the failure no chunk counts as cached, so partly inflated bytes cannot be served to a
	// later read.
	EXPECT_EQ(sc->cmpr->cached, -1);
	ASSERT_EQ(read(0, 512, out), 0);
	EXPECT_EQ(memcmp(out.data(), data.data(), 512), 0);
	EXPECT_EQ(read(4 * CMPR_CHUNK, 512, out), EINVAL) << "beyond the last chunk";
}

TEST_F(Compressed, StreamThatInflatesPastItsChunkIsRefused)
{
	// 69632 equal bytes deflate to far less than a chunk, so the index entry looks valid and the
	// attach succeeds. The excess shows only while the chunk is inflated.
	std::vector<u_char> big(CMPR_CHUNK + 4096, 'x');
	image = make_image(data, {false, false, false}, 0);
	std::vector<u_char> evil = deflate_raw(big.data(), big.size());
	size_t at = image.size();
	image.insert(image.end(), evil.begin(), evil.end());
	// Bytes 8 and 12 are the offset and length of entry 0, which now points at the stream appended
	// behind the regular chunks.
	put32(image, 8, uint32_t(at));
	put32(image, 12, uint32_t(evil.size()));
	ASSERT_EQ(attach(0), 0);
	std::vector<u_char> out;
	EXPECT_EQ(read(0, 512, out), EIO);
}

// Each case spoils one field of a fresh image, mostly by the smallest step past its limit: 65537
// chunks, one byte more than three chunks hold, a chunk of 65537 bytes. Offset 8 lies inside the
// index, which ends at 32.
TEST_F(Compressed, BadIndexesAreRefusedAtSetUp)
{
	struct {
		const char *what;
		void (*spoil)(std::vector<u_char> &);
		const char *message;
	} cases[] = {
		{"too many chunks", [](std::vector<u_char> &v) { put32(v, 0, 65537); },
		    "vninit_compression: too many compressed chunks (maximum of 65536)\n"},
		{"size beyond the chunks", [](std::vector<u_char> &v) { put32(v, 4, 3 * CMPR_CHUNK + 1); },
		    "vninit_compression: stored uncompressed size too large\n"},
		{"offset into the index", [](std::vector<u_char> &v) { put32(v, 16, 8); },
		    "vninit_compression: invalid compression index entry #1, 8 = offset"},
		{"past the file", [](std::vector<u_char> &v) { put32(v, 24, uint32_t(v.size()) + 1); },
		    "vninit_compression: invalid compression index entry #2"},
		{"chunk over 64 KiB", [](std::vector<u_char> &v) { put32(v, 12, CMPR_CHUNK + 1); },
		    "vninit_compression: invalid compression index entry #0"},
	};
	for (const auto &c : cases) {
		image = make_image(data, {false, false, false}, 0);
		c.spoil(image);
		host_console_clear();
		EXPECT_EQ(attach(0), EINVAL) << c.what;
		EXPECT_NE(strstr(host_console_text(), c.message), nullptr)
		    << c.what << ": " << host_console_text();
		mddestroy(sc, &thread0);
		// Without this, TearDown() would destroy the last unit a second time.
		sc = nullptr;
	}
}
