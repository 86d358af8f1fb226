// What identify data says: transfer modes, the 48-bit command forms, the
// identify strings' clean-up, and the texts of modes, commands and sense
// keys. Identify data comes from the device: every word is read from the
// 512-byte block and every string stays inside its field.

#include "dev/ata/ata_all.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Turns the identify block into decisions: the fastest mode that a device and a cap allow, the
// opcode a large request needs, and whether to start out with DMA. ata_pmode, ata_wmode and
// ata_umode each decode one family of modes, and ata_limit_mode_ident tries them from the fastest
// family down. ata_ident_fixup cleans the strings in place through bswap, btrim and bpack, so it
// must run once on a fresh block: a second run would swap the bytes again.
const char *
ata_mode2str(int mode)
{
	switch (mode) {
	case -1: return "UNSUPPORTED";
	case ATA_PIO0: return "PIO0";
	case ATA_PIO1: return "PIO1";
	case ATA_PIO2: return "PIO2";
	case ATA_PIO3: return "PIO3";
	case ATA_PIO4: return "PIO4";
	case ATA_WDMA0: return "WDMA0";
	case ATA_WDMA1: return "WDMA1";
	case ATA_WDMA2: return "WDMA2";
	case ATA_UDMA0: return "UDMA16";
	case ATA_UDMA1: return "UDMA25";
	case ATA_UDMA2: return "UDMA33";
	case ATA_UDMA3: return "UDMA40";
	case ATA_UDMA4: return "UDMA66";
	case ATA_UDMA5: return "UDMA100";
	case ATA_UDMA6: return "UDMA133";
	case ATA_SA150: return "SATA150";
	case ATA_SA300: return "SATA300";
	case ATA_USB: return "USB";
	case ATA_USB1: return "USB1";
	case ATA_USB2: return "USB2";
	default:
		return (mode & ATA_DMA_MASK) ? "BIOSDMA" : "BIOSPIO";
	}
}

// Packs the families into one index range: PIO from 0, WDMA from 5 and UDMA from 8, so PIO4 gives
// 4, WDMA2 gives 7 and UDMA2 gives 10.
int
ata_mode2idx(int mode)
{
	if ((mode & ATA_DMA_MASK) == ATA_UDMA0)
		return (mode & ATA_MODE_MASK) + 8;
	if ((mode & ATA_DMA_MASK) == ATA_WDMA0)
		return (mode & ATA_MODE_MASK) + 5;
	return (mode & ATA_MODE_MASK) - ATA_PIO0;
}

// Takes the best source available: the advanced PIO word if it is flagged valid, then the
// multiword DMA modes as a hint of equal speed, then the retired PIO field. A device with no valid
// PIO word but 0x0007 in the DMA word is thus given PIO4.
int
ata_pmode(const ata_ident *ap)
{
	const uint16_t *w = ap->word;
	if (w[ATA_ID_ATAVALID] & 0x0002) {
		if (w[ATA_ID_APIOMODES] & 0x0002)
			return ATA_PIO4;
		if (w[ATA_ID_APIOMODES] & 0x0001)
			return ATA_PIO3;
	}
	if (w[ATA_ID_MWDMAMODES] & 0x0004)
		return ATA_PIO4;
	if (w[ATA_ID_MWDMAMODES] & 0x0002)
		return ATA_PIO3;
	if (w[ATA_ID_MWDMAMODES] & 0x0001)
		return ATA_PIO2;
	int old = (w[ATA_ID_RETIRED_PIOMODE] >> 8) & 3;
	if (old == 2)
		return ATA_PIO2;
	if (old == 1)
		return ATA_PIO1;
	return ATA_PIO0;
}

int
ata_wmode(const ata_ident *ap)
{
	uint16_t w63 = ap->word[ATA_ID_MWDMAMODES];
	if (w63 & 0x0004)
		return ATA_WDMA2;
	if (w63 & 0x0002)
		return ATA_WDMA1;
	if (w63 & 0x0001)
		return ATA_WDMA0;
	return -1;
}

// The UDMA word counts only if its valid bit is set. Scanning down from bit 6 finds the fastest
// mode and ignores the upper byte: 0x203f gives UDMA5. The result is -1 if there is none.
int
ata_umode(const ata_ident *ap)
{
	if (ap->word[ATA_ID_ATAVALID] & 0x0004) {
		uint16_t w88 = ap->word[ATA_ID_UDMAMODES];
		for (int bit = 6; bit >= 0; bit--)
			if (w88 & (1u << bit))
				return ATA_UDMA0 + bit;
	}
	return -1;
}

// A maxmode of 0 means no cap. A family the device lacks is skipped, so a UDMA6 wish ends at WDMA2
// on a device with multiword DMA only, and at its PIO mode if it has neither. The comparisons rely
// on mode codes rising with speed across families.
int
ata_limit_mode_ident(const ata_ident *ap, int mode, int maxmode)
{
	if (maxmode && mode > maxmode)
		mode = maxmode;
	if (mode >= ATA_UDMA0 && ata_umode(ap) > 0)
		return imin(mode, ata_umode(ap));
	if (mode >= ATA_WDMA0 && ata_wmode(ap) > 0)
		return imin(mode, ata_wmode(ap));
	if (mode > ata_pmode(ap))
		return ata_pmode(ap);
	return mode;
}

