"""The text functions as a C host reaches them: plain (unmangled) exported
names, found and called through ctypes, with Python's own codecs and path
functions as the oracle, in every host locale the tests generate."""
import base64
import ctypes
import locale
import posixpath
import re
import subprocess

import pytest

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)
FREE = LIB.VRQ_Free
FREE.argtypes = [ctypes.c_void_p]

# Every exported function of the strings, paths, encodings and string list,
# and of the least configuration services they call.
NAMES = """
GetPrivateProfileInt GetPrivateProfileString VRQ_DPH VRQ_DPHE VRQ_DecodeBase64 VRQ_EPH VRQ_EPHE
VRQ_EncodeBase64 VRQ_EncodeDebugPasswordHex VRQ_ExtractHeaderFields VRQ_FileSandBox VRQ_GetURL
VRQ_LoadFromAliasFile VRQ_NextCharIndex VRQ_NextCharIndexW VRQ_SaveToAliasFile VRQ_StrCheckType
VRQ_StringListAdd VRQ_StringListAddStrings VRQ_StringListAppend VRQ_StringListAssign
VRQ_StringListCapacity VRQ_StringListCaseSensitive VRQ_StringListClear VRQ_StringListCommaText
VRQ_StringListCount VRQ_StringListCreate VRQ_StringListDelete VRQ_StringListDelimitedText
VRQ_StringListDelimitedTextCall VRQ_StringListDelimiter VRQ_StringListDuplicates VRQ_StringListEquals
VRQ_StringListExchange VRQ_StringListFind VRQ_StringListFree VRQ_StringListIndexOf
VRQ_StringListIndexOfName VRQ_StringListInsert VRQ_StringListLoadFromFile VRQ_StringListMove
VRQ_StringListNameValueSeparator VRQ_StringListNames VRQ_StringListQuoteChar VRQ_StringListSaveToFile
VRQ_StringListSetCapacity VRQ_StringListSetCaseSensitive VRQ_StringListSetCommaText
VRQ_StringListSetDelimitedText VRQ_StringListSetDelimitedTextCall VRQ_StringListSetDelimiter
VRQ_StringListSetDuplicates VRQ_StringListSetNameValueSeparator VRQ_StringListSetQuoteChar
VRQ_StringListSetSorted VRQ_StringListSetStrings VRQ_StringListSetText VRQ_StringListSetValueFromIndex
VRQ_StringListSetValues VRQ_StringListSort VRQ_StringListSorted VRQ_StringListStrings VRQ_StringListText
VRQ_StringListValueFromIndex VRQ_StringListValues VR_AdjustLineBreaks VR_AdjustLineBreaksW
VR_AnsiCompareFileName VR_AnsiCompareFileNameW VR_AnsiContainsStr VR_AnsiContainsStrW VR_AnsiContainsText
VR_AnsiContainsTextW VR_AnsiDeQuotedStr VR_AnsiDeQuotedStrW VR_AnsiEndsStr VR_AnsiEndsStrW VR_AnsiEndsText
VR_AnsiEndsTextW VR_AnsiPos VR_AnsiQuotedStr VR_AnsiQuotedStrW VR_AnsiReplaceStr VR_AnsiReplaceStrW
VR_AnsiReplaceText VR_AnsiReplaceTextW VR_AnsiReverseString VR_AnsiReverseStringW VR_AnsiStartsStr
VR_AnsiStartsStrW VR_AnsiStartsText VR_AnsiStartsTextW VR_AnsiStrPos VR_AnsiStuffString VR_AnsiStuffStringW
VR_ByteType VR_ByteTypeW VR_ChangeFileExt VR_ChangeFileExtPosix VR_ChangeFileExtPosixW VR_ChangeFileExtW
VR_ChangeFileExtWin VR_ChangeFileExtWinW VR_CharLength VR_CharLengthW VR_CharToElementIndex
VR_CharToElementIndexW VR_CharToElementLen VR_CharToElementLenW VR_ContainsStr VR_ContainsStrW
VR_ContainsText VR_ContainsTextW VR_DupeString VR_DupeStringW VR_ElementToCharIndex VR_ElementToCharIndexW
VR_ElementToCharLen VR_ElementToCharLenW VR_EndsStr VR_EndsStrW VR_EndsText VR_EndsTextW
VR_ExcludeTrailingBackslash VR_ExcludeTrailingBackslashW VR_ExcludeTrailingPathDelimiter
VR_ExcludeTrailingPathDelimiterW VR_ExtractFileDir VR_ExtractFileDirPosix VR_ExtractFileDirPosixW
VR_ExtractFileDirW VR_ExtractFileDirWin VR_ExtractFileDirWinW VR_ExtractFileDrive VR_ExtractFileDriveW
VR_ExtractFileDriveWin VR_ExtractFileDriveWinW VR_ExtractFileExt VR_ExtractFileExtPosix
VR_ExtractFileExtPosixW VR_ExtractFileExtW VR_ExtractFileExtWin VR_ExtractFileExtWinW VR_ExtractFileName
VR_ExtractFileNamePosix VR_ExtractFileNamePosixW VR_ExtractFileNameW VR_ExtractFileNameWin
VR_ExtractFileNameWinW VR_ExtractFilePath VR_ExtractFilePathPosix VR_ExtractFilePathPosixW
VR_ExtractFilePathW VR_ExtractFilePathWin VR_ExtractFilePathWinW VR_ExtractRelativePath
VR_ExtractRelativePathPosix VR_ExtractRelativePathPosixW VR_ExtractRelativePathW VR_ExtractRelativePathWin
VR_ExtractRelativePathWinW VR_GetUserConfigHome VR_IncludeTrailingBackslash VR_IncludeTrailingBackslashW
VR_IncludeTrailingPathDelimiter VR_IncludeTrailingPathDelimiterW VR_IsDelimiter VR_IsDelimiterW
VR_IsPathDelimiter VR_IsPathDelimiterW VR_IsRelativePath VR_IsRelativePathPosix VR_IsRelativePathPosixW
VR_IsRelativePathW VR_IsRelativePathWin VR_IsRelativePathWinW VR_IsUTF8 VR_LastDelimiter VR_LastDelimiterW
VR_LeftBStr VR_LeftStr VR_MidBStr VR_MidStr VR_ModulePath VR_QuotedStr VR_QuotedStrW VR_ReplaceStr
VR_ReplaceStrW VR_ReplaceText VR_ReplaceTextW VR_ReverseBString VR_ReverseBStringW VR_RightBStr VR_RightStr
VR_SameFileName VR_SameFileNameW VR_StartsStr VR_StartsStrW VR_StartsText VR_StartsTextW VR_StrCharLength
VR_StrStr VR_StrStrW VR_StuffString VR_StuffStringW VR_TextText VR_TextTextW VR_UnHZCode VR_WrapText
VR_WrapTextW VR_charcmp VR_sametext VR_strcmp VR_textcmp VR_unicodetoutf8 VR_utf8tounicode VR_wcscmp
VR_wsametext VR_wtextcmp VR_GetLanguageId VR_GetCaptionByLanguageID VR_LanguageText VRQ_StrComp_CP
VRQ_StrComp_L VR_Soundex VR_SoundexW VR_SoundexSimilar VR_SoundexSimilarW VR_SoundexProc VR_SoundexProcW
VR_AnsiResemblesText VR_AnsiResemblesTextW VR_SoundexCompare VR_SoundexCompareW VR_SoundexWord VR_SoundexWordW
VR_DecodeSoundexWord VR_DecodeSoundexWordW VR_SoundexInt VR_SoundexIntW VR_DecodeSoundexInt VR_DecodeSoundexIntW
""".split()

