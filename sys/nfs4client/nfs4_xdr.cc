// The format language of the version 4 client, the COMPOUND frame, the
// request bitmaps, the sequence-id rule, and attribute lists both ways.

#include <initializer_list>

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfs4client/nfs4_idmap.h"
#include "nfs4client/nfs4_subs.h"
#include "sys/errno.h"
#include "sys/stdarg.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// Translates between the client's values and the XDR words of a COMPOUND. nfsm_v4init fills the
// request bitmaps once; after that nfsm_buildf_xx and nfsm_dissectf_xx move values as directed by
// a format string, and the frame and attribute routines are written on top of them. A request
// starts with nfsm_v4build_compound_xx and ends with nfsm_v4build_finalize_xx, which fills in the
// operation count; a reply is read from its header on, and nfs_v4postop then settles the sequence
// id. Malformed replies are reported as EBADRPC.
uint32_t fsinfo_words[2], fsattr_words[2], getattr_words[2], readdir_words[2];

// Clears both words, then sets one bit per attribute number: 33 goes to word 1, bit 1. Numbers
// must be below 64, as there are only two words.
void
set_bits(uint32_t *w, std::initializer_list<int> attrs)
{
	w[0] = w[1] = 0;
	for (int a : attrs)
		w[a / 32] |= 1u << (a % 32);
}

// Copies n bytes of the reply into dst, then skips their padding.
int
dissect_bytes(mbuf **md, caddr_t *dpos, void *dst, int n)
{
	// Callers cast an unsigned length to int, so a length above 0x7fffffff arrives here as a
	// negative number.
	if (n < 0)
		return EBADRPC;
	if (n == 0)
		return 0;
	iovec iov = { dst, size_t(n) };
	uio u = kernel_uio(&iov, 0, UIO_READ, nullptr);
	return nfsm_mbuftouio(md, &u, n, dpos) != 0 ? EBADRPC : 0;
}

} // namespace

// These point at the word arrays above, which stay zero, asking for no attributes, until
// nfsm_v4init has run.
nfs4_bitmap nfsv4_fsinfobm = { 2, fsinfo_words };
nfs4_bitmap nfsv4_fsattrbm = { 2, fsattr_words };
nfs4_bitmap nfsv4_getattrbm = { 2, getattr_words };
nfs4_bitmap nfsv4_readdirbm = { 2, readdir_words };
nfs4_lowner nfs4_masterlowner;

// Has to run before the first request that uses one of the bitmaps. Running it again gives the
// same words.
void
nfsm_v4init()
{
	set_bits(fsinfo_words, { FATTR4_FSID, FATTR4_LEASE_TIME, FATTR4_MAXREAD,
	    FATTR4_MAXWRITE });
	set_bits(fsattr_words, { FATTR4_FSID, FATTR4_FILES_FREE, FATTR4_FILES_TOTAL,
	    FATTR4_SPACE_AVAIL, FATTR4_SPACE_FREE, FATTR4_SPACE_TOTAL });
	set_bits(getattr_words, { FATTR4_TYPE, FATTR4_SIZE, FATTR4_FSID, FATTR4_FILEID,
	    FATTR4_MODE, FATTR4_NUMLINKS, FATTR4_OWNER, FATTR4_OWNER_GROUP, FATTR4_RAWDEV,
	    FATTR4_TIME_ACCESS, FATTR4_TIME_MODIFY });
	// Asking for the per-entry error lets the server report a file whose attributes it cannot read
	// without failing the whole READDIR.
	set_bits(readdir_words, { FATTR4_TYPE, FATTR4_FSID, FATTR4_RDATTR_ERROR,
	    FATTR4_FILEID });
}

