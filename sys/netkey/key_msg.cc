// The checks every PF_KEY message passes before its handler: the header,
// the extensions' types, lengths and order, the SA type against the
// message type, and the two addresses against each other.

#include "netkey/key_msg.h"

#include "netkey/key_handlers.h"
#include "netipsec/ipsec_log.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Bounds of each extension's whole length in bytes; max 0: none. A min
// of 0 marks a type that is refused.
struct ext_bounds {
	uint16_t min, max;
};
constexpr ext_bounds EXT_BOUNDS[SADB_EXT_MAX + 1] = {
	{0, 0},
	{sizeof(sadb_sa), sizeof(sadb_sa)},
	{sizeof(sadb_lifetime), sizeof(sadb_lifetime)},
	{sizeof(sadb_lifetime), sizeof(sadb_lifetime)},
	{sizeof(sadb_lifetime), sizeof(sadb_lifetime)},
	{sizeof(sadb_address), 0},
	{sizeof(sadb_address), 0},
	{sizeof(sadb_address), 0},
	{sizeof(sadb_key), 0},
	{sizeof(sadb_key), 0},
	{sizeof(sadb_ident), 0},
	{sizeof(sadb_ident), 0},
	{16, 0},			// sensitivity
	{8, 0},				// proposal
	{8, 0},				// supported authentication
	{8, 0},				// supported encryption
	{sizeof(sadb_spirange), sizeof(sadb_spirange)},
	{0, 0},				// KMPRIVATE: refused
	{sizeof(sadb_x_policy), 0},
	{sizeof(sadb_x_sa2), sizeof(sadb_x_sa2)},
};

constexpr uint32_t COMB_LEN = sizeof(sadb_comb), ALG_LEN = sizeof(sadb_alg);

uint32_t
round8(uint32_t n)
{
	return (n + 7) & ~7u;
}

// A socket address of len bytes at p: its own length must fill the rest
// of the extension exactly (rounded up to 8).
bool
sockaddr_fills(const uint8_t *p, uint32_t len, uint32_t hdr)
{
	return len > hdr && uint32_t(hdr) + round8(p[hdr]) == len && p[hdr] >= 2;
}

// The IPsec requests of a policy extension: each a multiple of 8 of at
// least its header, the last ending with the extension; a request longer
// than its header holds the tunnel's two end points back to back.
bool
requests_ok(const uint8_t *p, uint32_t len)
{
	for (uint32_t at = sizeof(sadb_x_policy); at < len;) {
		if (len - at < sizeof(sadb_x_ipsecrequest))
			return false;
		uint16_t rlen;
		memcpy(&rlen, p + at, 2);
		if (rlen < sizeof(sadb_x_ipsecrequest) || rlen % 8 != 0 || rlen > len - at)
			return false;
		if (rlen > sizeof(sadb_x_ipsecrequest)) {
			const uint32_t src = at + sizeof(sadb_x_ipsecrequest);
			const uint32_t room = rlen - sizeof(sadb_x_ipsecrequest);
			const uint32_t slen = p[src];
			if (slen < 2 || slen >= room)
				return false;
			const uint32_t dlen = p[src + slen];
			if (dlen < 2 || round8(slen + dlen) != room)
				return false;
		}
		at += rlen;
	}
	return true;
}

// The length rules of one extension of len bytes.
bool
key_validate_ext(uint16_t type, const uint8_t *p, uint32_t len)
{
	const ext_bounds b = EXT_BOUNDS[type];
	if (b.min == 0 || len < b.min || (b.max != 0 && len > b.max))
		return false;
	switch (type) {
	case SADB_EXT_SA: {
		// The name is a string within its field.
		const char *name = reinterpret_cast<const char *>(p) + offsetof(sadb_sa, sadb_sa_name);
		return strnlen(name, sizeof(sadb_sa::sadb_sa_name)) < sizeof(sadb_sa::sadb_sa_name);
	}
	case SADB_EXT_ADDRESS_SRC:
	case SADB_EXT_ADDRESS_DST:
	case SADB_EXT_ADDRESS_PROXY:
		return sockaddr_fills(p, len, sizeof(sadb_address));
	case SADB_EXT_IDENTITY_SRC:
	case SADB_EXT_IDENTITY_DST: {
		uint16_t itype;
		memcpy(&itype, p + 4, 2);
		return itype != 4 || sockaddr_fills(p, len, sizeof(sadb_ident));
	}
	case SADB_EXT_KEY_AUTH:
	case SADB_EXT_KEY_ENCRYPT: {
		// The key's bytes within the extension.
		uint16_t bits;
		memcpy(&bits, p + 4, 2);
		return sizeof(sadb_key) + round8((uint32_t(bits) + 7) / 8) <= len;
	}
	case SADB_EXT_PROPOSAL:
		return (len - 8) % COMB_LEN == 0;
	case SADB_EXT_SUPPORTED_AUTH:
	case SADB_EXT_SUPPORTED_ENCRYPT:
		return (len - 8) % ALG_LEN == 0;
	case SADB_X_EXT_POLICY:
		return requests_ok(p, len);
	default:
		return true;
	}
}

