/*
 * Reaches the web request through the table that g_web_mgr points to, and supplies the output,
 * header and process-kind parts of the default table. Output goes from CallOutPut through the
 * table's slot to VRQ_CGIWebOutPut, which sends the header ahead of the first text, and on to
 * VRQ_CGIWriteDirect, which picks FastCGI or standard output. The table pointer, the header flag
 * and the accept state are separate atomics, while the header text has its own mutex. A process
 * that serves several requests calls VRQ_CGIReset between them, or the header flag stays set and
 * the next answer goes out without a header.
 */
#include "services/cgi/web_manager.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "runtime/fork_held.h"
#include "services/cgi/cgi_request.h"
#include "services/cgi/fastcgi_binding.h"
#include "textio/file_functions.h"

// The entries are matched to WebMgrTable's fields by position, so both orders must change
// together. The table's address also matters: VRQ_IsCGI compares it to tell whether a host
// installed its own.
WebMgrTable CGIWebMgr = {
    VRQ_CGIWebGetContent, VRQ_CGIWebGetValueByName, VRQ_CGIWebSetHeader, VRQ_CGIWebGetHeader,
    VRQ_CGIWebOutPut,     VRQ_CGIWebSetContext,     VRQ_CGIWebGetContext,
};

namespace {

constexpr const char* kDefaultHeader = "Content-type: text/html\r\n\r\n";
constexpr int kChunk = 512;

std::atomic<WebMgrTable*> g_web_mgr{&CGIWebMgr};
std::atomic<bool> g_header_written{false};
std::atomic<int> g_accept_state{0};

// Held across fork() (runtime/fork_held.h): a child finds the header whole.
ForkHeldMutex headerMutex{ForkHoldLevel::kTables};

// A local static is built on first use, so a caller that runs during static initialisation still
// finds the default text. Callers hold headerMutex.
std::string& HeaderText() {
    static std::string text = kDefaultHeader;
    return text;
}

}  // namespace

namespace cgi {

WebMgrTable& CurrentWebMgr() { return *g_web_mgr.load(std::memory_order_acquire); }

void* CurrentContext() {
    WebMgrTable& t = CurrentWebMgr();
    return t.GetContext ? t.GetContext() : nullptr;
}

char* CallGetContent(int& length) {
    // The table is loaded once, so slot and context come from the same table even if SetWebMgr
    // swaps it meanwhile. A default slot standing in for a null one still receives the installed
    // table's context.
    WebMgrTable& t = CurrentWebMgr();
    void* ctx = t.GetContext ? t.GetContext() : nullptr;
    return (t.GetContent ? t.GetContent : CGIWebMgr.GetContent)(length, ctx);
}

char* CallGetValueByName(const char* name) {
    WebMgrTable& t = CurrentWebMgr();
    void* ctx = t.GetContext ? t.GetContext() : nullptr;
    return (t.GetValueByName ? t.GetValueByName : CGIWebMgr.GetValueByName)(name, ctx);
}

int CallOutPut(VRQ_State* L, const char* text, int length) {
    WebMgrTable& t = CurrentWebMgr();
    void* ctx = t.GetContext ? t.GetContext() : nullptr;
    return (t.OutPut ? t.OutPut : CGIWebMgr.OutPut)(L, text, length, ctx);
}

}  // namespace cgi

WebMgrTable* SetWebMgr(WebMgrTable* table) {
    // Only the pointer is stored, so the caller's table must outlive its use. The result is never
    // null, and passing it back later restores the earlier table.
    return g_web_mgr.exchange(table ? table : &CGIWebMgr, std::memory_order_acq_rel);
}

bool VRQ_IsConsole() { return true; }

bool VRQ_CreateConsole() { return false; }

bool VRQ_ValidConsoleIn() { return true; }

bool VRQ_IsFastCGI() {
    const cgi::FastCgiBinding& b = cgi::FastCgi();
    return b.handle && VRQ_IsConsole() && b.is_cgi && b.is_cgi() == 0;
}

bool VRQ_IsCGI() {
    if (&cgi::CurrentWebMgr() != &CGIWebMgr) return true;
    const char* method = std::getenv("REQUEST_METHOD");
    if (method && *method) return true;
    return VRQ_IsFastCGI();
}

