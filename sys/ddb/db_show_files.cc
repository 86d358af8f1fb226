// "show files": every open-file record on the system's list, with the
// first process whose table holds it.

#include "ddb/ddb.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"

namespace kernel {

DB_SHOW_COMMAND(files, db_show_files);
static void
db_show_files(db_expr_t, bool, db_expr_t, const char *)
{
	db_printf("%8s %4s %8s %8s %4s %5s %6s %8s %5s %12s\n", "File", "Type", "Data", "Flag",
	    "GCFl", "Count", "MCount", "Vnode", "FPID", "FCmd");
	for (file *fp = filehead.first(); fp != nullptr; fp = filehead.next(fp)) {
		proc *p = file_to_first_proc(fp);
		db_printf("%8p %4s %8p %08x %04x %5d %6d %8p %5d %12s\n", static_cast<void *>(fp),
		    file_type_to_name(fp->f_type), fp->f_data, fp->f_flag, fp->f_gcflag,
		    fp->f_count, fp->f_msgcount, static_cast<void *>(fp->f_vnode),
		    p != nullptr ? p->p_pid : -1, p != nullptr ? p->p_comm : "-");
	}
}

} // namespace kernel
