// The member dispatchers of the library's native classes. Each compares the
// member name case-insensitively; isSet 0 calls a method or reads a
// property (the answer goes into result), non-zero writes a property (the
// new value arrives in result, args carry index arguments). They return 1
// when the member ran and 0 when the name is unknown in that mode, an
// argument does not fit, the member refused or anything was thrown.
#pragma once

struct TObject;
struct VRQ_State;

// tfilestream, thandlestream: Seek, Position, Size, CopyFrom, Read, Write.
int Streammethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                 int isSet);
// tmemorystream: Clear, LoadFromStream, SaveToStream, LoadFromFile,
// SaveToFile, a Size limited to the maximum string length, then the above.
int MemoryStreammethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                       int isSet);
// tinifile: the 23 typed reads and writes of an INI file.
int TIniFilemethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                   int isSet);
// tmeminifile: Clear, GetStrings, SetStrings, CaseSensitive, then the above.
int TMemIniFilemethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                      int isSet);
// tstringlist, thashedstringlist.
int TStringListmethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                      int isSet);
