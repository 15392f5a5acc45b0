// The power-cut model of the crash-safety tests, inside the platform: what
// the file calls report while a test has it on (platform_power_cut_dump in
// dos.h).  Per file (by inode) it keeps the durable image (the bytes as the
// last commit left them, or as they were when the file was first changed)
// and the writes and size changes since; per directory, the name changes
// (create, rename, unlink) since the directory was last synced.  At the
// power cut it writes all of that to the dump file and the process dies.
//
// Every call does nothing while the model is off.
#pragma once

#include <cstddef>
#include <string>

// Before a write of count bytes at the descriptor's position.
void power_note_write(int fd, const void* data, size_t count);
// Before a write of count bytes at offset at (a write that leaves the
// descriptor's position alone).
void power_note_write_at(int fd, unsigned long long at, const void* data, size_t count);
// Before a change of the file's size.
void power_note_resize(int fd, long length);
// After the file's data reached the disk (fdatasync).
void power_note_file_synced(int fd);
// After a directory was synced (fsync of the directory).
void power_note_directory_synced(const std::string& host_directory);
// After a name was created by an open.
void power_note_created(const std::string& host_path);
// After a rename.
void power_note_renamed(const std::string& from, const std::string& to);
// Before an unlink (keeps what the file holds), then after it succeeded.
void power_prepare_unlink(const std::string& host_path);
void power_note_unlinked(const std::string& host_path);
// True when the model is on.
bool power_model_on();
// The cut: the model goes to the dump file, then the process is killed.
[[noreturn]] void power_cut_now();
