// The DBF file class: the bytes it creates, how it refuses lying headers and
// layouts beyond the format, record and field access, and record locks
// between processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/dbf_file.h"

namespace {

// Reads through a stream of its own, so it sees what has reached the file even while a TDBF still
// has it open. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the bytes because a header offset need not be aligned. The value comes in host byte
// order, so it matches the file's low-byte-first numbers on a little-endian machine. The string
// must hold four bytes from at onwards.
uint32_t U32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

uint16_t U16(const std::string& s, size_t at) {
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

class DbfFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array,
        // and the name is copied only after that.
        char tmpl[] = "/tmp/dbf_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const char* name) const { return dir_ + "/" + name; }

    // NAME C10 and PRICE N8.2, created and open with mode 9.
    std::string MakeTwoFields(TDBF& dbf, const char* name = "t.dbf") {
        // The sizes in the tests below follow from this layout: a record is 1 flag byte + 10 + 8 =
        // 19 bytes, and the header is 32 bytes, two descriptors of 32 and a closing byte, 97 in
        // total. The names are given in lower case and stored in upper case.
        const TDBFField fields[] = {{"name", 'C', 10, 0}, {"price", 'N', 8, 2}};
        const std::string path = Path(name);
        EXPECT_EQ(dbf.New(path.c_str(), fields, 2), kDbfOk);
        return path;
    }

    // Appends records with these names and prices.
    static void Append(TDBF& dbf, std::initializer_list<std::pair<const char*, const char*>> rows) {
        for (const auto& [name, price] : rows) {
            // Clears the buffer so that nothing of the previous record remains. SetField changes
            // the buffer, and AppendRecord writes it to the file. A failed assertion leaves this
            // helper, not the calling test.
            dbf.ClearRecordBuffer();
            dbf.SetField("NAME", name);
            dbf.SetField("PRICE", price);
            ASSERT_EQ(dbf.AppendRecord(), kDbfOk);
        }
    }

    std::string dir_;
};

TEST_F(DbfFileTest, NewWritesTheHeaderAndNothingElse) {
    TDBF dbf;
    const std::string path = MakeTwoFields(dbf);
    const std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 97u);
    const time_t now = time(nullptr);
    struct tm t{};
    localtime_r(&now, &t);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), t.tm_year % 100);
    EXPECT_EQ(bytes[2], t.tm_mon + 1);
    EXPECT_EQ(U32(bytes, 4), 0u);
    EXPECT_EQ(U16(bytes, 8), 97);
    EXPECT_EQ(U16(bytes, 10), 19);
    EXPECT_EQ(bytes.substr(32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(bytes[43], 'C');
    // Byte 0 of a record is the deletion flag, so the first field starts at 1 and PRICE at 1 + 10
    // = 11.
    EXPECT_EQ(U32(bytes, 44), 1u);
    EXPECT_EQ(bytes[48], 10);
    EXPECT_EQ(bytes.substr(64, 5), "PRICE");
    EXPECT_EQ(bytes[75], 'N');
    EXPECT_EQ(U32(bytes, 76), 11u);
    EXPECT_EQ(bytes[80], 8);
    EXPECT_EQ(bytes[81], 2);
    EXPECT_EQ(bytes[96], 0x0D);
    EXPECT_EQ(dbf.Mode(), kDbfNoFileLock | kDbfAllowZap);
    EXPECT_EQ(dbf.FieldCount(), 2u);
}

TEST_F(DbfFileTest, NewRefusesLayoutsTheFormatCannotHold) {
    struct Case {
        const char* what;
        std::vector<TDBFField> fields;
    };
    // One field too many: 32 + 2047 * 32 + 1 = 65537 bytes would not fit the 16-bit header length,
    // while 2046 fields need 65505. The other list stays within the field count, but its records
    // would take 1 + 300 * 255 = 76501 bytes.
    std::vector<TDBFField> many(kDbfMaxFields + 1, TDBFField("f", 'C', 1, 0));
    std::vector<TDBFField> wide(300, TDBFField("f", 'C', 255, 0));
    const Case cases[] = {
        {"width 256", {TDBFField("a", 'C', 256, 0)}},
        {"decimals 256", {TDBFField("a", 'N', 10, 256)}},
        {"2047 fields", many},
        {"record over 65535 bytes", wide},
    };
    for (const Case& c : cases) {
        TDBF dbf;
        const std::string path = Path("refused.dbf");
        EXPECT_EQ(dbf.New(path.c_str(), c.fields.data(), static_cast<uint32_t>(c.fields.size())), kDbfOpenFailed)
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
        EXPECT_FALSE(dbf.IsOpen());
    }
    // The limits themselves are fine.
    std::vector<TDBFField> most(kDbfMaxFields, TDBFField("f", 'C', 1, 0));
    TDBF dbf;
    EXPECT_EQ(dbf.New(Path("most.dbf").c_str(), most.data(), kDbfMaxFields), kDbfOk);
    EXPECT_EQ(dbf.FieldCount(), kDbfMaxFields);
}

TEST_F(DbfFileTest, OpenRefusesLyingHeaders) {
    TDBF maker;
    const std::string good = ReadAll(MakeTwoFields(maker));
    maker.Close();
    struct Case {
        const char* what;
        size_t at;
        std::string bytes;
        int32_t status;
    };
    // Each case overwrites header bytes of a sound file. A header length of 63 has room for the
    // 32-byte header but for no whole descriptor, which is reported as no fields; a length of 0 is
    // shorter than the header itself and counts as a failed read.
    const Case cases[] = {
        {"header length 63", 8, std::string("\x3f\x00", 2), kDbfNoFields},
        {"header length 0", 8, std::string("\x00\x00", 2), kDbfReadFailed},
        {"record length 0", 10, std::string("\x00\x00", 2), kDbfReadFailed},
        // The fields need 19 bytes: a buffer of 12 would be overrun.
        {"record length shorter than the fields", 10, std::string("\x0c\x00", 2), kDbfReadFailed},
        // 2046 descriptors claimed, two present.
        {"descriptors beyond the file", 8, std::string("\xff\xff", 2), kDbfReadFailed},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        const std::string path = Path("bad.dbf");
        WriteAll(path, bytes);
        TDBF dbf;
        EXPECT_EQ(dbf.Open(path.c_str(), kDbfReadOnly), c.status) << c.what;
        EXPECT_FALSE(dbf.IsOpen()) << c.what;
        EXPECT_EQ(dbf.FieldCount(), 0u) << c.what;
    }
    TDBF dbf;
    // Ten bytes do not hold a whole header, which is a read failure; a file that does not exist is
    // an open failure.
    WriteAll(Path("short.dbf"), good.substr(0, 10));
    EXPECT_EQ(dbf.Open(Path("short.dbf").c_str(), kDbfReadOnly), kDbfReadFailed);
    EXPECT_EQ(dbf.Open(Path("missing.dbf").c_str(), kDbfReadOnly), kDbfOpenFailed);
}

TEST_F(DbfFileTest, StoredOffsetsAreIgnoredAndCountsClampToTheFile) {
    TDBF maker;
    const std::string path = MakeTwoFields(maker);
    Append(maker, {{"a", "1"}, {"b", "2"}});
    maker.Close();
    std::string bytes = ReadAll(path);
    bytes.replace(44, 4, std::string("\x99\x99\x99\x00", 4));  // NAME's stored offset
    bytes.replace(4, 4, std::string("\x00\x28\x6b\xee", 4));   // 4e9 records claimed
    WriteAll(path, bytes);
    TDBF dbf;
    ASSERT_EQ(dbf.Open(path.c_str(), kDbfReadOnly | kDbfNoStreamLock), kDbfOk);
    // The offsets are worked out from the widths, 1 and 1 + 10. The stored one would point far
    // outside the 19-byte record.
    EXPECT_EQ(dbf.GetFieldInfo(0u)->Offset, 1u);
    EXPECT_EQ(dbf.GetFieldInfo(1u)->Offset, 11u);
    // The file has 97 + 2 * 19 + 1 = 136 bytes, and what follows the header holds two whole
    // records.
    EXPECT_EQ(dbf.RecordsInFile(), 2u);
    ASSERT_EQ(dbf.ReadRecord(2), kDbfOk);
    char name[32];
    dbf.GetField("name", name, sizeof name);
    EXPECT_STREQ(name, "b         ");
    // With the inflated count, record 3 fails as a read error; with a true count the answer is
    // kDbfNoRecord, as the next test expects.
    EXPECT_EQ(dbf.ReadRecord(3), kDbfReadFailed);
}

TEST_F(DbfFileTest, RecordsOutsideTheFileAreRefusedWithoutTouchingTheBuffer) {
    TDBF dbf;
    MakeTwoFields(dbf);
    Append(dbf, {{"a", "1"}, {"b", "2"}});
    ASSERT_EQ(dbf.ReadRecord(1), kDbfOk);
    const std::string before(dbf.RecordBuffer(), 19);
    for (int32_t n : {0, -1, 3}) {
        EXPECT_EQ(dbf.ReadRecord(n), kDbfNoRecord) << n;
        EXPECT_EQ(dbf.WriteRecord(n), kDbfNoRecord) << n;
        EXPECT_EQ(std::string(dbf.RecordBuffer(), 19), before) << n;
    }
    dbf.ClearError();
    EXPECT_EQ(dbf.Status(), kDbfOk);
}

TEST_F(DbfFileTest, AppendMovesTheEndMarkerAndCountsTheRecord) {
    TDBF dbf;
    const std::string path = MakeTwoFields(dbf);
    Append(dbf, {{"a", "1.5"}});
    std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 97u + 19 + 1);
    EXPECT_EQ(bytes.back(), '\x1a');
    EXPECT_EQ(U32(bytes, 4), 1u);
    EXPECT_EQ(bytes.substr(97, 19), " a             1.50");
    Append(dbf, {{"bb", "-2"}});
    bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 97u + 2 * 19 + 1);
    EXPECT_EQ(U32(bytes, 4), 2u);
    // The second record starts at 97 + 19 = 116, where the end marker stood before, so the marker
    // is overwritten and written anew behind it.
    EXPECT_EQ(bytes.substr(116, 19), " bb           -2.00");
    EXPECT_EQ(bytes.back(), '\x1a');
    EXPECT_EQ(std::count(bytes.begin() + 97, bytes.end(), '\x1a'), 1);
}

