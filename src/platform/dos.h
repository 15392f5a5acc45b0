// The DOS machine this program runs on, provided on POSIX.
//
// Everything the program asks of DOS, the BIOS, the video adapter, the
// multitasker and the spawn kit is declared here and implemented in the .cpp
// files of this folder; nothing outside src/platform/ includes a POSIX header,
// touches the terminal, writes to file descriptor 1 or calls printf/std::cout.
//
// Divisions:
//   1. start and end of the machine
//   2. paths, drives, current directory
//   3. files (handles, share modes) and directory search
//   4. the environment
//   5. clock, pauses, delays
//   6. keyboard, DOS console output, ANSI driver, break handling
//   7. the video adapter and the BIOS (video memory, cursor, data area)
//   8. child programs
//   9. hooks for the tests
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record layouts are read and written as little-endian memory images");

// ---------------------------------------------------------------- 1. machine

// Hands the argument vector to the machine: picks the terminal or stream
// back-end, sets up drives from BRAK_DRIVES, the current drive and directory.
void platform_init(int argc, char** argv);
// The same for a companion command-line tool (brakutil): the printed text
// (every message of the program's routines) goes to standard error as
// UTF-8, pauses return at once, and no key ever comes.  Delays between
// retried opens stay real.
void platform_init_tool(int argc, char** argv);

// The program's own full path as DOS passes it in argument 0 (DOS form of the
// executable's real path, e.g. "C:\USR\LOCAL\BIN\BRAK17").
const char* dos_program_path();

// The processors this process may run on (its affinity), at least 1: how
// many threads of its own a pass over every record can keep busy.
unsigned dos_processors();

// DOS function 58h: memory allocation strategy.  Nothing to do on POSIX.
void dos_set_alloc_strategy(int strategy);

// Renders, restores the terminal and ends the process with the errorlevel.
[[noreturn]] void dos_exit(int errorlevel);

// Writes text to standard output as it is, before (and instead of) the
// machine: no terminal is taken.  For the answers to --help and --version.
// False when it could not all be written.
bool plain_standard_output(const char* text);

// ---------------------------------------------------------- 2. paths, drives

// Longest DOS path the program handles (drive, directories and name).
constexpr size_t DOS_MAX_PATH = 260;

// DOS path (drive letter optional, "\" or "/" separators, any case) to a host
// path.  Existing components are matched without regard to case; components
// that do not exist are kept as written.  Returns false for an invalid drive.
bool dos_to_host_path(const char* dos_path, std::string& host_path);

// Host path (absolute or relative to the host's current directory) to its DOS
// form: the drive whose root is the longest prefix, backslashes, upper case.
// Returns false when no drive holds it.
bool host_to_dos_path(const char* host_path, std::string& dos_path);

// A path taken from outside (OPUS, /U, a typed name): a host path such as
// "/srv/bbs/user.dat" is turned into its DOS form; anything else is returned
// unchanged.
std::string outside_path_to_dos(const char* text);

// Current drive, 1 = A.
int dos_get_drive();
// Selects the current drive; returns 0, or -1 for an unmapped drive.
int dos_set_drive(int drive);
// Current directory of the current drive, "C:\BBS" (no trailing backslash
// except at the root, "C:\").  Returns 0 or -1.
int dos_getcwd(char* buffer, size_t size);
// Changes the current directory (of the path's drive, as DOS does); 0 or -1.
int dos_chdir(const char* dos_path);

// True when a DOS directory is, on the host, one of installed programs: the
// system's (/usr/bin, /usr/local/bin, /bin, /usr/sbin and the like, links
// followed) or the one this program was built to be installed in.  Nothing
// of a host belongs there.
bool dos_holds_installed_programs(const char* dos_directory);

// ------------------------------------------------------------------ 3. files

// Access of dos_open (DOS function 3Dh), combinable with the create flags.
constexpr int DOS_READ = 0x0000;
constexpr int DOS_WRITE = 0x0001;
constexpr int DOS_RDWR = 0x0002;
constexpr int DOS_CREATE = 0x0100;            // create when missing
constexpr int DOS_TRUNCATE = 0x0200;          // truncate to 0 bytes
constexpr int DOS_EXCLUSIVE_CREATE = 0x0400;  // fail when it exists
// With DOS_CREATE or DOS_EXCLUSIVE_CREATE: a file this open makes is made
// readable and writable by its owner only (mode 0600), before any byte is in it.
constexpr int DOS_PRIVATE = 0x0800;

