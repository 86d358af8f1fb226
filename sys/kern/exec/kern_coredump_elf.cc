// The native ABI's core writer: the process's dumpable map entries as
// load segments behind an ELF header, program headers and the notes of
// the process and each of its threads.

#include "sys/coredump.h"
#include "sys/elf32.h"
#include "sys/errno.h"
#include "sys/host_identity.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "machine/reg.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

constexpr Elf32_Half ET_CORE = 4;
constexpr Elf32_Word PT_NOTE = 4;
constexpr uint8_t ELFOSABI_NATIVE = 9;
constexpr char NOTE_NAME[] = "Quilmar";
constexpr size_t CORE_PAGE = 4096;
constexpr size_t CHUNK = 16384;

struct prstatus {
	int32_t pr_version;
	uint32_t pr_statussz;
	uint32_t pr_gregsetsz;
	uint32_t pr_fpregsetsz;
	int32_t pr_osreldate;
	int32_t pr_cursig;
	int32_t pr_pid;
	reg pr_reg;
};
static_assert(sizeof(prstatus) == 104);
static_assert(offsetof(prstatus, pr_reg) == 28);

struct prpsinfo {
	int32_t pr_version;
	uint32_t pr_psinfosz;
	char pr_fname[17];
	char pr_psargs[81];
};
static_assert(sizeof(prpsinfo) == 108);

struct note_header {
	uint32_t n_namesz, n_descsz, n_type;
};

// The records a note descriptor is assembled in, one at a time.
union note_record {
	prstatus status;
	fpreg fp;
	prpsinfo psinfo;
};

size_t
round4(size_t n)
{
	return (n + 3) & ~size_t(3);
}

struct phdr_walk {
	Elf32_Phdr *phdr;
	size_t offset;
};

struct size_walk {
	int count;
	uint64_t size;
};

void
cb_put_phdr(vm_map_entry *entry, void *closure)
{
	auto *w = static_cast<phdr_walk *>(closure);
	w->offset = (w->offset + CORE_PAGE - 1) & ~(CORE_PAGE - 1);
	Elf32_Phdr *ph = w->phdr++;
	*ph = {};
	ph->p_type = PT_LOAD;
	ph->p_offset = Elf32_Off(w->offset);
	ph->p_vaddr = entry->start;
	ph->p_filesz = ph->p_memsz = entry->end - entry->start;
	ph->p_align = CORE_PAGE;
	ph->p_flags = ((entry->protection & VM_PROT_READ) ? 4 : 0) |
	    ((entry->protection & VM_PROT_WRITE) ? 2 : 0) |
	    ((entry->protection & VM_PROT_EXECUTE) ? 1 : 0);
	w->offset += ph->p_filesz;
}

void
cb_size_segment(vm_map_entry *entry, void *closure)
{
	auto *w = static_cast<size_walk *>(closure);
	w->count++;
	w->size += entry->end - entry->start;
}

void
log_failure(proc *p, int error)
{
	kern_log(LOG_WARNING, "Failed to write core file for process %s (error %d)\n", p->p_comm,
	    error);
}

} // namespace

int elf32_legacy_coredump;
SYSCTL_INT(_debug, OID_AUTO, elf32_legacy_coredump, CTLFLAG_RW, &elf32_legacy_coredump, 0, "");

void
each_writable_segment(thread *td, segment_callback *func, void *closure)
{
	vm_map *map = &td->td_proc->p_vmspace->vm_map;
	for (vm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		bool prot = elf32_legacy_coredump ?
		    (e->protection & (VM_PROT_READ | VM_PROT_WRITE)) == (VM_PROT_READ | VM_PROT_WRITE) :
		    (e->protection & VM_PROT_ALL) != 0;
		if (!prot && (e->eflags & MAP_ENTRY_FORCECORE) == 0)
			continue;
		if (e->eflags & (MAP_ENTRY_NOCOREDUMP | MAP_ENTRY_IS_SUB_MAP))
			continue;
		vm_object *obj = e->object.vm_object;
		if (obj != nullptr) {
			while (obj->backing_object != nullptr)
				obj = obj->backing_object;
			if (obj->type != OBJT_DEFAULT && obj->type != OBJT_SWAP &&
			    obj->type != OBJT_VNODE)
				continue;
		} else if ((e->eflags & MAP_ENTRY_FAULT_IGNORE) == 0) {
			continue;
		}
		func(e, closure);
	}
}

