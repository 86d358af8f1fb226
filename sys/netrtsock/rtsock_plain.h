#pragma once
// What the plain interface families (statistics, circuits, alarms,
// creators, MAC tables) share: the length checks in their order, the
// statistics context a request installs, header filling, device names
// padded to words, and a writer that lays the same bytes into one buffer
// or across a reply chain.

#include "net/if_var.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

namespace kernel {

constexpr uint32_t RTS_PLAIN_MIN = 24;
constexpr uint32_t RTS_ONE_BUFFER = 2048;

// Statistics-request flags: bit 0 asks for a masked forwarding-engine
// query, which needs bit 1 and a count word of 1..1023.
constexpr uint16_t RTS_STATRQ_MASKED = 0x1, RTS_STATRQ_COUNTED = 0x2;
constexpr uint16_t RTS_STATRQ_COUNT_BITS = 0x3ff;

// The statistics context a request installs in its control block.
struct rts_pfestat_ctx {
	uint16_t flags;
	uint16_t count;
	uint8_t type;
};

inline uint32_t
rts_pad4(uint32_t n)
{
	return (n + 3) & ~3u;
}

// A device name's words in a message: 16 for a full-length name.
uint32_t rts_name_words(const char *name);
uint8_t rts_name_len(const char *name);

// The checks every plain request passes, in order: lengths (40), the
// fixed part (22), the variable parts within the message (40).
[[nodiscard]] int rts_plain_check(const rts_msghdr &h, uint32_t framelen, uint8_t version,
    uint32_t fixed, uint32_t varlen);
// Statistics-request flags and count word (22 when inconsistent).
[[nodiscard]] int rts_statrq_check(uint16_t flags, uint16_t count);

// The request's fixed part copied out of the chain (zero beyond it).
[[nodiscard]] int rts_plain_copy(mbuf *m, void *rq, uint32_t size);
// The request's name, NUL-terminated in out (IFNAMSIZ_IFD + 1 bytes);
// 22 when longer than a device name.
[[nodiscard]] int rts_plain_name(mbuf *m, uint32_t at, uint32_t len, char *out);

// A blob of len bytes the requester names by address (none for 0 bytes),
// in memory of the given type: 0, 12 without memory, or the copy's error
// with nothing kept.
[[nodiscard]] int rts_plain_blob_in(uint32_t addr, uint32_t len, malloc_type *type,
    uint8_t **out);
// A get's stored blob (tunnel settings, passwords, a card's keys) into
// the current requester's buffer of room bytes at addr, for the kernel
// itself and privileged sockets only: *shown is the length the reply
// states, len when copied, 0 for any other socket, which gets nothing. 0,
// E2BIG for a buffer too small, or the copy's error.
[[nodiscard]] int rts_plain_blob_reply(const uint8_t *blob, uint32_t len, uint32_t room,
    uint32_t addr, uint32_t *shown);

void rts_plain_hdr(rts_msghdr *h, uint8_t version, uint8_t type, int op, uint32_t seq,
    bool priv, uint32_t len, uint16_t fixlen);

// The current request's statistics context, or null.
const rts_pfestat_ctx *rts_current_pfestat();

// Installs the request's statistics context for the handler's duration; a
// context left by another request is a fatal error.
class rts_pfestat_scope {
public:
	rts_pfestat_scope(rtcb *cb, rts_pfestat_ctx *ctx);
	~rts_pfestat_scope();
	rts_pfestat_scope(const rts_pfestat_scope &) = delete;
	rts_pfestat_scope &operator=(const rts_pfestat_scope &) = delete;

private:
	rtcb *cb_;
};

// Writes a message's bytes either into one flat buffer or across the
// mbufs of a chain whose lengths are already set (rts_getbuf). Running out
// of the chain is a fatal error.
class rts_plain_writer {
public:
	explicit rts_plain_writer(uint8_t *flat) : flat_(flat) {}
	explicit rts_plain_writer(mbuf *chain) : m_(chain) {}
	void put(const void *src, uint32_t len);
	void zero(uint32_t len);
	// A block padded to 4 with zeros; absent blocks write nothing.
	void block(const void *src, uint32_t len);
	void name(const char *name);
	uint32_t written() const { return n_; }
	uint8_t *flat() const { return flat_; }	// null for a chain

private:
	void chain_write(const uint8_t *src, uint32_t len, const char *what);
	uint8_t *flat_ = nullptr;
	mbuf *m_ = nullptr;
	uint32_t off_ = 0;	// within m_
	uint32_t n_ = 0;
};

// A builder whose output differs from its sizing function.
[[noreturn]] void rts_plain_mismatch(const char *what);

// A message built flat, as a chain from rts_getbuf holding its len bytes;
// flat (M_TEMP) is freed either way. Null without mbufs.
mbuf *rts_plain_chain_of(uint8_t *flat, uint32_t len);

// A zeroed message of len bytes in one fresh buffer, its bytes in *buf;
// null without mbufs or for a length past one buffer.
mbuf *rts_plain_flat_msg(uint32_t len, uint8_t **buf);

// One reply of len bytes built by build(writer): in one buffer up to 2048
// bytes (a length other than len is fatal with mismatch), across a chain
// above. 55 without mbufs; otherwise -1 with the reply appended.
template <typename Build>
int
rts_plain_reply(uint32_t len, mbuf **reply, Build build, const char *mismatch)
{
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	if (len <= RTS_ONE_BUFFER) {
		uint8_t *buf = mtod<uint8_t *>(m);
		__builtin_memset(buf, 0, len);
		rts_plain_writer w(buf);
		if (build(w) != len)
			rts_plain_mismatch(mismatch);
	} else {
		rts_plain_writer w(m);
		(void)build(w);
	}
	m_pkthdr(m).len = int32_t(len);
	rtsm_list_append(reply, m);
	return -1;
}

// One reply of len bytes built by build(writer) across a chain from
// rts_getbuf, however long: 0 with the reply appended, 55 without mbufs.
template <typename Build>
int
rts_plain_chain(uint32_t len, mbuf **reply, Build build)
{
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	rts_plain_writer w(m);
	(void)build(w);
	m_pkthdr(m).len = int32_t(len);
	rtsm_list_append(reply, m);
	return 0;
}

} // namespace kernel
