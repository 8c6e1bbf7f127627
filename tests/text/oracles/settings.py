"""What a locale says about numbers, currency and names, as Python's locale
module reads it (localeconv and nl_langinfo), in the form the format settings
keep: texts as the hex of their GBK bytes, separators as byte values.

    settings.py LOCALE      one "Field=value" line per field
"""
import locale
import sys

ENGLISH = {
    "ShortMonthNames": "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split(),
    "LongMonthNames": "January February March April May June July August September October November December".split(),
    "ShortDayNames": "Sun Mon Tue Wed Thu Fri Sat".split(),
    "LongDayNames": "Sunday Monday Tuesday Wednesday Thursday Friday Saturday".split(),
}
ITEMS = {
    "ShortMonthNames": [getattr(locale, f"ABMON_{i}") for i in range(1, 13)],
    "LongMonthNames": [getattr(locale, f"MON_{i}") for i in range(1, 13)],
    "ShortDayNames": [getattr(locale, f"ABDAY_{i}") for i in range(1, 8)],
    "LongDayNames": [getattr(locale, f"DAY_{i}") for i in range(1, 8)],
}


def gbk(text):
    return text.encode("gbk").hex()


def main(name):
    locale.setlocale(locale.LC_ALL, name)
    conv = locale.localeconv()
    print(f"CurrencyString={gbk(conv['currency_symbol'])}")
    sep = conv["thousands_sep"]
    print(f"ThousandSeparator={ord(sep[0]) if sep else 0}")
    print(f"DecimalSeparator={ord(conv['decimal_point'][0])}")
    frac = conv["frac_digits"]
    print(f"CurrencyDecimals={2 if frac == 127 else frac}")
    print(f"TimeAMString={gbk(locale.nl_langinfo(locale.AM_STR))}")
    print(f"TimePMString={gbk(locale.nl_langinfo(locale.PM_STR))}")
    for field, items in ITEMS.items():
        for i, item in enumerate(items):
            text = locale.nl_langinfo(item) or ENGLISH[field][i]
            print(f"{field}[{i}]={gbk(text)}")


if __name__ == "__main__":
    main(sys.argv[1])
