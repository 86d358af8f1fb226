// Compressed read-only images of vnode-backed memory disks: the set-up that
// validates the index, and the chunk reader with its one-chunk cache.

#include "dev/md/inflate.h"
#include "dev/md/md.h"
#include "dev/md/md_cmpr.h"
#include "dev/md/md_int.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// Turns an image's index into checked chunk records once, then answers block requests out of a
// single uncompressed chunk. vninit_compression reads header and index through cs->read, has
// md_cmpr_check_header and md_cmpr_parse_index vet them, and hangs the state on sc->cmpr.
// vn_read_compressed_block relies on those checks: it splits a request at chunk boundaries, fills
// the cache by a plain read or by inflate(), and copies from there under cs->lock.
// vn_free_compression releases the state, including one left partly built by a failed set-up.
int
vnread_data(md_s *sc, void *buf, off_t offset, size_t len)
{
	int resid = 0;
	int error = vn_rdwr(UIO_READ, sc->vnode, buf, int(len), offset, UIO_SYSSPACE,
	    IO_UNIT, sc->cred, nullptr, &resid, curthread);
	if (error == 0 && resid != 0)
		error = EIO;
	return error;
}

// Passed to the two callbacks through gz_private. inpos stays at or below inlen and outpos at or
// below CMPR_CHUNK, so the subtraction in cmpr_output cannot wrap.
struct inflate_ctx {
	const u_char *in;
	u_int inlen, inpos;
	u_char *out;
	u_int outpos;
};

int
cmpr_input(void *priv)
{
	auto *c = static_cast<inflate_ctx *>(priv);
	if (c->inpos >= c->inlen)
		return -1;
	return c->in[c->inpos++];
}

int
cmpr_output(void *priv, u_char *buf, u_long count)
{
	auto *c = static_cast<inflate_ctx *>(priv);
	if (count > CMPR_CHUNK - c->outpos)
		return -1;	// inflates past its chunk
	bcopy(buf, c->out + c->outpos, count);
	c->outpos += u_int(count);
	return 0;
}

} // namespace

int
md_cmpr_check_header(const u_char hdr[8], u_int *nchunks, u_int *usize)
{
	uint32_t n = be32_get(hdr);
	if (n > CMPR_MAX_CHUNKS) {
		printf("vninit_compression: too many compressed chunks (maximum of 65536)\n");
		return EINVAL;
	}
	uint32_t u = be32_get(hdr + 4);
	// The product needs 64 bits: 65536 chunks of 65536 bytes make 2^32, which would wrap to 0 in
	// 32 bits. The second bound matters from 32768 chunks up and keeps the size within the int32_t
	// positions of vn_read_compressed_block.
	if (uint64_t(u) > uint64_t(n) * CMPR_CHUNK || u >= 0x80000000u) {
		printf("vninit_compression: stored uncompressed size too large\n");
		return EINVAL;
	}
	*nchunks = n;
	*usize = u;
	return 0;
}

int
md_cmpr_parse_index(const u_char *raw, u_int nchunks, off_t base, off_t filesize,
    md_cmpr_chunk *out)
{
	// Chunk data may not overlap the header and index. With base 0 and two chunks, first is 24, so
	// an entry with offset 24 and size 100 passes if the file has at least 124 bytes.
	off_t first = base + 8 + 8 * off_t(nchunks);
	for (u_int i = 0; i < nchunks; i++) {
		// The stored offset is taken as signed, so one with the top bit set lands below base and
		// fails the a < first test.
		off_t a = base + off_t(int32_t(be32_get(raw + 8 * i)));
		uint32_t s = be32_get(raw + 8 * i + 4);
		out[i].offset = a;
		out[i].size = s;
		if (a < first || a > filesize || a + off_t(s) > filesize || s > CMPR_CHUNK) {
			printf("vninit_compression: invalid compression index entry #%d, "
			    "%d = offset, %d = size, %d = filesize\n",
			    int(i), int(a), int(s), int(filesize));
			return EINVAL;
		}
	}
	return 0;
}

int
vninit_compression(md_s *sc)
{
	off_t base = sc->image_base;
	off_t filesize = sc->mediasize;
	if (mddebug > 1)
		printf("vninit_compression: offset %lld file_size %lld\n", (long long)base,
		    (long long)filesize);
	auto *cs = static_cast<md_cmpr *>(malloc(sizeof(md_cmpr), M_DEVBUF, M_WAITOK | M_ZERO));
	sx_init(&cs->lock, "vncmplk");
	cs->cached = -1;
	// The reader is taken over from an existing sc->cmpr before that structure is freed below.
	if (cs->read == nullptr)
		cs->read = sc->cmpr != nullptr && sc->cmpr->read ? sc->cmpr->read : vnread_data;
	if (sc->cmpr != nullptr)
		free(sc->cmpr, M_DEVBUF);	// a test's reader stub
	// Attached before the first read, so the error returns below free nothing but raw; the rest
	// stays reachable for vn_free_compression.
	sc->cmpr = cs;
	u_char hdr[8];
	if (cs->read(sc, hdr, base, 4) != 0) {
		printf("vninit_compression: error reading file\n");
		return EINVAL;
	}
	// Tested before the size word is read, so an excessive count is reported even if that second
	// read would fail.
	if (be32_get(hdr) > CMPR_MAX_CHUNKS) {
		printf("vninit_compression: too many compressed chunks (maximum of 65536)\n");
		return EINVAL;
	}
	cs->cache = static_cast<u_char *>(malloc(CMPR_CHUNK, M_DEVBUF, M_WAITOK));
	if (cs->read(sc, hdr + 4, base + 4, 4) != 0) {
		printf("vninit_compression: error reading uncompressed size\n");
		return EINVAL;
	}
	u_int n, u;
	if (md_cmpr_check_header(hdr, &n, &u) != 0)
		return EINVAL;
	// An empty image (n is 0) still gets a one-entry allocation, and its index read is skipped.
	cs->chunks = static_cast<md_cmpr_chunk *>(
	    malloc(sizeof(md_cmpr_chunk) * (n ? n : 1), M_DEVBUF, M_WAITOK | M_ZERO));
	auto *raw = static_cast<u_char *>(malloc(8 * size_t(n ? n : 1), M_TEMP, M_WAITOK));
	if (n != 0 && cs->read(sc, raw, base + 8, 8 * size_t(n)) != 0) {
		free(raw, M_TEMP);
		printf("vninit_compression: error reading blockinfo\n");
		return EINVAL;
	}
	int error = md_cmpr_parse_index(raw, n, base, filesize, cs->chunks);
	free(raw, M_TEMP);
	if (error)
		return EINVAL;
	cs->nchunks = n;
	// From here mediasize means the uncompressed size. The index had to be checked against the
	// file size saved at the top.
	sc->mediasize = u;
	cs->inbuf = static_cast<u_char *>(malloc(CMPR_CHUNK, M_DEVBUF, M_WAITOK));
	return 0;
}