// Share modes.  Every open takes an open-file-description lock on the byte at
// 0x100000000: deny-none and deny-write a read lock, deny-all a write lock.
constexpr int SH_DENYNONE = 0x40;
constexpr int SH_DENYWR = 0x20;
constexpr int SH_DENYALL = 0x10;

// Opens a DOS path (or the devices NUL, CON, LPT1 to LPT3) and returns a
// handle >= 5, or -1 (a sharing conflict fails at once, never waits).
//
// A host file may have been planted by another user, so every open
//   - never blocks in open(): a FIFO, a socket, a block device or a
//     directory is refused (a character device, such as /dev/null, is
//     taken as the device it is);
//   - makes a new file with O_EXCL and O_NOFOLLOW in the open directory;
//   - follows a symbolic link only when the link belongs to the effective
//     user or to root, as the kernel's protected_symlinks rule has it;
//   - when the effective user is root and the open may write, refuses a
//     directory that a user other than root may write in (a sticky one is
//     allowed for a file of root's).
// A refusal of these fails with EACCES and dos_last_refusal tells why; any
// other outcome clears it.
int dos_open(const char* dos_path, int access, int share);
// A printer, LPT1 to LPT3, is the parallel port /dev/lp0 to /dev/lp2 when it
// is writable (it gets the code page 437 bytes as they are), else a pipe to
// the print spooler lp found in an absolute directory of PATH (it gets the
// text as UTF-8, CR, LF and form feeds kept, every other byte as its
// glyph), else the open fails.  lp picks the queue itself: its default, or
// LPDEST or PRINTER.  Closing a spooler's handle waits for lp and fails when
// lp did not take the job.
struct PrintJob {
  const char* title;   // the job's title (lp -t), nullptr for none
  int columns;         // characters a line holds: 80, or 132 for a wide page
  int lines_per_inch;  // 6 or 8 (0: the queue's own)
};
// Opens LPT1 to LPT3 for a print job; a handle >= 5, or -1.
int dos_open_printer(const char* dos_name, const PrintJob* job);
// The first line lp wrote on its error output for the last print job that
// failed, in code page 437; "" when the last job has no such message.
const char* dos_printer_message();