void
elf32_putnote(void *dst, size_t *off, const char *name, int type, const void *desc,
    size_t descsz)
{
	note_header nh{uint32_t(strlen(name) + 1), uint32_t(descsz), uint32_t(type)};
	auto *buf = static_cast<char *>(dst);
	if (buf != nullptr)
		memcpy(buf + *off, &nh, sizeof(nh));
	*off += sizeof(nh);
	if (buf != nullptr)
		memcpy(buf + *off, name, nh.n_namesz);
	*off = round4(*off + nh.n_namesz);
	if (buf != nullptr)
		memcpy(buf + *off, desc, descsz);
	*off = round4(*off + descsz);
}

// No machine-dependent thread notes on i386.
void
elf32_dump_thread(thread *, void *, size_t *)
{
}

namespace {

void
put_thread_notes(thread *td, note_record *rec, void *dst, size_t *off)
{
	memset(rec, 0, sizeof(*rec));
	prstatus &st = rec->status;
	st.pr_version = 1;
	st.pr_statussz = sizeof(prstatus);
	st.pr_gregsetsz = sizeof(reg);
	st.pr_fpregsetsz = sizeof(fpreg);
	st.pr_osreldate = osreldate;
	st.pr_cursig = td->td_proc->p_sig;
	st.pr_pid = td->td_tid;
	if (dst != nullptr) {
		(void)fill_regs(td, &st.pr_reg);
		st.pr_reg.r_isp = 0;
		st.pr_reg.r_trapno = 0;
		st.pr_reg.r_err = 0;
	}
	elf32_putnote(dst, off, NOTE_NAME, NT_PRSTATUS, &st, sizeof(st));
	memset(rec, 0, sizeof(*rec));
	if (dst != nullptr)
		(void)fill_fpregs(td, &rec->fp);
	elf32_putnote(dst, off, NOTE_NAME, NT_FPREGSET, &rec->fp, sizeof(rec->fp));
	elf32_dump_thread(td, dst, off);
}

} // namespace

void
elf32_puthdr(thread *td, void *dst, size_t *off, int numsegs)
{
	proc *p = td->td_proc;
	size_t ehoff = *off;
	*off += sizeof(Elf32_Ehdr);
	size_t phoff = *off;
	*off += size_t(numsegs + 1) * sizeof(Elf32_Phdr);
	size_t noteoff = *off;
	auto *rec = static_cast<note_record *>(malloc(sizeof(note_record), M_TEMP,
	    M_WAITOK | M_ZERO));
	prpsinfo &ps = rec->psinfo;
	ps.pr_version = 1;
	ps.pr_psinfosz = sizeof(prpsinfo);
	strlcpy(ps.pr_fname, p->p_comm, sizeof(ps.pr_fname));
	strlcpy(ps.pr_psargs, p->p_comm, sizeof(ps.pr_psargs));
	elf32_putnote(dst, off, NOTE_NAME, NT_PRPSINFO, &ps, sizeof(ps));
	// The dumping thread first, then the others in the process's order.
	put_thread_notes(td, rec, dst, off);
	for (thread *t = p->p_threads.first(); t != nullptr; t = p->p_threads.next(t))
		if (t != td)
			put_thread_notes(t, rec, dst, off);
	free(rec, M_TEMP);
	size_t notesz = *off - noteoff;
	*off = (*off + CORE_PAGE - 1) & ~(CORE_PAGE - 1);
	if (dst == nullptr)
		return;
	auto *buf = static_cast<char *>(dst);
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(buf + ehoff);
	*eh = {};
	eh->e_ident[0] = 0x7f;
	eh->e_ident[1] = 'E';
	eh->e_ident[2] = 'L';
	eh->e_ident[3] = 'F';
	eh->e_ident[EI_CLASS] = ELFCLASS32;
	eh->e_ident[EI_DATA] = ELFDATA2LSB;
	eh->e_ident[EI_VERSION] = EV_CURRENT;
	eh->e_ident[7] = ELFOSABI_NATIVE;
	eh->e_type = ET_CORE;
	eh->e_machine = EM_386;
	eh->e_version = EV_CURRENT;
	eh->e_phoff = Elf32_Off(phoff);
	eh->e_ehsize = sizeof(Elf32_Ehdr);
	eh->e_phentsize = sizeof(Elf32_Phdr);
	eh->e_phnum = Elf32_Half(numsegs + 1);
	eh->e_shentsize = 40;
	auto *ph = reinterpret_cast<Elf32_Phdr *>(buf + phoff);
	*ph = {};
	ph->p_type = PT_NOTE;
	ph->p_offset = Elf32_Off(noteoff);
	ph->p_filesz = Elf32_Word(notesz);
	phdr_walk w{ph + 1, *off};
	each_writable_segment(td, cb_put_phdr, &w);
}

