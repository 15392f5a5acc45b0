#pragma once

// Runs the global_change utility.
void global_change();