// Why the platform refused the last open, unlink, rename or replace.
enum DosRefusalReason {
  DOS_REFUSED_NOTHING,
  DOS_REFUSED_KIND,   // not a regular file: kind says which ("Pipe", "Directory", "Device")
  DOS_REFUSED_LINK,   // a symbolic link owned by another user
  DOS_REFUSED_PLACE,  // root, and a directory other users may write in
};
struct DosRefusal {
  DosRefusalReason reason;
  const char* kind;   // DOS_REFUSED_KIND
  std::string place;  // DOS_REFUSED_PLACE: the directory (DOS form where a drive holds it)
  std::string why;    // DOS_REFUSED_PLACE: "Writable by Group", ...
};
const DosRefusal& dos_last_refusal();
// True when the effective user is root and the directory (a DOS path, or
// the directory of a DOS file path when file is true) is one a user other
// than root may write in; *refusal tells which and why.
bool dos_place_unsafe_for_root(const char* dos_path, bool file, DosRefusal* refusal);
// Limits the permissions of an open file to those of reference (the file
// the records come from): a file the handle's open created gets
// reference's permission bits within the umask, its group (or no group
// bits when this process cannot give it) and, under root, its owner; a file
// that was there loses the bits reference lacks.  Through the descriptor,
// never the name.  0, or -1 when reference cannot be read.
int dos_limit_mode_to(int handle, const char* reference_dos_path);
// No core file: records and passwords are in memory (RLIMIT_CORE to 0).
void dos_no_core_dumps();
// Reads up to count bytes; returns the number read (0 at end) or -1.
long dos_read(int handle, void* buffer, size_t count);
// dos_read at offset of a file (not a device), whatever its position,
// which stays where it was.  Several threads may read one handle so at
// once, while no handle is opened or closed.
long dos_read_at(int handle, long offset, void* buffer, size_t count);
// Writes count bytes; returns the number written or -1.
long dos_write(int handle, const void* buffer, size_t count);
// Bytes of a gathered write: count bytes at data.
struct DosPiece {
  const void* data;
  size_t count;
};
// Writes the pieces one after the other from offset on, into a file (not
// a device), whatever its position, which stays where it was.  One write
// for the fault injection, each piece noted for the power-cut model.
// Returns the bytes written (fewer when the file system takes no more) or
// -1.
long dos_write_pieces(int handle, long offset, const DosPiece* pieces, size_t count);
// Positions the file; whence 0 start, 1 current, 2 end.  New position or -1.
long dos_seek(int handle, long offset, int whence);
// File length in bytes, or -1.
long dos_filelength(int handle);
// Truncates or extends (with zero bytes) to length; 0 or -1.
int dos_chsize(int handle, long length);
// Closes a handle; 0 or -1.  Closing an invalid handle is harmless.
int dos_close(int handle);
// Replaces target with the file new_path in one step (a rename over it):
// new_path first takes target's mode, owner and group (as far as this
// process may give them), and afterwards the directory entry is flushed.
// When target does not exist, new_path is simply renamed; a target that is
// a symbolic link is replaced where it leads.  0 or -1; on a failure target
// is as it was.
int dos_replace_file(const char* new_path, const char* target);
// DOS function 68h, commit file: the file's data (and its length) reach the
// disk before it returns (fdatasync).  0 or -1; a device commits at once.
int dos_commit(int handle);
// Starts writing the file's changed data to the disk and returns without
// waiting for it (write-out only), so that a later dos_commit has less to
// wait for.  Makes nothing durable and counts as no write; does nothing
// where the file system cannot, or for a device.
void dos_start_commit(int handle);
// The names of the directory that holds dos_path (created, renamed or
// deleted files in it) reach the disk before it returns (fsync of the
// directory).  0 or -1; a file system that cannot sync a directory counts
// as done.
int dos_commit_directory(const char* dos_path);

// True when a file (or directory) of that DOS path exists.
bool dos_exists(const char* dos_path);
// What a DOS path names, found without opening it (so a FIFO never blocks):
// a regular file, a directory, a device (NUL, CON, LPTn, or a character or
// block device of the host), another kind (FIFO, socket), or nothing.
enum DosFileKind { DOS_KIND_NONE, DOS_KIND_FILE, DOS_KIND_DIRECTORY, DOS_KIND_DEVICE, DOS_KIND_OTHER };
DosFileKind dos_file_kind(const char* dos_path);
// Takes every permission but the owner's read and write from the file open
// on handle (fchmod 0600).  0 or -1.
int dos_make_private(int handle);
// Whether a file open on handle can only have been written by this process's
// user: owned by the effective user and writable by neither group nor
// others.
enum DosTrust { DOS_TRUST_OK, DOS_TRUST_OTHER_OWNER, DOS_TRUST_SHARED_WRITE, DOS_TRUST_UNKNOWN };
DosTrust dos_handle_trust(int handle);
// The identity of the file a name holds, which a rename keeps (the host's
// inode number; the name itself, not where a link leads).  False when the
// name holds nothing.
bool dos_file_identity(const char* dos_path, uint64_t* identity);
// Deletes a file; 0 or -1.
int dos_unlink(const char* dos_path);
// Renames (moves within a drive); fails when the new name exists; 0 or -1.
int dos_rename(const char* old_dos_path, const char* new_dos_path);

// Directory search over one directory with DOS wildcards ("?" one character,
// "*" the rest of the name or of the extension), without regard to case.
// Names come back upper-cased.  Only regular files ("normal files").
struct DosFind {
  char name[13];  // "ACTIVE03.DAT"
  uint32_t size;  // file size in bytes
  void* state;    // owned by the platform
};
// 0 with the first match in find, -1 when nothing matches.
int dos_findfirst(const char* dos_pattern, DosFind* find);
// 0 with the next match, -1 at the end (the search is then closed).
int dos_findnext(DosFind* find);
// Ends a search early; harmless after the end.
void dos_findclose(DosFind* find);

