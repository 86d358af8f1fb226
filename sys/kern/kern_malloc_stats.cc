// Kernel malloc statistics export: the kern.malloc report, the
// kern.malloc_stats stream, the type count and the kernel-memory sizes.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/sbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A type's records summed over its CPU slots.
malloc_type_stats
type_sum(malloc_type *type)
{
	malloc_type_stats sum = {};
	auto *mts = static_cast<malloc_type_stats *>(type->ks_handle);
	if (mts == nullptr)
		return sum;
	for (int i = 0; i < MALLOC_CPU_SLOTS; i++) {
		sum.mts_memalloced += mts[i].mts_memalloced;
		sum.mts_memfreed += mts[i].mts_memfreed;
		sum.mts_numallocs += mts[i].mts_numallocs;
		sum.mts_numfrees += mts[i].mts_numfrees;
		sum.mts_size |= mts[i].mts_size;
	}
	return sum;
}

int
sysctl_kern_malloc(sysctl_oid *, void *, int, sysctl_req *req)
{
	mtx_lock(&malloc_mtx);
	int count = kmemcount;
	mtx_unlock(&malloc_mtx);
	int buflen = (count + 1) * 128;
	auto *buf = static_cast<char *>(malloc(size_t(buflen), M_TEMP, M_WAITOK | M_ZERO));
	sbuf sb;
	(void)sbuf_new(&sb, buf, buflen, SBUF_FIXEDLEN);

	mtx_lock(&malloc_mtx);
	(void)sbuf_printf(&sb, "\n        Type  InUse MemUse HighUse Requests  Size(s)\n");
	malloc_type *type = kmemstatistics;
	for (int n = 0; type != nullptr && n < count; type = type->ks_next, n++) {
		malloc_type_stats s = type_sum(type);
		if (s.mts_numallocs == 0)
			continue;
		uint64_t inuse = s.mts_numallocs > s.mts_numfrees ?
		    s.mts_numallocs - s.mts_numfrees : 0;
		uint64_t bytes = s.mts_memalloced > s.mts_memfreed ?
		    s.mts_memalloced - s.mts_memfreed : 0;
		(void)sbuf_printf(&sb, "%13s%6lu%6luK       -%9llu", type->ks_shortdesc,
		    u_long(inuse), u_long((bytes + 1023) / 1024),
		    (unsigned long long)s.mts_numallocs);
		bool first = true;
		for (int i = 0; i < KMEM_NZONES; i++) {
			if (!(s.mts_size & (uint64_t(1) << i)))
				continue;
			(void)sbuf_printf(&sb, "%s%s", first ? "  " : ",", kmemzones[i].kz_name);
			first = false;
		}
		(void)sbuf_printf(&sb, "\n");
	}
	sbuf_finish(&sb);
	mtx_unlock(&malloc_mtx);
	int error = SYSCTL_OUT(req, sbuf_data(&sb), size_t(sbuf_len(&sb)) + 1);
	sbuf_delete(&sb);
	free(buf, M_TEMP);
	return error;
}

int
sysctl_kern_malloc_stats(sysctl_oid *, void *, int, sysctl_req *req)
{
	for (;;) {
		mtx_lock(&malloc_mtx);
		int count = kmemcount;
		mtx_unlock(&malloc_mtx);
		int buflen = count * int(MALLOC_MAX_NAME + sizeof(malloc_type_stats) *
		    MALLOC_CPU_SLOTS) + int(sizeof(malloc_type_stream_header)) + 1;
		auto *buf = static_cast<char *>(malloc(size_t(buflen), M_TEMP, M_WAITOK | M_ZERO));
		mtx_lock(&malloc_mtx);
		if (kmemcount > count) {
			mtx_unlock(&malloc_mtx);
			free(buf, M_TEMP);
			continue;
		}
		sbuf sb;
		(void)sbuf_new(&sb, buf, buflen, SBUF_FIXEDLEN);
		malloc_type_stream_header mtsh = {MALLOC_TYPE_STREAM_VERSION, MALLOC_CPU_SLOTS,
		    uint32_t(kmemcount), 0};
		int error = sbuf_bcat(&sb, &mtsh, sizeof(mtsh)) < 0 ? ENOMEM : 0;
		for (malloc_type *type = kmemstatistics; type != nullptr && error == 0;
		    type = type->ks_next) {
			char name[MALLOC_MAX_NAME] = {};
			strlcpy(name, type->ks_shortdesc, sizeof(name));
			malloc_type_stats zero[MALLOC_CPU_SLOTS] = {};
			const void *stats = type->ks_handle != nullptr ? type->ks_handle : zero;
			if (sbuf_bcat(&sb, name, sizeof(name)) < 0 ||
			    sbuf_bcat(&sb, stats, sizeof(zero)) < 0)
				error = ENOMEM;
		}
		mtx_unlock(&malloc_mtx);
		if (error == 0) {
			sbuf_finish(&sb);
			error = SYSCTL_OUT(req, sbuf_data(&sb), size_t(sbuf_len(&sb)));
		}
		sbuf_delete(&sb);
		free(buf, M_TEMP);
		return error;
	}
}

} // namespace

SYSCTL_OID(_kern, OID_AUTO, malloc, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_malloc, "A", "Malloc Stats");
SYSCTL_PROC(_kern, OID_AUTO, malloc_stats, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_malloc_stats, "s,malloc_type_ustats", "Return malloc types");
SYSCTL_INT(_kern, OID_AUTO, malloc_count, CTLFLAG_RD, &kmemcount, 0,
    "Count of kernel malloc types");
SYSCTL_UINT(_vm, OID_AUTO, kmem_size, CTLFLAG_RD, &vm_kmem_size, 0,
    "Size of kernel memory");
SYSCTL_UINT(_vm, OID_AUTO, kmem_size_max, CTLFLAG_RD, &vm_kmem_size_max, 0,
    "Maximum size of kernel memory");
SYSCTL_UINT(_vm, OID_AUTO, kmem_size_scale, CTLFLAG_RD, &vm_kmem_size_scale, 0,
    "Scale factor for kernel memory size");
SYSCTL_UINT(_vm, OID_AUTO, kmem_map_free, CTLFLAG_RD, &vm_kmem_map_free, 0,
    "Size of free kernel memory ");
SYSCTL_UINT(_vm, OID_AUTO, kmem_mt_used_max_percent, CTLFLAG_RD,
    &vm_kmem_mt_used_max_percent, 0, "max percent usage of kmem by a memory type");

// The debugger's "show malloc".
void
db_show_malloc()
{
	printf("%18s %12s %12s %12s\n", "Type", "Allocs", "Frees", "Used");
	for (malloc_type *type = kmemstatistics; type != nullptr; type = type->ks_next) {
		malloc_type_stats s = type_sum(type);
		printf("%18s %12ju %12ju %12ju\n", type->ks_shortdesc, uintmax_t(s.mts_numallocs),
		    uintmax_t(s.mts_numfrees), uintmax_t(s.mts_numallocs - s.mts_numfrees));
	}
}

} // namespace kernel
