// Format settings from locales: the locale's facts as Python reads them, the
// patterns and layouts derived from them, eras, the load-time settings under
// different LANG values (through the settings probe), and the per-thread
// settings of a state.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/lobject.h"
#include "tests/text/python_oracle.h"
#include "tests/text/settings_dump.h"
#include "text/charset.h"
#include "text/date_serial.h"
#include "text/format_settings.h"

namespace {

// GBK of a UTF-8 literal.
std::string SettingsGbk(const char* utf8) { return UTF8ToMulti(utf8, 0); }

// Owns a locale handle for one scope. Copying is deleted because two owners would free the same
// handle twice.
class Locale {
public:
    // With a null base and LC_ALL_MASK, all categories come from the named locale. newlocale
    // returns null for a name the system lacks, so get() can be null and the destructor checks
    // before freeing.
    explicit Locale(const char* name) : loc_(newlocale(LC_ALL_MASK, name, nullptr)) {}
    ~Locale() {
        if (loc_) freelocale(loc_);
    }
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;
    locale_t get() const { return loc_; }

private:
    locale_t loc_;
};

// The locale is freed when this returns, so callers count on the record holding nothing that
// points into it. A missing locale is reported with EXPECT because the ASSERT macros return
// without a value and cannot be used in a function that returns one.
TFormatSettings SettingsOf(const char* name) {
    Locale loc(name);
    EXPECT_NE(loc.get(), nullptr) << name << " is not installed (./dev setup generates it)";
    TFormatSettings fs;
    GetFormatSettings(loc.get(), fs);
    return fs;
}

// The thread test below indexes its expected dumps and its handles by position in this list, so
// both are built by walking it in order.
const char* const kSettingsLocales[] = {"POSIX", "en_US.UTF-8", "zh_CN.UTF-8", "ja_JP.UTF-8"};

// Every field Python reports equals the settings' field.
void ExpectPythonFacts(const std::map<std::string, std::string>& got, const char* locale) {
    const auto expected = ParseDump(RunOracle("settings.py", locale));
    // An empty oracle answer would let the loop below pass without comparing anything. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_FALSE(expected.empty());
    // The loop runs over Python's fields, so a field that only the settings dump has is not
    // compared here.
    for (const auto& [field, value] : expected) {
        const auto it = got.find(field);
        // Must stop here when the field is missing, since the next check dereferences the
        // iterator.
        ASSERT_NE(it, got.end()) << field;
        EXPECT_EQ(it->second, value) << locale << " " << field;
    }
}

TEST(FormatSettings, LocaleFactsAreThoseLocaleconvAndLanginfoGive) {
    for (const char* name : kSettingsLocales) ExpectPythonFacts(DumpSettings(SettingsOf(name)), name);
}

TEST(FormatSettings, PatternsAndLayoutsDerivedFromTheLocale) {
    struct Case {
        const char* locale;
        const char* shortDate;
        const char* longDate;
        const char* shortTime;
        const char* longTime;
        char dateSep, timeSep;
        int currencyFormat, negCurrFormat;
    };
    // The expected texts are written in UTF-8 and converted when compared, since the settings hold
    // GBK. The currency numbers are the layouts tabled in LocaleNamesAndCurrencyLayouts: en_US has
    // 1, the sign before the symbol ("-$"), while zh_CN and ja_JP have 2, the sign after it
    // ("$-").
    const Case cases[] = {
        {"POSIX", "MM/dd/yy", "ddd MMM d HH:nn:ss yyyy", "HH:nn:ss", "hh:nn:ss AMPM", '/', ':', 0, 0},
        // %r expands to the 12-hour time; %Z has no pattern and vanishes.
        {"en_US.UTF-8", "MM/dd/yyyy", "ddd dd MMM yyyy hh:nn:ss AMPM ", "hh:nn:ss AMPM", "hh:nn:ss AMPM", '/', ':', 0,
         1},
        {"zh_CN.UTF-8", "yyyy年MM月dd日", "yyyy年MM月dd日 dddd HH时nn分ss秒", "HH时nn分ss秒", "AMPM hh时nn分ss秒",
         '/', ':', 0, 2},
        {"ja_JP.UTF-8", "yyyy年MM月dd日", "yyyy年MM月dd日 HH時nn分ss秒", "HH時nn分ss秒", "AMPMhh時nn分ss秒", '/',
         ':', 0, 2},
    };
    for (const auto& c : cases) {
        const TFormatSettings fs = SettingsOf(c.locale);
        EXPECT_EQ(fs.ShortDateFormat, SettingsGbk(c.shortDate)) << c.locale;
        EXPECT_EQ(fs.LongDateFormat, SettingsGbk(c.longDate)) << c.locale;
        EXPECT_EQ(fs.ShortTimeFormat, SettingsGbk(c.shortTime)) << c.locale;
        EXPECT_EQ(fs.LongTimeFormat, SettingsGbk(c.longTime)) << c.locale;
        EXPECT_EQ(fs.DateSeparator, c.dateSep) << c.locale;
        EXPECT_EQ(fs.TimeSeparator, c.timeSep) << c.locale;
        EXPECT_EQ(fs.CurrencyFormat, c.currencyFormat) << c.locale;
        EXPECT_EQ(fs.NegCurrFormat, c.negCurrFormat) << c.locale;
        EXPECT_EQ(fs.ListSeparator, ',');
        EXPECT_EQ(fs.TwoDigitYearCenturyWindow, 50);
    }
}

TEST(FormatSettings, TranslationOfFormatTexts) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%d.%m.%Y", "dd.MM.yyyy"},  {"%Ey", "y"},         {"%OH:%M", "H:nn"},   {"%e %b %k:%M %P", "d MMM H:nn AMPM"},
        {"100%%", "100%"},           {"ab%", "ab"},        {"%D %R %T", "MM/dd/yy HH:mm HH:mm:ss"},
        {"%a %A %h %B %g %G", "ddd dddd MMM MMMM yy yyyy"}, {"%n%t%c%l%I", "\n\tchhh"}, {"%j%u%Z", ""},
    };
    // These cases need no locale, so null is passed. An E or O modifier gives the one-letter form
    // ("%OH" becomes "H", where a plain %H in the POSIX time gives "HH"), a lone '%' at the end is
    // dropped, and %j, %u and %Z leave nothing. %M alone gives "nn", while the minutes inside %R
    // and %T come out as "mm".
    for (const auto& c : cases) EXPECT_EQ(TranslateDateFormatText(nullptr, c.in), c.out) << c.in;
    // %x, %X and %r take the locale's own formats.
    Locale posix("POSIX");
    EXPECT_EQ(TranslateDateFormatText(posix.get(), "%x|%X|%r"), "MM/dd/yy|HH:nn:ss|hh:nn:ss AMPM");
    // An empty translation gives the default.
    EXPECT_EQ(TranslateDateFormat(posix.get(), ERA, "dflt"), "dflt");
}