// Each letter takes its arguments from the list: u a uint32_t, h a uint64_t, o, O and s a length
// and a pointer, k a length alone. The types must match exactly, as va_arg cannot convert; a plain
// int given for h would be misread, which is why callers cast.
int
nfsm_buildf_xx(mbuf **mb, caddr_t *bpos, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	for (const char *p = fmt; *p != '\0'; p++) {
		switch (*p) {
		case 'u':
			txdr_unsigned(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos), va_arg(ap, uint32_t));
			break;
		case 'h':
			txdr_hyper(nfsm_build_xx(2 * NFSX_UNSIGNED, mb, bpos), va_arg(ap, uint64_t));
			break;
		// Fixed-size opaque data: the bytes and their padding, with no length word before them.
		// Five bytes are followed by 3 more, to reach 8.
		case 'o': {
			int len = int(va_arg(ap, uint32_t));
			const char *src = va_arg(ap, const char *);
			nfsm_append(mb, bpos, src, len);
			nfsm_append(mb, bpos, nullptr, nfsm_rndup(len) - len);
			break;
		}
		// Variable-length data: nfsm_strtmbuf puts the length in front, so these take 4 bytes more
		// than o does for the same data.
		case 'O':
		case 's': {
			int len = int(va_arg(ap, uint32_t));
			const char *src = va_arg(ap, const char *);
			(void)nfsm_strtmbuf(mb, bpos, src, len);
			break;
		}
		case 'k': {
			int len = int(va_arg(ap, uint32_t));
			(void)nfsm_build_xx(nfsm_rndup(len), mb, bpos);
			break;
		}
		// A letter outside the set is a mistake in the calling code, not bad input, so it stops
		// the system.
		default:
			panic("Invalid buildf string %s[%c]", fmt, *p);
		}
	}
	va_end(ap);
	return 0;
}

// The reading counterpart: u and h take pointers to fill, while the other letters take their
// length by value. Reading stops at the first failure, and outputs already written stay written,
// so callers must not use them after an error.
int
nfsm_dissectf_xx(mbuf **md, caddr_t *dpos, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int error = 0;
	for (const char *p = fmt; *p != '\0' && error == 0; p++) {
		switch (*p) {
		case 'u': {
			auto *v = va_arg(ap, uint32_t *);
			void *cp = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
			// Null means the word could not be had from the reply, for example because it ends too
			// early.
			if (cp == nullptr) {
				printf("NFSM_DISSECT error; allocation (%s/%d) (%s:%d)\n",
				    "NFSX_UNSIGNED", NFSX_UNSIGNED, "nfs4client/nfs4_subs", __LINE__);
				error = EBADRPC;
				break;
			}
			*v = fxdr_unsigned(cp);
			break;
		}
		case 'h': {
			auto *v = va_arg(ap, uint64_t *);
			void *cp = nfsm_dissect_xx(2 * NFSX_UNSIGNED, md, dpos);
			if (cp == nullptr) {
				printf("NFSM_DISSECT error; allocation (%s/%d) (%s:%d)\n",
				    "2 * NFSX_UNSIGNED", 2 * NFSX_UNSIGNED, "nfs4client/nfs4_subs",
				    __LINE__);
				error = EBADRPC;
				break;
			}
			*v = fxdr_hyper(cp);
			break;
		}
		// All three read exactly len bytes and no length word, unlike O and s when building. A
		// counted string therefore takes two calls, first u for the length and then the data.
		case 'o':
		case 'O':
		case 's': {
			int len = int(va_arg(ap, uint32_t));
			void *dst = va_arg(ap, void *);
			error = dissect_bytes(md, dpos, dst, len);
			break;
		}
		case 'k': {
			int len = int(va_arg(ap, uint32_t));
			(void)nfsm_adv_xx(nfsm_rndup(len), md, dpos);
			break;
		}
		default:
			panic("Invalid dissectf string %s[%c]", fmt, *p);
		}
	}
	va_end(ap);
	return error;
}

void
nfs_v4initcompound(nfs4_compound *cp)
{
	*cp = {};
}

// Writes the tag, the minor version and a zero in the place of the operation count. The address of
// that word is kept in cp, so the chain it lies in must stay in place until the request is
// finalized.
int
nfsm_v4build_compound_xx(nfs4_compound *cp, const char *tag, mbuf **mb, caddr_t *bpos)
{
	(void)nfsm_strtmbuf(mb, bpos, tag, int(strlen(tag)));
	txdr_unsigned(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos), 0);	// minor version
	cp->nfs4c_numops_p = static_cast<uint32_t *>(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos));
	*cp->nfs4c_numops_p = 0;
	cp->nfs4c_numops = 0;
	cp->nfs4c_curvp = nullptr;
	return 0;
}

// Patches the count into the word reserved earlier. It goes by nfs4c_numops as it is now, so it
// must come after the last operation has been built.
int
nfsm_v4build_finalize_xx(nfs4_compound *cp, mbuf **, caddr_t *)
{
	txdr_unsigned(cp->nfs4c_numops_p, uint32_t(cp->nfs4c_numops));
	return 0;
}