// Splits the extensions after the header: 0 or 22.
int
align(const uint8_t *buf, uint32_t len, key_msghdr *mh)
{
	for (uint32_t at = sizeof(sadb_msg); at < len;) {
		if (len - at < sizeof(sadb_ext))
			return EINVAL;
		sadb_ext e;
		memcpy(&e, buf + at, sizeof e);
		const uint32_t elen = uint32_t(e.sadb_ext_len) * 8;
		if (e.sadb_ext_type == 0 || e.sadb_ext_type > SADB_EXT_MAX ||
		    e.sadb_ext_type == SADB_X_EXT_KMPRIVATE) {
			ipseclog(LOG_DEBUG, "key_align: invalid ext_type %u is passed.\n",
			    e.sadb_ext_type);
			return EINVAL;
		}
		if (mh->ext[e.sadb_ext_type] != nullptr) {
			ipseclog(LOG_DEBUG, "key_align: duplicate ext_type %u is passed.\n",
			    e.sadb_ext_type);
			return EINVAL;
		}
		if (elen == 0 || elen > len - at || !key_validate_ext(e.sadb_ext_type, buf + at, elen))
			return EINVAL;
		mh->ext[e.sadb_ext_type] = buf + at;
		mh->extoff[e.sadb_ext_type] = uint16_t(at);
		mh->extlen[e.sadb_ext_type] = uint16_t(elen);
		at += elen;
	}
	return 0;
}

bool
policy_type(uint8_t type)
{
	return (type >= SADB_X_SPDUPDATE && type <= SADB_X_SPDGET) ||
	    (type >= SADB_X_SPDDUMP && type <= SADB_X_SPDSETIDX) || type == SADB_X_SPDDELETE2;
}

// The SA type against the message type: 0 or the error reply's code.
int
satype_ok(const sadb_msg *m)
{
	const uint8_t st = m->sadb_msg_satype, type = m->sadb_msg_type;
	switch (st) {
	case SADB_SATYPE_UNSPEC:
		if ((type >= SADB_GETSPI && type <= SADB_ACQUIRE) || type == SADB_EXPIRE) {
			ipseclog(LOG_DEBUG, "key_parse: must specify satype when msg type=%u.\n",
			    type);
			return EINVAL;
		}
		return 0;
	case SADB_SATYPE_AH:
	case SADB_SATYPE_ESP:
	case SADB_X_SATYPE_IPCOMP:
	case SADB_X_SATYPE_TCPSIGNATURE:
		if (policy_type(type)) {
			ipseclog(LOG_DEBUG, "key_parse: illegal satype=%u\n", type);
			return EINVAL;
		}
		return 0;
	case 5:
	case 6:
	case 7:
	case 8:
		ipseclog(LOG_DEBUG, "key_parse: type %u isn't supported.\n", st);
		return EOPNOTSUPP;
	case 1:
		if (type == SADB_X_PROMISC)
			return 0;
		[[fallthrough]];
	default:
		ipseclog(LOG_DEBUG, "key_parse: invalid type %u is passed.\n", st);
		return EINVAL;
	}
}

// Source against destination: 0 or the error reply's code.
int
addresses_ok(const key_msghdr *mh)
{
	const uint8_t *s = mh->ext[SADB_EXT_ADDRESS_SRC], *d = mh->ext[SADB_EXT_ADDRESS_DST];
	if (s == nullptr || d == nullptr)
		return 0;
	const uint8_t *ss = s + sizeof(sadb_address), *ds = d + sizeof(sadb_address);
	if (s[4] != d[4]) {
		ipseclog(LOG_DEBUG, "key_parse: upper layer protocol mismatched.\n");
		return EINVAL;
	}
	if (ss[1] != ds[1]) {
		ipseclog(LOG_DEBUG, "key_parse: address family mismatched.\n");
		return EINVAL;
	}
	if (ss[0] != ds[0]) {
		ipseclog(LOG_DEBUG, "key_parse: address struct size mismatched.\n");
		return EINVAL;
	}
	uint8_t plen;
	switch (ss[1]) {
	case AF_INET:
		if (ss[0] != 16)
			return EINVAL;
		plen = 32;
		break;
	case AF_INET6:
		if (ss[0] != 28)
			return EINVAL;
		plen = 128;
		break;
	default:
		ipseclog(LOG_DEBUG, "key_parse: unsupported address family.\n");
		return EAFNOSUPPORT;
	}
	if (s[5] > plen || d[5] > plen) {
		ipseclog(LOG_DEBUG, "key_parse: illegal prefixlen.\n");
		return EINVAL;
	}
	return 0;
}

} // namespace

bool
key_has_handler(uint8_t type)
{
	return type <= SADB_MAX && keydb::key_typesw[type] != nullptr;
}

int
key_check(const uint8_t *buf, uint32_t len, key_msghdr *out, int *reply)
{
	*out = {};
	*reply = 0;
	if (len < sizeof(sadb_msg))
		return ENOBUFS;
	const auto *m = reinterpret_cast<const sadb_msg *>(buf);
	out->msg = m;
	if (uint32_t(m->sadb_msg_len) * 8 != len) {
		ipseclog(LOG_DEBUG, "key_parse: invalid message length.\n");
		*reply = EINVAL;
		return 0;
	}
	if (m->sadb_msg_version != PF_KEY_V2) {
		ipseclog(LOG_DEBUG, "key_parse: PF_KEY version %u is mismatched.\n",
		    m->sadb_msg_version);
		*reply = EINVAL;
		return 0;
	}
	if (m->sadb_msg_type > SADB_MAX) {
		ipseclog(LOG_DEBUG, "key_parse: invalid type %u is passed.\n", m->sadb_msg_type);
		*reply = EINVAL;
		return 0;
	}
	if (len > PFKEY_MSG_MAX)
		return ENOBUFS;
	if (int error = align(buf, len, out); error != 0) {
		*out = {};
		return error;
	}
	if ((*reply = satype_ok(m)) != 0 || (*reply = addresses_ok(out)) != 0)
		return 0;
	if (!key_has_handler(m->sadb_msg_type))
		*reply = EINVAL;
	return 0;
}

} // namespace kernel