int
ata_limit_mode(device_t dev, int mode, int maxmode)
{
	return ata_limit_mode_ident(&ata_dev_of(dev)->param, mode, maxmode);
}

void
ata_print_cable(device_t dev, const char *who)
{
	device_printf(dev, "DMA limited to UDMA33, %s found non-ATA66 cable\n", who);
}

int
ata_check_80pin(device_t dev, int mode)
{
	ata_dev *atadev = ata_dev_of(dev);
	if (mode > ATA_UDMA2 && !(atadev->param.word[ATA_ID_HWRES] & 0x2000)) {
		ata_print_cable(dev, "device");
		mode = ATA_UDMA2;
	}
	return mode;
}

bool
ata_atapi(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	return (ch->devices & (atadev->unit == ATA_DEV_SLAVE ? ATA_ATAPI_SLAVE : ATA_ATAPI_MASTER))
	    != 0;
}

bool
ata_48bit_command(const ata_ident *ap, int chflags, ata_request *request)
{
	// 28-bit commands are kept while they suffice; 256 sectors still fit, since ATA reads a count
	// byte of 0 as 256.
	if (!((request->u.ata.lba >= 0x0fffffff || request->u.ata.count > 256) &&
	    (ap->word[ATA_ID_SUPPORT2] & 0x0400)))
		return false;
	uint8_t &cmd = request->u.ata.command;
	bool nodma = (chflags & ATA_NO_48BIT_DMA) != 0;
	bool small = request->transfersize <= 512;
	switch (cmd) {
	case ATA_READ: cmd = ATA_READ48; break;
	case ATA_WRITE: cmd = ATA_WRITE48; break;
	case ATA_READ_MUL: cmd = ATA_READ_MUL48; break;
	case ATA_WRITE_MUL: cmd = ATA_WRITE_MUL48; break;
	case ATA_READ_DMA:
	case ATA_READ_DMA_QUEUED:
		// Where the channel cannot do 48-bit DMA, the transfer becomes PIO. ATA_RQ_DMA has to be
		// dropped with the opcode, or the request would still be marked as DMA.
		if (nodma) {
			cmd = small ? ATA_READ48 : ATA_READ_MUL48;
			request->flags &= ~ATA_RQ_DMA;
		} else {
			cmd = cmd == ATA_READ_DMA ? ATA_READ_DMA48 : ATA_READ_DMA_QUEUED48;
		}
		break;
	case ATA_WRITE_DMA:
		if (nodma) {
			cmd = small ? ATA_WRITE48 : ATA_WRITE_MUL48;
			request->flags &= ~ATA_RQ_DMA;
		} else {
			cmd = ATA_WRITE_DMA48;
		}
		break;
	case ATA_WRITE_DMA_QUEUED:
		if (nodma) {
			cmd = ATA_WRITE48;
			request->flags &= ~ATA_RQ_DMA;
		} else {
			cmd = ATA_WRITE_DMA_QUEUED48;
		}
		break;
	case ATA_FLUSHCACHE: cmd = ATA_FLUSHCACHE48; break;
	case ATA_READ_NATIVE_MAX: cmd = ATA_READ_NATIVE_MAX48; break;
	case ATA_SET_MAX: cmd = ATA_SET_MAX48; break;
	default:
		return false;
	}
	return true;
}

void
ata_modify_if_48bit(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	ata_dev *atadev = ata_dev_of(request->dev);
	// Cleared first, so the flag describes this request and not an earlier one.
	atadev->flags &= ~ATA_D_48BIT_ACTIVE;
	if (ata_48bit_command(&atadev->param, ch->flags, request))
		atadev->flags |= ATA_D_48BIT_ACTIVE;
}

// Works back from the end in pairs; with an odd length the first byte stays as it is.
void
bswap(int8_t *buf, int len)
{
	auto *ptr = reinterpret_cast<uint8_t *>(buf) + len;
	while (ptr - 2 >= reinterpret_cast<uint8_t *>(buf)) {
		ptr -= 2;
		uint8_t t = ptr[0];
		ptr[0] = ptr[1];
		ptr[1] = t;
	}
}

// NULs and underscores become blanks throughout, then trailing blanks become NULs. Text that fills
// the field ends up without a terminator.
void
btrim(int8_t *buf, int len)
{
	for (int i = 0; i < len; i++)
		if (buf[i] == 0 || buf[i] == '_')
			buf[i] = ' ';
	for (int i = len - 1; i >= 0 && buf[i] == ' '; i--)
		buf[i] = 0;
}