TEST_F(DbfFileTest, FieldTextsAreFormattedToTheField) {
    const TDBFField fields[] = {{"n", 'N', 8, 2}, {"c", 'C', 5, 0}, {"f", 'F', 6, 3}, {"wide", 'N', 255, 255},
                                {"i", 'N', 4, 0}};
    TDBF dbf;
    ASSERT_EQ(dbf.New(Path("f.dbf").c_str(), fields, 5), kDbfOk);
    struct Case {
        const char* field;
        const char* text;
        std::string stored;
    };
    // In the six places of F, 123.4567 with three decimals would be 123.457, seven characters, so
    // it gets two; 12345.6 has room for none; 1234567 has seven digits and becomes stars. A text
    // is cut instead, abcdefg to abcde.
    const Case cases[] = {
        {"N", "3.14159", "    3.14"},
        {"N", "-1e3", "-1000.00"},
        {"N", "", "    0.00"},
        {"C", "abc", "abc  "},
        {"C", "abcdefg", "abcde"},
        // Too wide with three decimals: as many as fit, never a cut-off
        // number.
        {"F", "123.4567", "123.46"},
        {"F", "12345.6", " 12346"},
        {"F", "1234567", "******"},
        {"I", "-12345", "****"},
        {"I", "42.5", "  42"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dbf.SetField(c.field, c.text), kDbfOk);
        char out[300];
        dbf.GetField(c.field, out, sizeof out);
        EXPECT_EQ(std::string(out), c.stored) << c.field << " " << c.text;
    }
    // 255 decimals of the largest double fit neither the field nor a small
    // buffer: stars, no overrun.
    ASSERT_EQ(dbf.SetField("wide", 1.7976931348623157e308), kDbfOk);
    char out[300];
    dbf.GetField("WIDE", out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(255, '*'));
    ASSERT_EQ(dbf.SetField("wide", "0.5"), kDbfOk);
    dbf.GetField("WIDE", out, sizeof out);
    // The leading 0. takes two of the 255 places, which leaves 253 decimals: the 5 and 252 zeros.
    EXPECT_EQ(std::string(out), "0." + std::string("5") + std::string(252, '0'));
}

