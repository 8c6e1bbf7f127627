// The INI objects as plain C functions for a host written against the
// runtime's C interface: create a file-backed or layered object, read and
// write typed keys, list sections and keys, destroy it. Each function
// forwards to the object's operation of the same meaning, so a layered
// handle reads through both files and an in-memory handle stays in memory.
// The state given to a creator decides the object's date and time formats.
//
// Exceptions: the forwarders catch nothing, so what the object throws
// reaches the caller. VRQ_IniFileWriteBinaryStream throws the integer 255
// (VRQ_EXC_BUFFER) when the stream holds more than 10 MiB from its position,
// and writes nothing then; the two binary-stream functions pass on what the
// stream's own operations throw (the integer 255 of a stream that fails,
// textio/stream_classes.h); and an allocation that fails throws
// std::bad_alloc. These functions are for C++ hosts, which catch what they
// throw. A C host cannot catch a C++ exception: it calls them only within
// those limits (at most 10 MiB to write, streams that do not fail).
//
// Threads: a handle is used by one thread at a time, unless it is
// file-backed (each call is then serialised by the profile layer).
#pragma once

#include "runtime/vrq_api.h"

VRQ_C_CLASS(TAbsStream)
VRQ_C_CLASS(TIniFile)
VRQ_C_CLASS(TStringList)
struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

VRQ_EXTERN_C_BEGIN

VRQ_API TIniFile* VRQ_IniFileCreate(VRQ_State* L, const char* path);
VRQ_API TIniFile* VRQ_AlterIniFileCreate(VRQ_State* L, const char* primary, const char* alternate);
// A null handle is ignored.
VRQ_API void VRQ_IniFileDelete(VRQ_State* L, TIniFile* ini);
VRQ_API bool VRQ_IniFileSectionExists(VRQ_State* L, TIniFile* ini, const char* section);
VRQ_API bool VRQ_IniFileValueExists(VRQ_State* L, TIniFile* ini, const char* section, const char* key);
// A heap copy (never null) the caller frees with VRQ_Free.
VRQ_API char* VRQ_IniFileReadString(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                    const char* defaultText);
VRQ_API void VRQ_IniFileWriteString(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                    const char* value);
// The key's 64-bit value as the object reads it; the default is widened.
VRQ_API int64_t VRQ_IniFileReadInteger(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                       int defaultValue);
VRQ_API void VRQ_IniFileWriteInteger(VRQ_State* L, TIniFile* ini, const char* section, const char* key, int value);
VRQ_API bool VRQ_IniFileReadBool(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                 bool defaultValue);
VRQ_API void VRQ_IniFileWriteBool(VRQ_State* L, TIniFile* ini, const char* section, const char* key, bool value);
VRQ_API double VRQ_IniFileReadFloat(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                    double defaultValue);
VRQ_API void VRQ_IniFileWriteFloat(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                   double value);
// The bytes decoded from the key's hexadecimal text into the stream.
VRQ_API int64_t VRQ_IniFileReadBinaryStream(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                            TAbsStream* stream);
// The stream's bytes from its position as hexadecimal text; more than
// 10 MiB throws the integer 255 and writes nothing (a C host stays below).
VRQ_API void VRQ_IniFileWriteBinaryStream(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                          TAbsStream* stream);
VRQ_API double VRQ_IniFileReadDate(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                   double defaultValue);
VRQ_API void VRQ_IniFileWriteDate(VRQ_State* L, TIniFile* ini, const char* section, const char* key, double value);
VRQ_API double VRQ_IniFileReadTime(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                   double defaultValue);
VRQ_API void VRQ_IniFileWriteTime(VRQ_State* L, TIniFile* ini, const char* section, const char* key, double value);
VRQ_API double VRQ_IniFileReadDateTime(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                       double defaultValue);
VRQ_API void VRQ_IniFileWriteDateTime(VRQ_State* L, TIniFile* ini, const char* section, const char* key,
                                      double value);
VRQ_API void VRQ_IniFileReadSection(VRQ_State* L, TIniFile* ini, const char* section, TStringList* list);
VRQ_API void VRQ_IniFileReadSections(VRQ_State* L, TIniFile* ini, TStringList* list);
VRQ_API void VRQ_IniFileReadSectionValues(VRQ_State* L, TIniFile* ini, const char* section, TStringList* list);
VRQ_API void VRQ_IniFileEraseSection(VRQ_State* L, TIniFile* ini, const char* section);
VRQ_API void VRQ_IniFileDeleteKey(VRQ_State* L, TIniFile* ini, const char* section, const char* key);

VRQ_EXTERN_C_END
