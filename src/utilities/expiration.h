#pragma once

// Runs the expiration utility.
void expiration_reset();