// A look at a file or directory that tells whether it changed since an
// earlier look, with one stat of its host path (links followed): its
// identity, its size and its modification and change times in nanoseconds.
// settled: both times lay far enough behind the clock when the look was
// taken (and the file system keeps exact times of its own: a local one)
// that any later change gives a time of its own; a change within the same
// tick of a coarse clock may keep an unsettled look's times.
struct DosStamp {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t modified_ns;
  int64_t changed_ns;
  uint64_t links;  // names the file has (not compared)
  bool directory;
  bool settled;
};
// False (errno set) when nothing is there.
bool dos_stamp(const std::string& host_path, DosStamp* stamp);
// The same file or directory, unchanged (settled is not compared).
bool dos_same_stamp(const DosStamp& a, const DosStamp& b);
// A directory (or file) kept open to be looked at with one fstat of a
// descriptor of its own (O_PATH: nothing of it is read).  A directory
// renamed or removed changes its own times, so the look tells that too;
// one put in its place by a rename of a directory above it is not seen
// through the descriptor, only by a look at the path.
//
// A directory on a local file system is watched as well (inotify, the
// kernel telling of each event with SIGIO): while dos_watch_quiet holds,
// nothing in it changed since it was opened or last rearmed, neither its
// names nor a file written through one of them, and the caller need not
// look at all.  A file written through a name elsewhere (a second link)
// is no event of this directory.
struct DosWatch {
  int fd = -1;
  int notify_fd = -1;       // the inotify descriptor, or -1
  unsigned long armed = 0;  // the count of events when last armed
};
// False (errno) when nothing is there.
bool dos_watch_open(const std::string& host_path, DosWatch* watch);
bool dos_watch_look(const DosWatch& watch, DosStamp* stamp);
// No event in the directory since the watch was opened or rearmed; false
// for a watch that has no notification.  No system call.
bool dos_watch_quiet(const DosWatch& watch);
// Forgets the events so far: the caller then looks again at what it keeps.
void dos_watch_rearm(DosWatch* watch);
void dos_watch_close(DosWatch* watch);

// A view of the first length bytes of a regular file open on handle for
// reading and writing, read and written in place: the file's pages are
// mapped shared, so reading a record and writing a field of it make no
// system call, and a write lands in the file the moment it is made, like a
// write of the same bytes.  Where the file cannot be mapped the same calls
// read and write at the offset (pread, pwrite).  A write counts as one
// write of the file for the fault injection and the power-cut model, and
// dos_commit of the handle makes it durable.  A fault of the mapping (the
// file cut shorter by another program, a file system out of room while it
// takes the page) fails the call with EIO instead of ending the program.
// The pages are mapped twice: once to read, taken in whole when the view
// opens, and once to write, page by page as writes reach them, or a run of
// pages in one call (dos_view_prepare) before the writes into it.
struct DosView {
  int fd;
  uint8_t* base;        // the mapping read, or nullptr: reads and writes at an offset
  uint8_t* write_base;  // the mapping written (the same pages)
  long length;
};
// False (errno set) when the handle is no regular file or length is
// negative.
bool dos_view_open(int handle, long length, DosView* view);
// Copies count bytes at offset out of the view; false on a fault or a read
// past the view.
bool dos_view_read(DosView* view, long offset, void* out, size_t count);
// Writes count bytes at offset of the view; false (errno) on a fault, an
// injected fault, or a write past the view.
bool dos_view_write(DosView* view, long offset, const void* data, size_t count);
// Makes the pages that hold count bytes at offset ready to be written, in
// one call, where the writes into them would otherwise each fault in a
// page of their own.  Changes no byte; a range that cannot be made ready
// is left to the writes themselves.
void dos_view_prepare(DosView* view, long offset, size_t count);
// Ends the view (the writes stay, to be committed with the handle).
void dos_view_close(DosView* view);

// ------------------------------------------------------------ 4. environment

