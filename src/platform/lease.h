// The kernel's write lease on the database while a pass holds it with
// sharing denied.
//
// The share modes of this program are open-file-description locks, which
// only programs that take them respect: a DOS emulator that passes no share
// modes to the host, a native host or a script opens and writes the file
// regardless.  A write lease (fcntl F_SETLEASE, F_WRLCK) makes every other
// process's open() of the file wait in the kernel until the lease is given
// up, and tells this process by a signal that someone wants the file.  The
// kernel gives the holder /proc/sys/fs/lease-break-time seconds (45 by
// default) and then breaks the lease itself, so a pass told of a break
// finishes within that time or puts everything back and gives the file up.
//
// A lease is granted only while no other descriptor of the file is open
// anywhere, this process's own included: the handle leased must be the
// only open of the file (an exclusive handle open for reading and writing
// carries its share lock on its own description, so it is).  While the
// lease is held this process must not open the file again either: that
// open would break its own lease.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum LeaseOutcome {
  LEASE_TAKEN,
  // Another process (or another descriptor) has the file open: for the
  // program, a sharing violation.
  LEASE_CONFLICT,
  // The file system (one without leases, as network file systems are:
  // EINVAL), the file's owner (EACCES: not this user's file and no
  // CAP_LEASE) or the host does not allow a lease; lease_refusal_reason()
  // says which.
  LEASE_NOT_AVAILABLE,
};

// Takes a write lease on the regular file behind handle (a DOS handle open
// for reading and writing).  One lease at a time: a new one replaces what
// the module remembers of an old one.
LeaseOutcome lease_take(int handle);
// Why the last lease_take gave LEASE_NOT_AVAILABLE: "No Leases on This
// File System", "Not the File's Owner", or "Leases Off".
const char* lease_refusal_reason();
// True while a lease taken by lease_take is held (given up neither by
// lease_release nor by lease_forget).
bool lease_held();
// The DOS handle of the lease held, or -1.
int lease_handle();
// Gives the lease up now; the handle stays open.  Harmless without one.
void lease_release();
// Forgets the lease without a system call: its handle has been closed,
// which gave it up.
void lease_forget();

// True once the kernel has said, while the lease is held, that another
// process wants the file.
bool lease_break_requested();
// Milliseconds left before the kernel breaks the lease itself, counted
// from the request (0 when the time is up); -1 without a request.
int64_t lease_ms_left();
// Milliseconds since the lease was taken.
int64_t lease_ms_held();
// Set when the pass holding the lease waited for the operator after a
// break was requested (the key readers do it): the pass must give the
// file back at its next step instead of finishing.
void lease_demand_yield();
bool lease_yield_demanded();

// Whether a pass that has done `done` of `total` steps in elapsed_ms, with
// left_ms before the kernel breaks the lease, must stop and be undone now
// rather than try to finish: it goes on only while twice the time its pace
// predicts for the rest, and a second for its ending, fits in what is left.
bool lease_yield_due(int64_t elapsed_ms, int64_t left_ms, uint64_t done, uint64_t total);

// A process other than this one that has a file open.
struct FileHolder {
  int pid;
  std::string command;  // /proc/<pid>/comm, "" when unknown
};
// The processes (at most limit) that have the file of a DOS path open, as
// far as /proc shows them (another user's processes stay hidden unless this
// one may look).
std::vector<FileHolder> file_holders(const char* dos_path, size_t limit = 4);
