/*
 * Supplies the checks that a stepped wait makes between its steps, and turns a broken promise into
 * an ordinary failed Result.
 */
#include "client/blocking_wait.h"

#include "client/convert/python_signals.h"
#include "client/network_threads.h"

bool PythonSignalRaised() { return RunSignalHandlers(); }

Result TakeResult(std::future<Result>& future) {
    try {
        return future.get();
    } catch (const std::future_error&) {
        Result failed;
        failed.error = kResultConnectionFailed;
        return failed;
    }
}

bool NetworkStopped() { return NetworkContext().stopped(); }
