// The host's system calls, wrapped once for the platform files that own
// descriptors (files, search, children).
//
// Every descriptor is opened close-on-exec, so a child program never inherits
// a database lock or the spooler's pipe.  Calls interrupted by a signal are
// retried, short reads and writes are looped, and errno is left as the failing
// call set it.  close is never retried (the descriptor is gone either way).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <vector>

// open(2) with O_CLOEXEC always added; retried on EINTR.  Descriptor or -1.
int host_open(const char* path, int flags, mode_t mode = 0);
// close(2) once; an EINTR counts as closed.  0 or -1 with errno kept.
int host_close(int fd);
// Reads until count bytes or end of file.  Bytes read (0 at end), or -1 when
// an error came before the first byte.
long host_read_full(int fd, void* buffer, size_t count);
// host_read_full at offset (pread), the descriptor's position untouched.
long host_pread_full(int fd, void* buffer, size_t count, off_t offset);
// Writes all count bytes.  Bytes written, or -1 when an error came before the
// first byte.
long host_write_full(int fd, const void* buffer, size_t count);
// Writes all the pieces one after the other, at the descriptor's position
// (offset < 0: writev) or from offset on (pwritev, the position untouched),
// up to IOV_MAX pieces a call, again after a signal or a short write.  Bytes
// written, or -1 when an error came before the first byte; a file system
// that takes nothing counts as full (ENOSPC).
long host_write_pieces_full(int fd, const iovec* pieces, size_t count, off_t offset);
// waitpid(2) retried on EINTR.
pid_t host_waitpid(pid_t pid, int* status);

// True when the name exists in the directory (lstat: a dangling link counts).
bool host_name_exists(const std::string& path);
// True for an existing regular file (links followed).
bool host_is_regular_file(const std::string& path);
// True for an existing directory (links followed).
bool host_is_directory(const std::string& path);
// The names of a directory ("." and ".." left out), in the order the host
// gives them.  False when it cannot be read.
bool host_list_directory(const std::string& path, std::vector<std::string>& names);

// Joins a host directory and a name with exactly one slash.
std::string host_join(const std::string& directory, const std::string& name);

// ASCII case mapping as DOS does it: only a-z and A-Z change.
char ascii_upper(char c);
char ascii_lower(char c);
std::string ascii_upper(const std::string& text);
std::string ascii_lower(const std::string& text);
bool ascii_equal_nocase(const std::string& a, const std::string& b);

// The host descriptor of a DOS file handle (files.cpp), or -1 with errno
// EBADF for a free handle or a device.  For the lease, which must sit on
// the description the handle reads and writes through.
int platform_file_descriptor(int handle);

// In a freshly forked child, before exec: the signals this program ignores or
// blocks (SIGINT, SIGQUIT, SIGPIPE, the job-control and hang-up signals) go
// back to their defaults and the signal mask is emptied.  Async-signal-safe.
void host_child_default_signals();
