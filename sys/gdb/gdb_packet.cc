// GDB remote serial protocol packets: '$', payload, '#', checksum; the
// receiver answers '+' or '-'. Replies compress runs of characters.

#include "gdb/gdb.h"
#include "sys/kdb.h"
#include "sys/systm.h"

namespace kernel {

// Frames, checks and acknowledges packets over the port in gdb_cur. gdb_rx_begin stores one
// payload, and the other gdb_rx functions consume it through a shared cursor, gdb_rxp, and a
// remaining count, gdb_rxsz. A reply is built by gdb_tx_begin, then the gdb_tx writers, then
// gdb_tx_end, which sends it. There is one buffer each way, so a new packet overwrites the last.
static char gdb_rxbuf[GDB_BUFSZ];
static char *gdb_rxp;
static int gdb_rxsz;
static char gdb_txbuf[GDB_BUFSZ];
static char *gdb_txp;

static int
gdb_getc()
{
	int c;
	do {
		// The port gives -1 while no character is waiting, so this polls until one arrives.
		c = gdb_cur->gdb_getc();
	} while (c == -1);
	return c;
}

static int
hex_value(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int
gdb_rx_begin()
{
	for (;;) {
		int c;
		// Anything ahead of '$' is dropped, stray acknowledgements included.
		while ((c = gdb_getc()) != '$')
			continue;
		gdb_rxp = gdb_rxbuf;
		unsigned char cksum = 0;
		for (;;) {
			c = gdb_getc();
			if (c == '#')
				break;
			// One byte is kept for the terminator, so a payload holds at most 399 characters.
			if (gdb_rxp - gdb_rxbuf == GDB_BUFSZ - 1) {
				gdb_cur->gdb_putc('-');
				return ENOSPC;
			}
			*gdb_rxp++ = char(c);
			cksum += static_cast<unsigned char>(c);
		}
		*gdb_rxp = '\0';
		int hi = hex_value(gdb_getc());
		int lo = hex_value(gdb_getc());
		// The checksum is the payload's byte sum modulo 256: "OK" is 4f + 4b = 9a. On a mismatch
		// the '-' asks for the packet again and the loop waits for it.
		if (hi >= 0 && lo >= 0 && ((hi << 4) | lo) == cksum) {
			gdb_cur->gdb_putc('+');
			gdb_rxsz = int(gdb_rxp - gdb_rxbuf);
			gdb_rxp = gdb_rxbuf;
			return 0;
		}
		gdb_cur->gdb_putc('-');
		printf("GDB: packet `%s' has invalid checksum\n", gdb_rxbuf);
	}
}

int
gdb_rx_left()
{
	return gdb_rxsz;
}

int
gdb_rx_char()
{
	if (gdb_rxsz <= 0)
		return -1;
	gdb_rxsz--;
	// The unsigned cast keeps a byte of ff from looking like the -1 that marks the end.
	return static_cast<unsigned char>(*gdb_rxp++);
}

// Matches a prefix of what is left and consumes it only on a match, so callers can try several
// words in turn.
bool
gdb_rx_equal(const char *str)
{
	size_t len = strlen(str);
	if (len > size_t(gdb_rxsz) || strncmp(gdb_rxp, str, len) != 0)
		return false;
	gdb_rxp += len;
	gdb_rxsz -= int(len);
	return true;
}

int
gdb_rx_varhex(uintmax_t *vp)
{
	char *start = gdb_rxp;
	int startsz = gdb_rxsz;
	bool neg = false;
	if (gdb_rxsz > 0 && *gdb_rxp == '-') {
		neg = true;
		gdb_rxp++;
		gdb_rxsz--;
	}
	uintmax_t v = 0;
	int digits = 0;
	while (gdb_rxsz > 0) {
		int d = hex_value(static_cast<unsigned char>(*gdb_rxp));
		if (d < 0)
			break;
		v = (v << 4) | uintmax_t(d);
		gdb_rxp++;
		gdb_rxsz--;
		digits++;
	}
	// Without digits the cursor goes back, so even a lone '-' stays unread. For "1f,4" the value
	// is 1f and the cursor rests on the comma.
	if (digits == 0) {
		gdb_rxp = start;
		gdb_rxsz = startsz;
		return -1;
	}
	*vp = neg ? uintmax_t(-intmax_t(v)) : v;
	return 0;
}

// Converts the packet's data into bytes first, so a short packet or a bad
// digit writes nothing; the store goes through the debugger's byte writer,
// which survives faults (and reaches the read-only kernel text).
int db_write_bytes(vm_offset_t addr, size_t size, char *data);

int
gdb_rx_mem(unsigned char *addr, size_t size)
{
	if (size_t(gdb_rxsz) != size * 2)
		return 0;
	for (int i = 0; i < gdb_rxsz; i++)
		if (hex_value(static_cast<unsigned char>(gdb_rxp[i])) < 0)
			return 0;
	char bytes[GDB_BUFSZ / 2];
	for (size_t i = 0; i < size; i++) {
		bytes[i] = char(hex_value(static_cast<unsigned char>(gdb_rxp[0])) << 4 |
		    hex_value(static_cast<unsigned char>(gdb_rxp[1])));
		gdb_rxp += 2;
		gdb_rxsz -= 2;
	}
	// db_write_bytes reports success as 0, whereas this function returns nonzero for it.
	return db_write_bytes(vm_offset_t(reinterpret_cast<uintptr_t>(addr)), size, bytes) == 0;
}

void
gdb_tx_begin(char c)
{
	gdb_txp = gdb_txbuf;
	if (c != '\0')
		*gdb_txp++ = c;
}

void
gdb_tx_char(char c)
{
	// Characters beyond the buffer are dropped silently, so callers must bound long replies
	// themselves.
	if (gdb_txp < gdb_txbuf + GDB_BUFSZ)
		*gdb_txp++ = c;
}

void
gdb_tx_str(const char *s)
{
	while (*s != '\0')
		gdb_tx_char(*s++);
}

void
gdb_tx_hex(uintmax_t n, int len)
{
	// Writes exactly len digits, highest first, and loses higher ones: 1c2 with len 2 gives "c2".
	while (len-- > 0)
		gdb_tx_char(hex2ascii((n >> (len * 4)) & 0xf));
}

// Reads through the debugger's byte reader, which survives faults.
int db_read_bytes(vm_offset_t addr, size_t size, char *data);

int
gdb_tx_mem(const unsigned char *addr, size_t size)
{
	char chunk[64];
	auto a = vm_offset_t(reinterpret_cast<uintptr_t>(addr));
	while (size > 0) {
		size_t n = size < sizeof(chunk) ? size : sizeof(chunk);
		// Earlier chunks may already be in the packet, so after a 0 the caller must begin it
		// again.
		if (db_read_bytes(a, n, chunk) != 0)
			return 0;
		for (size_t i = 0; i < n; i++) {
			unsigned char c = static_cast<unsigned char>(chunk[i]);
			gdb_tx_char(hex2ascii(c >> 4));
			gdb_tx_char(hex2ascii(c & 0xf));
		}
		a += n;
		size -= n;
	}
	return 1;
}

void
gdb_tx_reg(int regnum)
{
	size_t regsz;
	auto *regp = static_cast<unsigned char *>(gdb_cpu_getreg(regnum, &regsz));
	if (regp == nullptr) {
		// A register without a value is sent as "xx" per byte, which keeps later registers in
		// place.
		while (regsz--) {
			gdb_tx_char('x');
			gdb_tx_char('x');
		}
	} else {
		(void)gdb_tx_mem(regp, regsz);
	}
}

void
gdb_tx_empty()
{
	gdb_tx_begin('\0');
	(void)gdb_tx_end();
}

void
gdb_tx_ok()
{
	gdb_tx_begin('O');
	gdb_tx_char('K');
	(void)gdb_tx_end();
}

void
gdb_tx_err(int err)
{
	gdb_tx_begin('E');
	// The number goes out in hex: 22 becomes E16.
	gdb_tx_hex(uintmax_t(err), 2);
	(void)gdb_tx_end();
}

// Sends the packet, compressing runs, until the peer acknowledges it.
int
gdb_tx_end()
{
	int c;
	do {
		gdb_cur->gdb_putc('$');
		unsigned char cksum = 0;
		const char *p = gdb_txbuf;
		while (p < gdb_txp) {
			// Send the character, then count further repeats.
			c = static_cast<unsigned char>(*p++);
			gdb_cur->gdb_putc(c);
			cksum += static_cast<unsigned char>(c);
			int runlen = 0;
			// c holds the unsigned value, so it is cast back to char or bytes above 7f would not
			// match where char is signed.
			while (p + runlen < gdb_txp && p[runlen] == char(c))
				runlen++;
			if (runlen > 97)
				runlen = 97;
			// Counts that would encode as '$', '#', '+' or '-' (and a
			// single repeat) go plainly, one by one, until they do not.
			while (runlen == 1 || runlen == 7 || runlen == 6 || runlen == 14 ||
			    runlen == 16) {
				gdb_cur->gdb_putc(c);
				cksum += static_cast<unsigned char>(c);
				p++;
				runlen--;
			}
			if (runlen >= 2) {
				gdb_cur->gdb_putc('*');
				cksum += '*';
				// Eight zeros leave a run of 7, which drops to 5 after two plain ones; 5 + 29 = 34
				// is '"', so 000*" goes out. The cap of 97 gives 126, the last printable
				// character.
				int n = runlen + 29;
				gdb_cur->gdb_putc(n);
				cksum += static_cast<unsigned char>(n);
				p += runlen;
			}
		}
		gdb_cur->gdb_putc('#');
		gdb_cur->gdb_putc(hex2ascii(cksum >> 4));
		gdb_cur->gdb_putc(hex2ascii(cksum & 0xf));
		// Any answer but '+' sends the whole packet again from the buffer.
		c = gdb_getc();
	} while (c != '+');
	return 0;
}

} // namespace kernel
