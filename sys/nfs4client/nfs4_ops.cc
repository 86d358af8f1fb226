// The operations of a COMPOUND: one builder and one result decoder each,
// in the order the client's requests use them.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfs4client/nfs4_subs.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// Appends operations to a request as XDR words and reads their results back from the reply. Each
// builder counts its operation in the shared nfs4_compound, and those that use up an open owner's
// sequence number also record their position and open context there. The mb/bpos and md/dpos pairs
// carry the place in the mbuf chain from call to call, so results must be decoded in the order the
// operations were built. Stateids decoded from OPEN and its followers land in the open context,
// where later READ, WRITE and CLOSE builders pick them up. A failed call may stop halfway through
// an operation, so the caller must not go on with that chain.
const uint8_t zero_stateid[NFSX_V4STATEID] = {};

// Counts one more operation of the request.
void
op_added(nfs4_compound *cp)
{
	// Builders that record nfs4c_seqidused read this count before the increment, which makes the
	// recorded value a zero-based index.
	cp->nfs4c_numops++;
}

// The head of a result: the operation must be the expected one, and it
// must have succeeded.
int
result_head(uint32_t op, mbuf **md, caddr_t *dpos)
{
	uint32_t rop, status;
	// Both words are read before either is judged, so a result cut short counts as a bad reply
	// too.
	if (nfsm_dissectf_xx(md, dpos, "uu", &rop, &status) != 0)
		return EBADRPC;
	// The server's own status is not passed on: a failed operation and a mismatched one both come
	// back as EBADRPC.
	if (rop != op || status != 0)
		return EBADRPC;
	return 0;
}

// A bitmap of the attributes an operation set, skipped. Servers may send
// words for attributes of later minor versions (SETATTR's is three words
// long from some), so more than the two words of an attribute list are
// taken, up to a bound.
constexpr uint32_t SKIPPED_BITMAP_MAX = 8;

int
skip_bitmap(mbuf **md, caddr_t *dpos)
{
	uint32_t len;
	// The bound also keeps the multiplication below small: at most 8 words, or 32 bytes, are
	// skipped.
	if (nfsm_dissectf_xx(md, dpos, "u", &len) != 0 || len > SKIPPED_BITMAP_MAX)
		return EBADRPC;
	// A length of 3 skips 12 bytes, leaving dpos at the first word after the bitmap.
	return nfsm_adv_xx(int(len) * NFSX_UNSIGNED, md, dpos) != 0 ? EBADRPC : 0;
}

// Returns the dissector's own error, which the CREATE and OPEN decoders turn into EBADRPC.
int
dissect_changeinfo(nfs4_changeinfo *ci, mbuf **md, caddr_t *dpos)
{
	return nfsm_dissectf_xx(md, dpos, "uhh", &ci->ciatomic, &ci->cibefore, &ci->ciafter);
}

// Writes a counted name. Callers have already written the operation number by now, so a refused
// name leaves an unfinished operation in the chain and the request cannot be sent.
int
build_name(const char *name, int len, mbuf **mb, caddr_t *bpos)
{
	// An empty or negative length gets the same error as one that is too long; the test comes
	// before the cast to unsigned, which would turn -1 into a huge length.
	if (len <= 0 || len > NFS_MAXNAMLEN)
		return ENAMETOOLONG;
	return nfsm_buildf_xx(mb, bpos, "s", uint32_t(len), name);
}

} // namespace

// For operations that consist of their number alone, such as GETFH; the caller picks the number.
int
nfsm_v4build_simple_xx(nfs4_compound *cp, uint32_t op, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	// In these formats u is a 32-bit word and h a 64-bit one; o takes a length and a pointer but
	// writes the bytes alone, while O and s put the length in front.
	return nfsm_buildf_xx(mb, bpos, "u", op);
}

int
nfsm_v4build_access_xx(nfs4_compound *cp, uint32_t bits, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	return nfsm_buildf_xx(mb, bpos, "uu", uint32_t(NFSV4OP_ACCESS), bits);
}

