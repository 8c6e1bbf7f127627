// A thread that Python knows nothing of (a network thread) and that
// completes requests keeps one Python thread state for its whole life,
// made the first time, instead of one made and deleted by every attachment
// (pybind11's gil_scoped_acquire finds and reuses it). The state goes when
// the thread ends while the interpreter lives (the network threads are
// joined by the interpreter's exit hook); a thread that ends after the
// interpreter is left as it is.
#pragma once

// Called detached, before attaching. On a thread without any Python thread
// state, makes the kept one; elsewhere does nothing.
void KeepThreadStateOfForeignThread();