int
elf32_corehdr(thread *td, vnode *vp, ucred *cred, int numsegs, void *hdr, size_t hdrsize,
    gz_file *gzfile)
{
	memset(hdr, 0, hdrsize);
	size_t off = 0;
	elf32_puthdr(td, hdr, &off, numsegs);
	if (gzfile == nullptr)
		return vn_rdwr_inchunks(UIO_WRITE, vp, hdr, hdrsize, 0, UIO_SYSSPACE,
		    IO_UNIT | IO_DIRECT, cred, nullptr, nullptr, td);
	int n = gzwrite(gzfile, hdr, unsigned(hdrsize));
	if (n != int(hdrsize)) {
		kern_log(LOG_WARNING, "Failed to compress core file header for process %s.\n",
		    td->td_proc->p_comm);
		return EFAULT;
	}
	return 0;
}

namespace {
char *compress_buf;	// the transfer buffer of the dump in progress
} // namespace

int
compress_core(gz_file *file, char *base, char *buf, size_t len)
{
	while (len > 0) {
		size_t n = len < CHUNK ? len : CHUNK;
		if (copyin(user_ptr<const char>::from_raw(base), buf, n) != 0)
			return EFAULT;
		int got = gzwrite(file, buf, unsigned(n));
		if (got != int(n)) {
			kern_log(LOG_WARNING,
			    "compress_core: length mismatch (0x%x returned, 0x%x expected)\n",
			    u_int(got), u_int(n));
			return EFAULT;
		}
		base += n;
		len -= n;
	}
	return 0;
}

int
elf32_coredump(thread *td, vnode *vp, off_t limit)
{
	proc *p = td->td_proc;
	ucred *cred = td->td_ucred;
	gz_file *gz = nullptr;
	if (compress_user_cores) {
		gz = gz_open("", "w", vp);
		if (gz == nullptr)
			return EFAULT;
		compress_buf = static_cast<char *>(malloc(CHUNK, M_TEMP, M_WAITOK | M_ZERO));
	}
	size_walk sw{0, 0};
	each_writable_segment(td, cb_size_segment, &sw);
	size_t hdrsize = 0;
	elf32_puthdr(td, nullptr, &hdrsize, sw.count);
	int error = 0;
	if (uint64_t(hdrsize) + sw.size >= uint64_t(limit))
		error = EFAULT;
	void *hdr = nullptr;
	if (error == 0) {
		hdr = malloc(hdrsize, M_TEMP, M_WAITOK | M_ZERO);
		error = elf32_corehdr(td, vp, cred, sw.count, hdr, hdrsize, gz);
	}
	if (error == 0) {
		auto *php = reinterpret_cast<Elf32_Phdr *>(static_cast<char *>(hdr) +
		    sizeof(Elf32_Ehdr)) + 1;
		off_t offset = off_t(hdrsize);
		for (int i = 0; i < sw.count && error == 0; i++, php++) {
			char *base = reinterpret_cast<char *>(uintptr_t(php->p_vaddr));
			if (gz != nullptr) {
				error = compress_core(gz, base, compress_buf, php->p_filesz);
			} else {
				error = vn_rdwr_inchunks(UIO_WRITE, vp, base, php->p_filesz, offset,
				    UIO_USERSPACE, IO_UNIT | IO_DIRECT, cred, nullptr, nullptr, td);
				offset += off_t(php->p_filesz);
			}
		}
	}
	if (error != 0)
		log_failure(p, error);
	if (gz != nullptr) {
		free(compress_buf, M_TEMP);
		compress_buf = nullptr;
		int e = gzclose(gz);
		if (error == 0)
			error = e;
	}
	if (hdr != nullptr)
		free(hdr, M_TEMP);
	return error;
}

} // namespace kernel