// Expects the cursor at the tag, past the overall status that comes first in a COMPOUND reply. The
// tag is skipped unread, and the number of results is kept for nfs_v4postop.
int
nfsm_v4dissect_compound_xx(nfs4_compound *cp, mbuf **md, caddr_t *dpos)
{
	uint32_t taglen;
	if (nfsm_dissectf_xx(md, dpos, "u", &taglen) != 0)
		return EBADRPC;
	// The limit keeps the rounding within an int: 0x7ffffffc is already a multiple of 4, while
	// 0x7ffffffd would round up to 0x80000000.
	if (taglen > 0x7ffffffc || nfsm_adv_xx(nfsm_rndup(int(taglen)), md, dpos) != 0)
		return EBADRPC;
	if (nfsm_dissectf_xx(md, dpos, "u", &cp->nfs4c_rep_nops) != 0)
		return EBADRPC;
	return 0;
}

// Advances the open owner's sequence id when the server has consumed it. The error passed in is
// returned unchanged, so callers can end with this call.
int
nfs_v4postop(nfs4_compound *cp, int error)
{
	// Nothing to do without a sequenced operation, or when the reply stopped before it. With
	// nfs4c_seqidused at 1, a reply of one result covers only operation 0, so the id was never
	// looked at.
	if (cp->nfs4c_oc == nullptr || cp->nfs4c_rep_nops <= cp->nfs4c_seqidused)
		return error;
	// The server did not take the sequence id of a sequenced operation that
	// failed with one of these: it stays for the next.
	if (cp->nfs4c_status != 0 && cp->nfs4c_rep_nops == cp->nfs4c_seqidused + 1) {
		// Reached only when the sequenced operation gave the last result, so the failing status is
		// its own. With an index of 1 that means 2 results; with 3, a later operation failed and
		// the id counts as used.
		switch (cp->nfs4c_status) {
		case NFS4ERR_STALE_CLIENTID:
		case NFS4ERR_STALE_STATEID:
		case NFS4ERR_BAD_STATEID:
		case NFS4ERR_BAD_SEQID:
		case NFS4ERR_BADXDR:
		case NFS4ERR_RESOURCE:
		case NFS4ERR_NOFILEHANDLE:
		case NFS4ERR_MOVED:
			return error;
		default:
			break;
		}
	}
	// Success and other failures both use up the id. Missing this step, or doing it twice, would
	// make the next sequenced request fail with a bad sequence id.
	cp->nfs4c_oc->oc_owner->nfs4_seqid++;
	return error;
}

// Decodes each character in full, rather than only checking bit patterns, so that the value can be
// tested too. An empty string passes.
bool
nfs4_utf8_ok(const uint8_t *s, int len)
{
	for (int i = 0; i < len;) {
		uint8_t c = s[i];
		int n;
		uint32_t cp;
		if (c < 0x80) {
			i++;
			continue;
		} else if ((c & 0xe0) == 0xc0) {
			// n is the number of continuation bytes to follow, and cp starts with the payload bits
			// of the lead byte.
			n = 1;
			cp = c & 0x1f;
		} else if ((c & 0xf0) == 0xe0) {
			n = 2;
			cp = c & 0x0f;
		} else if ((c & 0xf8) == 0xf0) {
			n = 3;
			cp = c & 0x07;
		} else {
			return false;
		}
		// The last continuation byte is at i + n and must lie inside the string: a two-byte form
		// starting at index 4 of a 5-byte string is refused before s[5] is read.
		if (i + n >= len)
			return false;
		for (int k = 1; k <= n; k++) {
			if ((s[i + k] & 0xc0) != 0x80)
				return false;
			cp = (cp << 6) | (s[i + k] & 0x3f);
		}
		// Overlong forms, surrogates and values past the last code point.
		static constexpr uint32_t least[] = { 0, 0x80, 0x800, 0x10000 };
		// The bytes c0 80 decode to 0, below the least value 0x80 for a two-byte form, and are
		// refused.
		if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
			return false;
		i += n + 1;
	}
	return true;
}

