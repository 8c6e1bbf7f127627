// What the runtime's log received during a test. The first watch puts a
// recording sink in front of the one the program set (records still go on
// to it); each watch gives the records written since it was made, one a
// line.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "runtime/runtime_log.h"

namespace log_watch {

struct Record {
    std::mutex mutex;
    std::string text;
    RuntimeLogSink next = nullptr;
};

inline Record& Recorded() {
    static Record record;
    return record;
}

inline void Sink(const char* text, std::size_t length) {
    Record& r = Recorded();
    RuntimeLogSink next;
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        r.text.append(text, length).append("\n");
        next = r.next;
    }
    if (next) next(text, length);
}

// Everything recorded so far; installs the recording sink on first use.
inline std::string RecordedText() {
    static const bool installed = [] {
        // Held while the sinks change, so a record written meanwhile waits
        // for its way on.
        std::lock_guard<std::mutex> hold(Recorded().mutex);
        Recorded().next = SetRuntimeLogSink(&Sink);
        return true;
    }();
    (void)installed;
    std::lock_guard<std::mutex> hold(Recorded().mutex);
    return Recorded().text;
}

}  // namespace log_watch

class LogWatch {
public:
    LogWatch() : mark_(log_watch::RecordedText().size()) {}
    std::string Added() const { return log_watch::RecordedText().substr(mark_); }

private:
    std::size_t mark_;
};