int
nfsm_v4build_close_xx(nfs4_compound *cp, nfs4_open_ctx *oc, mbuf **mb, caddr_t *bpos)
{
	// Must come before op_added: with PUTFH already counted, CLOSE is recorded as index 1.
	cp->nfs4c_seqidused = uint32_t(cp->nfs4c_numops);
	cp->nfs4c_oc = oc;
	op_added(cp);
	// The owner's current sequence number is sent but not advanced here. CLOSE puts it before the
	// stateid; OPEN_CONFIRM and OPEN_DOWNGRADE put it after.
	return nfsm_buildf_xx(mb, bpos, "uuo", uint32_t(NFSV4OP_CLOSE),
	    oc->oc_owner->nfs4_seqid, uint32_t(NFSX_V4STATEID), oc->oc_stateid);
}

int
nfsm_v4build_commit_xx(nfs4_compound *cp, uint64_t offset, uint32_t cnt, mbuf **mb,
    caddr_t *bpos)
{
	op_added(cp);
	return nfsm_buildf_xx(mb, bpos, "uhu", uint32_t(NFSV4OP_COMMIT), offset, cnt);
}

// The order on the wire is fixed: type, the data belonging to that type, name, attributes. Types
// other than link, block and character have no data in between.
int
nfsm_v4build_create_xx(nfs4_compound *cp, uint32_t type, const char *linktext,
    const char *name, int namelen, const vattr *vap, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	int error = nfsm_buildf_xx(mb, bpos, "uu", uint32_t(NFSV4OP_CREATE), type);
	if (error == 0 && type == 5 /* link */) {
		// Only links need linktext; callers may pass null for the other types.
		if (linktext == nullptr)
			return EINVAL;
		error = nfsm_buildf_xx(mb, bpos, "s", uint32_t(strlen(linktext)), linktext);
	} else if (error == 0 && (type == 3 || type == 4) /* block, character */) {
		// The device number travels as two separate words, major first.
		error = nfsm_buildf_xx(mb, bpos, "uu", uint32_t(umajor(vap->va_rdev)),
		    uint32_t(uminor(vap->va_rdev)));
	}
	if (error == 0)
		error = build_name(name, namelen, mb, bpos);
	if (error == 0)
		error = nfsm_v4build_attrs_xx(vap, mb, bpos);
	return error;
}

int
nfsm_v4build_getattr_xx(nfs4_compound *cp, const nfs4_bitmap *bm, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	int error = nfsm_buildf_xx(mb, bpos, "uu", uint32_t(NFSV4OP_GETATTR),
	    uint32_t(bm->bm_len));
	// The word count goes first, then the words: a bitmap of two words gives 2, word 0, word 1.
	// The loop stops at the first failure.
	for (int i = 0; i < bm->bm_len && error == 0; i++)
		error = nfsm_buildf_xx(mb, bpos, "u", bm->bm_words[i]);
	return error;
}

int
nfsm_v4build_getfh_xx(nfs4_compound *cp, mbuf **mb, caddr_t *bpos)
{
	return nfsm_v4build_simple_xx(cp, NFSV4OP_GETFH, mb, bpos);
}

// The protocol takes the file to link from the saved filehandle and the directory from the current
// one, so SAVEFH and a second PUTFH come earlier in the request.
int
nfsm_v4build_link_xx(nfs4_compound *cp, const char *name, int namelen, mbuf **mb,
    caddr_t *bpos)
{
	op_added(cp);
	int error = nfsm_buildf_xx(mb, bpos, "u", uint32_t(NFSV4OP_LINK));
	return error != 0 ? error : build_name(name, namelen, mb, bpos);
}

int
nfsm_v4build_lookup_xx(nfs4_compound *cp, const char *name, int namelen, vnode *vp,
    mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	int error = nfsm_buildf_xx(mb, bpos, "u", uint32_t(NFSV4OP_LOOKUP));
	if (error == 0)
		error = build_name(name, namelen, mb, bpos);
	// After LOOKUP the server's current filehandle is the object found, so the compound's current
	// vnode follows it. It is set even when building failed.
	cp->nfs4c_curvp = vp;
	return error;
}

