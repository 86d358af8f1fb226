// UUID node, text form and byte-order encoders.

#include "sys/uuid.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/sbuf.h"
#include "sys/systm.h"

namespace kernel {

// 48 random bits with the multicast bit set: never a hardware address.
void
uuid_node(uint16_t *node)
{
	for (int i = 0; i < 3; i++)
		node[i] = static_cast<uint16_t>(arc4random());
	*reinterpret_cast<uint8_t *>(node) |= 0x01;
}

// The text is 36 characters plus a terminator, so the 38-byte buffers below hold it. The clock and
// node parts are read as big-endian byte pairs, which keeps their memory order in the text; the
// first pair takes clock_seq_hi_and_reserved together with the byte behind it.
int
snprintf_uuid(char *buf, size_t sz, const uuid *u)
{
	return snprintf(buf, sz, "%08x-%04x-%04x-%04x-%04x%04x%04x",
	    u->time_low, u->time_mid, u->time_hi_and_version,
	    be16_get(&u->clock_seq_hi_and_reserved), be16_get(&u->node[0]),
	    be16_get(&u->node[2]), be16_get(&u->node[4]));
}

int
printf_uuid(const uuid *u)
{
	char buf[38];
	snprintf_uuid(buf, sizeof(buf), u);
	return printf("%s", buf);
}

int
sbuf_printf_uuid(sbuf *sb, const uuid *u)
{
	char buf[38];
	snprintf_uuid(buf, sizeof(buf), u);
	return sbuf_printf(sb, "%s", buf);
}

// Writes the low n bytes of v, n up to 4: 0x1234 with n = 2 gives 12 34 when Big and 34 12
// otherwise.
template <bool Big>
static void
enc(uint8_t *p, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = static_cast<uint8_t>(v >> (8 * (Big ? n - 1 - i : i)));
}

template <bool Big>
static uint32_t
dec(const uint8_t *p, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v |= uint32_t(p[i]) << (8 * (Big ? n - 1 - i : i));
	return v;
}

// Fills 16 bytes. Byte order matters for the first three fields alone; the clock bytes and the
// node are copied as they stand in both forms. uuid_dec has to keep the same offsets, or a value
// would not survive a round trip.
template <bool Big>
static void
uuid_enc(void *buf, const uuid *u)
{
	auto *p = static_cast<uint8_t *>(buf);
	enc<Big>(p, u->time_low, 4);
	enc<Big>(p + 4, u->time_mid, 2);
	enc<Big>(p + 6, u->time_hi_and_version, 2);
	p[8] = u->clock_seq_hi_and_reserved;
	p[9] = u->clock_seq_low;
	bcopy(u->node, p + 10, _UUID_NODE_LEN);
}

template <bool Big>
static void
uuid_dec(const void *buf, uuid *u)
{
	auto *p = static_cast<const uint8_t *>(buf);
	u->time_low = dec<Big>(p, 4);
	u->time_mid = static_cast<uint16_t>(dec<Big>(p + 4, 2));
	u->time_hi_and_version = static_cast<uint16_t>(dec<Big>(p + 6, 2));
	u->clock_seq_hi_and_reserved = p[8];
	u->clock_seq_low = p[9];
	bcopy(p + 10, u->node, _UUID_NODE_LEN);
}

void le_uuid_enc(void *buf, const uuid *u) { uuid_enc<false>(buf, u); }
void le_uuid_dec(const void *buf, uuid *u) { uuid_dec<false>(buf, u); }
void be_uuid_enc(void *buf, const uuid *u) { uuid_enc<true>(buf, u); }
void be_uuid_dec(const void *buf, uuid *u) { uuid_dec<true>(buf, u); }

} // namespace kernel
