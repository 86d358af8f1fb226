# File systems and disks: UFS, NFS, pseudo file systems, ATA and USB disks.

user_program(ufscalls bin/fs/ufscalls.c bin/fs/uvolcheck.c)
user_program(ufsrw bin/fs/ufsrw.c)
user_program(uatactl bin/fs/uatactl.c)
user_program(uatabench bin/fs/uatabench.c)
user_program(rwroot bin/fs/rwroot.c)
user_program(sdwork bin/fs/sdwork.c)
user_program(snapwork bin/fs/snapwork.c)
user_program(uvfsflush bin/fs/uvfsflush.c)
user_program(ummapfile bin/fs/ummapfile.c)
user_program(ufsbench bin/fs/ufsbench.c)
user_program(upseudofs bin/fs/upseudofs.c)
user_program(uumass bin/fs/uumass.c bin/fs/ucampass.c)
user_program(udiskless bin/fs/udiskless.c)
# NFS: a version 3 mount, its statistics and unmount.
user_program(unfsmnt bin/fs/unfsmnt.c bin/fs/nfsbench_io.c)
# NFS version 4: a mount held idle across its leases, its statistics.
user_program(unfs4mnt bin/fs/unfs4mnt.c bin/fs/nfsbench_io.c)
# The NFS version 4 upcall device's rules from user mode.
user_program(unfs4dev bin/fs/unfs4dev.c)
# The NFS server program, with a loopback client of it.
user_program(unfsd bin/fs/unfsd.c)