TEST(FormatSettings, JapaneseEras) {
    const TFormatSettings fs = SettingsOf("ja_JP.UTF-8");
    // The offset is the year before the era's year 1, so the year within an era is the calendar
    // year minus the offset. It need not match the start: Meiji starts here in 1873 with offset
    // 1867, which makes 1873 its year 6.
    struct Era {
        const char* name;
        int offset;
        double start;
    };
    // Entries of one name fold into the era of their earliest start; the era
    // before year 1 is written backwards and starts at its end ("-*").
    const Era eras[] = {
        {"紀元前", 0, -2147483648.0},
        {"西暦", 0, VR_EncodeDate(1, 1, 1)},
        {"明治", 1867, VR_EncodeDate(1873, 1, 1)},
        {"大正", 1911, VR_EncodeDate(1912, 7, 30)},
        {"昭和", 1925, VR_EncodeDate(1926, 12, 25)},
        {"平成", 1988, VR_EncodeDate(1989, 1, 8)},
        {"令和", 2018, VR_EncodeDate(2019, 5, 1)},
    };
    // Stops on a wrong count, because the loop indexes EraInfo by the positions of the expected
    // table.
    ASSERT_EQ(fs.EraInfo.size(), std::size(eras));
    for (std::size_t i = 0; i < std::size(eras); ++i) {
        EXPECT_EQ(fs.EraInfo[i].EraName, SettingsGbk(eras[i].name)) << i;
        EXPECT_EQ(fs.EraInfo[i].EraOffset, eras[i].offset) << i;
        EXPECT_EQ(fs.EraInfo[i].EraStart, eras[i].start) << i;
        // Eras join without gaps: each ends at the value where the next one starts, and the last
        // runs to kLastEraEnd.
        EXPECT_EQ(fs.EraInfo[i].EraEnd, i + 1 < std::size(eras) ? eras[i + 1].start : kLastEraEnd) << i;
    }
    // 2024 is the sixth year of Reiwa.
    EXPECT_EQ(2024 - fs.EraInfo.back().EraOffset, 6);
    // Boundary days show that a start belongs to the era it opens: 2019-05-01 is already 令和, and
    // the day before is still 平成. The first date carries a time of day, and -700000 lies before
    // the start of year 1.
    const struct {
        double date;
        const char* era;
    } dates[] = {
        {VR_EncodeDateTime(2024, 3, 5, 10, 0, 0, 0), "令和"}, {VR_EncodeDate(2019, 5, 1), "令和"},
        {VR_EncodeDate(2019, 4, 30), "平成"},                 {VR_EncodeDate(1926, 12, 25), "昭和"},
        {VR_EncodeDate(1700, 1, 1), "西暦"},                  {-700000.0, "紀元前"},
    };
    for (const auto& d : dates) EXPECT_EQ(ConvertEraString(fs, d.date), SettingsGbk(d.era)) << d.date;
    EXPECT_EQ(ConvertEraString(SettingsOf("POSIX"), 45000.0), "");
    // A date before every era has none.
    TFormatSettings one;
    // A single era starting at 100.0 leaves everything earlier uncovered, so 99.5 finds no name
    // while 100.5 does.
    one.EraInfo.push_back(TEraInfo{"E", 2000, 100.0, kLastEraEnd});
    EXPECT_EQ(ConvertEraString(one, 99.5), "");
    EXPECT_EQ(ConvertEraString(one, 100.5), "E");
}

