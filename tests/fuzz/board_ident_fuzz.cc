// Fuzz target for what board and product identification read at start-up:
// the SMBIOS structure table and its strings (the base board's maker and
// product, the BIOS version and date), the board signatures and the OEM
// table in the BIOS area, and then the chassis EEPROM image and the I/O
// expanders behind the SMBus. Input: a brand-index byte, the count of
// SMBIOS structures, a 16-bit big-endian table length and the table, a
// 16-bit length and the start of the BIOS area at 0xf0000 (zeros after
// it), and the rest the SMBus answers: each read takes a status byte (low
// bit set: the slave does not answer) and then the bytes asked for (zeros
// once the input ends). The identification must settle on a descriptor
// and a product, and leave every text it keeps ended inside its room.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/smbus/smb_ctlr.h"
#include "i386/include/pc_bios.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_ident.h"

using namespace kernel;

namespace {

constexpr uint32_t AREA_PA = 0xf0000;
// The BIOS area.
uint8_t area[0x10000];
std::vector<uint8_t> table;
int nstructs;
uint32_t brand;
const uint8_t *answers;
size_t answers_left;

const char *
table_string(int type, int field)
{
	const uint8_t *st = smbios_find_struct(table.data(), table.size(), nstructs, type);
	if (st == nullptr || st[1] <= field)
		return nullptr;
	return smbios_struct_string(st, table.data() + table.size(), st[field]);
}

const char *maker() { return table_string(2, 4); }
const char *product() { return table_string(2, 5); }
const char *bios_version() { return table_string(0, 5); }
const char *bios_date() { return table_string(0, 8); }

// The area past the input's bytes is zeros, where no signature (none
// holds a zero byte) can start or end: the search stops there, as a
// search of the whole area would find the same match.
size_t area_used;

const uint8_t *
sigsearch(const char *sig, size_t len, size_t *avail)
{
	size_t upto = area_used + len < sizeof area ? area_used + len : sizeof area;
	const uint8_t *hit = bios_sigsearch_in(area, upto, 0, sig, len, 1, 0);
	*avail = hit != nullptr ? size_t(area + sizeof area - hit) : 0;
	return hit;
}

// Low memory as far as the input's area reaches, at any address: the
// OEM table's entries may sit at odd ones.
const uint8_t *
low_memory(uint32_t pa, size_t len)
{
	if (pa < AREA_PA || pa - AREA_PA > sizeof area || len > sizeof area - (pa - AREA_PA))
		return nullptr;
	return area + (pa - AREA_PA);
}

uint32_t brand_index() { return brand; }

const vlx_firmware firmware = {maker, product, bios_version, bios_date, sigsearch, low_memory,
	brand_index, nullptr, nullptr};

uint8_t
answer_byte()
{
	if (answers_left == 0)
		return 0;
	answers_left--;
	return *answers++;
}

int
slave_read(uint8_t, uint8_t, uint8_t, int len, uint8_t *buf)
{
	if (answer_byte() & 1)
		return EIO;
	for (int i = 0; i < len; i++)
		buf[i] = answer_byte();
	return 0;
}

int
slave_write(uint8_t, uint8_t, uint8_t, int, const uint8_t *)
{
	return answer_byte() & 1 ? EIO : 0;
}

u_int port_in(u_int, int) { return 0; }
void port_out(u_int, u_int, int) {}
const host_port_handler ports = {port_in, port_out};

size_t
take16(const uint8_t *&p, size_t &n)
{
	if (n < 2) {
		n = 0;
		return 0;
	}
	size_t v = size_t(p[0]) << 8 | p[1];
	p += 2;
	n -= 2;
	return v < n ? v : n;
}

bool
ended(const char *s, size_t room)
{
	return memchr(s, 0, room) != nullptr;
}

void
build_world()
{
	host_kernel_init();
	eventhandler_init(nullptr);
	host_set_port_handler(&ports);
	vlx_fw = &firmware;
	smb_ctlr_read = slave_read;
	smb_ctlr_write = slave_write;
}

} // namespace

FUZZ_TARGET(build_world, 2, SIZE_MAX)
{
	brand = data[0];
	nstructs = data[1];
	const uint8_t *p = data + 2;
	size_t n = size - 2;
	size_t tlen = take16(p, n);
	table.assign(p, p + tlen);
	p += tlen;
	n -= tlen;
	size_t alen = take16(p, n);
	memset(area, 0, area_used);
	memcpy(area, p, alen);
	area_used = alen;
	p += alen;
	n -= alen;
	answers = p;
	answers_left = n;

	platform_set_re_type();
	if (this_re == nullptr || vlx_re_type < 0 || vlx_re_type >= VLX_RE_DATA_SLOTS)
		abort();	// no descriptor
	platform_set_prodinfo();
	if (!ended(re_biosversion, sizeof re_biosversion) || !ended(re_biosdate, sizeof re_biosdate) ||
	    !ended(re_biosid, sizeof re_biosid) || !ended(product_model, sizeof product_model))
		abort();	// a text not ended inside its room
	table.clear();
	table.shrink_to_fit();
}
