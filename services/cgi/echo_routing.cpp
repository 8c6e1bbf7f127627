/*
 * Routes script output to one of three places, tried in a fixed order on each VRQ_CGIWrite call:
 * the thread's redirect stream, the host's echo function or the web manager. Redirected text waits
 * until VRQ_UnsetEchoStream hands it over, and text for the echo function gathers in a second
 * stream until a write with null text flushes it. The streams belong to their thread, but the echo
 * functions are shared by the whole process.
 */
#include "services/cgi/echo_routing.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "runtime/runtime_log.h"
#include "runtime/tstream.h"
#include "runtime/value_stream.h"
#include "services/cgi/web_manager.h"

namespace {

constexpr char kOverflow[] = "Echo String buffer overflow";
constexpr char kWriteError[] = "Echo String buffer write error";

std::atomic<VRQ_EchoFunc> g_debug_echo{nullptr};
std::atomic<VRQ_EchoFunc> g_echo_proc{nullptr};

thread_local std::unique_ptr<TStream> t_redirect;
thread_local std::unique_ptr<TStream> t_collected;

// Replaces the stream's content by a fixed message; a stream that cannot
// take even that stays empty.
void ReplaceWith(TStream& stream, const char* message, unsigned long n) {
    stream.Clear();
    try {
        stream.Write(message, n);
    } catch (...) {
        stream.Clear();
    }
}

// The most a thread's stream holds: the stream limit, and its length must
// travel as an int.
u64 StreamCap() {
    const u64 limit = VRQ_GetMaxStreamSize();
    return limit < 0x7fffffffu ? limit : 0x7fffffffu;
}

void Redirect(TStream& stream, const char* text, int length) {
    // Reaching the cap already counts as overflow, which keeps a byte free for the terminator
    // added by VRQ_UnsetEchoStream: with a cap of 100 and 90 bytes held, 9 more fit and 10 do not.
    // On overflow the message replaces everything gathered so far.
    if (stream.size + static_cast<u64>(length) >= StreamCap()) {
        ReplaceWith(stream, kOverflow, sizeof kOverflow - 1);
        return;
    }
    if (!text) return;
    try {
        stream.position = stream.size;
        stream.Write(text, static_cast<unsigned long>(length));
    } catch (...) {
        WriteToLog(kWriteError);
        ReplaceWith(stream, kWriteError, sizeof kWriteError - 1);
    }
}

}  // namespace

void VRQ_CGIWrite(VRQ_State* L, const char* text, int length) {
    // A negative length drops real text, but with null text it becomes 0 so that the flush still
    // happens.
    if (length < 0) {
        if (text) return;
        length = 0;
    }
    // Redirection comes first, so a flush made while it is active leaves the collected text
    // waiting.
    if (t_redirect) {
        Redirect(*t_redirect, text, length);
        return;
    }
    if (length != 0 && text) {
        // Loaded once into a local: another thread may clear the function between the test and the
        // call.
        if (VRQ_EchoFunc debug = g_debug_echo.load()) debug(L, text, length, cgi::CurrentContext());
    }
    VRQ_EchoFunc echo = g_echo_proc.load();
    if (!echo) {
        if (text) cgi::CallOutPut(L, text, length);
        return;
    }
    if (text) {
        try {
            if (!t_collected) t_collected = std::make_unique<TStream>();
            // Beyond the cap the piece is dropped: the flush hands over an int.
            if (t_collected->size + static_cast<u64>(length) >= StreamCap()) return;
            t_collected->position = t_collected->size;
            t_collected->Write(text, static_cast<unsigned long>(length));
        } catch (...) {
            // The collection cannot grow: this piece is lost, the rest stays.
        }
        return;
    }
    if (t_collected) {
        // Detached before the call, so an echo function that writes again starts a new collection
        // instead of changing the buffer it is reading. With nothing collected, the echo function
        // is not called.
        std::unique_ptr<TStream> collected = std::move(t_collected);
        echo(L, reinterpret_cast<const char*>(collected->data), static_cast<int>(collected->size),
             cgi::CurrentContext());
    }
}

void VRQ_CGIWriteString(VRQ_State* L, const char* text) {
    const std::size_t n = text ? std::strlen(text) : 0;
    // Text too long for an int is passed as -1 and so dropped whole; null text becomes a flush.
    VRQ_CGIWrite(L, text, n > 0x7fffffff ? -1 : static_cast<int>(n));
}

void VRQ_SetDebugEcho(VRQ_EchoFunc fn) { g_debug_echo.store(fn); }

VRQ_EchoFunc VRQ_GetDebugEcho() { return g_debug_echo.load(); }

void VRQ_SetEchoProc(VRQ_EchoFunc fn) { g_echo_proc.store(fn); }

void SetEchoProc(VRQ_EchoFunc fn) { VRQ_SetEchoProc(fn); }

bool VRQ_isEchoRedirect2() { return g_echo_proc.load() != nullptr; }

void VRQ_SetEchoStream() {
    if (t_redirect) return;
    try {
        // If this allocation fails, the thread simply has no redirect; VRQ_isEchoRedirect tells.
        t_redirect = std::make_unique<TStream>();
    } catch (...) {
    }
}

bool VRQ_isEchoRedirect() { return t_redirect != nullptr; }

char* VRQ_UnsetEchoStream(int* length) {
    if (!t_redirect) return nullptr;
    // The redirect ends here even if adding the terminator fails below; the text is then lost and
    // the result is null.
    std::unique_ptr<TStream> stream = std::move(t_redirect);
    const u64 size = stream->size;
    try {
        stream->position = size;
        stream->Write('\0');
    } catch (...) {
        return nullptr;
    }
    char* text = reinterpret_cast<char*>(stream->data);
    // The buffer now belongs to the caller, so the stream must forget it before its destructor
    // runs.
    stream->data = nullptr;
    stream->size = stream->capacity = stream->position = 0;
    if (length) *length = static_cast<int>(size);
    return text;
}

void VRQ_FreeEchoStream() { t_redirect.reset(); }

void ReleaseThreadEchoStreams() {
    t_redirect.reset();
    t_collected.reset();
}
