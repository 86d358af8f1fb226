// The remote debugger back end "gdb": chooses a debug port and serves the
// remote debugger's requests while the machine is stopped.

#include "gdb/gdb.h"
#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "machine/frame.h"

namespace kernel {

// Picks one debug port, then answers the remote debugger's packets each time the machine stops.
// gdb_init probes the registered ports and leaves the winner in gdb_cur, through which the packet
// layer does its input and output, so it must succeed before gdb_trap runs. gdb_trap sends a stop
// report and serves requests until one resumes the machine, returning 1, or a packet cannot be
// received, returning 0.
gdb_dbgport *gdb_cur;

int
gdb_init()
{
	gdb_dbgport *best = nullptr;
	int cur_pri = -1;
	gdb_dbgport **iter;
	SET_FOREACH(iter, gdb_dbgport_set) {
		gdb_dbgport *dp = *iter;
		// A port without a probe counts as -1 and is not chosen. The comparison below is strict,
		// so the first of equals wins: priorities 0, 5, 5 select the second port.
		int pri = dp->gdb_probe != nullptr ? dp->gdb_probe() : -1;
		dp->gdb_active = pri >= 0 ? 0 : -1;
		if (pri > cur_pri) {
			cur_pri = pri;
			best = dp;
		}
	}
	gdb_cur = best;
	if (best == nullptr) {
		printf("GDB: no debug ports present\n");
		return -1;
	}
	printf("GDB: debug ports:");
	SET_FOREACH(iter, gdb_dbgport_set) {
		if ((*iter)->gdb_active == 0)
			printf(" %s", (*iter)->gdb_name);
	}
	printf("\n");
	gdb_cur->gdb_init();
	printf("GDB: current port: %s\n", gdb_cur->gdb_name);
	return (boothowto & RB_GDB) ? 2 : 0;
}

// With PSL_T set in the saved flags, the processor traps again after one resumed instruction,
// which is how a single step works.
static void
gdb_set_trace(bool on)
{
	if (kdb_frame == nullptr)
		return;
	if (on)
		kdb_frame->tf_eflags |= PSL_T;
	else
		kdb_frame->tf_eflags &= ~PSL_T;
}

static void
gdb_set_pc_from_packet()
{
	uintmax_t addr;
	// The address is optional; without one the PC is left alone and execution goes on where it
	// stopped.
	if (gdb_rx_varhex(&addr) == 0) {
		uint32_t pc = uint32_t(addr);
		gdb_cpu_setreg(GDB_REG_PC, &pc);
	}
}

// Whether the security settings keep the remote side from changing the
// machine (as the interactive debugger's write, set and call refuse).
static bool
gdb_write_refused()
{
	return db_secure_refused();
}

int
gdb_trap(int type, int code)
{
	thread *thr_iter = nullptr;
	bool listing = false;

	// The stop report.
	gdb_tx_begin('T');
	// For signal 5, PC c0123456 and thread 100 the payload is T0508:563412c0;thread:00000064; with
	// the register in memory order.
	gdb_tx_hex(uintmax_t(gdb_cpu_signal(type, code)), 2);
	gdb_tx_hex(GDB_REG_PC, 2);
	gdb_tx_char(':');
	gdb_tx_reg(GDB_REG_PC);
	gdb_tx_char(';');
	gdb_tx_str("thread:");
	gdb_tx_hex(uintmax_t(uint32_t(kdb_thread != nullptr ? kdb_thread->td_tid : 0)), 8);
	gdb_tx_char(';');
	(void)gdb_tx_end();

	for (;;) {
		if (gdb_rx_begin() != 0)
			return 0;
		int c = gdb_rx_char();
		switch (c) {
		case '?':
			gdb_tx_begin('S');
			gdb_tx_hex(uintmax_t(gdb_cpu_signal(type, code)), 2);
			(void)gdb_tx_end();
			break;
		case 'c':
			gdb_set_pc_from_packet();
			gdb_set_trace(false);
			return 1;
		case 'C': {
			uintmax_t sig;
			// The signal is parsed only to reach the optional address after it: C05;c0100000
			// resumes at c0100000.
			if (gdb_rx_varhex(&sig) == 0 && gdb_rx_char() == ';')
				gdb_set_pc_from_packet();
			gdb_set_trace(false);
			return 1;
		}
		case 's':
			gdb_set_pc_from_packet();
			gdb_set_trace(true);
			return 1;
		case 'S': {
			uintmax_t sig;
			if (gdb_rx_varhex(&sig) == 0 && gdb_rx_char() == ';')
				gdb_set_pc_from_packet();
			gdb_set_trace(true);
			return 1;
		}
		case 'D':
			// The reply is sent first, while this back end is still the selected one.
			gdb_tx_ok();
			(void)kdb_dbbe_select("ddb");
			gdb_set_trace(false);
			return 1;
		case 'k':
			gdb_set_trace(false);
			return 1;
		case 'g':
			gdb_tx_begin('\0');
			for (int i = 0; i < GDB_NREGS; i++)
				gdb_tx_reg(i);
			(void)gdb_tx_end();
			break;
		case 'G':
			gdb_tx_err(0);
			break;
		case 'H': {
			(void)gdb_rx_char();	// the operation letter
			uintmax_t tid;
			if (gdb_rx_varhex(&tid) != 0) {
				gdb_tx_err(EINVAL);
				break;
			}
			// Ids 0 and -1 name no particular thread, so they are acknowledged and the selection
			// stays as it is.
			if (intmax_t(tid) > 0) {
				thread *td = kdb_thr_lookup(int(tid));
				if (td == nullptr) {
					gdb_tx_err(ENOENT);
					break;
				}
				(void)kdb_thr_select(td);
			}
			gdb_tx_ok();
			break;
		}
		case 'm': {
			uintmax_t addr, size;
			if (gdb_rx_varhex(&addr) != 0 || gdb_rx_char() != ',' ||
			    gdb_rx_varhex(&size) != 0 || gdb_rx_left() != 0) {
				gdb_tx_err(EINVAL);
				break;
			}
			// Each byte takes two digits, so the limit is 199 bytes, or 398 characters.
			if (size > (GDB_BUFSZ - 1) / 2) {
				// The reply must fit the transmit buffer.
				gdb_tx_err(EINVAL);
				break;
			}
			gdb_tx_begin('\0');
			// Bytes read before a fault are already in the buffer; gdb_tx_err begins the packet
			// again, so they are not sent.
			if (gdb_tx_mem(reinterpret_cast<unsigned char *>(uintptr_t(addr)), size_t(size)))
				(void)gdb_tx_end();
			else
				gdb_tx_err(EIO);
			break;
		}
		case 'M': {
			uintmax_t addr, size;
			if (gdb_rx_varhex(&addr) != 0 || gdb_rx_char() != ',' ||
			    gdb_rx_varhex(&size) != 0 || gdb_rx_char() != ':') {
				gdb_tx_err(EINVAL);
				break;
			}
			if (gdb_write_refused()) {
				gdb_tx_err(EPERM);
				break;
			}
			if (gdb_rx_mem(reinterpret_cast<unsigned char *>(uintptr_t(addr)), size_t(size)))
				gdb_tx_ok();
			else
				gdb_tx_err(EIO);
			break;
		}
		case 'P': {
			uintmax_t reg, val;
			if (gdb_rx_varhex(&reg) != 0 || gdb_rx_char() != '=' ||
			    gdb_rx_left() != 8) {
				gdb_tx_err(EINVAL);
				break;
			}
			if (gdb_write_refused()) {
				gdb_tx_err(EPERM);
				break;
			}
			// Eight digits in memory order (little-endian).
			unsigned char bytes[4];
			bool ok = true;
			// gdb_rx_varhex would read the digits as one number, highest first, so they are
			// decoded in pairs: 563412c0 is stored as 56 34 12 c0, a PC of c0123456.
			for (int i = 0; i < 4 && ok; i++) {
				uintmax_t b = 0;
				for (int j = 0; j < 2; j++) {
					int ch = gdb_rx_char();
					int d = (ch >= '0' && ch <= '9') ? ch - '0'
					    : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
					    : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
					if (d < 0)
						ok = false;
					b = b << 4 | uintmax_t(d);
				}
				bytes[i] = static_cast<unsigned char>(b);
			}
			(void)val;
			if (!ok || reg != GDB_REG_PC) {
				gdb_tx_err(EINVAL);
				break;
			}
			gdb_cpu_setreg(int(reg), bytes);
			gdb_tx_ok();
			break;
		}
		case 'q':
			if (gdb_rx_equal("fThreadInfo")) {
				thr_iter = kdb_thr_first();
				listing = true;
				gdb_tx_begin('m');
				gdb_tx_hex(uintmax_t(uint32_t(thr_iter != nullptr ? thr_iter->td_tid : 0)), 8);
				(void)gdb_tx_end();
			} else if (gdb_rx_equal("sThreadInfo")) {
				// Separates a listing that has run out, answered with 'l', from one not begun
				// during this stop.
				if (!listing) {
					gdb_tx_err(ENXIO);
					break;
				}
				thr_iter = thr_iter != nullptr ? kdb_thr_next(thr_iter) : nullptr;
				if (thr_iter != nullptr) {
					gdb_tx_begin('m');
					gdb_tx_hex(uintmax_t(uint32_t(thr_iter->td_tid)), 8);
					(void)gdb_tx_end();
				} else {
					gdb_tx_begin('l');
					(void)gdb_tx_end();
				}
			} else {
				gdb_tx_empty();
			}
			break;
		case 'T': {
			uintmax_t tid;
			if (gdb_rx_varhex(&tid) != 0) {
				gdb_tx_err(EINVAL);
				break;
			}
			if (kdb_thr_lookup(int(tid)) == nullptr) {
				gdb_tx_err(ENOENT);
				break;
			}
			gdb_tx_ok();
			break;
		}
		default:
			// In the protocol an empty reply means the request is not supported.
			gdb_tx_empty();
			break;
		}
	}
}

KDB_BACKEND(gdb, gdb_init, nullptr, gdb_trap);

} // namespace kernel
