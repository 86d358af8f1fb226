// Self-tests of kernel dumps.
//
// "livedump": a UFS volume (shipped as its non-zero 64 KiB chunks, since
// most of it is empty) is copied onto a new malloc-backed memory disk and
// becomes the read-write root; a user program asks for live dumps and
// checks the file the dump process writes into /var/crash.
//
// "panicdump": a user program makes a new memory disk the dump device, the
// reboot record is written there and read back, and a panic then dumps
// onto it.

#include "dev/md/md_int.h"
#include "geom/geom.h"
#include "selftest.h"
#include "devfs_root.h"
#include "ufs_volume.h"
#include "uprog.h"
#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The volume module: "SPRSVOL1", the volume size (little-endian 32 bits),
// the chunk count, then per chunk its offset and 65536 bytes.
constexpr char SPARSE_MAGIC[8] = {'S', 'P', 'R', 'S', 'V', 'O', 'L', '1'};
constexpr size_t SPARSE_CHUNK = 65536;

uint32_t
le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A new malloc-backed unit storing uniform sectors as their byte; its
// unit number, or -1.
int
new_malloc_disk(off_t size)
{
	md_ioctl mdio = {};
	mdio.md_version = MDIOVERSION;
	mdio.md_type = MD_MALLOC;
	mdio.md_options = MD_AUTOUNIT | MD_COMPRESS;
	mdio.md_mediasize = size;
	mdio.md_sectorsize = 512;
	int error = mdctlioctl_cmd(MDIOCATTACH, &mdio, curthread);
	if (error != 0) {
		printf("selftest: dump md create error %d\n", error);
		return -1;
	}
	g_waitidle();
	return int(mdio.md_unit);
}

// Reads or writes straight into the unit's store, as a dump does.
int
disk_io(int unit, int cmd, off_t offset, void *data, size_t len)
{
	md_s *sc = mdfind(unit);
	if (sc == nullptr)
		return ENXIO;
	bio bp = {};
	bp.bio_cmd = uint8_t(cmd);
	bp.bio_offset = offset;
	bp.bio_length = off_t(len);
	bp.bio_bcount = long(len);
	bp.bio_data = static_cast<caddr_t>(data);
	return sc->start(sc, &bp);
}

int
unpack_volume(int *unitp)
{
	caddr_t mod = preload_search_by_type("sparse_volume");
	if (mod == nullptr)
		return ENOENT;
	auto *addrp = reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR));
	auto *lenp = reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE));
	if (addrp == nullptr || lenp == nullptr || *lenp < 16)
		return EINVAL;
	auto *p = reinterpret_cast<uint8_t *>(*addrp);
	if (memcmp(p, SPARSE_MAGIC, sizeof(SPARSE_MAGIC)) != 0)
		return EINVAL;
	uint32_t size = le32(p + 8), chunks = le32(p + 12);
	if (size_t(chunks) > (*lenp - 16) / (4 + SPARSE_CHUNK))
		return EINVAL;
	int unit = new_malloc_disk(off_t(size));
	if (unit < 0)
		return ENOMEM;
	const uint8_t *c = p + 16;
	for (uint32_t i = 0; i < chunks; i++, c += 4 + SPARSE_CHUNK) {
		uint32_t off = le32(c);
		if (off % SPARSE_CHUNK != 0 || off > size - SPARSE_CHUNK)
			return EINVAL;
		if (int error = disk_io(unit, BIO_WRITE, off, const_cast<uint8_t *>(c + 4),
		    SPARSE_CHUNK))
			return error;
	}
	printf("selftest: livedump volume md%d %u bytes from %u chunks\n", unit, size, chunks);
	*unitp = unit;
	return 0;
}

bool
program_image()
{
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size)) {
		printf("selftest: dump no preloaded program\n");
		return false;
	}
	uprog_image("/sbin/udump", data, size);
	return true;
}

void
livedump_selftest()
{
	int unit = -1;
	int error = unpack_volume(&unit);
	if (error != 0) {
		printf("selftest: livedump volume error %d\n", error);
		selftest_exit(false);
	}
	error = ufs_volume_mount_root(curthread, unit, false);
	printf("selftest: livedump root md%d rw %d\n", unit, error);
	if (error != 0 || !program_image())
		selftest_exit(false);
	static const char *const argv[] = {"udump", "live", nullptr};
	int status = uprog_run("livedump", "/sbin/udump", argv);
	printf("selftest: livedump program status %#x\n", status);
	vfs_unmountall();
	printf("selftest: %s\n", status == 0 ? "done" : "FAILED");
	selftest_exit(status == 0);
}

void
panicdump_selftest()
{
	int unit = new_malloc_disk(off_t(64) << 20);
	if (unit < 0 || selftest_devfs_root(curthread) != 0 || !program_image())
		selftest_exit(false);
	char dev[8];
	snprintf(dev, sizeof(dev), "/md%d", unit);
	const char *const argv[] = {"udump", "setdump", dev, nullptr};
	int status = uprog_run("panicdump", "/sbin/udump", argv);
	printf("selftest: panicdump program status %#x\n", status);
	if (status != 0 || dumper.priv != mdfind(unit))
		selftest_exit(false);

	mark_shutdown(&dumper);
	auto *record = static_cast<kerneldumpheader *>(malloc(sizeof(kerneldumpheader), M_TEMP,
	    M_WAITOK | M_ZERO));
	int error = disk_io(unit, BIO_READ, dumper.mediaoffset + dumper.mediasize - 512, record,
	    512);
	bool ok = error == 0 && memcmp(record->magic, KDH_MAGIC_SHUTDOWN, 19) == 0 &&
	    kerneldump_parity(record) == 0;
	printf("selftest: panicdump reboot record %s\n", ok ? "ok" : "FAILED");
	free(record, M_TEMP);
	if (!ok)
		selftest_exit(false);
	panic("selftest dump");
}

void
dump_selftest(void *)
{
	if (!selftest_enabled("livedump") && !selftest_enabled("panicdump"))
		return;
	g_waitidle();	// the memory-disk class is set up by the event thread
	if (selftest_enabled("livedump"))
		livedump_selftest();
	if (selftest_enabled("panicdump"))
		panicdump_selftest();
}
SYSINIT(dump_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, dump_selftest, nullptr);

} // namespace

} // namespace kernel