// Squeezes runs of blanks to one and drops them at both ends: " AB  10 " becomes "AB 10". The rest
// of dst is zeroed, so all len bytes are set, but text of full length gets no terminator.
void
bpack(int8_t *src, int8_t *dst, int len)
{
	int j = 0;
	bool blank = true;	// drops leading blanks too
	for (int i = 0; i < len && src[i] != 0; i++) {
		if (src[i] == ' ') {
			if (!blank)
				dst[j++] = ' ';
			blank = true;
			continue;
		}
		dst[j++] = src[i];
		blank = false;
	}
	if (j > 0 && dst[j - 1] == ' ')
		j--;
	if (j < len)
		memset(dst + j, 0, size_t(len - j));
}

bool
ata_ident_packet(const ata_ident *ap)
{
	return (ap->word[ATA_ID_CONFIG] & 0x8000) != 0;
}

int
ata_ident_packet_size(const ata_ident *ap)
{
	return (ap->word[ATA_ID_CONFIG] & 0x0003) == 0 ? 12 : 16;
}

// The lower word comes first: 0x5678 followed by 0x1234 gives 0x12345678. The 64-bit return type
// is what lets ata_ident_u64 shift the upper half by 32.
uint64_t
ata_ident_u32(const ata_ident *ap, int word)
{
	return uint64_t(ap->word[word]) | uint64_t(ap->word[word + 1]) << 16;
}

uint64_t
ata_ident_u64(const ata_ident *ap, int word)
{
	return ata_ident_u32(ap, word) | ata_ident_u32(ap, word + 2) << 32;
}

namespace {

bool
model_is(const ata_ident *ap, const char *prefix)
{
	return strncmp(ata_ident_model(ap), prefix, strlen(prefix)) == 0;
}

void
fix_string(ata_ident *ap, int off, int len, bool swap)
{
	auto *p = reinterpret_cast<int8_t *>(ap) + off;
	if (swap)
		bswap(p, len);
	btrim(p, len);
	// The buffer limits len to 40.
	int8_t tmp[40];
	bpack(p, tmp, len);
	memcpy(p, tmp, size_t(len));
}

} // namespace

bool
ata_ident_fixup(ata_ident *ap)
{
	const auto *m = reinterpret_cast<const uint8_t *>(ata_ident_model(ap));
	// The model is still in the device's byte order: either of the first
	// two characters may come first.
	auto printable = [](uint8_t c) { return c >= 0x20 && c <= 0x7e; };
	if (!printable(m[0]) && !printable(m[1]))
		return false;
	// Must be decided before the first fix_string, which rewrites the model. ATA strings normally
	// arrive with the bytes of each word swapped, "WDC " as "DW C"; a model that already reads
	// correctly shows that the device does not swap.
	bool swap = !(model_is(ap, "FX") || model_is(ap, "NEC") || model_is(ap, "Pioneer") ||
	    model_is(ap, "SHARP"));
	fix_string(ap, ATA_ID_MODEL_OFF, ATA_ID_MODEL_LEN, swap);
	fix_string(ap, ATA_ID_REVISION_OFF, ATA_ID_REVISION_LEN, swap);
	fix_string(ap, ATA_ID_SERIAL_OFF, ATA_ID_SERIAL_LEN, swap);
	return true;
}

int
ata_ident_start_mode(const ata_ident *ap, bool channel_dma)
{
	uint16_t w0 = ap->word[ATA_ID_CONFIG];
	// The two excepted values have the packet bit set but are judged as disks. A packet device
	// that fails the inner test gets PIO, as the else belongs to the outer condition.
	if ((w0 & 0x8000) && w0 != 0x844a && w0 != 0x848a) {
		if (atapi_dma && channel_dma && (w0 & 0x0060) != 0x0020 &&
		    ata_umode(ap) >= ATA_UDMA2)
			return ATA_DMA_MAX;
	} else if (ata_dma && channel_dma && (ata_umode(ap) > 0 || ata_wmode(ap) > 0)) {
		return ATA_DMA_MAX;
	}
	return ATA_PIO_MAX;
}

uint64_t
ata_get_lba(const ata_request *request)
{
	if (!(request->flags & ATA_RQ_ATAPI))
		return request->u.ata.lba;
	const uint8_t *c = request->u.atapi.ccb;
	switch (c[0]) {
	case ATAPI_READ_BIG:
	case ATAPI_WRITE_BIG:
	case ATAPI_READ_CD:
		// The address is stored big-endian in bytes 2 to 5. Widening each byte before the shift
		// keeps a top byte of 0x80 or more from reaching a sign bit.
		return uint64_t(c[2]) << 24 | uint64_t(c[3]) << 16 | uint64_t(c[4]) << 8 | c[5];
	case ATAPI_READ:
	case ATAPI_WRITE:
		return uint64_t(c[2]) << 16 | uint64_t(c[3]) << 8 | c[4];
	default:
		// Commands not listed also give 0, so the caller cannot tell them from a request for
		// sector 0.
		return 0;
	}
}

} // namespace kernel