// Works in two passes, because the bitmap and the total length come before the values. The first
// sets bits and adds up vlen, the second writes the values; a new attribute needs the same size in
// both, and its place in the second by rising attribute number.
int
nfsm_v4build_attrs_xx(const vattr *vap, mbuf **mb, caddr_t *bpos)
{
	uint32_t bm[2] = {};
	auto set = [&](int a) { bm[a / 32] |= 1u << (a % 32); };
	const char *owner = nullptr, *group = nullptr;
	int ownerlen = 0, grouplen = 0;
	// owner and group may point into these, so they have to live until the strings are written.
	idmap_name owner_name, group_name;
	int vlen = 0;
	// VNOVAL marks a field the caller did not set. It is cast to each field's own type, since the
	// narrower unsigned fields would otherwise never compare equal to it.
	if (vap->va_size != uint64_t(VNOVAL)) {
		set(FATTR4_SIZE);
		vlen += 8;
	}
	if (vap->va_mode != uint16_t(VNOVAL)) {
		set(FATTR4_MODE);
		vlen += 4;
	}
	if (vap->va_uid != uid_t(VNOVAL)) {
		if (idmap_uid_to_name(vap->va_uid, &owner_name) == 0 && owner_name.len != 0) {
			owner = owner_name.bytes;
			ownerlen = owner_name.len;
		} else {
			// An id with no name is still sent, under a fixed name. This one counts 4 for the
			// length word and 8 for the 6 padded bytes, 12 in all.
			owner = "nobody";
			ownerlen = 6;
		}
		set(FATTR4_OWNER);
		vlen += 4 + nfsm_rndup(ownerlen);
	}
	if (vap->va_gid != gid_t(VNOVAL)) {
		if (idmap_gid_to_name(vap->va_gid, &group_name) == 0 && group_name.len != 0) {
			group = group_name.bytes;
			grouplen = group_name.len;
		} else {
			group = "nogroup";
			grouplen = 7;
		}
		set(FATTR4_OWNER_GROUP);
		vlen += 4 + nfsm_rndup(grouplen);
	}
	if (vap->va_atime.tv_sec != VNOVAL) {
		set(FATTR4_TIME_ACCESS_SET);
		// Sixteen bytes: 4 for the word saying how to set the time, 8 for seconds, 4 for
		// nanoseconds.
		vlen += 16;
	}
	if (vap->va_mtime.tv_sec != VNOVAL) {
		set(FATTR4_TIME_MODIFY_SET);
		vlen += 16;
	}
	// Two bitmap words, their contents, then the byte length of the values. Setting only size and
	// mode gives a length of 12.
	int error = nfsm_buildf_xx(mb, bpos, "uuuu", 2u, bm[0], bm[1], uint32_t(vlen));
	if (error == 0 && (bm[0] & (1u << FATTR4_SIZE)))
		error = nfsm_buildf_xx(mb, bpos, "h", uint64_t(vap->va_size));
	if (error == 0 && (bm[1] & (1u << (FATTR4_MODE - 32))))
		error = nfsm_buildf_xx(mb, bpos, "u", uint32_t(vap->va_mode));
	if (error == 0 && owner != nullptr)
		error = nfsm_buildf_xx(mb, bpos, "s", uint32_t(ownerlen), owner);
	if (error == 0 && group != nullptr)
		error = nfsm_buildf_xx(mb, bpos, "s", uint32_t(grouplen), group);
	// The leading 1 tells the server to use the time that follows, not its own clock. Going
	// through int64_t keeps the sign of times before 1970.
	if (error == 0 && vap->va_atime.tv_sec != VNOVAL)
		error = nfsm_buildf_xx(mb, bpos, "uhu", 1u, uint64_t(int64_t(vap->va_atime.tv_sec)),
		    uint32_t(vap->va_atime.tv_nsec));
	if (error == 0 && vap->va_mtime.tv_sec != VNOVAL)
		error = nfsm_buildf_xx(mb, bpos, "uhu", 1u, uint64_t(int64_t(vap->va_mtime.tv_sec)),
		    uint32_t(vap->va_mtime.tv_nsec));
	return error;
}

namespace {

// Reads an owner string and maps it; a well-formed string that does not map
// gives -2.
int
dissect_owner(mbuf **md, caddr_t *dpos, bool group, uint32_t *id, int *used)
{
	uint32_t len;
	if (nfsm_dissectf_xx(md, dpos, "u", &len) != 0)
		return EBADRPC;
	// Checked before the read below, since the name goes into a fixed buffer on the stack.
	if (len == 0 || len > IDMAP_MAXNAMELEN)
		return EBADRPC;
	uint8_t name[IDMAP_MAXNAMELEN];
	if (dissect_bytes(md, dpos, name, int(len)) != 0)
		return EBADRPC;
	if (!nfs4_utf8_ok(name, int(len)))
		return EBADRPC;
	*used += 4 + nfsm_rndup(int(len));
	int error = group ? idmap_name_to_gid(reinterpret_cast<char *>(name), int(len), id) :
	    idmap_name_to_uid(reinterpret_cast<char *>(name), int(len), id);
	// An unknown name is not a failure of the reply, so the remaining attributes can still be
	// read.
	if (error != 0)
		*id = uint32_t(-2);
	return 0;
}

} // namespace

