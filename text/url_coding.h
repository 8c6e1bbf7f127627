// URL percent-encoding and decoding. The encoders read the runtime's GBK
// text as UTF-8 first where they say so, so escapes carry UTF-8 bytes; the
// decoders that say so turn the decoded bytes back from UTF-8 into GBK.
// Escapes are '%' and two hexadecimal digits (upper case, except HTTPEncode
// which writes lower case). Pure functions; any thread.
#pragma once

#include <string>

// Characters each encoder escapes besides controls, blanks and bytes of
// 0x80 and above.
extern const char QueryUnsafeChars[];  // " ' < > #
extern const char PathUnsafeChars[];   // " < > ^ ` { } | / \ ? # +
extern const char AuthUnsafeChars[];   // " ' : ; < = > @ [ ] ^ ` { } | / \ ? #
extern const char FormUnsafeChars[];   // AuthUnsafeChars and & ! $ ( ) , ~

// Flags of UrlEncodeCommon / URLDecodeCommon.
inline constexpr int kUrlPlusForSpace = 1;  // ' ' <-> '+', and '+' escaped
inline constexpr int kUrlEscapePercent = 2; // every '%' escaped, no escape kept

// Count 0 means strlen(s); a null s or a negative count gives "". Unless
// kUrlEscapePercent is set, an escape already in the text is kept as it is.
std::string UrlEncodeCommon(const char* s, int n, const char* unsafe, const char* extra, int flags, bool toUtf8);
std::string UrlEncodeAuth(const char* s, int n, const char* extra);
std::string UrlEncodeQuery(const char* s, int n, const char* extra);
std::string UrlEncodeForm(const char* s, int n, const char* extra, bool toUtf8);
// Each segment between '/' encoded on its own; a relative path gains a
// leading '/', a final '/' is kept, an empty path gives "/".
std::string UrlEncodePath(const char* path, const char* extra);
// Keeps letters, digits and ! $ ' ( ) * - . @ _; ' ' becomes '+'; the text
// (GBK, count 0 = strlen) goes to UTF-8 first and ends at its first NUL.
std::string URLDoEncode(const char* s, int n);
// The same over the bytes as they are, up to the first NUL, lower-case hex.
std::string HTTPEncode(std::string s);

// Decodes n bytes (n < 1 gives ""): a '%' and two hex digits become their
// byte, anything else (a '%' without two hex digits too) is copied; '+'
// becomes ' ' with kUrlPlusForSpace; with toMulti the bytes are UTF-8 to
// turn into GBK.
std::string URLDecodeCommon(const char* s, int n, int flags, bool toMulti);
std::string URLDecode(const char* s, int n);
std::string URLFormDecode(const char* s, int n, bool toMulti);
// The text (count 0 = strlen) goes from UTF-8 to GBK first; then, up to its
// first NUL, '+' becomes ' ', "%%" '%', a '%' and two hex digits their byte;
// a '%' without two hex digits after it is copied as it stands.
std::string URLDoDecode(const char* s, int n);
