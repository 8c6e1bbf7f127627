// Charset names of Windows code pages.
#include <cstdio>

#include "runtime/vrqv2g.h"

namespace vrqv2g {
namespace {

// The made-up name of the last unlisted code page this thread asked for.
thread_local char LocalTempName[32];

// Looks a code page number up in a fixed table and returns a string literal, which stays valid for
// the whole run and can be shared between threads. Null means the number is not listed, and
// LocaleNameFromCodePage then makes a name up. The table is a plain mapping: nothing here checks
// that iconv has a converter for a name, so a caller learns that when it opens one.
const char* ListedName(int codePage) {
    switch (codePage) {
        case 37: return "IBM037";
        case 437: return "IBM437";
        case 500: return "IBM500";
        case 708: return "ARABIC";
        case 720: return "DOS-720";
        case 737: return "IBM737";
        case 775: return "IBM775";
        // This entry and 866 are bare digits, without the "IBM" or "CP" prefix of their
        // neighbours. Code that inspects the returned name cannot rely on a prefix being there.
        case 850: return "850";
        case 852: return "IBM852";
        case 855: return "IBM855";
        case 857: return "IBM857";
        case 858: return "IBM00858";
        case 860: return "IBM860";
        case 861: return "IBM861";
        case 862: return "DOS-862";
        case 863: return "IBM863";
        case 864: return "IBM864";
        case 865: return "IBM865";
        case 866: return "866";
        case 869: return "IBM869";
        case 870: return "IBM870";
        case 874: return "CP874";
        case 875: return "CP875";
        case 932: return "MS_KANJI";
        // The same charset name that the runtime's own GBK conversions open, so text labelled 936
        // and the runtime's multibyte text agree.
        case 936: return "GBK";
        case 949: return "ISO-IR-149";
        case 950: return "BIG-5";
        case 1026: return "IBM1026";
        case 1047: return "IBM01047";
        case 1140: return "IBM01140";
        case 1141: return "IBM01141";
        case 1142: return "IBM01142";
        case 1143: return "IBM01143";
        case 1144: return "IBM01144";
        case 1145: return "IBM01145";
        case 1146: return "IBM01146";
        case 1147: return "IBM01147";
        case 1148: return "IBM01148";
        case 1149: return "IBM01149";
        // The name carries no byte order, unlike 1201 below and unlike the "UTF-16LE" that the
        // runtime's own conversions use. With iconv, plain "UTF-16" ties the order to a byte-order
        // mark, so the two names are not interchangeable.
        case 1200: return "UTF-16";
        case 1201: return "UTF-16BE";
        case 1250: return "CP1250";
        case 1251: return "CP1251";
        case 1252: return "CP1252";
        case 1253: return "CP1253";
        case 1254: return "CP1254";
        case 1255: return "CP1255";
        case 1256: return "CP1256";
        case 1257: return "CP1257";
        case 1258: return "CP1258";
        case 1361: return "CP1361";
        case 10000: return "MACROMAN";
        case 10001: return "X-MAC-JAPANESE";
        case 10002: return "X-MAC-CHINESETRAD";
        case 10003: return "X-MAC-KOREAN";
        case 10004: return "MACARABIC";
        case 10005: return "MACHEBREW";
        case 10006: return "MACGREEK";
        case 10007: return "MACCYRILLIC";
        case 10008: return "X-MAC-CHINESESIMP";
        case 10010: return "MACROMANIA";
        case 10017: return "MACUKRAINE";
        case 10021: return "MACTHAI";
        case 10029: return "MACCENTRALEUROPE";
        case 10079: return "MACICELAND";
        case 10081: return "MACTURKISH";
        case 10082: return "MACCROATIAN";
        // Both UTF-32 entries spell out their byte order, so no byte-order mark is needed to tell
        // them apart.
        case 12000: return "UTF-32LE";
        case 12001: return "UTF-32BE";
        case 20000: return "X-CHINESE-CNS";
        case 20001: return "X-CP20001";
        case 20002: return "X-CHINESE-ETEN";
        case 20003: return "X-CP20003";
        case 20004: return "X-CP20004";
        case 20005: return "X-CP20005";
        case 20105: return "X-IA5";
        case 20106: return "X-IA5-GERMAN";
        case 20107: return "X-IA5-SWEDISH";
        case 20108: return "X-IA5-NORWEGIAN";
        case 20127: return "ASCII";
        case 20261: return "X-CP20261";
        case 20269: return "X-CP20269";
        case 20273: return "IBM273";
        case 20277: return "IBM277";
        case 20278: return "IBM278";
        case 20280: return "IBM280";
        case 20284: return "IBM284";
        case 20285: return "IBM285";
        case 20290: return "IBM290";
        case 20297: return "IBM297";
        case 20420: return "IBM420";
        case 20423: return "IBM423";
        case 20424: return "IBM424";
        case 20833: return "X-EBCDIC-KOREANEXTENDED";
        case 20838: return "X-EBCDIC-THAI";
        case 20866: return "KOI8-R";
        case 20871: return "IBM871";
        case 20880: return "IBM880";
        case 20905: return "IBM905";
        case 20924: return "IBM00924";
        case 20932: return "EUC-JP";
        // Shares its name with 51936. GB2312 covers fewer characters than GBK, so answering "GBK"
        // here would change which text a conversion accepts.
        case 20936: return "GB2312";
        case 20949: return "X-CP20949";
        case 21025: return "CP1025";
        case 21866: return "KOI8-U";
        case 28591: return "ISO-8859-1";
        case 28592: return "ISO-8859-2";
        case 28593: return "ISO-8859-3";
        case 28594: return "ISO-8859-4";
        case 28595: return "ISO-8859-5";
        case 28596: return "ISO-8859-6";
        case 28597: return "ISO-8859-7";
        case 28598: return "ISO-8859-8";
        case 28599: return "ISO-8859-9";
        case 28600: return "ISO-8859-10";
        case 28601: return "ISO-8859-11";
        case 28603: return "ISO-8859-13";
        case 28604: return "ISO-8859-14";
        case 28605: return "ISO-8859-15";
        case 28606: return "ISO-8859-16";
        case 29001: return "X-EUROPA";
        case 38598: return "ISO-8859-8-I";
        // 50220 and 50221 give one name, as 20932 and 51932 do with "EUC-JP". A name therefore
        // cannot be turned back into a single code page number.
        case 50220: return "ISO-2022-JP";
        case 50221: return "ISO-2022-JP";
        case 50225: return "ISO-2022-KR";
        case 50227: return "ISO-2022-CN";
        case 50930: return "X-EBCDIC-JAPANESEANDKANA";
        case 50931: return "X-EBCDIC-JAPANESEANDUSCANADA";
        case 50933: return "X-EBCDIC-KOREANANDKOREANEXTENDED";
        case 50935: return "X-EBCDIC-SIMPLIFIEDCHINESE";
        case 50937: return "X-EBCDIC-TRADITIONALCHINESE";
        case 50939: return "X-EBCDIC-JAPANESEANDJAPANESELATIN";
        case 51932: return "EUC-JP";
        case 51936: return "GB2312";
        case 51949: return "EUC-KR";
        case 51950: return "EUC-TW";
        case 52936: return "HZ-GB-2312";
        // The same name LocaleNameFromCodePage gives for numbers below 1, so a result of "GB18030"
        // does not tell whether the caller asked for 54936 or passed 0.
        case 54936: return "GB18030";
        case 57002: return "X-ISCII-DE";
        case 57003: return "X-ISCII-BE";
        case 57004: return "X-ISCII-TA";
        case 57005: return "X-ISCII-TE";
        case 57006: return "X-ISCII-AS";
        case 57007: return "X-ISCII-OR";
        case 57008: return "X-ISCII-KA";
        case 57009: return "X-ISCII-MA";
        case 57010: return "X-ISCII-GU";
        case 57011: return "X-ISCII-PA";
        case 65000: return "UTF-7";
        case 65001: return "UTF-8";
        // Null rather than a default name keeps the fallback in one place, in the caller.
        default: return nullptr;
    }
}

}  // namespace

// Tries three sources in order: the fixed default, the table, then a generated name. The result is
// never null, and the caller must not free it.
const char* LocaleNameFromCodePage(int codePage) {
    // Zero and negative numbers stop here, so the digits formatted below never carry a minus sign.
    if (codePage < 1) return "GB18030";
    if (const char* name = ListedName(codePage)) return name;
    // The longest result, for 2147483647, is "cp2147483647": 12 characters and the NUL, well
    // within the 32 bytes, so the name is never cut short.
    std::snprintf(LocalTempName, sizeof LocalTempName, "cp%d", codePage);
    // The next unlisted code page on this thread overwrites the text in place: after asking for
    // 1234 and then 5678, both pointers read "cp5678". A caller that keeps the name must copy it,
    // and must not use the pointer after this thread ends.
    return LocalTempName;
}

}  // namespace vrqv2g