int VRQ_FastCGIAccept() {
    const cgi::FastCgiBinding& b = cgi::FastCgi();
    if (b.accept) return b.accept();
    // Without the library a loop that runs until a negative answer serves exactly one request: the
    // exchange yields 0, then -1.
    return g_accept_state.exchange(-1);
}

const char* VRQ_CGIWebGetHeader(void*) {
    std::lock_guard<ForkHeldMutex> lock(headerMutex);
    return HeaderText().c_str();
}

void VRQ_CGIWebSetHeader(const char* header, void*) {
    std::lock_guard<ForkHeldMutex> lock(headerMutex);
    try {
        // A null header becomes empty text, which makes VRQ_CGIWebOutPut send no header at all.
        HeaderText() = header ? header : "";
    } catch (...) {
        // No memory for the new text: the old one stays.
    }
}

void VRQ_CGIWebSetContext(void*) {}

void* VRQ_CGIWebGetContext() { return nullptr; }

const char* VrqCgiGetHeadString() {
    WebMgrTable& t = cgi::CurrentWebMgr();
    void* ctx = t.GetContext ? t.GetContext() : nullptr;
    return (t.GetHeader ? t.GetHeader : CGIWebMgr.GetHeader)(ctx);
}

void VrqCgiSetHeadString(const char* header) {
    WebMgrTable& t = cgi::CurrentWebMgr();
    void* ctx = t.GetContext ? t.GetContext() : nullptr;
    (t.SetHeader ? t.SetHeader : CGIWebMgr.SetHeader)(header, ctx);
}

bool VrqCgiGetCgiWrited() { return g_header_written.load(); }

// Any nonzero value counts as written; 0 makes the next VRQ_CGIWebOutPut in CGI mode send the
// header again.
void VrqCgiSetCgiWrited(int value) { g_header_written.store(value != 0); }

void VRQ_CGIReset() {
    cgi::ClearContent();
    g_header_written.store(false);
    VRQ_CGIWebSetHeader(kDefaultHeader, nullptr);
}

int VRQ_CGIWebOutPut(VRQ_State*, const char* text, int length, void*) {
    // Only the thread that wins the flag writes the header.
    if (!g_header_written.exchange(true) && VRQ_IsCGI()) {
        std::string header;
        {
            // The text is copied under the lock and written after its release, so a slow write
            // does not block other users of the header.
            std::lock_guard<ForkHeldMutex> lock(headerMutex);
            try {
                header = HeaderText();
            } catch (...) {
            }
        }
        if (!header.empty() && header.size() <= 0x7fffffff) VRQ_CGIWriteDirect(header.data(), static_cast<int>(header.size()));
    }
    if (length > 0 && text) return VRQ_CGIWriteDirect(text, length);
    return 0;
}

int VRQ_CGIWriteDirect(const char* data, int length) {
    if (length <= 0 || !data) return 0;
    int total = 0;
    while (total < length) {
        // For 1200 bytes the chunks are 512, 512 and 176. If the second takes only 100, the loop
        // ends and 612 is returned; if it fails, the result is -1 and not 512.
        const int size = length - total < kChunk ? length - total : kChunk;
        long written;
        if (VRQ_IsFastCGI()) {
            const cgi::FastCgiBinding& b = cgi::FastCgi();
            if (!b.fwrite || !b.output()) return -1;
            written = static_cast<long>(b.fwrite(data + total, 1, static_cast<std::size_t>(size), b.output()));
        } else {
            written = VRQ_FileWrite(STDOUT_FILENO, data + total, size);
        }
        if (written < 0) return -1;
        if (written > size) written = size;
        total += static_cast<int>(written);
        if (written < size) break;
    }
    return total;
}

int VRQ_CGIReadDirect(char* buffer, int length) {
    if (length <= 0 || !buffer) return 0;
    int total = 0;
    while (total < length) {
        long got;
        if (VRQ_IsFastCGI()) {
            const cgi::FastCgiBinding& b = cgi::FastCgi();
            if (!b.fread || !b.input()) break;
            got = static_cast<long>(b.fread(buffer + total, 1, static_cast<std::size_t>(length - total), b.input()));
        } else {
            got = VRQ_FileRead(STDIN_FILENO, buffer + total, length - total);
        }
        // End of input and failure both end the loop with the bytes that came before, so the count
        // alone does not tell them apart. A short read just goes round again.
        if (got <= 0) break;
        total += static_cast<int>(got > length - total ? length - total : got);
    }
    return total;
}
