// platform_set_re_type: the RE type from the boot environment, the base
// board's SMBIOS strings and the board signatures in the BIOS area. A board
// that matches nothing is the PC (Ulvar), never left without a descriptor.

#include "vlx/vlx_re.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_cmos.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_re_ident.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
begins(const char *s, const char *lit)
{
	return s != nullptr && strncmp(s, lit, strlen(lit)) == 0;
}

const char *
fw_string(const char *(*get)())
{
	return vlx_fw != nullptr && get != nullptr ? get() : nullptr;
}

void
copy_biosversion()
{
	if (const char *v = fw_string(vlx_fw ? vlx_fw->smbios_biosversion : nullptr))
		strlcpy(re_biosversion, v, sizeof(re_biosversion));
}

void
set_type(int type)
{
	vlx_re_type = type;
	this_re = vlx_re_data[type];
}

// The bytes [off, off + n) of a match, when the area holds them.
const uint8_t *
at(const uint8_t *match, size_t avail, size_t off, size_t n)
{
	return match != nullptr && off + n <= avail ? match + off : nullptr;
}

bool
bytes_are(const uint8_t *match, size_t avail, size_t off, const char *lit)
{
	size_t n = strlen(lit);
	const uint8_t *p = at(match, avail, off, n);
	return p != nullptr && memcmp(p, lit, n) == 0;
}

// The branch-router boards of one maker name their board by a signature
// and the word after it.
void
velorin_board(const char *product)
{
	const char *sig;
	if (begins(product, "ZARVEL_MBD_865")) {
		vlhost_bootdevs = vlhost_rk570_bootdevs;
		vlx_re_type = 17;
		sig = "ZARVEL_MB0";
	} else {
		vlhost_bootdevs = vlhost_kw740_bootdevs;
		vlx_re_type = 14;
		sig = "DULVAN_MB0";
	}
	size_t avail;
	const uint8_t *m = vlx_fw_sigsearch(sig, &avail);
	if (m != nullptr) {
		// One whitespace-delimited word from the signature's last
		// character, within the area and the text's 64 bytes.
		size_t start = strlen(sig) - 1, n = 0;
		while (n + 1 < sizeof(re_biosid) && start + n < avail) {
			char c = char(m[start + n]);
			if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
				break;
			re_biosid[n++] = c;
		}
		re_biosid[n] = '\0';
	}
	copy_biosversion();
	if (const char *d = fw_string(vlx_fw->smbios_biosdate))
		strlcpy(re_biosdate, d, sizeof(re_biosdate));
	set_type(vlx_re_type);
	platform_parse_oem_info();
	set_re_name();
}

// Step 3: boards named by their SMBIOS manufacturer. True when done.
bool
smbios_board()
{
	if (vlx_fw == nullptr)
		return false;
	const char *maker = fw_string(vlx_fw->smbios_manufacturer);
	if (maker == nullptr)
		return false;
	const char *product = fw_string(vlx_fw->smbios_product);
	if (begins(maker, "IBM")) {
		copy_biosversion();
		if (begins(re_biosversion, "-[BCE")) {
			printf(" NOLVET CPU blade\n");
			vlx_re_nolvet_blade = 1;
		}
	}
	if (begins(maker, "FORCE COMPUTERS")) {
		int type = 0;
		if (begins(product, "CPCI-765")) {
			type = 3;
		} else if (begins(product, "CPCI-766")) {
			type = 4;
			vlhost_bootdevs = vlhost_dossa_bootdevs;
		}
		copy_biosversion();
		set_type(type);
		return true;
	}
	if (begins(maker, "INTEL") && begins(product, "S845ERD")) {
		set_type(8);
		copy_biosversion();
		vlhost_bootdevs = vlhost_qoltrex_bootdevs;
		platform_parse_oem_info();
		set_re_name();
		return true;
	}
	if (begins(maker, "CELESTICA") && begins(product, "P3_MBD_845GL")) {
		vlx_re_type = 7;
		copy_biosversion();
		vlhost_bootdevs = vlhost_qoltrex_bootdevs;
		set_type(7);
		return true;
	}
	if (begins(maker, "VELORIN NETWORKS")) {
		velorin_board(product);
		return true;
	}
	return false;
}

// Step 4: a Kontron BIOS. True when done.
bool
kontron_board()
{
	size_t avail;
	const uint8_t *m = vlx_fw_sigsearch("BCPSYS", &avail);
	if (!bytes_are(m, avail, 163, "KQZ") || !bytes_are(m, avail, 129, "KONTRON"))
		return false;
	// The version text, within the area, ended in its last byte.
	size_t n = avail - 154 < sizeof(re_biosversion) ? avail - 154 : sizeof(re_biosversion);
	memcpy(re_biosversion, m + 154, n);
	re_biosversion[n < sizeof(re_biosversion) ? n : sizeof(re_biosversion) - 1] = '\0';
	re_biosversion[sizeof(re_biosversion) - 1] = '\0';
	uint32_t brand = vlx_fw->cpu_brand_index != nullptr ? vlx_fw->cpu_brand_index() : 0;
	int type;
	if (bytes_are(m, avail, 145, "T2019AA") || bytes_are(m, avail, 145, "T2021AA")) {
		bool t2019 = bytes_are(m, avail, 145, "T2019AA");
		vlhost_bootdevs = vlhost_re_morvel_bootdevs;
		// The extended memory test is asked for one start at a time.
		re_lumet_cmos_out(0x5f, 0x01, 0);
		if (t2019)
			type = brand == 0x16 ? 11 : 12;
		else
			type = brand == 0x16 ? 15 : 16;
	} else {
		type = bytes_are(m, avail, 145, "T2018AA") ? 10 : 5;
		re_lumet_cmos_out(0x4e, 0x01, 0);
	}
	set_type(type);
	return true;
}

// Step 5: a Teknor BIOS carries its version as four signed bytes.
bool
teknor_board()
{
	size_t avail;
	const uint8_t *m = vlx_fw_sigsearch("rOnKeT", &avail);
	if (m == nullptr)
		return false;
	if (const uint8_t *s = at(m, avail, 14, 4)) {
		auto s14 = int8_t(s[0]), s15 = int8_t(s[1]), s16 = int8_t(s[2]), s17 = int8_t(s[3]);
		int major = (int(s15) << 16) | int(s14);
		if (s17 != 0)
			snprintf(re_biosversion, sizeof(re_biosversion), "%d.%d%d", major, int(s16), int(s17));
		else
			snprintf(re_biosversion, sizeof(re_biosversion), "%d.%d", major, int(s16));
	}
	set_type(2);
	return true;
}

bool
cpv5000_board()
{
	size_t avail;
	if (vlx_fw_sigsearch("Series-773", &avail) == nullptr)
		return false;
	set_type(1);
	set_re_name();
	if (char *root = getenv("vfs.root.mountfrom")) {
		if (strcmp(root, "ufs:/dev/ad2s1a") == 0)
			cpv5000_altroot = 1;
		freeenv(root);
	}
	return true;
}

} // namespace

void
vlx_set_re_type()
{
	platform_set_re_type();
}

void
platform_set_re_type()
{
	vlhost_bootdevs = vlhost_std_bootdevs;
	int retype = 0;
	if (getenv_int("retype", &retype) && retype != 0) {
		set_type(7);
		return;
	}
	if (smbios_board() || kontron_board() || teknor_board() || cpv5000_board())
		return;
	set_type(0);
	set_re_name();
	printf("Ulvar CPU\n");
}

} // namespace kernel