TEST(FormatSettings, EraEntriesAndTheirPieces) {
    // The starting values differ from the expected results, so an output the parser leaves alone
    // shows up as a failure.
    std::string name = "keep";
    int offset = 7, y = 1, m = 2, d = 3;
    // The pieces between colons are direction, offset, start date, end date, name and format. The
    // offset comes back as written, 2 for 2020; 2020 - 2 = 2018 is the EraOffset that the Japanese
    // test expects for this era.
    ParseEraStr("+:2:2020/01/01:+*:Reiwa:%EC%Ey", name, offset, y, m, d);
    EXPECT_EQ(name, "Reiwa");
    EXPECT_EQ(offset, 2);
    // Packs the date into one number so that a single check covers all three parts: 2020 * 10000 +
    // 1 * 100 + 1 = 20200101.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20200101);
    // A start written backwards takes the end date.
    ParseEraStr("-:1:-0001/12/31:-*:BC:%Ey", name, offset, y, m, d);
    EXPECT_EQ(y, INT_MIN);
    // An entry with too few pieces clears the name and offset instead of leaving those of the
    // previous call.
    ParseEraStr("too:few:parts", name, offset, y, m, d);
    EXPECT_EQ(name, "");
    EXPECT_EQ(offset, 0);

    // The fives are markers: an open end such as "+*" sets only the year, to INT_MIN or INT_MAX by
    // its sign, and leaves month and day as they were.
    y = m = d = 5;
    SplitDateInfo("-*", y, m, d);
    EXPECT_EQ(y, INT_MIN);
    SplitDateInfo("+*", y, m, d);
    EXPECT_EQ(y, INT_MAX);
    EXPECT_EQ(m, 5);
    EXPECT_EQ(d, 5);
    // Here the leading '-' is the sign of the year, giving -1, and the month and day are read as
    // usual.
    SplitDateInfo("-0001/12/31", y, m, d);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(m, 12);

    std::string text = "a:b::c:";
    // The splitter takes a writable buffer and gives back bare pointers that nobody frees here, so
    // text has to stay alive while they are read. The empty piece between two colons is kept, but
    // the final colon adds none: "a:b::c:" gives 4 pieces, not 5.
    const std::vector<char*> pieces = splitChar(text.data(), ':');
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_STREQ(pieces[2], "");
    EXPECT_STREQ(pieces[3], "c");
    const std::vector<const char*> abc = {"a", "b", "c"};
    // The last argument is the index of the first piece to join; an index past the end gives an
    // empty text.
    EXPECT_EQ(JoinChar(abc, '_', 0), "a_b_c");
    EXPECT_EQ(JoinChar(abc, '_', 1), "b_c");
    EXPECT_EQ(JoinChar(abc, '_', 3), "");
}

