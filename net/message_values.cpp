/*
 * Converts between message bodies and table values: DecodedMessage turns received bytes into a
 * value, and MessageBuilder fills a table and writes it to a stream. Both own their value and
 * release it on the state they hold, so that state must outlive them. Their keyed access goes
 * through MessageField and SetMessageField.
 */
#include "net/message_values.h"

#include <cstring>

#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"

char* vrqNewStr(const char* text) {
    if (!text) text = "";
    const std::size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(n) + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

double MessageNumber(const TObject* value) {
    if (!value) return 0.0;
    switch (value->tag) {
        case VT_INT:
        case VT_DOUBLE:
        case VT_INT64:
        case VT_FMREF: return VRQ_AsDouble(value);
        // Text is not parsed: a field holding "12" gives 0.0, just as nil does.
        default: return 0.0;
    }
}

bool IsMessageText(const TObject* value) { return value && (value->tag == VT_STRING || value->tag == VT_LSTR); }

TObject* MessageField(VRQ_State* L, TObject* table, const char* key) {
    if (!table || table->tag != VT_TABLE || !table->value.h) return VRQ_GetGlobalNilObj();
    return VRQ_HashGetSZString(L, table->value.h, key);
}

TObject* SetMessageField(VRQ_State* L, TObject* table, const char* key) {
    VRQ_ForceTable(L, table, 0);
    return VRQ_HashSetSZString(L, table->value.h, key);
}

DecodedMessage::DecodedMessage(VRQ_State* L, const void* body, int length) : L_(L) {
    // The destructor frees value_ whatever ok_ says, so anything a failed decode left there is
    // released too.
    ok_ = body && length > 0 && VRQ_MemToObj(L_, &value_, body, length) == 1;
}

DecodedMessage::~DecodedMessage() { VRQ_FreeObjectContent(L_, &value_); }

MessageBuilder::MessageBuilder() : MessageBuilder(VRQ_GetGlobalL()) {}

// Made a table at once, so finish on a builder with no fields writes an empty table, not nil.
MessageBuilder::MessageBuilder(VRQ_State* L) : L_(L) { VRQ_ForceTable(L_, &value_, 0); }

MessageBuilder::~MessageBuilder() { VRQ_FreeObjectContent(L_, &value_); }

MessageBuilder& MessageBuilder::put_int(const char* key, int value) {
    VRQ_SetInt(L_, put(key), value);
    return *this;
}

MessageBuilder& MessageBuilder::put_real(const char* key, double value) {
    VRQ_SetReal(L_, put(key), value);
    return *this;
}

MessageBuilder& MessageBuilder::put_text(const char* key, const char* text) {
    VRQ_SetString(L_, put(key), text ? text : "");
    return *this;
}

MessageBuilder& MessageBuilder::put_binary(const char* key, const void* data, std::size_t length) {
    lvalue::SetBin(L_, put(key), data, static_cast<int64_t>(length));
    return *this;
}

// The table stays in value_ and goes with the builder, while the stream is the caller's to
// release.
TStream* MessageBuilder::finish() { return VRQ_ObjToStrm(L_, &value_, 0, -1); }
