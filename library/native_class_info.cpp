// The declaration texts of the native classes: each class as a script-side
// pseudo-declaration with its public members.
#include "library/native_class.h"

namespace {

// Macros rather than constants, because the compiler joins only adjacent literals: the text must
// be a literal to stand between others in an array initialiser. Each member ends in CR LF, the
// last one too, so whatever follows starts on a new line.
#define STREAM_COMMON_MEMBERS                                               \
    "    function Read(var Buffer: Any; Count: Longint): Longint;\r\n"      \
    "    function Write(const Buffer: Any; Count: Longint): Longint;\r\n"   \
    "    function Seek(Offset: Int64; Origin: Word): Int64;\r\n"            \
    "    function CopyFrom(Source: TStream; Count: Int64): Int64;\r\n"

// Kept apart from the methods so that a class can put members of its own between the two blocks,
// as the memory stream does. The read/write notation is for this text and is not Pascal syntax.
#define STREAM_PROPERTIES                          \
    "    property Position: Int64 read/write;\r\n" \
    "    property Size: Int64 read/write;\r\n"

// An array with static storage, so the pointer in the class information stays valid for the whole
// run of the process. Clear, LoadFromStream and LoadFromFile are declared for this stream class
// alone; a member common to the three belongs in the shared macros.
constexpr const char kMemoryStream[] =
    "Type TMemoryStream=FackClass\r\n"
    "   public\r\n" STREAM_COMMON_MEMBERS
    "    procedure Clear;\r\n"
    "    procedure LoadFromStream(Stream: TStream);\r\n"
    "    procedure LoadFromFile(const Alias: string; const FileName: string);\r\n" STREAM_PROPERTIES
    "end;\r\n";

// Differs from the handle stream's text in the type name alone. Both take their members from the
// shared blocks, so a change there shows in all three stream declarations.
constexpr const char kFileStream[] =
    "Type TFileStream=FackClass\r\n"
    "   public\r\n" STREAM_COMMON_MEMBERS STREAM_PROPERTIES "end;\r\n";

// Names no constructor, and neither do the other texts: what a factory expects, here one number,
// has to be read in the factory itself.
constexpr const char kHandleStream[] =
    "Type THandleStream=FackClass\r\n"
    "   public\r\n" STREAM_COMMON_MEMBERS STREAM_PROPERTIES "end;\r\n";

// The members common to both INI classes. A session passes the members it does not answer itself
// to one class or the other by its mode, so a script that should work in both modes has to keep to
// this block.
#define INI_MEMBERS                                                                                   \
    "    function SectionExists(const Section: string): Boolean;\r\n"                                 \
    "    function ReadString(const Section, Ident, Default: string): string;\r\n"                     \
    "    procedure WriteString(const Section, Ident, Value: String);\r\n"                             \
    "    function ReadInteger(const Section, Ident: string; Default: Longint): Longint;\r\n"          \
    "    procedure WriteInteger(const Section, Ident: string; Value: Longint);\r\n"                   \
    "    function ReadBool(const Section, Ident: string; Default: Boolean): Boolean;\r\n"             \
    "    procedure WriteBool(const Section, Ident: string; Value: Boolean);\r\n"                      \
    "    function ReadBinaryStream(const Section, Name: string; Value: TStream): Integer;\r\n"        \
    "    function ReadDate(const Section, Name: string; Default: TDateTime): TDateTime;\r\n"          \
    "    function ReadDateTime(const Section, Name: string; Default: TDateTime): TDateTime;\r\n"      \
    "    function ReadFloat(const Section, Name: string; Default: Double): Double;\r\n"               \
    "    function ReadTime(const Section, Name: string; Default: TDateTime): TDateTime;\r\n"          \
    "    procedure WriteBinaryStream(const Section, Name: string; Value: TStream);\r\n"               \
    "    procedure WriteDate(const Section, Name: string; Value: TDateTime);\r\n"                     \
    "    procedure WriteDateTime(const Section, Name: string; Value: TDateTime);\r\n"                 \
    "    procedure WriteFloat(const Section, Name: string; Value: Double);\r\n"                       \
    "    procedure WriteTime(const Section, Name: string; Value: TDateTime);\r\n"                     \
    "    procedure ReadSection(const Section: string; Strings: TStrings);\r\n"                        \
    "    procedure ReadSections(Strings: TStrings);\r\n"                                              \
    "    procedure ReadSectionValues(const Section: string; Strings: TStrings);\r\n"                  \
    "    procedure EraseSection(const Section: string);\r\n"                                          \
    "    procedure DeleteKey(const Section, Ident: String);\r\n"                                      \
    "    function ValueExists(const Section, Ident: string): Boolean;\r\n"

// The INI and string list texts open with a lower-case type and spaces round the equals sign,
// unlike the stream texts, so code that searches them must not count on one layout.
constexpr const char kIniFile[] =
    "type TIniFile = FackClass\r\n"
    " public\r\n" INI_MEMBERS " end;\r\n";

// Clear, CaseSensitive, GetStrings and SetStrings are declared here and not for the class on disk.
constexpr const char kMemIniFile[] =
    "type TMemIniFile = FackClass\r\n"
    " public\r\n" INI_MEMBERS
    "    procedure Clear;\r\n"
    "    property CaseSensitive: Boolean read/write;\r\n"
    "    procedure GetStrings(List: TStrings);\r\n"
    "    procedure SetStrings(List: TStrings);\r\n"
    " end;\r\n";

// Count, Names and NamesW are marked read only; the other properties can be written as well.
// Strings, Names, Values and ValueFromIndex appear without an index parameter, so the text does
// not show how an element is chosen.
constexpr const char kStringList[] =
    "type TStringList = FackClass\r\n"
    " public\r\n"
    "    function Add(const S: string): Integer;\r\n"
    "    procedure Append(const S: string);\r\n"
    "    procedure AddStrings(Strings: TStrings);\r\n"
    "    procedure Assign(Source: TStringList);\r\n"
    "    procedure Clear;\r\n"
    "    procedure Delete(Index: Integer);\r\n"
    "    function Equals(Strings: TStrings): Boolean;\r\n"
    "    procedure Exchange(Index1, Index2: Integer);\r\n"
    "    function GetText: String;\r\n"
    "    function GetTextW: String;\r\n"
    "    function IndexOf(const S: string): Integer;\r\n"
    "    function IndexOfName(const Name: string): Integer;\r\n"
    "    procedure Insert(Index: Integer; const S: string);\r\n"
    "    procedure LoadFromFile(const Alias,FileName: string);\r\n"
    "    procedure LoadFromStream(Stream: TStream);\r\n"
    "    procedure Move(CurIndex, NewIndex: Integer);\r\n"
    "    procedure SaveToFile(const Alias,FileName: string);\r\n"
    "    procedure SaveToStream(Stream: TStream);\r\n"
    "    procedure SetText(Text: String);\r\n"
    "    property Capacity: Integer read/write;\r\n"
    "    property CommaText: string read/write;\r\n"
    "    property CommaTextW: string read/write;\r\n"
    "    property Count: Integer read;\r\n"
    "    property Delimiter: Char read/write;\r\n"
    "    property DelimitedText: string read/write;\r\n"
    "    property Names: string read;\r\n"
    "    property NamesW: string read;\r\n"
    "    property QuoteChar: Char read/write;\r\n"
    "    property LineBreak: string read/write;\r\n"
    "    property Values: string read/write;\r\n"
    "    property ValueFromIndex: string read/write;\r\n"
    "    property NameValueSeparator: Char read/write;\r\n"
    "    property Strings: string read/write;\r\n"
    "    property StringsW: string read/write;\r\n"
    "    property Text: string read/write;\r\n"
    "    property TextW: string read/write;\r\n"
    "    procedure Sort();\r\n"
    "    property Duplicates: TDuplicates read/write;\r\n"
    "    property Sorted: Boolean read/write;\r\n"
    "    property CaseSensitive: Boolean read/write;\r\n"
    " end;\r\n";

}  // namespace

// A const object at namespace scope is local to its file by default. These six get external
// linkage from the extern declarations in the included header, so a new one must be declared there
// too. Their values are constants, set before any load-time code runs, so registration may use
// them that early.
const TClassMethodsInfo TMemoryStreamMethodsInfo{kMemoryStream, nullptr};
const TClassMethodsInfo TFileStreamMethodsInfo{kFileStream, nullptr};
const TClassMethodsInfo THandleStreamMethodsInfo{kHandleStream, nullptr};
const TClassMethodsInfo TIniFileMethodsInfo{kIniFile, nullptr};
const TClassMethodsInfo TMemIniFileMethodsInfo{kMemIniFile, nullptr};
const TClassMethodsInfo TStringListMethodsInfo{kStringList, nullptr};
