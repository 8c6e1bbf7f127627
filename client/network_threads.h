// The module-level controls of the network threads.
#pragma once

// Asks for n more network threads; n <= 0 asks for none. The requests add
// up; the network runtime starts that many threads on its io_context.
void start_network_threads(int n);
// The number of extra network threads asked for so far.
int requested_network_threads();

// Stops the network runtime once per process; later calls do nothing. Called
// with false by the module's atexit hook.
void shutdown_ios(bool arg);