// The value of a variable of the program's environment, or nullptr.
const char* dos_getenv(const char* name);
// Sets "NAME=value" in the program's environment (inherited by children).
// The text is copied.  Returns 0 or -1.
int dos_putenv(const char* assignment);

// ------------------------------------------------------------------ 5. clock

// Calendar time, seconds since 1970-01-01 00:00 UTC, as a DOS C library
// counts them: the host's wall clock (in the zone the process was started
// with) read in the TZ in force now.  The same as the host's time() while
// TZ is what it was at start.
int64_t dos_time();
// A record time (counted as dos_time counts) as the true instant it stands
// for: *wall is the wall time it shows in the TZ in force now, which is the
// host's wall clock at that moment, and *offset the host zone's offset from
// UTC at that wall time (seconds east).  False when the C library cannot
// convert it.
bool record_time_as_instant(uint32_t stored, int64_t* wall, long* offset);
// The reverse: a true instant (seconds since 1970 UTC) as the host's wall
// clock shows it, counted in the TZ in force now; the record time a DOS
// program running at that instant stores.  False when it has none.
bool instant_as_record_time(int64_t instant, int64_t* stored);
// Pause in whole seconds; renders the screen first so the operator sees it.
void dos_sleep(unsigned seconds);
// Delay in milliseconds (renders first as well).
void dos_delay(unsigned milliseconds);

// ------------------------------------- 6. keyboard, console output, breaks

// DOS function 06h with DL = FFh: the next byte of the keyboard buffer, or -1
// when none is waiting.  Never waits.  Extended keys are 0 then scan code.
int dos_direct_input();
// True when a key is waiting (DOS function 0Bh).
bool dos_key_waiting();
// IOCTL 4400h on handle 0: true when standard input is the console device
// (a terminal), so that an operator can answer.
bool dos_input_is_console();
// True once the operator is gone: terminal lost, end of input, SIGHUP or
// SIGTERM.  The key readers then end the program as after the inactivity
// timeout.
bool console_operator_gone();
// True once SIGTERM or SIGHUP came (a batch run asked to stop; end of input
// alone does not count).
bool dos_termination_requested();

// Multitasker presence test (the DESQview test): the platform answers yes.
bool multitasker_present();
// Gives the time slice back: renders, then waits for input for up to 20 ms.
void release_time_slice();

// DOS console output through the built-in ANSI driver (\e[H, \e[r;cH, \e[K,
// \e[2J, \e[6n answered through the keyboard buffer, SGR), with \r \n \b \a,
// wrapping and scrolling.  All of the program's printed text goes here.
// The driver obeys control bytes and sequences only in the program's own
// text (dos_putch, dos_write_console, dos_puts, the format of dos_printf);
// the text dos_printf's %s and %c conversions put in, and dos_put_glyph, is
// drawn as glyphs, a cell a byte: record text never moves the cursor, sets
// colours or answers into the keyboard buffer.
void dos_putch(int character);  // DOS function 06h / 02h
void dos_put_glyph(int character);
void dos_write_console(const char* text, size_t length);
void dos_puts(const char* text);  // no newline added
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Break handling (interrupts 1Bh and 23h, the Ctrl-Break checking state).
// While on, Ctrl-C is the key 0x03 and SIGINT/SIGQUIT are ignored.
void platform_break_handlers(bool on);

// Sends the screen to the terminal now (it also happens whenever the program
// waits: an empty key poll, a pause, a child program, the end).
void console_render();

// ------------------------------------------------------- 7. video and BIOS

// Segments of the two video memories.
constexpr uint16_t VIDEO_COLOR_SEGMENT = 0xB800;
constexpr uint16_t VIDEO_MONO_SEGMENT = 0xB000;

// The emulated video memory of a segment: 25 rows of bios_columns() cells of
// (character, attribute) bytes; nullptr for any other segment.  The active
// segment (mode 3 colour, mode 7 monochrome) is what the terminal shows.
uint8_t* video_memory(uint16_t segment);
// Selects which segment the terminal shows (start-up's video choice).
void video_select_segment(uint16_t segment);

