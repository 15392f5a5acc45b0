// The emulated PC console as the tests and benchmarks outside the platform
// layer look into it: the video adapter (video.h), the renderer and its
// frames (terminal.h) and the shared run state (state.h).  The files of the
// platform layer include the headers they need themselves; the program uses
// dos.h.
#pragma once

#include "platform/state.h"
#include "platform/terminal.h"
#include "platform/video.h"
