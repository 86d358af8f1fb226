#pragma once
// Capture descriptors and attach points: one attach point per interface
// device and logical interface that can be captured, one descriptor per
// open capture device. Lock order: bpf_mtx, then an attach point's
// bif_mtx, then a descriptor's bd_mtx.

#include "net/bpf/bpf.h"
#include "sys/callout.h"
#include "sys/queue.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/selinfo.h"

namespace kernel {

struct ifd;
struct ifl;
struct sigio;
struct cdev;

MALLOC_DECLARE(M_BPF);

struct bpf_d;
struct bpf_if;

using bpf_copy_fn = void (*)(const void *src, void *dst, size_t len);

enum : uint8_t { BPF_IDLE = 0, BPF_WAITING = 1, BPF_TIMED_OUT = 2 };
enum : uint8_t { BPF_OWNER_IFD = 0, BPF_OWNER_IFL = 1 };

// A capture descriptor; bd_mtx guards buffers, counters, state and filters.
struct bpf_d {
	list_entry<bpf_d> bd_next;	// on bd_bif's list (bif_mtx)
	caddr_t bd_sbuf, bd_hbuf, bd_fbuf;	// store, hold, free
	int32_t bd_slen, bd_hlen, bd_bufsize;
	bpf_if *bd_bif;
	uint32_t bd_rtout;		// ticks; 0 waits forever
	bpf_insn *bd_rfilter, *bd_wfilter;	// M_BPF, null accepts all
	uint32_t bd_rcount, bd_dcount;
	uint8_t bd_promisc, bd_state, bd_immediate;
	int32_t bd_hdrcmplt, bd_seesent, bd_async, bd_sig;
	sigio *bd_sigio;
	selinfo bd_sel;
	mtx bd_mtx;
	callout bd_callout;
	uint32_t bd_fcount;
	int32_t bd_pid;
	char bd_pcomm[20];
	int32_t bd_locked;
};

using bpf_d_list = list_head<bpf_d, &bpf_d::bd_next>;

// An attach point; bif_mtx guards its descriptor list and is held over a
// whole tap. A write holds the point across the owner's output, which runs
// unlocked; the point's removal, and so the owner's detach, waits for it.
struct bpf_if {
	list_entry<bpf_if> bif_next;	// on bpf_iflist (bpf_mtx)
	bpf_d_list bif_dlist;
	uint32_t bif_writers;		// writes in the owner's output (bpf_mtx)
	uint32_t bif_dlt;
	uint32_t bif_hdrlen;
	mtx bif_mtx;
	uint8_t bif_kind;		// BPF_OWNER_*
	void *bif_owner;		// the ifd or the ifl
};

using bpf_if_list = list_head<bpf_if, &bpf_if::bif_next>;

extern bpf_if_list bpf_iflist;
extern mtx bpf_mtx;
extern int bpf_bpfd_cnt;
extern int bpf_bufsize, bpf_maxbufsize, bpf_maxinsns;

void bpf_global_init();

// The capture device (bpf.cc).
void bpf_drvinit(void *);
void bpf_clone(void *arg, struct ucred *cred, char *name, int namelen, cdev **dev);
void catchpacket(bpf_d *d, const uint8_t *pkt, uint32_t wirelen, uint32_t snaplen,
    bpf_copy_fn copy);
void reset_d(bpf_d *d);
[[nodiscard]] int bpf_allocbufs(bpf_d *d);
void bpf_freed(bpf_d *d);
// Installs a program already in kernel memory (len instructions); the
// ioctl path copies the user's program in first.
[[nodiscard]] int bpf_setf_insns(bpf_d *d, const bpf_insn *insns, uint32_t len, u_long cmd);
void bpf_wakeup(bpf_d *d);
void bpf_timed_out(void *arg);
// Read time-out in ticks of a time value (0 = forever; never 0 otherwise).
uint32_t bpf_rtimeout_ticks(const timeval *tv);
// Copies the address bytes of a link-level socket address record to the
// start of out (at most the size of an interface request) and returns
// how many; 0 for no record or a record too short to hold its name.
uint32_t bpf_copy_ifaddr(const void *lladdr, void *out);

// Attach points and taps (bpf_if.cc).
[[nodiscard]] int bpfattach(ifd *d, ifl *l);
[[nodiscard]] int bpfifdattach(ifd *d);
[[nodiscard]] int bpfiflattach(ifl *l);
void bpfifdchange(ifd *d);
void bpfifddetach(ifd *d);
void bpfdetach(ifd *d, ifl *l);
void bpfifldetach(ifl *l);
void bpfiflwalk(void *arg, ifl *l);
void bpfclosed(bpf_if *bp);
void bpfifpremove(void *owner);
// A write's hold on a point it found its descriptor on, under bpf_mtx,
// and its release once the owner's output returned.
void bpf_write_hold_locked(bpf_if *bp);
void bpf_write_release(bpf_if *bp);
bpf_if *bpf_find_point(void *owner);
uint32_t bpf_media_dlt(const ifd *d, const ifl *l, bool *none);
[[nodiscard]] int bpf_setif(bpf_d *d, const char *name);
void bpf_ifname(bpf_d *d, bpf_ifreq *rq);
[[nodiscard]] int bpf_getdltlist(bpf_d *d, bpf_dltlist *list);
[[nodiscard]] int bpf_setdlt(bpf_d *d, uint32_t dlt);
void bpf_attachd(bpf_d *d, bpf_if *bp);
void bpf_detachd(bpf_d *d);
ifd *bpf_point_ifd(const bpf_if *bp);
void bpf_tap(bpf_if *bp, const uint8_t *pkt, uint32_t len);
void bpf_mtap(bpf_if *bp, struct mbuf *m, uint16_t flags);
void bpf_ifdmtap(ifd *d, struct mbuf *m, uint16_t flags);
void bpf_iflmtap(ifl *l, struct mbuf *m, uint16_t flags);
void bpf_ifdtap(ifd *d, const uint8_t *pkt, uint32_t len, uint16_t flags);
void bpf_ifltap(ifl *l, const uint8_t *pkt, uint32_t len, uint16_t flags);
uint32_t gen_vbe_tlv(uint8_t type, uint8_t len, const void *value, uint8_t *area,
    uint32_t pos);
void write_vbe_le(uint32_t value, uint8_t *dst, uint32_t len);
void bpf_mcopy(const void *src, void *dst, size_t len);

} // namespace kernel