# The two UTF-16 file forms keep C++ linkage (void*, const char16_t*).
OVERLOADS = ["VRQ_StringListLoadFromFileW", "VRQ_StringListSaveToFileW"]

LOCALES = ["C", "C.UTF-8", "de_DE.ISO-8859-1", "tr_TR.UTF-8"]


def dynamic_symbols():
    out = subprocess.run(["nm", "-D", "--defined-only", pyVRQ.__file__], capture_output=True, text=True, check=True)
    return {line.split()[-1] for line in out.stdout.splitlines() if line.strip()}


def mangled_names(symbol):
    """The source names inside a mangled symbol: each is its length, then
    that many characters (a longer name that begins with one of ours, such as
    a class member GetPrivateProfileIntEx, is not ours)."""
    names = set()
    at = 0
    while True:
        found = re.compile(r"(\d+)(?=[A-Za-z_])").search(symbol, at)
        if not found:
            return names
        start, length = found.end(), int(found.group(1))
        if length > len(symbol) - start:  # a number, such as a span's extent
            at = found.end()
            continue
        names.add(symbol[start : start + length])
        at = start + length if start + length > found.start() else found.end()


def test_plain_names_are_exported_and_none_mangled():
    symbols = dynamic_symbols()
    missing = [name for name in NAMES if name not in symbols]
    assert missing == []
    mangled = [s for s in symbols if s.startswith("_Z") and mangled_names(s) & set(NAMES)]
    assert [s for s in mangled if not any(o in s for o in OVERLOADS)] == []
    for name in OVERLOADS:
        assert "_Z%d%sPvPKDs" % (len(name), name) in symbols


