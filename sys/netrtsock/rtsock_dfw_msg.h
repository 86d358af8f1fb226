#pragma once
// The routing socket's firewall-filter messages (type 14, encoded): the
// request handler, which joins a program's pieces in the writer's socket
// and installs the whole program through the filter store, and the
// message builder of its replies.

#include "sys/types.h"

namespace kernel {

struct dfw_program_header;
struct mbuf;
struct rtcb;

constexpr uint8_t RTS_DFW_TYPE = 14, RTS_DFW_VERSION = 89;
constexpr uint32_t RTS_DFW_FIXLEN = 60;
// A compiled program begins with its header; a message without the whole
// program carries the header alone.
constexpr uint32_t RTS_DFW_HEADER_LEN = 344;
// The longest program a socket assembles: a longer total is refused as
// one the kernel has no memory for.
constexpr uint32_t RTS_DFW_PROGRAM_MAX = 16u << 20;
// A get of the whole program answers in pieces of at most this many
// bytes, each with its offset, as programs are written.
constexpr uint32_t RTS_DFW_REPLY_PIECE = 32768;

// The message's length: the fixed part and the data (rounded up to 4), or
// the header alone when the data flag is clear.
uint32_t rts_dfwmlen(int data_flag, uint32_t data_len);

// Appends one filter message to the packet list: when data_flag is set,
// data_len bytes of the installed program from offset, else its header
// (none when program is null); the header's policer state word, the
// kernel's own address, goes out as zero. 0, or ENOBUFS with the list
// unchanged.
[[nodiscard]] int rts_dfwmput(int op, uint32_t seq, int af, uint16_t index, uint32_t total,
    uint32_t offset, uint32_t data_len, const dfw_program_header *program, int data_flag,
    mbuf **list);

// The handler of type 14. Adds and changes assemble the program in the
// socket (EMSGSIZE for a first piece shorter than a header or than its
// data, EINVAL for a piece without a first one, ENETRESET for a piece out
// of order, which drops the partial program, ENOMEM); a complete program
// is validated and installed. Other operations drop a partial program; a
// get or get-next answers with the filter's header or whole program.
int rts_dfwmproc(void *message, mbuf **reply, rtcb *cb);

// Forgets the program the socket was assembling.
void rts_dfw_partial_drop(rtcb *cb);

} // namespace kernel
