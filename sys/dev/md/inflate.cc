// The raw-deflate decoder over zlib's streaming inflate: input is pulled a
// byte at a time into a small staging buffer, output is pushed out each
// time the 32 KiB window fills and once at the end.

#include "dev/md/inflate.h"
#include "machine/stack_guard.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/zlib.h"

namespace kernel {

MALLOC_DEFINE(M_GZIP, "Gzip trees", "Gzip trees");

namespace {

constexpr int RAW_DEFLATE = -15;
constexpr int IN_CHUNK = 512;

} // namespace

int
inflate(struct inflate *inf)
{
	u_char *slide = inf->gz_slide;
	bool own_slide = slide == nullptr;
	if (own_slide) {
		slide = static_cast<u_char *>(malloc(GZ_WSIZE, M_GZIP, M_WAITOK));
		if (slide == nullptr)
			return 12;
	}
	u_char in[IN_CHUNK];
	z_stream_s zs = {};
	zs.zalloc = z_alloc;
	zs.zfree = z_free;
	int result = 0;
	int init;
	{
		stack_guard_scope guard;
		init = inflateInit2_(&zs, RAW_DEFLATE, Z_VERSION, int(sizeof zs));
	}
	if (init != Z_OK) {
		result = 3;
		goto out;
	}
	zs.next_out = slide;
	zs.avail_out = GZ_WSIZE;
	for (;;) {
		bool exhausted = false;
		if (zs.avail_in == 0) {
			unsigned n = 0;
			while (n < IN_CHUNK) {
				int c = inf->gz_input(inf->gz_private);
				if (c < 0) {
					exhausted = true;
					break;
				}
				in[n++] = u_char(c);
			}
			zs.next_in = in;
			zs.avail_in = n;
		}
		if (zs.avail_in == 0 && exhausted) {
			result = 1;
			break;
		}
		int z;
		{
			stack_guard_scope guard;
			z = ::inflate(&zs, Z_NO_FLUSH);
		}
		if (zs.avail_out == 0 || z == Z_STREAM_END) {
			u_long count = GZ_WSIZE - zs.avail_out;
			if (count > 0) {
				int r = inf->gz_output(inf->gz_private, slide, count);
				if (r != 0) {
					result = r;
					break;
				}
			}
			zs.next_out = slide;
			zs.avail_out = GZ_WSIZE;
		}
		if (z == Z_STREAM_END)
			break;
		if (z == Z_MEM_ERROR) {
			result = 3;
			break;
		}
		if (z != Z_OK && z != Z_BUF_ERROR) {
			result = zs.msg != nullptr && strcmp(zs.msg, "invalid block type") == 0 ? 2 : 1;
			break;
		}
		if (z == Z_BUF_ERROR && exhausted) {
			result = 1;
			break;
		}
	}
	{
		stack_guard_scope guard;
		(void)inflateEnd(&zs);
	}
out:
	if (own_slide)
		free(slide, M_GZIP);
	return result;
}

} // namespace kernel