TEST(FormatSettings, LocaleNamesAndCurrencyLayouts) {
    // The name is lower-cased and its first '-' becomes '_', but later ones stay: "EN-us-X" gives
    // "en_us-x". The suffix goes in before an '@' modifier, and a name without a separator, such
    // as "GBK", keeps its case.
    EXPECT_EQ(AdjustLocaleName("zh-CN", ".utf8"), "zh_cn.utf8");
    EXPECT_EQ(AdjustLocaleName("de_DE@euro", ".utf8"), "de_de.utf8@euro");
    EXPECT_EQ(AdjustLocaleName("GBK", ".utf8"), "GBK.utf8");
    EXPECT_EQ(AdjustLocaleName("EN-us-X", nullptr), "en_us-x");
    EXPECT_EQ(AdjustLocaleName("", ".utf8"), ".utf8");

    // pp and ps are the texts before and after a positive amount, np and ns those around a
    // negative one. For example "(" and " $)" read as "(1 $)", layout 15. Symbols on both sides of
    // a positive amount fit no layout and give 255, while the negative layout is still found.
    const struct {
        const char *pp, *ps, *np, *ns;
        int cf, ncf;
    } cases[] = {
        {"$", "", "($", ")", 0, 0},   {"$", "", "-$", "", 0, 1},     {"$", "", "$-", "", 0, 2},
        {"$", "", "$", "-", 0, 3},    {"", "$", "(", "$)", 1, 4},    {"", "$", "-", "$", 1, 5},
        {"", "$", "", "-$", 1, 6},    {"", "$", "", "$-", 1, 7},     {"$ ", "", "-", " $", 2, 8},
        {"", " $", "-$ ", "", 3, 9},  {"", " $", "", " $-", 3, 10},  {"$ ", "", "$ ", "-", 2, 11},
        {"$ ", "", "$ -", "", 2, 12}, {"$ ", "", "", "- $", 2, 13},  {"$ ", "", "($ ", ")", 2, 14},
        {"$ ", "", "(", " $)", 2, 15}, {"$", " $", "-$", "", 255, 1},
    };
    for (const auto& c : cases) {
        // 99 is no expected result, so an output that is never written fails the check.
        std::uint8_t cf = 99, ncf = 99;
        GetCurrencyFormats(cf, ncf, c.pp, c.ps, c.np, c.ns);
        EXPECT_EQ(cf, c.cf) << "'" << c.pp << "' '" << c.ps << "'";
        EXPECT_EQ(ncf, c.ncf) << "'" << c.np << "' '" << c.ns << "'";
    }
}