// Text-mode information of the C library (gettextinfo): mode 3 or 7, width
// and height of the terminal as the adapter sees it.
struct TextInfo {
  int mode;
  int columns;  // the real terminal width, not clamped (the screen check uses it)
  int rows;
};
void text_mode_info(TextInfo* info);

int bios_video_mode();   // INT 10h AH=0Fh: 3 or 7
int bios_active_page();  // always 0
int bios_columns();      // INT 10h AH=0Fh: text columns, 80 to 160
// INT 10h AH=02h / AH=03h, rows and columns from 0.
void bios_set_cursor(int page, int row, int column);
void bios_get_cursor(int page, int* row, int* column);
// INT 10h AH=01h / AH=03h; start line bit 0x20 hides the cursor.
void bios_set_cursor_shape(int start_line, int end_line);
void bios_get_cursor_shape(int* start_line, int* end_line);
// INT 10h AH=09h: character and attribute count times from the cursor (the
// cursor does not move).
void bios_write_char_attr(int page, uint8_t character, uint8_t attribute, int count);
// INT 10h AH=08h: character and attribute at the cursor.
void bios_read_char_attr(int page, uint8_t* character, uint8_t* attribute);
// INT 10h AX=1003h: BL=1 attribute bit 7 blinks, 0 it is bright background.
void bios_set_blink(bool blink);
// BIOS data area at segment 0040h: 0x4A (word, columns), 0x84 (byte, rows - 1).
uint16_t bios_data_word(unsigned offset);
uint8_t bios_data_byte(unsigned offset);

// ----------------------------------------------------------- 8. children

// Runs a program with an argument vector (argv[0] the program, nullptr
// terminated; paths in DOS form) and the program's environment, waits, and
// returns its exit code, or a negative value when it could not be started (a
// missing or not executable file).  Never through a shell string.  While it
// runs, the terminal is in its normal mode and SIGINT/SIGQUIT are ignored
// here; afterwards the screen is repainted whole.
int dos_spawn(const char* program, const char* const argv[]);
// The command interpreter: COMMAND when no file of that name exists is the
// user's SHELL, else /bin/sh.  Returns a path usable with dos_spawn.
std::string dos_command_interpreter(const char* comspec);
// Sends standard output to NUL until dos_stdout_restore (DOS handle
// duplication around a child).  Returns a token for the restore, or -1.
int dos_stdout_to_nul();
void dos_stdout_restore(int token);

// ------------------------------------------------ 8a. a tool's data output

// Code page 437 text as UTF-8, with the glyphs the screen shows (0x01 to
// 0x1F and 0x7F included); a NUL ends the text.
std::string cp437_to_utf8(const char* text, size_t length);

// UTF-8 text as code page 437, as the keyboard gives typed text: the
// printable characters only (no control codes, no glyphs of them).  False
// when a byte sequence is no UTF-8 or a character has no code page 437 form;
// *bad is then its offset in the text.
bool utf8_to_cp437(const std::string& text, std::string* out, size_t* bad);

// The input of a companion tool, read whole: a regular host file, or
// standard input for "-".  False with a message text in *error when it
// cannot be opened or read, or is neither a regular file nor "-".
bool tool_input_read(const char* host_path, std::string* data, std::string* error);

// The data output of a companion tool: standard output (host_path nullptr
// or "-"), or a host file that is written under a temporary name beside it
// and takes the name only when complete.  Writes are buffered.  Each
// returns false on failure with a message text in *error.
bool tool_output_open(const char* host_path, std::string* error);
bool tool_output_write(const void* data, size_t size);
// tool_output_write of the pieces' bytes one after the other, without
// gathering them first: one gathered write where tool_output_write would
// make one write of them.
bool tool_output_write_pieces(const DosPiece* pieces, size_t count);
bool tool_output_close(std::string* error);
// True when the last failure was a reader that went away (a closed pipe).
bool tool_output_broken_pipe();
// The output given up: a file's temporary name is removed and the name
// asked for keeps what it held (standard output keeps what it was sent).
void tool_output_abandon();
// Lines of messages, many at a time, written to standard error as they
// are (after what the console's printed text still holds).  False when
// they could not be written.
bool tool_messages_write(const char* text, size_t size);

