// Byte strings into and out of stream objects: a script value that is a
// stream (as the script library tells, text/library_seam.h), or a stream
// itself. No charset or line-end translation.
//
// The bytes left in a stream are its size minus its position in 64 bits;
// a negative or over-long remainder (above TextFileReadCap) is not read.
// Only the bytes a stream actually gives are kept. Any thread, one stream
// per thread.
#pragma once

#include <cstdint>
#include <string>

class TAbsStream;
struct TObject;
struct VRQ_State;

// Reads the rest of the stream from its position into out (emptied
// first); true when every byte the stream reported was read. Stream
// failures are caught and give false.
bool ReadStreamRest(TAbsStream* stream, std::string& out);
// Writes all of s at the stream's position; true when every byte went.
bool WriteStreamAll(TAbsStream* stream, const std::string& s);

// False when the value is not a stream object; otherwise as the two above.
bool StrSaveToStream(VRQ_State* L, TObject* stream, std::string& s);
bool StrLoadFromStream(VRQ_State* L, TObject* stream, std::string& out);
