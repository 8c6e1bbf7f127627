"""Checks that the module exports the runtime's C functions under their plain
names: no function at global scope named as the C API names its functions
(VRQ_..., VR_..., vr_..., vrq..., c_vrq...: a name that starts with "VR" or
"vr") leaves it C++-mangled, except the few that keep C++ linkage on purpose
(listed below with the reason). The C++ functions of the host surface, with
names of their own, are checked by check_host_names.py.

Usage: check_plain_exports.py <module>"""
import re
import subprocess
import sys

# Global-scope functions that keep C++ linkage.
CXX_ON_PURPOSE = {
    # One name, two forms: the UTF-16 file forms beside the narrow ones.
    "VRQ_StringListLoadFromFileW": "overload",
    "VRQ_StringListSaveToFileW": "overload",
    "Crc32": "overload (the buffer form beside the file form)",
    "SetThreadName": "overload (the thread-id form beside the boost::thread one)",
    # Return std::string: no C caller could receive the result.
    "EVENT_PROGRAM_PATH": "returns std::string",
    "MEMDB64_PROGRAM_PATH": "returns std::string",
    # Fills a std::vector.
    "VRQ_HashToVector": "takes std::vector",
    # The host's command line as C++ strings (their C forms are VRQ_CmdLine
    # and VRQ_ParamStr).
    "ProcValue": "returns std::string",
    "HostArguments": "returns std::vector",
    "CmdLine": "returns std::string",
    "ParamStr": "returns std::string",
    "GetParamStr": "takes std::string",
    "SplitParams": "returns std::vector",
    # The request's multipart boundary into a C++ string.
    "IsMultiPart": "takes std::string",
    # An HTML node's name and value, and wide text, as GBK C++ strings.
    "GetHTMLNodeName": "returns std::string",
    "GetHTMLNodeValue": "returns std::string",
    "wstos": "returns std::string",
    # The services' and the library's C++ functions of the C API's naming.
    "VRQ_DataDirectory": "returns std::string",
    "VRGetResourceString": "returns std::string",
    "VRQ_UserGlobalEnvs": "returns std::vector",
    "VRQ_GlobalEnv": "answers the global cache's environment, a C++ class",
    "VRQ_CheckRemovedWith": "takes the global cache's environment and C++ records",
    "VRQStandarizeFileName": "takes std::string",
    "VRQStandarizeFileNameW": "takes std::u16string",
    "VRQ_ExportObjCommon": "template over the character type",
    "VRQSessionMan": "answers the session manager, a C++ class",
    "vrnet_category": "answers a boost::system::error_category",
    "vrnet_proxy_category": "answers a boost::system::error_category",
}

# A handful that must be there by name.
REQUIRED = ["VRQ_Malloc", "VRQ_Free", "VRQ_AsInt", "VRQ_AsDouble", "VRQ_zlibd", "VRQ_zlibdMax", "VR_EncodeDate",
            "VRQ_ObjToStr", "VR_ConvertObjToStr", "VRQ_EncodeESC", "VRQ_DecodeESC", "VRQ_AsBuf", "VRQ_AsBufEx",
            "VRQ_HashGetItem", "VRQ_GetGFormat", "c_vrqEncodeProtocolLogin", "VRQ_PRO_NAME", "FunCrc32"]

# The overloaded names under the symbols their declarations give, so that a
# C++ host compiled against those declarations binds: Crc32(unsigned char*,
# unsigned int, unsigned int&), Crc32(const char*, int), and the UTF-16 file
# forms (void*, const char16_t*), and wstos(std::wstring); and a function of
# the text utilities that keeps its C++ declaration, ErrorCountUTF8(const
# char*, int&, int&).
REQUIRED_MANGLED = ["_Z5Crc32PhjRj", "_Z5Crc32PKci", "_Z27VRQ_StringListLoadFromFileWPvPKDs",
                    "_Z25VRQ_StringListSaveToFileWPvPKDs",
                    "_Z5wstosNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE", "_Z14ErrorCountUTF8PKcRiS1_"]

# _Z, the length of the name and the name: a function at global scope.
GLOBAL = re.compile(r"^_Z(\d+)")
# The names of the C API.
C_API_NAME = re.compile(r"^[Vv][Rr]")


def exported_functions(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    names = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in "TWi":
            names.add(parts[2])
    return names


def global_mangled(symbol):
    """The plain name of a mangled global-scope function, or None."""
    m = GLOBAL.match(symbol)
    if not m:
        return None
    start = m.end()
    return symbol[start:start + int(m.group(1))]


def main():
    symbols = exported_functions(sys.argv[1])
    problems = []
    for symbol in sorted(symbols):
        name = global_mangled(symbol)
        if name is not None and C_API_NAME.match(name) and name not in CXX_ON_PURPOSE:
            problems.append("mangled: %s (%s)" % (name, symbol))
    for name in REQUIRED:
        if name not in symbols:
            problems.append("missing plain name: %s" % name)
    for symbol in REQUIRED_MANGLED:
        if symbol not in symbols:
            problems.append("missing C++ symbol: %s" % symbol)
    for line in problems:
        print(line)
    if problems:
        return 1
    print("%d exported functions, none of the C API's names mangled apart from %d on purpose" %
          (len(symbols), len(CXX_ON_PURPOSE)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
