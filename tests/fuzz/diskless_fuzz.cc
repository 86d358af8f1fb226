// Fuzz target of the diskless boot record, which the loader copies in
// from what a boot server said: the input is the record (its first 648
// bytes the current form, or, when shorter, its first 588 the older form
// converted). The check, the source name and the boot interface's request
// must read only the record; an accepted record's handle fits its field,
// the source name is ended within its buffer, and an accepted interface
// request names a device with a mask of 1 to 32 ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netrtsock/rtsock_bootif.h"
#include "nfs/nfsproto.h"
#include "nfsclient/nfsargs.h"

using namespace kernel;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size >= sizeof(struct nfsv3_diskless)) {
		memcpy(&nfsv3_diskless, data, sizeof(struct nfsv3_diskless));
		nfs_diskless_valid = 3;
	} else if (size >= sizeof(struct nfs_diskless)) {
		memcpy(&nfs_diskless, data, sizeof(struct nfs_diskless));
		nfs_diskless_valid = 1;
		nfs_convert_diskless();
		if (nfs_diskless_valid != 3 || nfsv3_diskless.root_fhsize != int32_t(NFSX_V2FH))
			abort();
	} else {
		return 0;
	}
	const char *why = nullptr;
	if (nfs_diskless_check(&nfsv3_diskless, &why) == 0) {
		if (why != nullptr || nfsv3_diskless.root_fhsize <= 0 ||
		    nfsv3_diskless.root_fhsize > int32_t(NFSX_V3FHMAX))
			abort();
	} else if (why == nullptr) {
		abort();
	}
	char buf[128];
	memset(buf, 0x5a, sizeof buf);
	nfs_diskless_source(&nfsv3_diskless, buf, sizeof buf);
	if (memchr(buf, 0, sizeof buf) == nullptr)
		abort();

	rts_bootif b;
	if (rts_bootif_parse(nfs_diskless_bootif(), &b, &why) == 0) {
		size_t n = strnlen(b.name, sizeof b.name);
		if (n == 0 || n == sizeof b.name || b.plen < 1 || b.plen > 32)
			abort();
	}
	nfs_diskless_valid = 0;
	return 0;
}
