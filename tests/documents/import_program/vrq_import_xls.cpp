// A stand-in for the spreadsheet import program, built beside the document
// tests. It records its arguments and options file, then does what
// PYVRQ_STANDIN_MODE asks: "import" (the default) reads the sheet with the
// in-process importer and writes its value as a value-stream file to the
// output, "exit3" exits with status 3, "sleep" sleeps a minute, "empty"
// leaves the output empty, "big" writes 1 MiB of zeros, "fifo" puts a FIFO
// that nobody writes in the output's place.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "documents/spreadsheet/excel_import.h"
#include "library/import_export.h"
#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"

int main(int argc, char** argv) {
    const char* record = std::getenv("PYVRQ_STANDIN_RECORD");
    std::ifstream in(argc > 1 ? argv[1] : "");
    std::stringstream text;
    text << in.rdbuf();
    if (record) {
        std::ofstream out(record, std::ios::binary);
        out << "argc=" << argc << "\n" << text.str();
    }
    std::map<std::string, std::string> options;
    std::string line;
    while (std::getline(text, line)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) options[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const std::string mode = std::getenv("PYVRQ_STANDIN_MODE") ? std::getenv("PYVRQ_STANDIN_MODE") : "import";
    if (mode == "exit3") return 3;
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "empty") return 0;
    if (mode == "fifo") {
        std::remove(options["output"].c_str());
        return ::mkfifo(options["output"].c_str(), 0600) == 0 ? 0 : 1;
    }
    if (mode == "big") {
        std::ofstream out(options["output"], std::ios::binary);
        out << std::string(1 << 20, '\0');
        return 0;
    }
    static VRQ_State state;
    VRQ_State* L = &state;
    VRQ_SInit(L);
    TObject value{};
    value.tag = VT_NIL;
    void* selector = nullptr;
    if (options.count("aux-i")) selector = reinterpret_cast<void*>(std::strtol(options["aux-i"].c_str(), nullptr, 10));
    if (options.count("aux-s")) selector = options["aux-s"].data();
    const bool ok = VRQ_ImportObjExcel(1, L, &value, options["input"].c_str(), selector, nullptr, nullptr,
                                       options["include-header"] == "true", options["include-index"] == "true",
                                       options["force-single"] == "true", false) &&
                    VRQ_ExportObj(2, L, &value, options["output"].c_str(), nullptr, false, false);
    VRQ_FreeObjectContent(L, &value);
    VRQ_GCCollect(L, 0);
    VRQ_SFreeAll(L);
    return ok ? 0 : 1;
}