TEST_F(DbfFileTest, IntegersKeepEveryDigit) {
    const TDBFField fields[] = {{"n", 'N', 8, 2}, {"wide", 'N', 20, 5}, {"c", 'C', 6, 0}};
    TDBF dbf;
    ASSERT_EQ(dbf.New(Path("i.dbf").c_str(), fields, 3), kDbfOk);
    struct Case {
        uint32_t field;
        int64_t value;
        std::string stored;
    };
    // 123456 with .0 fills eight places, while 1234567 with .0 would need nine. 2^53 + 1 has 16
    // digits, so the point and three of the five decimals fill the 20 places. INT64_MAX has 19
    // digits and INT64_MIN 20 characters, so neither has room for a decimal.
    const Case cases[] = {
        {0, 42, "   42.00"},
        {0, -42, "  -42.00"},
        // Decimals give way to the digits, as many as fit, then none.
        {0, 123456, "123456.0"},
        {0, 1234567, " 1234567"},
        {0, -12345678, "********"},
        // Beyond 2^53: not a digit lost to a double.
        {1, INT64_MAX, " 9223372036854775807"},
        {1, INT64_MIN, "-9223372036854775808"},
        {1, (int64_t{1} << 53) + 1, "9007199254740993.000"},
        {2, -12345, "-12345"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dbf.SetFieldInt64(c.field, c.value), kDbfOk);
        char out[32];
        dbf.GetField(c.field, out, sizeof out);
        EXPECT_EQ(std::string(out), c.stored) << c.field << " " << c.value;
    }
    EXPECT_EQ(dbf.SetFieldInt64(3, 1), kDbfNoField);
}

