#pragma once
// The remote debugger stub: debug ports and the packet layer of the GDB
// remote serial protocol.

#include "sys/linker_set.h"
#include "sys/types.h"

namespace kernel {

using gdb_checkc_f = int();
using gdb_getc_f = int();
using gdb_init_f = void();
using gdb_probe_f = int();
using gdb_putc_f = void(int);
using gdb_term_f = void();

struct gdb_dbgport {
	const char *gdb_name;
	gdb_checkc_f *gdb_checkc;
	gdb_getc_f *gdb_getc;
	gdb_init_f *gdb_init;
	gdb_probe_f *gdb_probe;	// may be absent
	gdb_putc_f *gdb_putc;
	gdb_term_f *gdb_term;
	int gdb_active;		// 0 usable, -1 unusable
};

extern gdb_dbgport *gdb_cur;

int gdb_init();
int gdb_trap(int type, int code);

// Packets. The receive buffer holds the payload of the last packet.
constexpr int GDB_BUFSZ = 400;
[[nodiscard]] int gdb_rx_begin();
int gdb_rx_char();
bool gdb_rx_equal(const char *str);
[[nodiscard]] int gdb_rx_mem(unsigned char *addr, size_t size);
[[nodiscard]] int gdb_rx_varhex(uintmax_t *vp);
int gdb_rx_left();	// payload characters not read yet
void gdb_tx_begin(char c);
[[nodiscard]] int gdb_tx_end();
void gdb_tx_char(char c);
void gdb_tx_hex(uintmax_t n, int len);
[[nodiscard]] int gdb_tx_mem(const unsigned char *addr, size_t size);
void gdb_tx_reg(int regnum);
void gdb_tx_str(const char *s);
void gdb_tx_empty();
void gdb_tx_ok();
void gdb_tx_err(int err);

// Machine layer.
void *gdb_cpu_getreg(int regnum, size_t *regsz);
void gdb_cpu_setreg(int regnum, const void *val);
int gdb_cpu_signal(int type, int code);
constexpr int GDB_REG_PC = 8;
constexpr int GDB_NREGS = 14;

} // namespace kernel

#define GDB_DBGPORT(name, probe, init, term, checkc, getc, putc)              \
	static ::kernel::gdb_dbgport name##_gdb_dbgport = {                   \
	    #name, checkc, getc, init, probe, putc, term, 0};                 \
	DATA_SET(gdb_dbgport_set, name##_gdb_dbgport)

SET_DECLARE(gdb_dbgport_set, ::kernel::gdb_dbgport);
