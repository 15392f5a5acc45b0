// keyboard.cpp: the BIOS key buffer, as the files of the platform layer
// share it (the program uses the key calls of dos.h).
#pragma once

// Empties the key buffer and forgets pending terminal bytes and end of input.
void keyboard_reset();
// Reads what the terminal or standard input has sent, without waiting, and
// decodes it into the key buffer.
void keyboard_pump();
// Waits up to milliseconds for input to arrive (sooner when a sequence is
// pending and its ESCDELAY runs out).  Returns at once in test mode.
void keyboard_wait(int milliseconds);