TEST_F(DbfFileTest, NumbersReadAndWriteTheSameWhateverTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string that setlocale returns may be overwritten by a later call, so it is copied.
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    TDBF dbf;
    MakeTwoFields(dbf);
    dbf.SetField("PRICE", "2.75");
    char out[16];
    dbf.GetField("PRICE", out, sizeof out);
    double back = 0;
    dbf.GetField("price", back);
    // The locale is global to the process, so it is put back before the checks. de_DE writes a
    // comma as the decimal sign, yet the field must hold a point.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(out, "    2.75");
    EXPECT_EQ(back, 2.75);
}

TEST_F(DbfFileTest, TypedAccessAndNames) {
    TDBF dbf;
    MakeTwoFields(dbf);
    EXPECT_EQ(dbf.SetField("Name", 123456789L), kDbfOk);
    long l = 0;
    EXPECT_EQ(dbf.GetField("NAME", l), kDbfOk);
    EXPECT_EQ(l, 123456789L);
    dbf.SetField("price", 7.126);
    double d = 0;
    dbf.GetField("PRICE", d);
    EXPECT_EQ(d, 7.13);
    char c = 0;
    dbf.SetField("name", 'x');
    dbf.GetField("name", c);
    EXPECT_EQ(c, 'x');
    // A name matches regardless of case but only as a whole: pric finds nothing. Lookup by name
    // and by index answer the same descriptor.
    EXPECT_EQ(dbf.GetFieldInfo("price"), dbf.GetFieldInfo(1u));
    EXPECT_EQ(dbf.GetFieldInfo("pric"), nullptr);
    EXPECT_EQ(dbf.SetField("nope", "1"), kDbfNoField);
    EXPECT_EQ(dbf.SetField(2u, "1"), kDbfNoField);
    EXPECT_EQ(dbf.GetField(5u, &c, 1), kDbfNoField);
}

TEST_F(DbfFileTest, DeleteUndeleteAndCopies) {
    TDBF dbf;
    const std::string path = MakeTwoFields(dbf);
    Append(dbf, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    ASSERT_EQ(dbf.DeleteRecord(2), kDbfOk);
    ASSERT_EQ(dbf.ReadRecord(2), kDbfOk);
    EXPECT_TRUE(dbf.IsDelete());
    // A flag byte other than ' ' or '*' is left alone.
    dbf.ReadRecord(3);
    // The byte is set in the buffer and written back; record 3 starts at 97 + 2 * 19 = 135, where
    // the file is checked. DeleteRecord still answers kDbfOk.
    dbf.RecordBuffer()[0] = '\0';
    dbf.WriteRecord(3);
    ASSERT_EQ(dbf.DeleteRecord(3), kDbfOk);
    EXPECT_EQ(ReadAll(path)[97 + 2 * 19], '\0');

    ASSERT_TRUE(dbf.CopyToFile(Path("live.dbf").c_str(), false));
    ASSERT_TRUE(dbf.CopyToFile(Path("all.dbf").c_str(), true));
    ASSERT_TRUE(dbf.CopyStructToFile(Path("empty.dbf").c_str()));
    TDBF copy;
    ASSERT_EQ(copy.Open(Path("live.dbf").c_str(), kDbfReadOnly), kDbfOk);
    // Record 2 is marked deleted and skipped, while record 3 with its zero flag byte still counts
    // as live, which makes two.
    EXPECT_EQ(copy.RecordCount(), 2u);
    ASSERT_EQ(copy.Open(Path("all.dbf").c_str(), kDbfReadOnly), kDbfOk);
    EXPECT_EQ(copy.RecordCount(), 3u);
    ASSERT_EQ(copy.Open(Path("empty.dbf").c_str(), kDbfReadOnly), kDbfOk);
    EXPECT_EQ(copy.RecordCount(), 0u);
    EXPECT_EQ(copy.FieldCount(), 2u);

    ASSERT_EQ(dbf.UndeleteRecord(2), kDbfOk);
    dbf.ReadRecord(2);
    EXPECT_FALSE(dbf.IsDelete());
}

TEST_F(DbfFileTest, ZapNeedsItsModeBits) {
    TDBF dbf;
    const std::string path = MakeTwoFields(dbf);
    Append(dbf, {{"a", "1"}, {"b", "2"}});
    ASSERT_EQ(dbf.Open(path.c_str(), kDbfNoFileLock), kDbfOk);
    EXPECT_EQ(dbf.Zap(), kDbfOpenFailed);
    EXPECT_EQ(ReadAll(path).size(), 97u + 2 * 19 + 1);
    ASSERT_EQ(dbf.Open(path.c_str(), kDbfNoFileLock | kDbfAllowZap), kDbfOk);
    EXPECT_EQ(dbf.Zap(), kDbfOk);
    const std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes.size(), 97u);
    EXPECT_EQ(U32(bytes, 4), 0u);
}

