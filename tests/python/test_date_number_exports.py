"""The dates-and-numbers C API as a host that loads the module sees it: every
exported function under its plain C name, the helpers of C++ strings kept
hidden, calls through ctypes, and the process-wide settings built at load
from LANG (each LANG in a fresh process, with Python's locale module as the
oracle)."""
import ctypes
import os
import shutil
import subprocess
import sys

import pytest

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)

EXPORTED = """
VR_TryEncodeDate VR_EncodeDate VR_IntDayToDate VR_TryEncodeTime VR_EncodeTime VR_EncodeDateTime
VR_EncodeDDateFromStruct VR_EncodeDTimeFromStruct VR_ComposeDateTime VR_DecodeDateFully VR_DecodeDate
VR_DecodeTime VR_DecodeDateTimeFully VR_DecodeDateTime VR_DecodeDDateToStruct VR_DecodeDTimeToStruct
VR_DayOfWeek VR_DateToIntDay VR_DateTimeToTimeStamp2 VR_DateTimeToTimeStamp VR_IncAMonth VR_IncMonth
VR_ReplaceTime VR_ReplaceDate VR_Now VR_Date VR_Time VR_CurrentYear VR_OffsetFromUTC VR_FileDateToDateTime
VR_DateTimeToFileDate VR_CTimeToDTime64 VR_CTimeToDTime VR_DTimeToCTime64 VR_DTimeToCTime
VRQ_GetGFormat VR_MonthStr VR_DayOfWeekStr VR_LongDayOfWeekStr
FloatToTextA FloatToTextW VR_floattostr FloatToTextFmtA FloatToTextFmtW FormatBufA FormatBufW
VR_IntToStr VR_Int64ToStr VR_UIntToStr VR_UInt64ToStr VR_IntToStrW VR_Int64ToStrW VR_UIntToStrW VR_UInt64ToStrW
VR_IntToHex VR_Int64ToHex VR_IntToHexW VR_Int64ToHexW VR_HexToInt
VR_trystrtoint VR_strtointdef VR_trystrtoint64 VR_strtoint64def VR_strtobooldef VR_strtobool
VR_trywstrtoint VR_wstrtointdef VR_trywstrtoint64 VR_wstrtoint64def VR_wstrtobooldef VR_wstrtobool
VR_trystrtofloat VR_strtofloat VR_strtofloatdef VR_trywstrtofloat VR_wstrtofloat VR_wstrtofloatdef
VR_TextToCurrencyA VR_TextToCurrencyW
VR_TryStrToDate VR_TryStrToTime VR_TryStrToDateTime
VR_DateTimeToString VR_DateToStr VR_TimeToStr VR_DateTimeToStr VR_DateTimeToStringTempW VR_DateTimeToStringW
VR_DateToStrW VR_TimeToStrW VR_DateTimeToStrW
VR_DateOf VR_StartOfTheDay VR_TimeOf VR_YearOf VR_MonthOf VR_DayOf VR_HourOf VR_MinuteOf VR_SecondOf
VR_MilliSecondOf VR_DayOfTheWeek VR_IsInLeapYear VR_IsPM VR_IsAM VR_IsValidDate VR_IsValidTime
VR_IsValidDateTime VR_IsValidDateDay VR_DaysInAMonth VR_DaysInMonth VR_DaysInAYear VR_DaysInYear
VR_StartOfTheYear VR_EndOfTheYear VR_StartOfAYear VR_EndOfAYear VR_StartOfTheMonth VR_EndOfTheMonth
VR_StartOfAMonth VR_EndOfAMonth VR_StartOfTheWeek VR_EndOfTheWeek VR_EndOfTheDay VR_StartOfADay VR_EndOfADay
VR_StartOfYDay VR_EndOfYDay VR_TryEncodeDateDay VR_EncodeDateDay VR_DecodeDateDay VR_DayOfTheYear
VR_MonthOfTheYear VR_HourOfTheYear VR_MinuteOfTheYear VR_SecondOfTheYear VR_MilliSecondOfTheYear
VR_DayOfTheMonth VR_HourOfTheMonth VR_MinuteOfTheMonth VR_SecondOfTheMonth VR_MilliSecondOfTheMonth
VR_HourOfTheWeek VR_MinuteOfTheWeek VR_SecondOfTheWeek VR_MilliSecondOfTheWeek VR_HourOfTheDay
VR_MinuteOfTheDay VR_SecondOfTheDay VR_MilliSecondOfTheDay VR_MinuteOfTheHour VR_SecondOfTheHour
VR_MilliSecondOfTheHour VR_SecondOfTheMinute VR_MilliSecondOfTheMinute VR_MilliSecondOfTheSecond
VR_DateTimeToMilliseconds VR_TimeToMilliSeconds VR_MilliSecondsBetween VR_YearsBetween VR_MonthsBetween
VR_WeeksBetween VR_DaysBetween VR_HoursBetween VR_MinutesBetween VR_SecondsBetween VR_WithinPastYears
VR_WithinPastMonths VR_WithinPastWeeks VR_WithinPastDays VR_WithinPastHours VR_WithinPastMinutes
VR_WithinPastSeconds VR_WithinPastMilliSeconds VR_DaySpan SpanOfNowAndThen VR_YearSpan VR_MonthSpan
VR_WeekSpan VR_HourSpan VR_MinuteSpan VR_SecondSpan VR_MilliSecondSpan VR_IncMilliSecond VR_IncSecond
VR_IncMinute VR_IncHour VR_IncDay VR_IncWeek VR_IncYear VR_TryEncodeDateTime VR_TryRecodeDateTime
VR_RecodeDateTime VR_RecodeYear VR_RecodeMonth VR_RecodeDay VR_RecodeHour VR_RecodeMinute VR_RecodeSecond
VR_RecodeMilliSecond VR_RecodeDate VR_RecodeTime VR_IsSameDay VR_IsToday VR_SameDate VR_SameTime
VR_SameDateTime VR_CompareDate VR_CompareTime VR_CompareDateTime VR_Today VR_Yesterday VR_Tomorrow
VR_WeeksInAYear VR_WeeksInYear VR_IsValidDateWeek VR_DecodeDateWeek VR_WeekOfTheYear VR_WeekOf
VR_WeekOfTheYear2 VR_TryEncodeDateWeek VR_EncodeDateWeek VR_StartOfAWeek VR_EndOfAWeek
VR_IsValidDateMonthWeek VR_DecodeDateMonthWeek VR_WeekOfTheMonth VR_WeekOfTheMonth2
VR_TryEncodeDateMonthWeek VR_EncodeDateMonthWeek VR_NthDayOfWeek VR_DecodeDayOfWeekInMonth
VR_TryEncodeDayOfWeekInMonth VR_EncodeDayOfWeekInMonth VR_DateTimeToJulianDate VR_TryJulianDateToDateTime
VR_JulianDateToDateTime VR_DateTimeToModifiedJulianDate VR_ModifiedJulianDateToDateTime
VR_TryModifiedJulianDateToDateTime VR_DateTimeToUnix VR_UnixToDateTime
VR_GMTToLocalDateTime VR_GMTToLocalDateTimeW
VR_DateTimeGMTToHttpStr VR_DateTimeGMTToCookieStr VR_DateTimeGMTToImapStr VR_DateTimeToInternetStr
VR_DateTimeGMTToHttpStrW VR_DateTimeGMTToCookieStrW VR_DateTimeToInternetStrW
""".split()