// Writes the open in pieces: owner and access, how to create, then the claim and the name. The
// open context must already have its owner, whose id and sequence number are both sent.
int
nfsm_v4build_open_xx(nfs4_compound *cp, nfs4_open_args *oa, mbuf **mb, caddr_t *bpos)
{
	nfs4_open_ctx *oc = oa->oa_ctx;
	cp->nfs4c_seqidused = uint32_t(cp->nfs4c_numops);
	cp->nfs4c_oc = oc;
	op_added(cp);
	uint32_t owner;
	// The o format copies bytes as they are, so the id is put into network order first.
	txdr_unsigned(&owner, oc->oc_owner->nfs4_id);
	// The low two flag bits, read 1 and write 2, match the protocol's share access values, so 3
	// asks for both. The 0 after them denies nothing to others. The first 4 is the owner's length
	// word and the second tells the o format how many bytes to copy.
	int error = nfsm_buildf_xx(mb, bpos, "uuuuhuo", uint32_t(NFSV4OP_OPEN),
	    oc->oc_owner->nfs4_seqid, oa->oa_flags & 3, 0u, oa->oa_clientid, 4u, 4u, &owner);
	if (error != 0)
		return error;
	if (oa->oa_flags & NFS4_OCREAT) {
		error = nfsm_buildf_xx(mb, bpos, "uu", 1u /* OPEN4_CREATE */, 0u /* UNCHECKED */);
		if (error == 0 && oa->oa_vap != nullptr) {
			// The caller's attributes are const, so the size is changed in a copy.
			vattr va = *oa->oa_vap;
			if (oa->oa_flags & NFS4_OTRUNC)
				va.va_size = 0;
			// With NFS4_OTRUNC the size of 0 goes out as one of the creation attributes.
			error = nfsm_v4build_attrs_xx(&va, mb, bpos);
		} else if (error == 0) {
			// An empty attribute list: no bitmap words, then no bytes of values.
			error = nfsm_buildf_xx(mb, bpos, "uu", 0u, 0u);
		}
	} else {
		error = nfsm_buildf_xx(mb, bpos, "u", 0u /* OPEN4_NOCREATE */);
	}
	// Just a name follows the claim word, which is the form CLAIM_NULL has.
	if (error == 0)
		error = nfsm_buildf_xx(mb, bpos, "u", oa->oa_claim);
	if (error == 0)
		error = build_name(oa->oa_name.cn_nameptr, oa->oa_name.cn_namelen, mb, bpos);
	return error;
}

// Sends back the stateid that the OPEN result stored in the context, so that result must be
// decoded before this is built.
int
nfsm_v4build_open_confirm_xx(nfs4_compound *cp, nfs4_open_ctx *oc, mbuf **mb,
    caddr_t *bpos)
{
	cp->nfs4c_seqidused = uint32_t(cp->nfs4c_numops);
	cp->nfs4c_oc = oc;
	op_added(cp);
	return nfsm_buildf_xx(mb, bpos, "uou", uint32_t(NFSV4OP_OPEN_CONFIRM),
	    uint32_t(NFSX_V4STATEID), oc->oc_stateid, oc->oc_owner->nfs4_seqid);
}

int
nfsm_v4build_open_downgrade_xx(nfs4_compound *cp, nfs4_open_ctx *oc, uint32_t access,
    mbuf **mb, caddr_t *bpos)
{
	cp->nfs4c_seqidused = uint32_t(cp->nfs4c_numops);
	cp->nfs4c_oc = oc;
	op_added(cp);
	// access is the share access to keep; the last word, 0, again denies nothing.
	return nfsm_buildf_xx(mb, bpos, "uouuu", uint32_t(NFSV4OP_OPEN_DOWNGRADE),
	    uint32_t(NFSX_V4STATEID), oc->oc_stateid, oc->oc_owner->nfs4_seqid, access, 0u);
}

int
nfsm_v4build_putfh_xx(nfs4_compound *cp, vnode *vp, mbuf **mb, caddr_t *bpos)
{
	nfsnode *np = VTONFS(vp);
	// Checked before op_added, so a vnode without a usable filehandle leaves both the count and
	// the chain untouched.
	if (np->fh_len <= 0 || np->fh_len > NFSX_V4FHMAX)
		return EBADRPC;
	op_added(cp);
	cp->nfs4c_curvp = vp;
	return nfsm_buildf_xx(mb, bpos, "uO", uint32_t(NFSV4OP_PUTFH), uint32_t(np->fh_len),
	    np->fh);
}

// Takes a bare filehandle where there is no vnode; nfs4c_curvp therefore keeps its former value.
int
nfsm_v4build_putfh_nv_xx(nfs4_compound *cp, const nfs4_fhandle *fh, mbuf **mb,
    caddr_t *bpos)
{
	if (fh->fh_len == 0 || fh->fh_len > NFSX_V4FHMAX)
		return EBADRPC;
	op_added(cp);
	return nfsm_buildf_xx(mb, bpos, "uO", uint32_t(NFSV4OP_PUTFH), fh->fh_len, fh->fh_val);
}