// Runs body in a child process; its exit code.
template <typename F>
int InChild(F body) {
    // Output still buffered would be copied into the child and could appear twice. _exit then ends
    // the child without running exit handlers or the fixture's clean-up, so the directory stays
    // for the parent. The body's result must lie in 0 to 255; -1 stands for a child that did not
    // exit normally.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DbfFileTest, AHeldRecordTimesOutInAnotherProcess) {
    TDBF dbf;
    const std::string path = MakeTwoFields(dbf);
    Append(dbf, {{"a", "1"}, {"b", "2"}});
    for (int32_t mode : {0, kDbfByteRangeLocks}) {
        ASSERT_EQ(dbf.Open(path.c_str(), mode), kDbfOk);
        ASSERT_EQ(dbf.LockRecord(1), kDbfOk);
        // Another process: record 1 is refused after its time-out, record 2
        // is free; reading with record locks fails the same way.
        const auto other = [&](int32_t n, bool viaRead) {
            // The child opens the file on its own. 100 tells a failed open from a lock status, and
            // the status is negated because an exit code cannot be negative. second is destroyed
            // when the body returns, before _exit.
            return InChild([&] {
                TDBF second;
                if (second.Open(path.c_str(), mode | kDbfLockOnRead) != kDbfOk) return 100;
                second.SetLockTimeout(1);
                const int32_t st = viaRead ? second.ReadRecord(n) : second.LockRecord(n);
                return -st;
            });
        };
        EXPECT_EQ(other(1, false), -kDbfRecordLocked) << mode;
        EXPECT_EQ(other(1, true), -kDbfRecordLocked) << mode;
        EXPECT_EQ(other(2, false), 0) << mode;
        ASSERT_EQ(dbf.UnlockRecord(1), kDbfOk);
        EXPECT_EQ(other(1, false), 0) << mode;
    }
}

TEST_F(DbfFileTest, WholeFileLockExcludesAppendsAndLeavesNothingBehind) {
    TDBF dbf;
    const std::string path = MakeTwoFields(dbf);
    Append(dbf, {{"a", "1"}});
    ASSERT_EQ(dbf.Open(path.c_str(), kDbfLockOnWrite | kDbfByteRangeLocks), kDbfOk);
    ASSERT_EQ(dbf.LockFile(), kDbfOk);
    const auto append = [&] {
        return InChild([&] {
            TDBF second;
            if (second.Open(path.c_str(), kDbfLockOnWrite | kDbfByteRangeLocks) != kDbfOk) return 100;
            second.SetLockTimeout(0);
            return -second.AppendRecord();
        });
    };
    EXPECT_EQ(append(), -kDbfFileLocked);
    // The unchanged length shows that the refused append wrote nothing; after the unlock the file
    // grows by one record of 19 bytes.
    EXPECT_EQ(ReadAll(path).size(), 97u + 19 + 1);
    ASSERT_EQ(dbf.UnlockFile(), kDbfOk);
    EXPECT_EQ(append(), 0);
    EXPECT_EQ(ReadAll(path).size(), 97u + 2 * 19 + 1);
    // With bit 1 the whole-file lock is not taken at all.
    ASSERT_EQ(dbf.Open(path.c_str(), kDbfNoFileLock), kDbfOk);
    // LockFile answers kDbfOk here as well, so it is the child's append that shows that nothing is
    // held.
    EXPECT_EQ(dbf.LockFile(), kDbfOk);
    EXPECT_EQ(append(), 0);
}

}  // namespace
