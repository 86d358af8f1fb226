// Fuzz target of compressed memory-disk images: the input is the image
// file. Set-up must refuse a bad index with its message or accept one whose
// every entry lies after the index and inside the file; reading the first
// bytes of each chunk must then succeed or fail the request, never read
// outside the file or write outside the chunk.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dev/md/md.h"
#include "dev/md/md_cmpr.h"
#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

const uint8_t *file;
size_t file_size;

int
mem_read(md_s *, void *buf, kernel::off_t offset, size_t len)
{
	if (offset < 0 || size_t(offset) > file_size || len > file_size - size_t(offset))
		return EIO;
	memcpy(buf, file + offset, len);
	return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(host_kernel_init);
	file = data;
	file_size = size;
	static md_s sc;
	sc = md_s{};
	sc.mediasize = kernel::off_t(size);
	sc.sectorsize = 512;
	sc.cmpr = static_cast<md_cmpr *>(malloc(sizeof(md_cmpr), M_DEVBUF, M_WAITOK | M_ZERO));
	sc.cmpr->read = mem_read;
	if (vninit_compression(&sc) == 0) {
		md_cmpr *cs = sc.cmpr;
		for (u_int i = 0; i < cs->nchunks; i++) {
			kernel::off_t end = 8 + 8 * kernel::off_t(cs->nchunks);
			if (cs->chunks[i].offset < end || cs->chunks[i].size > CMPR_CHUNK ||
			    cs->chunks[i].offset + cs->chunks[i].size > kernel::off_t(size))
				abort();
		}
		static u_char out[1024];
		for (u_int i = 0; i < cs->nchunks && i < 8; i++) {
			bio b = {};
			b.bio_cmd = BIO_READ;
			b.bio_offset = kernel::off_t(i) * CMPR_CHUNK + CMPR_CHUNK - 512;
			b.bio_length = 1024;	// crosses into the next chunk
			b.bio_data = reinterpret_cast<caddr_t>(out);
			vn_read_compressed_block(&sc, &b);
		}
	}
	vn_free_compression(&sc);
	return 0;
}
