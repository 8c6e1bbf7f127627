// Pieces shared by the message codecs: text copies for callers, numbers read
// from body fields, a body decoded into a temporary value, and a body table
// written to a stream handle.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#endif

#include "runtime/lobject.h"
#include "runtime/tstream.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// A VRQ_Malloc copy of `text` and its NUL; null gives an empty text. Null
// only when memory runs out.
VRQ_API char* vrqNewStr(const char* text);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// A number field as a double: int32, double, int64 and typed-array element
// references; anything else (nil included) gives 0.0.
double MessageNumber(const TObject* value);

// A string field: a string or an interned string.
bool IsMessageText(const TObject* value);

// The value under a string key of a table cell; the shared nil value when
// the key is absent or the cell is not a table. Never null.
TObject* MessageField(VRQ_State* L, TObject* table, const char* key);

// Sets a string key of a table cell (made a table first) and returns the
// value cell to fill.
TObject* SetMessageField(VRQ_State* L, TObject* table, const char* key);

// One received body decoded on a state; the value is released with the
// object. `ok` is false when the bytes do not decode.
class DecodedMessage {
public:
    DecodedMessage(VRQ_State* L, const void* body, int length);
    ~DecodedMessage();
    DecodedMessage(const DecodedMessage&) = delete;
    DecodedMessage& operator=(const DecodedMessage&) = delete;

    bool ok() const { return ok_; }
    bool is_table() const { return ok_ && value_.tag == VT_TABLE; }
    TObject* value() { return &value_; }
    TObject* field(const char* key) { return MessageField(L_, &value_, key); }
    VRQ_State* state() const { return L_; }

private:
    VRQ_State* L_;
    TObject value_;
    bool ok_ = false;
};

// A message body under construction: an empty table on the calling
// thread's state, written out with `finish`.
class MessageBuilder {
public:
    MessageBuilder();
    explicit MessageBuilder(VRQ_State* L);
    ~MessageBuilder();
    MessageBuilder(const MessageBuilder&) = delete;
    MessageBuilder& operator=(const MessageBuilder&) = delete;

    MessageBuilder& put_int(const char* key, int value);
    MessageBuilder& put_real(const char* key, double value);
    // A null text is written as the empty string.
    MessageBuilder& put_text(const char* key, const char* text);
    MessageBuilder& put_binary(const char* key, const void* data, std::size_t length);
    TObject* put(const char* key) { return SetMessageField(L_, &value_, key); }
    TObject* value() { return &value_; }
    VRQ_State* state() const { return L_; }

    // The table in the value stream format (packed 0, no rounding); null when
    // the writer fails. Release it with VRQ_DelStrm.
    TStream* finish();

private:
    VRQ_State* L_;
    TObject value_;
};
#endif  // __cplusplus
