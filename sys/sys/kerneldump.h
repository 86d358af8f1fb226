#pragma once
// Crash dumps: the 512-byte header written before and after every dump and
// alone as the reboot record, and the dump device registration.
//
// Numbers in the header are big-endian, except the parity word; text
// fields are NUL-padded and a text that fills its field has no NUL.

#include "sys/types.h"

namespace kernel {

constexpr const char KDH_MAGIC_DUMP[] = "Quilmar Kernel Dump";
constexpr const char KDH_MAGIC_SHUTDOWN[] = "Velorin Normal Shdn";
constexpr uint32_t KERNELDUMPVERSION = 1;
constexpr uint32_t KERNELDUMP_I386_VERSION = 2;

struct kerneldumpheader {
	char magic[20];
	char architecture[12];
	uint32_t version;
	uint32_t architectureversion;
	uint64_t dumplength;
	uint64_t dumptime;
	uint32_t blocksize;
	char hostname[64];
	char versionstring[192];
	char panicstring[192];
	uint32_t parity;
};
static_assert(sizeof(kerneldumpheader) == 512);
static_assert(offsetof(kerneldumpheader, architecture) == 20);
static_assert(offsetof(kerneldumpheader, version) == 32);
static_assert(offsetof(kerneldumpheader, architectureversion) == 36);
static_assert(offsetof(kerneldumpheader, dumplength) == 40);
static_assert(offsetof(kerneldumpheader, dumptime) == 48);
static_assert(offsetof(kerneldumpheader, blocksize) == 56);
static_assert(offsetof(kerneldumpheader, hostname) == 60);
static_assert(offsetof(kerneldumpheader, versionstring) == 124);
static_assert(offsetof(kerneldumpheader, panicstring) == 316);
static_assert(offsetof(kerneldumpheader, parity) == 508);

// XOR of the record's 128 little-endian words.
uint32_t kerneldump_parity(const kerneldumpheader *kdh);
void mkdumpheader(kerneldumpheader *kdh, uint32_t archver, uint64_t dumplen,
    uint32_t blksz, const char *magic, int live);

// write(priv, virtual, physical, offset, length); a null address with
// length 0 marks the start or end of a dump.
using dumper_t = int(void *priv, void *virtual_addr, vm_offset_t physical,
    int64_t offset, size_t length);

struct dumperinfo {
	dumper_t *dumper;
	void *priv;
	u_int blocksize;
	int64_t mediaoffset;	// byte offset of the dump area
	int64_t mediasize;	// byte size of the dump area
};
static_assert(sizeof(dumperinfo) == 28);
static_assert(offsetof(dumperinfo, mediaoffset) == 12);

extern dumperinfo dumper;
extern int dumping;	// non-live dumps started
extern int dumptid;

// Registers (EBUSY when one is registered) or, with null, clears it.
[[nodiscard]] int set_dumper(const dumperinfo *di);
int pre_dump_checks();
void doadump(dumperinfo *di, int live);

// Live-dump listeners: called with (1, reason) before and (0, reason) after
// every live dump, so that subsystems can hold their state still while it is
// copied. Reason 1 is a dump that must hold the ifstate queue still.
enum : int { DUMP_EVENT_END = 0, DUMP_EVENT_START = 1 };
enum : int { DUMP_FLAG_IFSTATE = 0x1 };
using dump_listener_t = void (*)(int starting, int reason);
constexpr int DUMP_LISTENERS_MAX = 16;
// Takes the first empty slot; ENOMEM when all are taken. Never removed.
[[nodiscard]] int dump_listener_register(dump_listener_t listener);
void dump_report(int starting, int reason);

// The dump writers (machine layer). dumpsys chooses the minidump while
// machdep.do_minidump is set; both report on the console.
void dumpsys(dumperinfo *di, int live);
void minidumpsys(dumperinfo *di, int live);
// The reboot record of a clean shutdown, in the last block of the area.
void mark_shutdown(dumperinfo *di);
extern int do_minidump;
// The space a dump leaves free at the start of its area, plus the two
// headers: a dump needs its length and this much.
constexpr int64_t DUMP_AREA_SLACK = 65536 + 1024;

// The bitmap of physical pages a minidump writes.
void dump_add_page(vm_paddr_t pa);
void dump_drop_page(vm_paddr_t pa);
bool dump_page_marked(vm_paddr_t pa);
// Physical ranges that may be dumped (from dump_avail).
bool is_dumpable(vm_paddr_t pa);
struct md_pa {
	uint32_t md_start;
	uint32_t md_size;
};
constexpr int DUMP_MAP_MAX = 10;
void md_pa_init();
md_pa *md_pa_first();
md_pa *md_pa_next(md_pa *mdp);

// Shared by the two writers: the device offset, the console poll between
// pieces (ECANCELED on Ctrl-C) and the failure report.
extern int64_t dumplo;
int dump_poll_console();
void dump_report_failure(int error);
// Where a dump of dumplen bytes starts (a live dump also sizes its record,
// logging as who); ENOSPC when the area is too small.
int dump_start_offset(dumperinfo *di, uint64_t dumplen, int live, const char *who);

// Live dumps into "/var/crash/dump.live", served by "kern_dump_proc".
extern int live_dump_state;	// 0 idle, 1 running, 2 completed
extern int live_dump_min_interval;
[[nodiscard]] int kern_request_live_dump_proc(const char *reason);
[[nodiscard]] int kern_can_do_live_dump();
int kern_do_live_dump(int reason);
void dump_live(int reason);
[[nodiscard]] int file_dumper_init(dumperinfo *di, const char *path);
int file_dumper(void *priv, void *virtual_addr, vm_offset_t physical, int64_t offset,
    size_t length);
[[nodiscard]] int file_dumper_close(dumperinfo *di);

} // namespace kernel