// The settings a fresh process builds at load, under a given LANG ("-" for
// none).
std::map<std::string, std::string> LoadTimeSettings(const char* lang) {
    // lang is a pointer, so it is made a string first; comparing it with "-" directly would
    // compare addresses.
    const std::string env = std::string(lang) == "-" ? "env -u LANG" : std::string("env LANG=") + lang;
    // The probe's path is a macro that joins the literal before it, so it must expand to a string
    // literal.
    const std::string command = env + " " PYVRQ_SETTINGS_PROBE;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (pipe) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        // The output has been read to its end by now. pclose waits for the command and returns its
        // status, so anything but 0 means the probe failed.
        EXPECT_EQ(::pclose(pipe), 0) << command;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    return ParseDump(out);
}

// The settings are built at load, so this process cannot rebuild them for another LANG; each row
// starts the probe in a process of its own.
TEST(FormatSettings, LoadTimeSettingsFollowLang) {
    const struct {
        const char* lang;
        const char* localeName;
        const char* factsOf;  // the locale whose facts the settings carry
        const char* currency;
        std::size_t eras;
    } cases[] = {
        {"-", "en_US.utf8", "en_US.UTF-8", "$", 0},
        {"zh_CN.GBK", "zh_CN.utf8", "zh_CN.UTF-8", "￥", 0},
        {"ja_JP.UTF-8", "ja_JP.utf8", "ja_JP.UTF-8", "￥", 7},
        // A locale this system lacks leaves the POSIX one, under the name
        // LANG asked for.
        {"xx_YY.UTF-8", "xx_YY.utf8", "POSIX", "", 0},
        {"C", "C.utf8", "C.UTF-8", "", 0},
    };
    for (const auto& c : cases) {
        const auto got = LoadTimeSettings(c.lang);
        // Stops before the lookups below, since at() throws on a missing key.
        ASSERT_FALSE(got.empty()) << c.lang;
        // The dump writes texts in hex and single characters as decimal codes, so expected values
        // are put in the same form before comparing. The encoding in LANG gives way to utf8:
        // "zh_CN.GBK" is stored as "zh_CN.utf8".
        EXPECT_EQ(got.at("LocaleName"), HexOf(c.localeName)) << c.lang;
        EXPECT_EQ(got.at("HaveLocale"), "1");
        ExpectPythonFacts(got, c.factsOf);
        // The runtime's own date and time forms override the locale's.
        EXPECT_EQ(got.at("ShortDateFormat"), HexOf("yyyy-mm-dd")) << c.lang;
        // std::to_string promotes the char to int, so '-' becomes "45", the form the dump uses.
        EXPECT_EQ(got.at("DateSeparator"), std::to_string('-'));
        EXPECT_EQ(got.at("ShortTimeFormat"), HexOf("hh:nn"));
        EXPECT_EQ(got.at("LongTimeFormat"), HexOf("hh:nn:ss"));
        EXPECT_EQ(got.at("TimeSeparator"), std::to_string(':'));
        EXPECT_EQ(got.at("ListSeparator"), std::to_string(','));
        EXPECT_EQ(got.at("TwoDigitYearCenturyWindow"), "50");
        EXPECT_EQ(got.at("CurrencyString"), HexOf(SettingsGbk(c.currency))) << c.lang;
        EXPECT_EQ(got.at("Eras"), std::to_string(c.eras)) << c.lang;
    }
    const auto posix = LoadTimeSettings("xx_YY.UTF-8");
    // Zero is the character code, meaning that POSIX has no thousands separator.
    EXPECT_EQ(posix.at("ThousandSeparator"), "0");
    EXPECT_EQ(posix.at("CurrencyFormat"), "0");
    EXPECT_EQ(posix.at("NegCurrFormat"), "0");
    EXPECT_EQ(posix.at("CurrencyDecimals"), "2");
    // The long date is not among the overridden forms, so it still shows the locale's own pattern.
    EXPECT_EQ(posix.at("LongDateFormat"), HexOf("ddd MMM d HH:nn:ss yyyy"));
    EXPECT_EQ(posix.at("TimeAMString"), HexOf("AM"));
    EXPECT_EQ(posix.at("TimePMString"), HexOf("PM"));
}