// Reads the bitmap, the length and then the values, which carry no tags of their own: order and
// size alone tell them apart. fa4_valid says which fields were filled; the others keep what they
// held. On an error some bits may already be set, so the result must be checked first.
int
nfsm_v4dissect_attrs_xx(nfsv4_fattr *fa, mbuf **md, caddr_t *dpos)
{
	fa->fa4_valid = 0;
	uint32_t bmlen;
	// A shorter bitmap is accepted and its missing words count as zero; more than two words would
	// not fit bm.
	if (nfsm_dissectf_xx(md, dpos, "u", &bmlen) != 0 || bmlen > 2)
		return EBADRPC;
	uint32_t bm[2] = {};
	for (uint32_t i = 0; i < bmlen; i++)
		if (nfsm_dissectf_xx(md, dpos, "u", &bm[i]) != 0)
			return EBADRPC;
	uint32_t vlen;
	if (nfsm_dissectf_xx(md, dpos, "u", &vlen) != 0)
		return EBADRPC;
	auto isset = [&](int a) { return (bm[a / 32] & (1u << (a % 32))) != 0; };
	// Attributes this client never asks for cannot be skipped safely.
	static constexpr int known[] = { FATTR4_TYPE, FATTR4_CHANGE, FATTR4_SIZE, FATTR4_FSID,
		FATTR4_LEASE_TIME, FATTR4_RDATTR_ERROR, FATTR4_FILEID, FATTR4_FILES_FREE,
		FATTR4_FILES_TOTAL, FATTR4_MAXFILESIZE, FATTR4_MAXNAME, FATTR4_MAXREAD,
		FATTR4_MAXWRITE, FATTR4_MODE, FATTR4_NUMLINKS, FATTR4_OWNER, FATTR4_OWNER_GROUP,
		FATTR4_RAWDEV, FATTR4_SPACE_AVAIL, FATTR4_SPACE_FREE, FATTR4_SPACE_TOTAL,
		FATTR4_SPACE_USED, FATTR4_TIME_ACCESS, FATTR4_TIME_METADATA, FATTR4_TIME_MODIFY };
	uint32_t knownbm[2] = {};
	for (int a : known)
		knownbm[a / 32] |= 1u << (a % 32);
	if ((bm[0] & ~knownbm[0]) || (bm[1] & ~knownbm[1]))
		return EBADRPC;

	// Counts the bytes the values take, for comparison with vlen at the end. Every reader below
	// has to add its share, padding included.
	int used = 0;
	auto u32 = [&](uint32_t *v) {
		used += 4;
		return nfsm_dissectf_xx(md, dpos, "u", v);
	};
	auto u64 = [&](uint64_t *v) {
		used += 8;
		return nfsm_dissectf_xx(md, dpos, "h", v);
	};
	auto time = [&](int32_t *sec, uint32_t *nsec) {
		uint64_t s;
		used += 12;
		int e = nfsm_dissectf_xx(md, dpos, "hu", &s, nsec);
		*sec = int32_t(uint32_t(s));
		return e;
	};
	uint32_t w;
	uint64_t h;
	// From here on the tests must stay in rising attribute number, the order of the values in the
	// reply. Once e is set no later value is read, because the cursor can no longer be trusted.
	int e = 0;
	if (e == 0 && isset(FATTR4_TYPE) && (e = u32(&fa->fa4_type)) == 0)
		fa->fa4_valid |= FA4_TYPE;
	if (e == 0 && isset(FATTR4_CHANGE) && (e = u64(&fa->fa4_change)) == 0)
		fa->fa4_valid |= FA4_CHANGE;
	if (e == 0 && isset(FATTR4_SIZE) && (e = u64(&fa->fa4_size)) == 0)
		fa->fa4_valid |= FA4_SIZE;
	if (e == 0 && isset(FATTR4_FSID) && (e = u64(&fa->fa4_fsid_major)) == 0 &&
	    (e = u64(&fa->fa4_fsid_minor)) == 0)
		fa->fa4_valid |= FA4_FSID;
	if (e == 0 && isset(FATTR4_LEASE_TIME) && (e = u32(&fa->fa4_lease_time)) == 0)
		fa->fa4_valid |= FA4_LEASE_TIME;
	// Read only to move past it; no valid bit is set and the value is dropped.
	if (e == 0 && isset(FATTR4_RDATTR_ERROR))
		e = u32(&w);
	if (e == 0 && isset(FATTR4_FILEID) && (e = u64(&fa->fa4_fileid)) == 0)
		fa->fa4_valid |= FA4_FILEID;
	if (e == 0 && isset(FATTR4_FILES_FREE) && (e = u64(&fa->fa4_ffiles)) == 0)
		fa->fa4_valid |= FA4_FFILES;
	if (e == 0 && isset(FATTR4_FILES_TOTAL) && (e = u64(&fa->fa4_tfiles)) == 0)
		fa->fa4_valid |= FA4_TFILES;
	if (e == 0 && isset(FATTR4_MAXFILESIZE) && (e = u64(&fa->fa4_maxfilesize)) == 0)
		fa->fa4_valid |= FA4_MAXFILESIZE;
	if (e == 0 && isset(FATTR4_MAXNAME) && (e = u32(&fa->fa4_maxname)) == 0)
		fa->fa4_valid |= FA4_MAXNAME;
	if (e == 0 && isset(FATTR4_MAXREAD) && (e = u64(&fa->fa4_maxread)) == 0)
		fa->fa4_valid |= FA4_MAXREAD;
	if (e == 0 && isset(FATTR4_MAXWRITE) && (e = u64(&fa->fa4_maxwrite)) == 0)
		fa->fa4_valid |= FA4_MAXWRITE;
	if (e == 0 && isset(FATTR4_MODE) && (e = u32(&w)) == 0) {
		fa->fa4_mode = uint16_t(w);
		fa->fa4_valid |= FA4_MODE;
	}
	if (e == 0 && isset(FATTR4_NUMLINKS) && (e = u32(&w)) == 0) {
		fa->fa4_nlink = uint16_t(w);
		fa->fa4_valid |= FA4_NLINK;
	}
	if (e == 0 && isset(FATTR4_OWNER) &&
	    (e = dissect_owner(md, dpos, false, &fa->fa4_uid, &used)) == 0)
		fa->fa4_valid |= FA4_UID;
	if (e == 0 && isset(FATTR4_OWNER_GROUP) &&
	    (e = dissect_owner(md, dpos, true, &fa->fa4_gid, &used)) == 0)
		fa->fa4_valid |= FA4_GID;
	// The valid bit needs both halves, so a device number is never marked as present with only its
	// major part.
	if (e == 0 && isset(FATTR4_RAWDEV) && (e = u32(&fa->fa4_rdev_major)) == 0 &&
	    (e = u32(&fa->fa4_rdev_minor)) == 0)
		fa->fa4_valid |= FA4_RDEV;
	if (e == 0 && isset(FATTR4_SPACE_AVAIL) && (e = u64(&fa->fa4_savail)) == 0)
		fa->fa4_valid |= FA4_SPACE_AVAIL;
	if (e == 0 && isset(FATTR4_SPACE_FREE) && (e = u64(&fa->fa4_sfree)) == 0)
		fa->fa4_valid |= FA4_SPACE_FREE;
	if (e == 0 && isset(FATTR4_SPACE_TOTAL) && (e = u64(&fa->fa4_stotal)) == 0)
		fa->fa4_valid |= FA4_SPACE_TOTAL;
	// Also read just to keep the cursor in step, as the values after it would otherwise be taken
	// from the wrong place.
	if (e == 0 && isset(FATTR4_SPACE_USED))
		e = u64(&h);
	if (e == 0 && isset(FATTR4_TIME_ACCESS) &&
	    (e = time(&fa->fa4_atime_sec, &fa->fa4_atime_nsec)) == 0)
		fa->fa4_valid |= FA4_ATIME;
	if (e == 0 && isset(FATTR4_TIME_METADATA) &&
	    (e = time(&fa->fa4_ctime_sec, &fa->fa4_ctime_nsec)) == 0)
		fa->fa4_valid |= FA4_CTIME;
	if (e == 0 && isset(FATTR4_TIME_MODIFY) &&
	    (e = time(&fa->fa4_mtime_sec, &fa->fa4_mtime_nsec)) == 0)
		fa->fa4_valid |= FA4_MTIME;
	if (e != 0)
		return EBADRPC;
	// The values must fill the announced length exactly: type, size and file id make 4 + 8 + 8 =
	// 20, and any other length is refused.
	if (uint32_t(used) != vlen)
		return EBADRPC;
	return 0;
}

} // namespace kernel