void
vn_read_compressed_block(md_s *sc, bio *bp)
{
	md_cmpr *cs = sc->cmpr;
	int32_t pos = int32_t(bp->bio_offset);
	int32_t left = int32_t(bp->bio_length);
	int32_t done = 0;
	if (mddebug > 1)
		printf("vn_read_compressed_block: bytepos %d readamt %d\n", pos, left);
	sx_xlock(&cs->lock);
	cs->entries++;
	bp->bio_resid = bp->bio_length;
	while (left > 0 && !(bp->bio_flags & BIO_ERROR)) {
		// The high bits pick the chunk, the low 16 the place in it. A 1024-byte read at 130560
		// starts in chunk 1 at 65024, copies 512 bytes, then takes the other 512 from the start of
		// chunk 2.
		u_int c = u_int(pos) >> 16;
		u_int w = u_int(pos) & 0xffff;
		int error = 0;
		if (bp->bio_cmd != BIO_READ) {
			error = EPERM;
		} else if (c >= cs->nchunks) {
			printf("vn_read_compressed_block: invalid block index %d\n", int(c));
			error = EINVAL;
		} else if (int(c) != cs->cached) {
			// off is masked for the messages only; the reads use the full 64-bit offset.
			int32_t off = int32_t(cs->chunks[c].offset & 0x7fffffff);
			int32_t size = int32_t(cs->chunks[c].size & 0x7fffffff);
			if (size == int32_t(CMPR_CHUNK)) {
				error = cs->read(sc, cs->cache, cs->chunks[c].offset, CMPR_CHUNK);
				if (error)
					printf("vn_read_compressed_block: read error = %d; offset = %d, "
					    "size = %d\n", error, off, size);
			} else {
				error = cs->read(sc, cs->inbuf, cs->chunks[c].offset, size_t(size));
				if (error) {
					printf("vn_read_compressed_block: read error = %d; offset = %d, "
					    "size = %d\n", error, off, size);
				} else {
					inflate_ctx ctx = {cs->inbuf, u_int(size), 0, cs->cache, 0};
					struct inflate inf = {};
					inf.gz_private = &ctx;
					inf.gz_input = cmpr_input;
					inf.gz_output = cmpr_output;
					int r = inflate(&inf);
					if (r != 0) {
						u_char b[6] = {};
						for (int i = 0; i < 6 && i < size; i++)
							b[i] = cs->inbuf[i];
						printf("vn_read_compressed: inflate of bytepos %d, offset in "
						    "file = %d, error %d, {bytes: 0x%02x 0x%02x 0x%02x "
						    "0x%02x 0x%02x 0x%02x }\n", pos, off, r, b[0], b[1],
						    b[2], b[3], b[4], b[5]);
						// -1 is the worker's "answered"; an overflow is an I/O error.
						error = r == -1 ? EIO : r;
					}
				}
			}
		}
		if (error) {
			bp->bio_error = error;
			bp->bio_flags |= BIO_ERROR;
			// A failed read or inflate may have overwritten part of the cache, so its old chunk
			// number no longer holds.
			cs->cached = -1;
			break;
		}
		cs->cached = int(c);
		int32_t n = left < int32_t(CMPR_CHUNK - w) ? left : int32_t(CMPR_CHUNK - w);
		bcopy(cs->cache + w, bp->bio_data + done, size_t(n));
		pos += n;
		left -= n;
		done += n;
		bp->bio_resid = left;
	}
	if (!(bp->bio_flags & BIO_ERROR))
		bp->bio_resid = 0;
	cs->entries--;
	sx_xunlock(&cs->lock);
}

void
vn_free_compression(md_s *sc)
{
	md_cmpr *cs = sc->cmpr;
	if (cs == nullptr)
		return;
	if (cs->lock.sx_lock != nullptr)
		sx_destroy(&cs->lock);
	free(cs->chunks, M_DEVBUF);
	free(cs->cache, M_DEVBUF);
	free(cs->inbuf, M_DEVBUF);
	free(cs, M_DEVBUF);
	sc->cmpr = nullptr;
}

} // namespace kernel