# Helpers of the same units, which must not leave the module.
# The helpers of C++ strings, the template reader, the file-local digit
# function and the settings object stay local; the helpers of plain types
# (GetFormatSettings, ScanDate, inttobin, ...) are exported under their C++
# names.
HIDDEN = """
TranslateDateFormat ConvertEraString AdjustLocaleName getposixlocalename TryStrToInt DigitCharValue IntToHex
DateTimeToString RawStrInternetToDateTime TimeZoneToGmtOffsetStr DateTimeToInternetStr GlobalFormatSet
""".split()


def test_every_exported_name_has_c_linkage():
    missing = [name for name in EXPORTED if not hasattr(LIB, name)]
    assert missing == []


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_helpers_stay_hidden():
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", pyVRQ.__file__], capture_output=True, text=True,
                         check=True).stdout
    # The name without its parameters: what follows the address and the type
    # letter, up to the first "(".
    names = {line.split(None, 2)[-1].split("(")[0].replace("[abi:cxx11]", "") for line in out.splitlines()
             if line.strip()}
    assert sorted(h for h in HIDDEN if h in names) == []
    assert not [line for line in out.splitlines() if "date_core::" in line or "date_clock::" in line]


def _fn(name, restype, *argtypes):
    f = getattr(LIB, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


VRQ_Free = _fn("VRQ_Free", None, ctypes.c_void_p)


def _text(ptr):
    """A heap text handed over by the runtime, freed after reading."""
    try:
        return ctypes.cast(ptr, ctypes.c_char_p).value
    finally:
        VRQ_Free(ptr)


def test_calls_through_ctypes():
    encode = _fn("VR_EncodeDate", ctypes.c_double, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16)
    assert encode(2024, 2, 29) == 45351.0
    assert encode(2023, 2, 29) == 0.0
    floattostr = _fn("VR_floattostr", ctypes.c_void_p, ctypes.c_double)
    assert [_text(floattostr(v)) for v in (0.1, 1e15, -2.5, float("nan"))] == [b"0.1", b"1E15", b"-2.5", b"NAN"]
    http = _fn("VR_DateTimeGMTToHttpStr", ctypes.c_void_p, ctypes.c_double)
    assert _text(http(encode(1994, 11, 6) + (8 * 3600 + 49 * 60 + 37) / 86400)) == b"Sun, 06 Nov 1994 08:49:37 GMT"
    read = _fn("VR_trystrtofloat", ctypes.c_bool, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double))
    value = ctypes.c_double()
    assert read(b"1.5e3", ctypes.byref(value)) and value.value == 1500.0
    currency = _fn("VR_TextToCurrencyA", ctypes.c_bool, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double),
                   ctypes.c_void_p)
    assert currency(b"1E999999999", ctypes.byref(value), None) is False
    assert currency(b"-0.00015", ctypes.byref(value), None) and value.value == -0.0002
    to_unix = _fn("VR_DateTimeToUnix", ctypes.c_int64, ctypes.c_double)
    assert to_unix(25569.5) == 43200


