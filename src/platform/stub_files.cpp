// STUB: paths, files, search, environment and children, until the real platform files replace it.  Delete this
// file when they land.
#include "platform/dos.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
// Covers files, paths and child programs with an empty disk: lookups find nothing, opens and
// searches fail, and no child is started. Paths pass through unchanged in both directions, so
// converting one and back gives the same text. Environment reads reach the host, while dos_putenv
// reports 0 and stores nothing.
static uint8_t vm[2][25 * 160 * 2];
void platform_init(int, char**) {}
const char* dos_program_path() { return "C:\\BRAK17"; }
// Copies into h, so the result outlives d; d must not be null.
bool dos_to_host_path(const char* d, std::string& h) { h = d; return true; }
bool host_to_dos_path(const char* h, std::string& d) { d = h; return true; }
std::string outside_path_to_dos(const char* t) { return t; }
int dos_get_drive() { return 3; }
int dos_set_drive(int) { return 0; }
int dos_getcwd(char* b, size_t n) { std::snprintf(b, n, "C:\\"); return 0; }
int dos_chdir(const char*) { return -1; }
int dos_open(const char*, int, int) { return -1; }
long dos_read(int, void*, size_t) { return -1; }
long dos_write(int, const void*, size_t) { return -1; }
long dos_seek(int, long, int) { return -1; }
long dos_filelength(int) { return -1; }
int dos_chsize(int, long) { return -1; }
int dos_close(int) { return 0; }
bool dos_exists(const char*) { return false; }
int dos_unlink(const char*) { return -1; }
int dos_rename(const char*, const char*) { return -1; }
int dos_findfirst(const char*, DosFind*) { return -1; }
int dos_findnext(DosFind*) { return -1; }
void dos_findclose(DosFind*) {}
const char* dos_getenv(const char* n) { return std::getenv(n); }
int dos_putenv(const char*) { return 0; }
// Writes exactly n bytes, so the text needs no terminator and may contain zero bytes.
void dos_write_console(const char* t, size_t n) { std::fwrite(t, 1, n, stdout); }
int dos_spawn(const char*, const char* const[]) { return -1; }
std::string dos_command_interpreter(const char*) { return "/bin/sh"; }
int dos_stdout_to_nul() { return -1; }
// Ignores its argument, so passing on the -1 from dos_stdout_to_nul does nothing.
void dos_stdout_restore(int) {}
