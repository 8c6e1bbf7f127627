// The string list read from and written to streams.
#include "text/stringlist/string_list.h"
#include "text/text_streams.h"

bool TStringList::LoadFromStream(TAbsStream* stream) {
    Clear();
    std::string content;
    const bool complete = ReadStreamRest(stream, content);
    split(content, lineBreak_);
    return complete;
}

bool TStringList::SaveToStream(TAbsStream* stream) const { return WriteStreamAll(stream, Text()); }
