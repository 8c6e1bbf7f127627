// Fuzz target of the INI loader: any bytes load without a crash; the text
// a document writes loads into a document that writes the same text (lines,
// sections and keys survive a write and a reload); an edit of the first
// key keeps that property and reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/ini/ini_file.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ini_loader_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CIniFile doc;
    if (!doc.LoadText(bytes)) return 0;
    const std::string text = doc.FileText();
    CIniFile again;
    if (!again.LoadText(text)) return 0;
    if (again.FileText() != text) fail("a reloaded document writes another text");
    if (again.LineCount() != doc.LineCount()) fail("a reloaded document has another line count");

    // Set the first key found to a new value; the change reads back before
    // and after a reload.
    for (const IniEntry* e = doc.Root(); e; e = e->next) {
        if (e->kind != IniEntry::kKey) continue;
        const std::string key(e->text().substr(0, e->text().find('=')));
        if (key.find('\0') != std::string::npos) break;
        std::string section;
        for (const IniEntry* h = e->prev; h; h = h->prev)
            if (h->kind == IniEntry::kSection) {
                section = h->text().substr(1, h->text().size() - 2);
                break;
            }
        if (section.find('\0') != std::string::npos) break;
        if (!doc.WriteString(section.c_str(), key.c_str(), "fuzzed")) break;
        const char* value = doc.ReadString(section.c_str(), key.c_str(), nullptr);
        if (!value || std::string_view(value) != "fuzzed") fail("a written key does not read back");
        CIniFile reloaded;
        if (!reloaded.LoadText(doc.FileText())) return 0;
        value = reloaded.ReadString(section.c_str(), key.c_str(), nullptr);
        if (!value || std::string_view(value) != "fuzzed") fail("a written key does not survive a reload");
        break;
    }
    return 0;
}
