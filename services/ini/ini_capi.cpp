/*
 * Exposes the INI objects as flat functions: a creator allocates the object, the handle goes
 * through the typed calls, and VRQ_IniFileDelete ends it. Conversion, fallback and storage are
 * left to the object. Past the creators the state argument is unused, because the object keeps the
 * one it was created with.
 */
#include "services/ini/ini_capi.h"

#include "runtime/lvalue_access.h"
#include "services/ini/ini_classes.h"

// The object comes from new and belongs to the caller, who gives it back through
// VRQ_IniFileDelete.
TIniFile* VRQ_IniFileCreate(VRQ_State* L, const char* path) { return new TIniFile(L, path); }

TIniFile* VRQ_AlterIniFileCreate(VRQ_State* L, const char* primary, const char* alternate) {
    // Handed out as the base type, so one set of functions serves both kinds of object.
    return new TAlterIniFile(L, primary, alternate);
}

void VRQ_IniFileDelete(VRQ_State*, TIniFile* ini) { delete ini; }

bool VRQ_IniFileSectionExists(VRQ_State*, TIniFile* ini, const char* section) { return ini->SectionExists(section); }

bool VRQ_IniFileValueExists(VRQ_State*, TIniFile* ini, const char* section, const char* key) {
    return ini->ValueExists(section, key);
}

char* VRQ_IniFileReadString(VRQ_State*, TIniFile* ini, const char* section, const char* key, const char* defaultText) {
    // ReadString returns a temporary that dies at the end of this statement, so its text must be
    // duplicated here; returning c_str() itself would leave the caller a dangling pointer.
    return VRQ_DupString(ini->ReadString(section, key, defaultText).c_str());
}

void VRQ_IniFileWriteString(VRQ_State*, TIniFile* ini, const char* section, const char* key, const char* value) {
    // A null key or value is passed on as it is; a layered object then sends the write to its
    // second file too.
    ini->WriteString(section, key, value);
}

int64_t VRQ_IniFileReadInteger(VRQ_State*, TIniFile* ini, const char* section, const char* key, int defaultValue) {
    return ini->ReadInteger(section, key, defaultValue);
}

void VRQ_IniFileWriteInteger(VRQ_State*, TIniFile* ini, const char* section, const char* key, int value) {
    // Takes an int although the object stores 64 bits. A wider number can be stored as decimal
    // text through VRQ_IniFileWriteString.
    ini->WriteInteger(section, key, value);
}

bool VRQ_IniFileReadBool(VRQ_State*, TIniFile* ini, const char* section, const char* key, bool defaultValue) {
    return ini->ReadBoolean(section, key, defaultValue);
}

void VRQ_IniFileWriteBool(VRQ_State*, TIniFile* ini, const char* section, const char* key, bool value) {
    ini->WriteBoolean(section, key, value);
}

double VRQ_IniFileReadFloat(VRQ_State*, TIniFile* ini, const char* section, const char* key, double defaultValue) {
    return ini->ReadFloat(section, key, defaultValue);
}

void VRQ_IniFileWriteFloat(VRQ_State*, TIniFile* ini, const char* section, const char* key, double value) {
    ini->WriteFloat(section, key, value);
}

int64_t VRQ_IniFileReadBinaryStream(VRQ_State*, TIniFile* ini, const char* section, const char* key,
                                    TAbsStream* stream) {
    // Returns the number of bytes the stream accepted, which is less than the decoded length when
    // it stops early.
    return ini->ReadBinaryStream(section, key, stream);
}

void VRQ_IniFileWriteBinaryStream(VRQ_State*, TIniFile* ini, const char* section, const char* key,
                                  TAbsStream* stream) {
    // The stream is read from its current position to its end and then set back to that position.
    ini->WriteBinaryStream(section, key, stream);
}

double VRQ_IniFileReadDate(VRQ_State*, TIniFile* ini, const char* section, const char* key, double defaultValue) {
    // The default also comes back when the text does not parse as a date in the formats of the
    // object's state.
    return ini->ReadDate(section, key, defaultValue);
}

void VRQ_IniFileWriteDate(VRQ_State*, TIniFile* ini, const char* section, const char* key, double value) {
    ini->WriteDate(section, key, value);
}

double VRQ_IniFileReadTime(VRQ_State*, TIniFile* ini, const char* section, const char* key, double defaultValue) {
    return ini->ReadTime(section, key, defaultValue);
}

void VRQ_IniFileWriteTime(VRQ_State*, TIniFile* ini, const char* section, const char* key, double value) {
    ini->WriteTime(section, key, value);
}

double VRQ_IniFileReadDateTime(VRQ_State*, TIniFile* ini, const char* section, const char* key,
                               double defaultValue) {
    return ini->ReadDateTime(section, key, defaultValue);
}

void VRQ_IniFileWriteDateTime(VRQ_State*, TIniFile* ini, const char* section, const char* key, double value) {
    ini->WriteDateTime(section, key, value);
}

void VRQ_IniFileReadSection(VRQ_State*, TIniFile* ini, const char* section, TStringList* list) {
    ini->ReadSection(section, list);
}

void VRQ_IniFileReadSections(VRQ_State*, TIniFile* ini, TStringList* list) { ini->ReadSections(list); }

void VRQ_IniFileReadSectionValues(VRQ_State*, TIniFile* ini, const char* section, TStringList* list) {
    ini->ReadSectionValues(section, list);
}

void VRQ_IniFileEraseSection(VRQ_State*, TIniFile* ini, const char* section) { ini->EraseSection(section); }

void VRQ_IniFileDeleteKey(VRQ_State*, TIniFile* ini, const char* section, const char* key) {
    ini->DeleteKey(section, key);
}
