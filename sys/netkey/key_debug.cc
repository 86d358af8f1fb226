// The PF_KEY debug printer: a message as the kernel printf shows it, types
// by their names, each extension's header and a line of its fields. Key
// extensions show their bit counts only, never the key bytes.

#include "netkey/key_debug.h"

#include "netkey/key_keychain.h"
#include "netkey/key_msg.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The slot is the message type's number, so the names must stay in numeric order; one out of place
// mislabels the types after it, and a missing one leaves a null pointer for the %s.
const char *const msg_names[SADB_MAX + 1] = {
	"SADB_RESERVED", "SADB_GETSPI", "SADB_UPDATE", "SADB_ADD", "SADB_DELETE", "SADB_GET",
	"SADB_ACQUIRE", "SADB_REGISTER", "SADB_EXPIRE", "SADB_FLUSH", "SADB_DUMP",
	"SADB_X_PROMISC", "SADB_X_PCHANGE", "SADB_X_SPDUPDATE", "SADB_X_SPDADD",
	"SADB_X_SPDDELETE", "SADB_X_SPDGET", "SADB_X_SPDACQUIRE", "SADB_X_SPDDUMP",
	"SADB_X_SPDFLUSH", "SADB_X_SPDSETIDX", "SADB_X_SPDEXPIRE", "SADB_X_SPDDELETE2",
};

// Indexed by extension type under the same rule of order.
const char *const ext_names[SADB_EXT_MAX + 1] = {
	"SADB_EXT_RESERVED", "SADB_EXT_SA", "SADB_EXT_LIFETIME_CURRENT",
	"SADB_EXT_LIFETIME_HARD", "SADB_EXT_LIFETIME_SOFT", "SADB_EXT_ADDRESS_SRC",
	"SADB_EXT_ADDRESS_DST", "SADB_EXT_ADDRESS_PROXY", "SADB_EXT_KEY_AUTH",
	"SADB_EXT_KEY_ENCRYPT", "SADB_EXT_IDENTITY_SRC", "SADB_EXT_IDENTITY_DST",
	"SADB_EXT_SENSITIVITY", "SADB_EXT_PROPOSAL", "SADB_EXT_SUPPORTED_AUTH",
	"SADB_EXT_SUPPORTED_ENCRYPT", "SADB_EXT_SPIRANGE", "SADB_X_EXT_KMPRIVATE",
	"SADB_X_EXT_POLICY", "SADB_X_EXT_SA2",
};

// A name from the table, or the number in buf.
const char *
name_of(const char *const *names, u_int count, u_int v, char (&buf)[12])
{
	// Type numbers come straight from the message, so one beyond the table prints as its number:
	// type 250 gives "250". The result may point into buf, so the caller's buffer must live until
	// the printf; its 12 bytes hold the ten digits of the largest 32-bit value and the NUL.
	if (v < count)
		return names[v];
	snprintf(buf, sizeof buf, "%u", v);
	return buf;
}

// Copies the value out instead of casting the pointer, since p may have no particular alignment.
// The caller makes sure that sizeof(T) bytes are there.
template <typename T>
T
read_as(const uint8_t *p)
{
	T v;
	memcpy(&v, p, sizeof v);
	return v;
}

void
print_hex(const uint8_t *p, uint32_t len)
{
	// A newline follows each sixteenth byte and the last one: 20 bytes print as lines of 16 and 4,
	// and a length of 0 prints nothing.
	for (uint32_t i = 0; i < len; i++)
		printf("%02x%s", p[i], i % 16 == 15 || i + 1 == len ? "\n" : " ");
}