// oc is read without a test and must not be null, unlike in the SETATTR builder.
int
nfsm_v4build_read_xx(nfs4_compound *cp, uint64_t offset, uint32_t len,
    const nfs4_open_ctx *oc, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	return nfsm_buildf_xx(mb, bpos, "uohu", uint32_t(NFSV4OP_READ),
	    uint32_t(NFSX_V4STATEID), oc->oc_stateid, offset, len);
}

int
nfsm_v4build_readdir_xx(nfs4_compound *cp, uint64_t cookie, const uint8_t *verf,
    uint32_t size, const nfs4_bitmap *bm, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	// The protocol has two limits: a hint for the bytes of names and cookies, and a ceiling for
	// the whole result. A size of 8192 sends 512 and 8192. The verifier belongs with the cookie:
	// the one the server returned earlier, or zeros when starting at cookie 0.
	int error = nfsm_buildf_xx(mb, bpos, "uhouuu", uint32_t(NFSV4OP_READDIR), cookie,
	    uint32_t(NFSX_V4VERF), verf, size / 16, size, uint32_t(bm->bm_len));
	for (int i = 0; i < bm->bm_len && error == 0; i++)
		error = nfsm_buildf_xx(mb, bpos, "u", bm->bm_words[i]);
	return error;
}

int
nfsm_v4build_remove_xx(nfs4_compound *cp, const char *name, int namelen, mbuf **mb,
    caddr_t *bpos)
{
	op_added(cp);
	int error = nfsm_buildf_xx(mb, bpos, "u", uint32_t(NFSV4OP_REMOVE));
	return error != 0 ? error : build_name(name, namelen, mb, bpos);
}

// The old name is looked up in the saved filehandle's directory and the new one in the current
// filehandle's, so the request must set both beforehand.
int
nfsm_v4build_rename_xx(nfs4_compound *cp, const char *oname, int onamelen,
    const char *nname, int nnamelen, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	int error = nfsm_buildf_xx(mb, bpos, "u", uint32_t(NFSV4OP_RENAME));
	if (error == 0)
		error = build_name(oname, onamelen, mb, bpos);
	return error != 0 ? error : build_name(nname, nnamelen, mb, bpos);
}

int
nfsm_v4build_renew_xx(nfs4_compound *cp, uint64_t clientid, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	return nfsm_buildf_xx(mb, bpos, "uh", uint32_t(NFSV4OP_RENEW), clientid);
}

int
nfsm_v4build_setattr_xx(nfs4_compound *cp, const vattr *vap, const nfs4_open_ctx *oc,
    mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	// A null oc is allowed: attributes can be set on a file that is not open.
	const uint8_t *stateid = oc != nullptr ? oc->oc_stateid : zero_stateid;
	int error = nfsm_buildf_xx(mb, bpos, "uo", uint32_t(NFSV4OP_SETATTR),
	    uint32_t(NFSX_V4STATEID), stateid);
	return error != 0 ? error : nfsm_v4build_attrs_xx(vap, mb, bpos);
}

int
nfsm_v4build_setclientid_xx(nfs4_compound *cp, const nfs4_setclientid *sc, mbuf **mb,
    caddr_t *bpos)
{
	op_added(cp);
	timeval tv;
	// Seconds and microseconds together fill the 8-byte client verifier. A server that sees a
	// known id with a new verifier treats the client as restarted, so every call here announces a
	// new instance.
	microtime(&tv);
	return nfsm_buildf_xx(mb, bpos, "uuusussu", uint32_t(NFSV4OP_SETCLIENTID),
	    uint32_t(tv.tv_sec), uint32_t(tv.tv_usec), sc->sc_idlen, sc->sc_id, sc->sc_prog,
	    sc->sc_netidlen, sc->sc_netid, sc->sc_uaddrlen, sc->sc_uaddr, NFS4_CALLBACK_IDENT);
}

// Needs the client id and verifier that nfsm_v4dissect_setclientid_xx stored in the same record.
int
nfsm_v4build_setclientid_confirm_xx(nfs4_compound *cp, const nfs4_setclientid *sc,
    mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	return nfsm_buildf_xx(mb, bpos, "uho", uint32_t(NFSV4OP_SETCLIENTID_CONFIRM),
	    sc->sc_clientid, uint32_t(NFSX_V4VERF), sc->sc_verf);
}

