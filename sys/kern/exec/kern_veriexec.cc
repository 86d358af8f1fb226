// Verified execution: the fingerprint tables, their lookups, the SHA-1
// digest of a file, and the exec-time decision.

#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/ptrace.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/veriexec.h"
#include "sys/vnode.h"

extern "C" {
// Debian's libmd; its context is the head of sha1_ctx.
void SHA1Init(void *ctx);
void SHA1Update(void *ctx, const uint8_t *data, size_t len);
}

namespace kernel {

// Bit set of VERIEXEC_* flags. The device's commands add bits, and check_veriexec does nothing
// until VERIEXEC_ACTIVE is among them.
int veriexec_state;
int veriexec_debug;
// Fingerprints for executables: a list of devices, each with a list of file entries keyed by
// inode. The second list has the same shape, holds records loaded with VERIEXEC_FILE, and is
// searched at exec only when the caller asks.
veriexec_devhead_list veriexec_dev_head;
veriexec_devhead_list veriexec_file_dev_head;
// Held while either list is walked or changed.
mtx ve_mutex;

void
sha1_init(sha1_ctx *ctx)
{
	SHA1Init(ctx);
	ctx->bytes = 0;
}

// File data must go through here and not straight to SHA1Update, because sha1_result takes the
// message length from the byte count kept here.
void
sha1_loop(sha1_ctx *ctx, const uint8_t *data, size_t len)
{
	SHA1Update(ctx, data, len);
	ctx->bytes += len;
}

// The standard padding (0x80, zeros to 56 bytes past a block boundary, the
// bit length big-endian), then the state words big-endian.
void
sha1_result(sha1_ctx *ctx, uint8_t digest[SHA1_FINGERPRINT_LEN])
{
	uint64_t bits = ctx->bytes * 8;
	static const uint8_t pad[64] = {0x80};
	size_t used = size_t(ctx->bytes % 64);
	// Leaves room for the 8 length bytes at the end of a 64-byte block. With 3 bytes used the
	// padding is 53 (3 + 53 + 8 = 64); with 60 used the length no longer fits, so it is 60 and a
	// second block is filled (60 + 60 + 8 = 128).
	size_t padlen = used < 56 ? 56 - used : 120 - used;
	SHA1Update(ctx, pad, padlen);
	uint8_t len[8];
	for (int i = 0; i < 8; i++)
		len[i] = uint8_t(bits >> (56 - 8 * i));
	SHA1Update(ctx, len, 8);
	// Each state word gives four digest bytes, highest first: byte 5 is word 1 shifted right by
	// 16.
	for (size_t i = 0; i < SHA1_FINGERPRINT_LEN; i++)
		digest[i] = uint8_t(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
}

// Finds the device, then the inode within it. A null return alone does not tell an unknown device
// from an unknown file, so device_found, which may be null, reports the first step separately.
veriexec_file_entry *
get_veriexec_inode(veriexec_devhead_list *list, uint32_t device, uint32_t inode,
    int *device_found)
{
	mtx_guard g(&ve_mutex);
	veriexec_devhead *dev = list->first();
	while (dev != nullptr && dev->unit != device)
		dev = veriexec_devhead_list::next(dev);
	if (device_found != nullptr)
		*device_found = dev != nullptr;
	if (dev == nullptr)
		return nullptr;
	veriexec_file_entry *e = dev->file_head.first();
	while (e != nullptr && e->inode != inode)
		e = veriexec_file_list::next(e);
	return e;
}

// Reads the file in chunks and hashes exactly size bytes, so the digest covers the length the
// caller measured. A size of 0 reads nothing and gives the digest of empty input. On error the
// digest is not written.
int
sha1_fingerprint(vnode *vp, veriexec_file_entry *, thread *td, uint64_t size, uint8_t *digest)
{
	constexpr int chunk = 4096;
	auto *buf = static_cast<uint8_t *>(malloc(chunk, M_TEMP, M_WAITOK));
	sha1_ctx ctx;
	sha1_init(&ctx);
	uint64_t offset = 0;
	while (offset < size) {
		// The last read is cut to what remains: 10000 bytes are read as 4096, 4096 and 1808.
		int want = size - offset < uint64_t(chunk) ? int(size - offset) : chunk;
		int resid = 0;
		// IO_NODELOCKED tells vn_rdwr that the vnode is already locked, so the caller must hold
		// that lock.
		int error = vn_rdwr(UIO_READ, vp, buf, want, off_t(offset), UIO_SYSSPACE,
		    IO_NODELOCKED, td->td_ucred, nullptr, &resid, td);
		if (error != 0) {
			free(buf, M_TEMP);
			return error;
		}
		int got = want - resid;
		// Short of the size exec read: the file shrank meanwhile, and a
		// digest of what is left would not be the file's. Nothing is
		// compared; the read fails as an unreadable file does.
		if (got < want) {
			free(buf, M_TEMP);
			return EIO;
		}
		sha1_loop(&ctx, buf, size_t(got));
		offset += uint64_t(got);
	}
	sha1_result(&ctx, digest);
	free(buf, M_TEMP);
	return 0;
}

int
evaluate_fingerprint(vnode *vp, veriexec_file_entry *entry, thread *td, uint64_t size,
    uint8_t *digest)
{
	if (entry->type != FINGERPRINT_TYPE_SHA1)
		return EINVAL;
	return sha1_fingerprint(vp, entry, td, size, digest);
}

// Follows memcmp in that 0 means a match. An unknown type counts as a mismatch, so it can't pass
// as verified.
int
fingerprintcmp(veriexec_file_entry *entry, const uint8_t *digest)
{
	if (entry->type == FINGERPRINT_TYPE_SHA1)
		return memcmp(entry->fingerprint, digest, SHA1_FINGERPRINT_LEN) != 0;
	kern_log(LOG_ERR, "veriexec: fingerprintcmp: unknown fingerprint type %d", entry->type);
	return 1;
}

// Formats the file and process for the log. The buffer must hold VERIEXEC_IDENT_LEN bytes; a long
// path is truncated. A missing path prints as empty and missing credentials as uid 0.
void
identify_error(exec_image *imgp, char *buf)
{
	proc *p = imgp->proc;
	const char *path = imgp->args != nullptr && imgp->args->path_copy != nullptr ?
	    imgp->args->path_copy : "";
	snprintf(buf, VERIEXEC_IDENT_LEN, "file='%s' dev=%u inode=%lu uid=%u pid=%u", path,
	    imgp->attr->va_fsid, u_long(imgp->attr->va_fileid),
	    p->p_ucred != nullptr ? u_int(p->p_ucred->cr_ruid) : 0u, u_int(p->p_pid));
}

namespace {

void
hex_digest(const uint8_t *d, char out[2 * SHA1_FINGERPRINT_LEN + 1])
{
	// Two digits per byte, high half first: 0xa7 becomes "a7". The output needs one more byte for
	// the terminator.
	for (size_t i = 0; i < SHA1_FINGERPRINT_LEN; i++) {
		out[2 * i] = hex2ascii(d[i] >> 4);
		out[2 * i + 1] = hex2ascii(d[i] & 0xf);
	}
	out[2 * SHA1_FINGERPRINT_LEN] = '\0';
}

void
trace(const char *msg)
{
	if (veriexec_debug >= 4)
		printf("%s", msg);
}

// A refusal takes effect only when enforcing or above security level 1.
int
refuse(int error)
{
	// With neither condition met the result is 0: the caller has logged the problem, but the
	// program still runs.
	return (securelevel > 1 || (veriexec_state & VERIEXEC_ENFORCE)) ? error : 0;
}

} // namespace

// Decides in two stages. The first turns an unevaluated vnode into a verdict kept in v_fpstatus;
// the second maps that verdict to a log line and a result. Later execs of the same vnode skip the
// lookup and hashing but still go through the second stage, so refusals follow the current state
// and security level.
int
check_veriexec(exec_image *imgp, int check_file_list, thread *td)
{
	if ((veriexec_state & VERIEXEC_ACTIVE) == 0)
		return 0;
	vnode *vp = imgp->vp;
	vattr *va = imgp->attr;
	uint8_t digest[SHA1_FINGERPRINT_LEN];
	veriexec_file_entry *entry = nullptr;
	bool evaluated = false;
	if (vp->v_fpstatus == FINGERPRINT_INVALID) {
		trace("looking for loaded signature\n");
		int found = 0;
		entry = get_veriexec_inode(&veriexec_dev_head, va->va_fsid, va->va_fileid, &found);
		if (entry == nullptr && check_file_list) {
			int file_found = 0;
			entry = get_veriexec_inode(&veriexec_file_dev_head, va->va_fsid, va->va_fileid,
			    &file_found);
			// The device counts as known if either list has it, which separates "no entry for this
			// file" from "no signatures for this device".
			found |= file_found;
		}
		if (!found) {
			trace("No device entry found\n");
			vp->v_fpstatus = FINGERPRINT_NODEV;
		}
		if (entry != nullptr) {
			if (veriexec_debug >= 4)
				printf("found matching inode number %lu\n", u_long(va->va_fileid));
			// A failed read is returned directly, without passing through refuse. The status stays
			// FINGERPRINT_INVALID, so the next exec evaluates the file again.
			if (int error = evaluate_fingerprint(vp, entry, td, va->va_size, digest))
				return error;
			evaluated = true;
			if (fingerprintcmp(entry, digest) != 0) {
				trace("Evaluated fingerprint match failed\n");
				vp->v_fpstatus = FINGERPRINT_NOMATCH;
			} else {
				if (entry->flags & VERIEXEC_INDIRECT) {
					trace("Evaluated indirect fingerprint matches\n");
					vp->v_fpstatus = FINGERPRINT_INDIRECT;
				} else {
					trace("Evaluated fingerprint matches\n");
					vp->v_fpstatus = FINGERPRINT_VALID;
				}
				// The flags reach the vnode only after a match; an entry whose digest differs
				// grants it nothing.
				if (entry->flags & VERIEXEC_NOTRACE)
					vp->v_vflag |= VV_NOTRACE_EXEC;
				if (entry->flags & VERIEXEC_MEMWRITE)
					vp->v_vflag |= VV_MEMWRITE_EXEC;
			}
		} else if (found) {
			trace("No fingerprint entry found\n");
			vp->v_fpstatus = FINGERPRINT_NOENTRY;
		}
	}

	char *ident = static_cast<char *>(malloc(VERIEXEC_IDENT_LEN, M_TEMP, M_WAITOK | M_ZERO));
	identify_error(imgp, ident);
	int result = 0;
	switch (vp->v_fpstatus) {
	// Every branch of the first stage that continues sets another status, so arriving here is
	// unexpected and is refused whatever the enforcement mode.
	case FINGERPRINT_INVALID:
		kern_log(LOG_ERR, "veriexec: got unexpected FINGERPRINT_INVALID: %s\n", ident);
		result = EPERM;
		break;
	case FINGERPRINT_VALID:
		if (veriexec_debug >= 5)
			printf("Fingerprint matches\n");
		break;
	case FINGERPRINT_INDIRECT:
		// An indirect file may run as the interpreter of a script but not directly. Direct
		// execution is logged with the parent and grandparent ids, and refused if refuse says so.
		if (!imgp->interpreted) {
			proc *p = imgp->proc;
			proc *pp = p->p_pptr;
			// A parent without a parent prints 0 as the grandparent.
			u_int ppid = pp != nullptr ? u_int(pp->p_pid) : 0u;
			u_int gppid = pp != nullptr && pp->p_pptr != nullptr ? u_int(pp->p_pptr->p_pid) : 0u;
			kern_log(LOG_ERR, "veriexec: attempted direct execution of %s  ppid=%u gppid=%u\n",
			    ident, ppid, gppid);
			result = refuse(EPERM);
		}
		break;
	case FINGERPRINT_NOMATCH:
		// With a verdict kept from an earlier exec, digest was never filled and entry is null, so
		// the two fingerprints can be printed only when this call computed them.
		if (evaluated) {
			char have[2 * SHA1_FINGERPRINT_LEN + 1], want[2 * SHA1_FINGERPRINT_LEN + 1];
			hex_digest(digest, have);
			hex_digest(entry->fingerprint, want);
			kern_log(LOG_ERR, "veriexec: fingerprint for %s %s != %s\n", ident, have, want);
		}
		result = refuse(EAUTH);
		break;
	case FINGERPRINT_NOENTRY:
		kern_log(LOG_ERR, "veriexec: no fingerprint for %s\n", ident);
		result = refuse(EAUTH);
		break;
	case FINGERPRINT_NODEV:
		kern_log(LOG_ERR, "veriexec: no signatures for device. %s\n", ident);
		result = refuse(EAUTH);
		break;
	default:
		kern_log(LOG_ERR, "veriexec: invalid fp_status field for vnode %p\n", vp);
		result = EPERM;
		break;
	}
	free(ident, M_TEMP);
	return result;
}

namespace {

// Takes the device's entry off list and frees it with its file entries:
// 0, or ENOENT when the device had none.
int
remove_device(veriexec_devhead_list *list, uint32_t device)
{
	mtx_lock(&ve_mutex);
	veriexec_devhead *dev = list->first();
	while (dev != nullptr && dev->unit != device)
		dev = veriexec_devhead_list::next(dev);
	if (dev == nullptr) {
		mtx_unlock(&ve_mutex);
		return ENOENT;
	}
	// Once unlinked, the device can no longer be reached by a list walk, so its file entries are
	// freed after the mutex is released.
	veriexec_devhead_list::remove(dev);
	mtx_unlock(&ve_mutex);
	while (veriexec_file_entry *e = dev->file_head.first()) {
		veriexec_file_list::remove(e);
		free(e, M_TEMP);
	}
	free(dev, M_TEMP);
	return 0;
}

} // namespace

// Drops the device's entries from both lists. Having none in a list is normal, so ENOENT from the
// first does not stop the second and is not reported.
int
veriexec_unmounted(uint32_t device, thread *)
{
	int error = remove_device(&veriexec_dev_head, device);
	if (error != 0 && error != ENOENT)
		return error;
	error = remove_device(&veriexec_file_dev_head, device);
	return error == ENOENT ? 0 : error;
}

} // namespace kernel
