#pragma once
// Interface device (type 5), logical-interface (6), family (7) and address
// (8) messages: builders and handlers. Builders append one message chain
// to the caller's list; handlers take the decoded request.
//
// The device and logical-interface handlers hand the decoded message itself
// to the device's config methods as the request record: they read what
// their media needs from it.

#include "idl/ifa_idl.h"
#include "idl/ifdev_idl.h"
#include "idl/iff_idl.h"
#include "idl/ifl_idl.h"
#include "sys/mbuf.h"

namespace kernel {

struct ifa;
struct ifd;
struct iff;
struct ifl;
struct rtcb;

enum : uint8_t {
	RTS_IFD_TYPE = 5, RTS_IFD_VERSION = 93,
	RTS_IFL_TYPE = 6, RTS_IFL_VERSION = 95,
	RTS_IFF_TYPE = 7, RTS_IFF_VERSION = 90,
	RTS_IFA_TYPE = 8, RTS_IFA_VERSION = 90,
};
constexpr uint32_t RTS_IF_NAMEMAX = 60;		// 59 characters and the NUL
constexpr uint32_t RTS_IFD_MEDIA_LEN = 92;
constexpr uint32_t RTS_IFF_OBJSLOTS = 20;
// Item selections of the builders: the device's own items, the unit's
// items, the family's peer-visible parts.
constexpr uint32_t RTS_IFD_ITEM_DEVINFO = 0x1, RTS_IFL_ITEM_INFO = 0x10, RTS_IFF_ITEM_PEER = 0x1;
// Object kinds of the object-index items of units and families.
constexpr uint32_t RTS_IFL_OBJ_KIND = 6, RTS_IFF_OBJ_KIND = 5;

// The length of the media module's own items a device or unit message
// carries with these item flags (0 when it carries none).
int rts_ifdmlen(ifd *d, uint32_t items);
int rts_iflmlen(ifl *l, uint32_t items);
// 0, or ENOMEM when the fixed part cannot be allocated.
[[nodiscard]] int rts_ifdmput(int op, uint32_t seq, ifd *d, uint32_t flags, mbuf **list);
[[nodiscard]] int rts_iflmput(int op, uint32_t seq, ifl *l, uint32_t flags, mbuf **list);
// The same for a reply to one privileged socket: the unit's info items
// then carry what only such readers see (the PPP passwords).
[[nodiscard]] int rts_iflmput_reader(int op, uint32_t seq, ifl *l, uint32_t flags,
    bool privileged, mbuf **list);
// 0, or ENOBUFS on any allocation failure (nothing is appended).
[[nodiscard]] int rts_iffmput(int op, uint32_t seq, iff *f, uint32_t flags, int, mbuf **list);
[[nodiscard]] int rts_ifamput(int op, uint32_t seq, ifa *a, int nh_items, mbuf **list);
// The flat encoded size of a family message.
uint32_t rts_iffmlen(int op, iff *f, uint32_t flags, int);

int rts_ifdmproc(void *message, mbuf **reply, rtcb *cb);
int rts_iflmproc(void *message, mbuf **reply, rtcb *cb);
int rts_iffmproc(void *message, mbuf **reply, rtcb *cb);
int rts_ifamproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