# What the settings of a fresh process show under a LANG, and what Python's
# locale module says of the locale that LANG should select.
_PROBE = r"""
import ctypes, locale, sys
import pyVRQ
lib = ctypes.CDLL(pyVRQ.__file__)
lib.VRQ_GetGFormat.restype = ctypes.c_void_p
lib.VRQ_GetGFormat.argtypes = [ctypes.c_void_p]
lib.VR_DateTimeToString.restype = ctypes.c_void_p
lib.VR_DateTimeToString.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_double]
lib.FloatToTextA.restype = ctypes.c_int
lib.FloatToTextA.argtypes = [ctypes.c_char_p, ctypes.c_double, ctypes.c_bool, ctypes.c_int, ctypes.c_int,
                             ctypes.c_int, ctypes.c_void_p]
free = lib.VRQ_Free
free.argtypes = [ctypes.c_void_p]
fs = lib.VRQ_GetGFormat(None)
p = lib.VR_DateTimeToString(b"mmmm|dddd|ampm|ddddd|tt", fs, 45356.75)  # 2024-03-05 18:00, a Tuesday
got = ctypes.cast(p, ctypes.c_char_p).value
free(p)
buf = ctypes.create_string_buffer(256)
n = lib.FloatToTextA(buf, 1234567.5, False, 3, 15, 1, fs)
number = buf.raw[:n]
locale.setlocale(locale.LC_ALL, sys.argv[1])
conv = locale.localeconv()
names = [locale.nl_langinfo(locale.MON_3) or "March", locale.nl_langinfo(locale.DAY_3) or "Tuesday",
         locale.nl_langinfo(locale.PM_STR)]
want = "|".join(names).encode("gbk") + b"|2024-03-05|18:00:00"
sep = conv["thousands_sep"]
want_number = f"1{sep}234{sep}567{conv['decimal_point']}5".encode("gbk")
print(got == want, number == want_number, got, want, number, want_number)
"""


@pytest.mark.parametrize(
    "lang, facts_of",
    [(None, "en_US.UTF-8"), ("zh_CN.GBK", "zh_CN.UTF-8"), ("ja_JP.UTF-8", "ja_JP.UTF-8"),
     ("xx_YY.UTF-8", "POSIX"), ("C.UTF-8", "C.UTF-8")],
)
def test_settings_built_at_load_follow_lang(lang, facts_of):
    env = dict(os.environ)
    env.pop("LANG", None)
    env.pop("LC_ALL", None)
    if lang is not None:
        env["LANG"] = lang
    out = subprocess.run([sys.executable, "-c", _PROBE, facts_of], env=env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("True True"), out.stdout
