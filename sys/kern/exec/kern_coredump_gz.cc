// The gzip writer of core files: zlib's deflate in gzip framing, its
// output appended to the vnode as it fills a 16 KiB buffer.

#include "machine/stack_guard.h"
#include "sys/coredump.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/zlib.h"

namespace kernel {

struct gz_file {
	z_stream_s zs;
	vnode *vp;
	off_t offset;		// where the next output goes
	int error;
	unsigned char out[16384];
};

namespace {

constexpr int GZIP_WINDOW = 15 + 16;	// a gzip header and trailer around deflate

// Writes the filled part of the output buffer to the file.
int
flush_out(gz_file *f)
{
	size_t len = sizeof(f->out) - f->zs.avail_out;
	if (len > 0 && f->error == 0) {
		thread *td = curthread;
		f->error = vn_rdwr_inchunks(UIO_WRITE, f->vp, f->out, len, f->offset, UIO_SYSSPACE,
		    IO_UNIT | IO_DIRECT, td->td_ucred, nullptr, nullptr, td);
		f->offset += off_t(len);
	}
	f->zs.next_out = f->out;
	f->zs.avail_out = sizeof(f->out);
	return f->error;
}

} // namespace

gz_file *
gz_open(const char *, const char *mode, vnode *vp)
{
	if (mode == nullptr || mode[0] != 'w')
		return nullptr;
	auto *f = static_cast<gz_file *>(malloc(sizeof(gz_file), M_TEMP, M_WAITOK | M_ZERO));
	f->vp = vp;
	f->zs.zalloc = z_alloc;
	f->zs.zfree = z_free;
	int z;
	{
		stack_guard_scope guard;	// zlib reads its canary at %gs:0x14
		z = deflateInit2_(&f->zs, 6, Z_DEFLATED, GZIP_WINDOW, 8, 0, Z_VERSION,
		    int(sizeof(z_stream_s)));
	}
	if (z != Z_OK) {
		free(f, M_TEMP);
		return nullptr;
	}
	f->zs.next_out = f->out;
	f->zs.avail_out = sizeof(f->out);
	return f;
}

int
gzwrite(gz_file *f, const void *buf, unsigned len)
{
	f->zs.next_in = static_cast<const unsigned char *>(buf);
	f->zs.avail_in = len;
	while (f->zs.avail_in > 0 && f->error == 0) {
		int z;
		{
			stack_guard_scope guard;
			z = deflate(&f->zs, Z_NO_FLUSH);
		}
		if (z != Z_OK)
			break;
		if (f->zs.avail_out == 0)
			(void)flush_out(f);
	}
	unsigned taken = len - f->zs.avail_in;
	return f->error == 0 ? int(taken) : 0;
}

int
gzclose(gz_file *f)
{
	int z;
	do {
		{
			stack_guard_scope guard;
			z = deflate(&f->zs, Z_FINISH);
		}
		if (f->zs.avail_out == 0 || z == Z_STREAM_END)
			(void)flush_out(f);
	} while (z == Z_OK && f->error == 0);
	int error = f->error != 0 ? f->error : z == Z_STREAM_END ? 0 : EIO;
	{
		stack_guard_scope guard;
		(void)deflateEnd(&f->zs);
	}
	free(f, M_TEMP);
	return error;
}

} // namespace kernel