// One extension of len bytes (its header included, len at least 4).
void
print_ext(const uint8_t *p, uint32_t len)
{
	const auto e = read_as<sadb_ext>(p);
	char nb[12];
	printf("sadb_ext{ len=%u type=%s }\n", e.sadb_ext_len,
	    name_of(ext_names, SADB_EXT_MAX + 1, e.sadb_ext_type, nb));
	// A case that finds its whole structure prints the fields and returns. One that is too short
	// breaks out and lands in the hex dump at the bottom, as unlisted types do.
	switch (e.sadb_ext_type) {
	case SADB_EXT_SA:
		if (len >= sizeof(sadb_sa)) {
			const auto sa = read_as<sadb_sa>(p);
			// The name field may be full with no NUL in it, so the copy has one more byte that
			// stays zero.
			char name[sizeof sa.sadb_sa_name + 1] = {};
			memcpy(name, sa.sadb_sa_name, sizeof sa.sadb_sa_name);
			printf("sadb_sa{ spi=%u replay=%u state=%u\n", be32(sa.sadb_sa_spi),
			    sa.sadb_sa_replay, sa.sadb_sa_state);
			printf("  auth=%u encrypt=%u flags=0x%08x name=%s }\n", sa.sadb_sa_auth,
			    sa.sadb_sa_encrypt, sa.sadb_sa_flags, name);
			return;
		}
		break;
	case SADB_EXT_LIFETIME_CURRENT:
	case SADB_EXT_LIFETIME_HARD:
	case SADB_EXT_LIFETIME_SOFT:
		if (len >= sizeof(sadb_lifetime)) {
			const auto l = read_as<sadb_lifetime>(p);
			printf("sadb_lifetime{ alloc=%u bytes=%llu\n", l.sadb_lifetime_allocations,
			    (unsigned long long)l.sadb_lifetime_bytes);
			printf("  addtime=%llu usetime=%llu }\n",
			    (unsigned long long)l.sadb_lifetime_addtime,
			    (unsigned long long)l.sadb_lifetime_usetime);
			return;
		}
		break;
	case SADB_EXT_ADDRESS_SRC:
	case SADB_EXT_ADDRESS_DST:
	case SADB_EXT_ADDRESS_PROXY:
		// The two extra bytes are the socket address's length and family; the second of them is
		// read below.
		if (len >= sizeof(sadb_address) + 2) {
			const auto a = read_as<sadb_address>(p);
			printf("sadb_address{ proto=%u prefixlen=%u reserved=0x%02x family=%u }\n",
			    a.sadb_address_proto, a.sadb_address_prefixlen, a.sadb_address_reserved,
			    p[sizeof a + 1]);
			print_hex(p + sizeof a, len - uint32_t(sizeof a));
			return;
		}
		break;
	case SADB_EXT_KEY_AUTH:
	case SADB_EXT_KEY_ENCRYPT:
		if (len >= sizeof(sadb_key)) {
			const auto k = read_as<sadb_key>(p);
			printf("sadb_key{ bits=%u reserved=%u\n", k.sadb_key_bits, k.sadb_key_reserved);
			// The return after this line keeps the key bits out of the hex dump at the bottom.
			printf("  key=(not shown) }\n");
			return;
		}
		break;
	case SADB_EXT_SPIRANGE:
		if (len >= sizeof(sadb_spirange)) {
			const auto r = read_as<sadb_spirange>(p);
			printf("sadb_spirange{ min=%u max=%u }\n", r.sadb_spirange_min,
			    r.sadb_spirange_max);
			return;
		}
		break;
	case SADB_X_EXT_POLICY:
		if (len >= sizeof(sadb_x_policy)) {
			const auto x = read_as<sadb_x_policy>(p);
			printf("sadb_x_policy{ type=%u dir=%u id=%u }\n", x.sadb_x_policy_type,
			    x.sadb_x_policy_dir, x.sadb_x_policy_id);
			// Whatever follows the fixed policy header is dumped raw, without being parsed.
			if (len > sizeof x)
				print_hex(p + sizeof x, len - uint32_t(sizeof x));
			return;
		}
		break;
	default:
		break;
	}
	if (len > sizeof e)
		print_hex(p + sizeof e, len - uint32_t(sizeof e));
}

} // namespace

void
kdebug_sadb(const void *msg, uint32_t len)
{
	const auto *p = static_cast<const uint8_t *>(msg);
	// The whole base header must be present before it is read.
	if (p == nullptr || len < sizeof(sadb_msg)) {
		printf("kdebug_sadb: short message.\n");
		return;
	}
	const auto h = read_as<sadb_msg>(p);
	char nb[12];
	printf("sadb_msg{ version=%u type=%s errno=%u satype=%u\n", h.sadb_msg_version,
	    name_of(msg_names, SADB_MAX + 1, h.sadb_msg_type, nb), h.sadb_msg_errno,
	    h.sadb_msg_satype);
	printf("  len=%u reserved=%u seq=%u pid=%u keytype=%u\n", h.sadb_msg_len,
	    h.sadb_msg_reserved, h.sadb_msg_seq, h.sadb_msg_pid, h.sadb_msg_keytype);
	// The message's own length, never past the bytes given.
	const uint32_t total = uint32_t(h.sadb_msg_len) * 8 < len ? uint32_t(h.sadb_msg_len) * 8 : len;
	if (h.sadb_msg_keytype != 1) {
		// A key-chain message: its header, no key bytes.
		if (total >= sizeof(keychain_msghdr)) {
			const auto k = read_as<keychain_msghdr>(p);
			char name[KEYCHAIN_NAMEFIELD + 1] = {};
			memcpy(name, k.kcm_keychain, sizeof k.kcm_keychain);
			printf("errorid=%d\n", k.kcm_errorid);
			printf("Entries=%d\n", k.kcm_entries);
			printf("keychain=%s\n", name);
		}
		printf("}\n");
		return;
	}
	// Starts behind the base header and needs room for an extension header, so fewer trailing
	// bytes than that are ignored. A message length of 0 makes total 0 and the loop doesn't run.
	for (uint32_t at = sizeof(sadb_msg); at + sizeof(sadb_ext) <= total;) {
		const auto e = read_as<sadb_ext>(p + at);
		const uint32_t elen = uint32_t(e.sadb_ext_len) * 8;
		// Lengths count 8-byte units, so 3 means 24 bytes. A zero length would keep the loop at
		// the same place for ever, and a longer one than remains would read past the message. The
		// subtraction can't wrap, as the loop condition holds at below total.
		if (elen == 0 || elen > total - at) {
			printf("kdebug_sadb: invalid ext_len=%u was passed.\n", e.sadb_ext_len);
			break;
		}
		print_ext(p + at, elen);
		at += elen;
	}
	printf("}\n");
}

} // namespace kernel