@pytest.fixture(params=LOCALES)
def host_locale(request):
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, request.param)
    except locale.Error:
        pytest.fail("the locale %s is missing: run ./dev setup" % request.param)
    yield request.param
    locale.setlocale(locale.LC_ALL, saved)


def heap_text(pointer):
    """The bytes of a heap text the runtime handed out, freed."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer)
    finally:
        FREE(pointer)


def call_text(name, *args, argtypes):
    fn = getattr(LIB, name)
    fn.argtypes = argtypes
    fn.restype = ctypes.c_void_p
    return heap_text(fn(*args))


GBK_NAMES = ["乗/乨亅", "目录\\乗", "a/刖丁.txt", "中文", "x\\y/z"]


@pytest.mark.parametrize("name", GBK_NAMES)
def test_paths_agree_with_posixpath(host_locale, name):
    raw = name.encode("gbk")
    got = call_text("VR_ExtractFileNamePosix", raw, argtypes=[ctypes.c_char_p])
    assert got == posixpath.basename(name).encode("gbk")
    # The generic form also splits at '\' of its own, never at a trail byte.
    generic = call_text("VR_ExtractFileName", raw, argtypes=[ctypes.c_char_p])
    assert generic == re.split(r"[/\\]", name)[-1].encode("gbk")


def test_character_counts_in_every_locale(host_locale):
    fn = LIB.VR_ElementToCharLen
    fn.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    for text in ["刖丁", "乗乨亅", "a中b", ""]:
        raw = text.encode("gbk")
        assert fn(raw, len(raw), len(raw)) == len(text)
    pos = LIB.VR_AnsiPos
    pos.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    assert pos(b"\\", "乗\\".encode("gbk")) == 1
    assert pos(b"d", "乨".encode("gbk")) == -1


@pytest.mark.parametrize("data", [b"", b"f", b"fo", b"foo", b"foob", bytes(range(1, 256))])
def test_base64_agrees_with_python(data):
    encoded = call_text("VRQ_EncodeBase64", data, len(data), argtypes=[ctypes.c_char_p, ctypes.c_ulong])
    assert encoded == base64.b64encode(data)
    decoded = call_text("VRQ_DecodeBase64", encoded, len(encoded), argtypes=[ctypes.c_char_p, ctypes.c_ulong])
    assert decoded == data


@pytest.mark.parametrize("name, code", [("Robert", b"R163"), ("Rupert", b"R163"), ("Ashcraft", b"A261"),
                                        ("Tymczak", b"T522"), ("Pfister", b"P236")])
def test_soundex_of_the_nara_examples(host_locale, name, code):
    assert call_text("VR_Soundex", name.encode(), 4, argtypes=[ctypes.c_char_p, ctypes.c_int]) == code


def test_hz_and_utf8_checks():
    text = "汉字 and text 中文"
    hz = text.encode("hz")
    assert call_text("VR_UnHZCode", hz, argtypes=[ctypes.c_char_p]) == text.encode("gbk")
    LIB.VR_IsUTF8.argtypes = [ctypes.c_char_p]
    LIB.VR_IsUTF8.restype = ctypes.c_bool
    assert LIB.VR_IsUTF8(text.encode("utf-8"))
    assert not LIB.VR_IsUTF8(text.encode("gbk"))


def test_string_list_through_the_c_api(tmp_path):
    create = LIB.VRQ_StringListCreate
    create.restype = ctypes.c_void_p
    create.argtypes = [ctypes.c_void_p]
    LIB.VRQ_StringListFree.argtypes = [ctypes.c_void_p]
    LIB.VRQ_StringListSetCommaText.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    LIB.VRQ_StringListCount.argtypes = [ctypes.c_void_p]
    LIB.VRQ_StringListCount.restype = ctypes.c_int64
    LIB.VRQ_StringListExchange.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64]
    LIB.VRQ_StringListSaveToFile.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    LIB.VRQ_StringListSaveToFile.restype = ctypes.c_bool
    handle = create(None)
    try:
        LIB.VRQ_StringListSetCommaText(handle, "'a,b',乗,c".encode("gbk"))
        assert LIB.VRQ_StringListCount(handle) == 3
        LIB.VRQ_StringListExchange(handle, 0, 99)  # a bad index changes nothing
        assert call_text("VRQ_StringListText", handle, argtypes=[ctypes.c_void_p]) == "a,b\r\n乗\r\nc".encode("gbk")
        path = tmp_path / "list.txt"
        assert LIB.VRQ_StringListSaveToFile(handle, str(path).encode())
        assert path.read_bytes().decode("gbk") == "a,b\r\n乗\r\nc"
    finally:
        LIB.VRQ_StringListFree(handle)