int
nfsm_v4build_write_xx(nfs4_compound *cp, uint64_t offset, uint32_t stable, uint32_t cnt,
    uio *uiop, const nfs4_open_ctx *oc, mbuf **mb, caddr_t *bpos)
{
	op_added(cp);
	int error = nfsm_buildf_xx(mb, bpos, "uohuu", uint32_t(NFSV4OP_WRITE),
	    uint32_t(NFSX_V4STATEID), oc->oc_stateid, offset, stable, cnt);
	// cnt was written last as the length word of the data, so exactly that many bytes must follow
	// it from uiop.
	return error != 0 ? error : nfsm_uiotombuf(uiop, mb, int(cnt), bpos);
}

// Decodes results whose body is empty or of no interest; skip is the body's size in bytes, 0 for
// PUTFH.
int
nfsm_v4dissect_simple_xx(nfs4_compound *, uint32_t op, int skip, mbuf **md, caddr_t *dpos)
{
	if (result_head(op, md, dpos) != 0)
		return EBADRPC;
	// XDR pads to four bytes, so a skip of 5 moves 8 bytes ahead.
	if (skip > 0 && nfsm_adv_xx(nfsm_rndup(skip), md, dpos) != 0) {
		printf("NFSM_ADV error; allocation (%s/%d) (%s:%d)\n", "nfsm_rndup(skip)",
		    nfsm_rndup(skip), "nfs4client/nfs4_subs", __LINE__);
		return EBADRPC;
	}
	return 0;
}

int
nfsm_v4dissect_access_xx(nfs4_compound *, uint32_t *supported, uint32_t *granted, mbuf **md,
    caddr_t *dpos)
{
	if (result_head(NFSV4OP_ACCESS, md, dpos) != 0)
		return EBADRPC;
	return nfsm_dissectf_xx(md, dpos, "uu", supported, granted);
}

// The stateid in the reply overwrites the one in the context.
int
nfsm_v4dissect_close_xx(nfs4_compound *, nfs4_open_ctx *oc, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_CLOSE, md, dpos) != 0)
		return EBADRPC;
	return nfsm_dissectf_xx(md, dpos, "o", uint32_t(NFSX_V4STATEID), oc->oc_stateid);
}

int
nfsm_v4dissect_commit_xx(nfs4_compound *, uint8_t *verf, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_COMMIT, md, dpos) != 0)
		return EBADRPC;
	return nfsm_dissectf_xx(md, dpos, "o", uint32_t(NFSX_V4VERF), verf);
}

int
nfsm_v4dissect_create_xx(nfs4_compound *, nfs4_changeinfo *ci, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_CREATE, md, dpos) != 0 || dissect_changeinfo(ci, md, dpos) != 0)
		return EBADRPC;
	return skip_bitmap(md, dpos);
}

int
nfsm_v4dissect_getattr_xx(nfs4_compound *, nfsv4_fattr *fa, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_GETATTR, md, dpos) != 0)
		return EBADRPC;
	return nfsm_v4dissect_attrs_xx(fa, md, dpos);
}

int
nfsm_v4dissect_getfh_xx(nfs4_compound *, nfs4_fhandle *fh, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_GETFH, md, dpos) != 0)
		return EBADRPC;
	uint32_t len;
	// The length is checked before the copy because fh_val holds just NFSX_V4FHMAX bytes. The
	// limits are those of the PUTFH builder, so a handle accepted here can be sent back.
	if (nfsm_dissectf_xx(md, dpos, "u", &len) != 0 || len == 0 || len > NFSX_V4FHMAX)
		return EBADRPC;
	fh->fh_len = len;
	return nfsm_dissectf_xx(md, dpos, "o", len, fh->fh_val);
}

