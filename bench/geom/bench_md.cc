// Sequential 64 KiB reads through a memory disk's provider, down and up the
// GEOM run queues: a malloc-backed unit and a compressed image (deflated
// chunks, decoded once per chunk). Beside them the reference: a memcpy of
// the same 64 KiB. Bytes per second, read as a ratio to memcpy.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "dev/md/md.h"
#include "dev/md/md_cmpr.h"
#include "dev/md/md_int.h"
#include "geom/geom.h"
#include "geom/geom_int.h"
#include "sys/cons.h"
#include "sys/proc.h"
#include "machine/host_sched.h"

namespace kernel {
namespace {

constexpr int IO = 65536;
// A multiple of IO, so the offset walk of the benchmarks below wraps to exactly 0 after 128
// requests and no read crosses the end of the disk.
constexpr kernel::off_t DISK = 8 << 20;

std::vector<u_char> image;

// The compressed unit's read hook, standing in for a backing file. It does no bounds check: offset
// + len must stay within image.
int
mem_read(md_s *, void *buf, kernel::off_t offset, size_t len)
{
	memcpy(buf, image.data() + offset, len);
	return 0;
}

g_class bench_class = {.name = "BENCH", .version = G_VERSION, .access = g_std_access};

struct rig {
	md_s *msc = nullptr, *csc = nullptr;
	g_consumer *mcp = nullptr, *ccp = nullptr;

	static void load(g_class *mp)
	{
		g_hh00 hh = {mp, 0, 0};
		g_topology_lock();
		g_load_class(&hh, 0);
		g_topology_unlock();
	}

	static g_consumer *open(md_s *sc)
	{
		g_topology_lock();
		g_consumer *cp = g_new_consumer(g_new_geomf(&bench_class, "b.%s", sc->name));
		(void)g_attach(cp, sc->pp);
		(void)g_access(cp, 1, 0, 0);
		g_topology_unlock();
		return cp;
	}

	// The order matters: the no-thread flags are set before g_init and before a unit exists,
	// because read() steps the queues by hand, and pending events are run before the consumers are
	// opened.
	rig()
	{
		host_kernel_init();
		cninit();
		g_nothreads = true;
		md_nothreads = true;
		g_init();
		load(&g_md_class);
		load(&bench_class);
		md_ioctl m = {};
		m.md_type = MD_MALLOC;
		m.md_mediasize = DISK;
		m.md_options = MD_AUTOUNIT;
		(void)mdctlioctl_cmd(MDIOCATTACH, &m, &thread0);
		// MD_AUTOUNIT leaves the choice of unit to the driver, so its number is read back from the
		// request.
		msc = mdfind(int(m.md_unit));
		std::vector<u_char> data(DISK);
		// The low byte of i * 31 repeats every 256 bytes and i >> 11 alters the pattern every 2
		// KiB (byte 0 is 0, byte 2048 is 1), so the data deflates well without being constant.
		for (size_t i = 0; i < data.size(); i++)
			data[i] = u_char((i * 31) ^ (i >> 11));
		// Filled one sector at a time by calling the unit's start routine directly, past the GEOM
		// queues.
		for (kernel::off_t s = 0; s < DISK / 512; s++) {
			bio b = {};
			b.bio_cmd = BIO_WRITE;
			b.bio_offset = s * 512;
			b.bio_length = 512;
			b.bio_data = reinterpret_cast<caddr_t>(data.data() + s * 512);
			(void)msc->start(msc, &b);
		}
		// The same data as a compressed image.
		size_t n = DISK / CMPR_CHUNK;
		// Layout: chunk count and unpacked size, then an offset and length pair per chunk, then
		// the chunks. Offsets count from the start of the image.
		image.assign(8 + 8 * n, 0);
		// Stores big-endian: 0x01020304 becomes the bytes 01 02 03 04.
		auto put = [](size_t at, uint32_t x) {
			for (int i = 0; i < 4; i++)
				image[at + i] = u_char(x >> (24 - 8 * i));
		};
		put(0, uint32_t(n));
		put(4, uint32_t(DISK));
		for (size_t i = 0; i < n; i++) {
			z_stream zs = {};
			// Window bits of -15 give a raw deflate stream, with no zlib header or checksum.
			deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
			// With deflateBound's worst-case room, a single Z_FINISH call can complete the stream.
			std::vector<u_char> out(deflateBound(&zs, CMPR_CHUNK));
			zs.next_in = data.data() + i * CMPR_CHUNK;
			zs.avail_in = CMPR_CHUNK;
			zs.next_out = out.data();
			zs.avail_out = unsigned(out.size());
			::deflate(&zs, Z_FINISH);
			out.resize(zs.total_out);
			deflateEnd(&zs);
			// Taken before the insert below, while the image's size is still this chunk's offset.
			put(8 + 8 * i, uint32_t(image.size()));
			put(12 + 8 * i, uint32_t(out.size()));
			image.insert(image.end(), out.begin(), out.end());
		}
		(void)mdnew(-1, MD_VNODE, &csc);
		csc->flags = MD_CMPR_IMAGE | MD_READONLY;
		csc->sectorsize = 512;
		csc->mediasize = kernel::off_t(image.size());
		csc->cmpr = static_cast<md_cmpr *>(malloc(sizeof(md_cmpr), M_DEVBUF, M_WAITOK | M_ZERO));
		csc->cmpr->read = mem_read;
		(void)vninit_compression(csc);
		mdinit(csc);
		g_run_events();
		mcp = open(msc);
		ccp = open(csc);
	}

	// One request down the queues, through the unit, and back up.
	static void read(md_s *sc, g_consumer *cp, kernel::off_t off, u_char *buf)
	{
		bio *bp = g_alloc_bio();
		bp->bio_cmd = BIO_READ;
		bp->bio_offset = off;
		bp->bio_length = IO;
		bp->bio_data = reinterpret_cast<caddr_t>(buf);
		// Nothing to do on completion: read() runs the whole trip itself and frees the request at
		// the end.
		bp->bio_done = [](bio *) {};
		g_io_request(bp, cp);
		(void)g_io_schedule_down_one();
		bio *q = bioq_takefirst(&sc->bio_queue);
		int error = sc->start(sc, q);
		// On -1 the request is not delivered from here; any other result, an error included, is
		// passed up.
		if (error != -1) {
			q->bio_completed = q->bio_length;
			g_io_deliver(q, error);
		}
		(void)g_io_schedule_up_one();
		g_destroy_bio(bp);
	}
};

rig &
the_rig()
{
	// Built on first use, ahead of the caller's timed loop, and shared by both disk benchmarks.
	static rig r;
	return r;
}

void
Memcpy(benchmark::State &state)
{
	std::vector<u_char> src(IO, 1), dst(IO);
	for (auto _ : state) {
		memcpy(dst.data(), src.data(), IO);
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * IO);
}
BENCHMARK(Memcpy);

void
MdMalloc(benchmark::State &state)
{
	rig &r = the_rig();
	std::vector<u_char> buf(IO);
	kernel::off_t off = 0;
	for (auto _ : state) {
		rig::read(r.msc, r.mcp, off, buf.data());
		off = (off + IO) % DISK;
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * IO);
}
BENCHMARK(MdMalloc);

void
MdCompressed(benchmark::State &state)
{
	rig &r = the_rig();
	std::vector<u_char> buf(IO);
	kernel::off_t off = 0;
	for (auto _ : state) {
		rig::read(r.csc, r.ccp, off, buf.data());
		off = (off + IO) % DISK;
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * IO);
}
BENCHMARK(MdCompressed);

} // namespace
} // namespace kernel

BENCHMARK_MAIN();