// ------------------------------------------------------------- 9. tests

// For in-process tests: no terminal, keys only from kbd_push (an empty buffer
// then counts as end of input), pauses and delays return at once.
void platform_init_for_tests();
// Whether a view maps its file (true at first, and again after
// platform_init_for_tests); false: every view reads and writes at an
// offset, as where a file cannot be mapped.
void platform_map_views_for_tests(bool mapped);
// The zone the host's wall clock is kept in (nullptr: the system's zone);
// without this call the tests' clock follows TZ as it is.
void clock_set_host_zone_for_tests(const char* zone);
// What dos_input_is_console answers in the tests (true at first).
void console_input_for_tests(bool console);
// Pushes a byte into the BIOS keyboard buffer.
void kbd_push(uint8_t byte);
// Pushes an extended key: 0 then its scan code.
void kbd_push_scan(uint8_t scan_code);
// Pushes every byte of a text.
void kbd_push_text(const char* text);
// Holds bytes (0 + scan code for an extended key) back until the program next finds the keyboard buffer empty
// while reading a key (so type-ahead discards, such as the line editor's,
// do not take it): then the whole text is in the buffer.  Several texts are
// released one at a time, in order; held texts also keep the operator
// "present".
void kbd_push_later(const std::string& bytes);
// Empties the keyboard buffer and the held texts.
void kbd_clear();
// When set, every byte the program prints through the console is also
// appended here (before the ANSI driver interprets it).  nullptr stops it.
void console_capture(std::string* sink);
// Overrides the emulated terminal size (columns, rows) for the tests.
void video_set_geometry(int columns, int rows);
// Sets a byte of the BIOS data area (tests of adapters that do not keep it).
void bios_set_data_byte(unsigned offset, uint8_t value);
// Number of seconds and milliseconds the pauses asked for since the start.
uint64_t platform_paused_ms();
// How long a time must lie behind the clock for dos_stamp to call it
// settled (3 seconds, past the 2-second times of FAT); the tests set 0 to
// see what a look settled long ago does.
void platform_set_settle_margin_ms(uint64_t margin);

// Fault injection for the crash-safety tests.  Every change of a file counts
// as one write: dos_write to a file, dos_chsize, dos_rename, dos_unlink,
// dos_commit and dos_commit_directory (the console, printers and NUL do not
// count).  Write number at (from 1) then fails with the errno of the fault,
// or the process dies at it (SIGKILL: no cleanup, no flush, as a killed
// run), before the change is made.  FAULT_POWER_CUT dies the same way after
// writing the power-cut model to its dump file (platform_power_cut_dump).
// FAULT_NONE counts without failing.  The count starts again at each call.
enum PlatformFault { FAULT_NONE, FAULT_ENOSPC, FAULT_EIO, FAULT_KILL, FAULT_POWER_CUT };
void platform_inject_fault(PlatformFault fault, uint64_t at);
// The writes counted since the last platform_inject_fault.
uint64_t platform_write_count();
// The syncs (dos_commit of a file, dos_commit_directory) counted since the
// last platform_inject_fault.
uint64_t platform_sync_count();

// The power-cut model.  From this call on (host_path nullptr: off), the
// platform keeps per file its durable image (what was committed) and the
// writes and size changes since, and per directory the names created,
// renamed and deleted since it was last committed.  At FAULT_POWER_CUT it
// writes all of that to host_path.
void platform_power_cut_dump(const char* host_path);
// What survives the cut: only committed writes and names (A); each later
// write with a seeded chance of one half and a seeded prefix of each
// directory's name changes (C); every later write and name change, except
// that the file whose name ends in prefix_file_name keeps only a seeded
// prefix of its later bytes, the last write possibly torn (P).
enum PowerCutModel { POWER_SYNCED_ONLY, POWER_RANDOM_SUBSET, POWER_PREFIX };
// Turns the files the dump describes (as the killed process left them)
// into one crash state of the model.  False when the dump cannot be read or
// a file cannot be put back.
bool platform_power_cut_state(const char* dump_host_path, PowerCutModel model, uint32_t seed,
                              const char* prefix_file_name);
