// console.cpp: the ANSI driver that DOS console output goes through.
#pragma once

// Forgets the ANSI driver's state (attribute 07, no pending sequence) and
// stops the capture.
void console_reset();