// A state whose host answers a code page, counting the questions.
struct PageHost {
    // The callback is a plain static function, so it finds its object through the state's host
    // pointer. Codes other than the code page question get 0 and are not counted.
    static std::int64_t Callback(VRQ_State* L, int code, void*, void*) {
        auto* self = static_cast<PageHost*>(L->host);
        if (code == VRQ_CB_CODEPAGE) {
            ++self->asked;
            return self->page;
        }
        return 0;
    }
    // The state keeps a pointer to this object, so a PageHost must stay where it was built; a
    // copy's state would still report to the original.
    PageHost() {
        state.host = this;
        state.callback = &Callback;
    }
    VRQ_State state{};
    std::int64_t page = -1;
    int asked = 0;
};

TEST(FormatSettings, SettingsOfAState) {
    EXPECT_EQ(VRQ_GetGFormat(nullptr), &GlobalFormatSet);
    // A zeroed state has no callback to ask, so it gets the global settings just as a null state
    // does.
    VRQ_State bare{};
    EXPECT_EQ(VRQ_GetGFormat(&bare), &GlobalFormatSet);

    PageHost host;
    host.page = 0xFFFFFFFFll;  // -1 in its low 32 bits
    EXPECT_EQ(VRQ_GetGFormat(&host.state), &GlobalFormatSet);
    // One call asks the host exactly once.
    EXPECT_EQ(host.asked, 1);

    // A code page gets this thread's record, filled from the locale alone:
    // none of the load-time overrides.
    host.page = 65001;
    // The const is cast away so that the test can plant a marker in the record and see whether a
    // later call overwrites it.
    auto* mine = const_cast<TFormatSettings*>(VRQ_GetGFormat(&host.state));
    ASSERT_NE(mine, &GlobalFormatSet);
    EXPECT_NE(mine->ShortDateFormat, "yyyy-mm-dd");
    // The same code page again: the same record, not refilled.
    mine->ListSeparator = ';';
    EXPECT_EQ(VRQ_GetGFormat(&host.state), mine);
    EXPECT_EQ(mine->ListSeparator, ';');
    // Another code page refills it.
    host.page = 936;
    // The address stays the same while the contents are rebuilt, so a pointer from an earlier call
    // shows the new code page's settings.
    EXPECT_EQ(VRQ_GetGFormat(&host.state), mine);
    EXPECT_EQ(mine->ListSeparator, ',');

    // Another thread has a record of its own.
    const TFormatSettings* theirs = nullptr;
    // Joining at once keeps the captured references valid and makes the write to theirs visible
    // here. After the join the pointer is only compared, not read, because the thread that owned
    // the record has ended.
    std::thread([&] {
        PageHost other;
        other.page = 936;
        theirs = VRQ_GetGFormat(&other.state);
        EXPECT_EQ(theirs->ListSeparator, ',');
    }).join();
    EXPECT_NE(theirs, mine);
}

TEST(FormatSettings, FillsOnManyThreadsAtOnceAgreeWithOneAtATime) {
    // The reference dumps are made before any thread starts, so they come from fills that ran
    // alone.
    std::vector<std::map<std::string, std::string>> expected;
    for (const char* name : kSettingsLocales) expected.push_back(DumpSettings(SettingsOf(name)));
    // Locale can be neither copied nor moved, so the vector holds pointers. The threads share
    // these handles, which puts several fills on one handle at the same time.
    std::vector<Locale*> locales;
    for (const char* name : kSettingsLocales) locales.push_back(new Locale(name));
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the counts need no lock, and they are checked after
    // the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // The start is shifted by the thread number: thread 5 begins at locale 1 (5 % 4)
                // and moves on by one each round, so different locales are filled side by side.
                const std::size_t which = static_cast<std::size_t>(t + round) % std::size(kSettingsLocales);
                TFormatSettings fs;
                GetFormatSettings(locales[which]->get(), fs);
                if (DumpSettings(fs) != expected[which]) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    // All threads must finish before the handles they use are freed.
    for (auto& th : threads) th.join();
    for (Locale* l : locales) delete l;
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