// Stores the stateid in the open context and the result flags in oa_rflags, where
// OPEN4_RESULT_CONFIRM tells that an OPEN_CONFIRM is needed. Fields are stored as they are read,
// so a later failure leaves the earlier ones changed.
int
nfsm_v4dissect_open_xx(nfs4_compound *, nfs4_open_args *oa, nfs4_changeinfo *ci, mbuf **md,
    caddr_t *dpos)
{
	if (result_head(NFSV4OP_OPEN, md, dpos) != 0)
		return EBADRPC;
	if (nfsm_dissectf_xx(md, dpos, "o", uint32_t(NFSX_V4STATEID), oa->oa_ctx->oc_stateid) != 0 ||
	    dissect_changeinfo(ci, md, dpos) != 0 ||
	    nfsm_dissectf_xx(md, dpos, "u", &oa->oa_rflags) != 0 || skip_bitmap(md, dpos) != 0)
		return EBADRPC;
	uint32_t deleg;
	if (nfsm_dissectf_xx(md, dpos, "u", &deleg) != 0)
		return EBADRPC;
	// 1 and 2 are read and write delegations, whose body follows in the reply. It is not decoded,
	// so dpos no longer points at the next result.
	if (deleg == 1 || deleg == 2) {
		printf("nfs4: client delegation not yet supported\n");
		return EOPNOTSUPP;
	}
	return 0;
}

int
nfsm_v4dissect_open_confirm_xx(nfs4_compound *, nfs4_open_ctx *oc, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_OPEN_CONFIRM, md, dpos) != 0)
		return EBADRPC;
	return nfsm_dissectf_xx(md, dpos, "o", uint32_t(NFSX_V4STATEID), oc->oc_stateid);
}

int
nfsm_v4dissect_open_downgrade_xx(nfs4_compound *, nfs4_open_ctx *oc, mbuf **md,
    caddr_t *dpos)
{
	if (result_head(NFSV4OP_OPEN_DOWNGRADE, md, dpos) != 0)
		return EBADRPC;
	return nfsm_dissectf_xx(md, dpos, "o", uint32_t(NFSX_V4STATEID), oc->oc_stateid);
}

int
nfsm_v4dissect_read_xx(nfs4_compound *, uio *uiop, uint32_t *eof, uint32_t *len, mbuf **md,
    caddr_t *dpos)
{
	if (result_head(NFSV4OP_READ, md, dpos) != 0)
		return EBADRPC;
	if (nfsm_dissectf_xx(md, dpos, "uu", eof, len) != 0)
		return EBADRPC;
	// A server may not return more than was asked for.
	if (*len > uint32_t(uiop->uio_resid))
		return EBADRPC;
	return nfsm_mbuftouio(md, uiop, int(*len), dpos) != 0 ? EBADRPC : 0;
}

int
nfsm_v4dissect_readlink_xx(nfs4_compound *, uio *uiop, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_READLINK, md, dpos) != 0)
		return EBADRPC;
	uint32_t len;
	// The upper bound is the largest multiple of four that fits an int, so neither the cast nor
	// rounding up for padding can overflow.
	if (nfsm_dissectf_xx(md, dpos, "u", &len) != 0 || len == 0 || len > 0x7ffffffc)
		return EBADRPC;
	// A target longer than the caller's buffer is cut: 2000 bytes with room for 1024 gives 1024.
	int n = int(len) < uiop->uio_resid ? int(len) : uiop->uio_resid;
	if (nfsm_mbuftouio(md, uiop, n, dpos) != 0)
		return EBADRPC;
	return 0;
}

int
nfsm_v4dissect_setattr_xx(nfs4_compound *, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_SETATTR, md, dpos) != 0)
		return EBADRPC;
	return skip_bitmap(md, dpos);
}

int
nfsm_v4dissect_setclientid_xx(nfs4_compound *, nfs4_setclientid *sc, mbuf **md,
    caddr_t *dpos)
{
	if (result_head(NFSV4OP_SETCLIENTID, md, dpos) != 0)
		return EBADRPC;
	// Fills the fields SETCLIENTID_CONFIRM sends back; until that succeeds the server does not
	// honour the client id.
	return nfsm_dissectf_xx(md, dpos, "ho", &sc->sc_clientid, uint32_t(NFSX_V4VERF),
	    sc->sc_verf);
}

int
nfsm_v4dissect_write_xx(nfs4_compound *, uint32_t *count, uint32_t *committed,
    uint8_t *verf, mbuf **md, caddr_t *dpos)
{
	if (result_head(NFSV4OP_WRITE, md, dpos) != 0)
		return EBADRPC;
	// committed tells how stably the server stored the data. If it was not stable, verf has to be
	// compared with the one COMMIT returns: a difference means the server may have lost the data
	// and it must be written again.
	return nfsm_dissectf_xx(md, dpos, "uuo", count, committed, uint32_t(NFSX_V4VERF), verf);
}

} // namespace kernel
