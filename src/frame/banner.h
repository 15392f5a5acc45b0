// The program's banner, shown at start and by the installation dialog.
#pragma once

// Clears the screen and prints the banner.
void show_banner();
