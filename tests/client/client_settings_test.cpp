// The settings each Client constructor stores, and the small state queries
// whose inputs Python cannot reach before a login.
#include "client/client.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pybind11/stl.h>

#include "client/server_endpoints.h"
#include "python_fixture.h"
#include "text/password_codec.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A directory of its own for the INI files of one test.
class IniFiles : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run at the same time from sharing or
    // removing each other's files.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pyvrq-client-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& text, const std::string& name = "client.ini") {
        const fs::path path = dir_ / name;
        // Binary mode keeps line ends as given. The temporary stream closes at the end of this
        // statement, so the file is complete before a Client opens it. A second call with the same
        // name replaces the earlier text.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path dir_;
};

// The settings in one comparable line.
std::string Settings(const VRClientConfig& c) {
    return "user=" + c.user + " password=" + c.password + " host=" + c.host + " port=" + std::to_string(c.port) +
           " home=" + c.home + " proxy=" + c.proxy_host + ":" + std::to_string(c.proxy_port) + " " + c.proxy_user +
           "/" + c.proxy_password + " url=" + c.http_url + " remote=" + c.http_remote +
           " heartbeat=" + std::to_string(c.heartbeat);
}

std::string WithDefaultHost(const std::string& settings) {
    std::string s = settings;
    // The rows write "@default" because the real default host is a variable; 8 is the length of
    // that marker. A row without it, such as the one with an empty ip, is compared as it stands.
    if (const auto at = s.find("@default"); at != std::string::npos) s.replace(at, 8, vrq_default_server_host);
    return s;
}

// A missing key and a value that is no whole number both give the default: "heartbeat=5s" yields
// 60, and a port of 99999999999 yields 443. Text values differ, since an empty "ip=" is stored as
// an empty host instead of the default. A heartbeat of 0 is a value of its own and is kept.
TEST_F(IniFiles, ReadsKeysIgnoringCaseWithDefaultsForTheRest) {
    struct Case {
        const char* ini;
        const char* settings;
    };
    const Case cases[] = {
        {"", "user= password= host=@default port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
        {"; only a comment\n# and another\n",
         "user= password= host=@default port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
        {"PORT=8080\nUser=ann\nIP=127.0.0.1\n",
         "user=ann password= host=127.0.0.1 port=8080 home=. proxy=:0 / url= remote= heartbeat=60"},
        {"port=abc\nheartbeat=5s\n",
         "user= password= host=@default port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
        {"port=99999999999\nheartbeat=\n",
         "user= password= host=@default port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
        {"port = 65535\nheartbeat=0\nhome=/srv/vrq\npassword=plain\n",
         "user= password=plain host=@default port=65535 home=/srv/vrq proxy=:0 / url= remote= heartbeat=0"},
        {"[proxy]\nport=0\n", "user= password= host=@default port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
        {"ip=\n", "user= password= host= port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
        {"user=u\n[Proxy]\nIP=127.0.0.2\nPort=3128\nuser=pu\npassword=_ENCODE_41\n",
         "user=u password= host=@default port=443 home=. proxy=127.0.0.2:3128 pu/_ENCODE_41 url= remote= "
         "heartbeat=60"},
        {"[proxy]\nport=x\n", "user= password= host=@default port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
        // Keys of a section are not read as keys before any section.
        {"[other]\nport=1\nuser=x\n",
         "user= password= host=@default port=443 home=. proxy=:0 / url= remote= heartbeat=60"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.ini);
        EXPECT_EQ(Settings(Client(path)), WithDefaultHost(c.settings)) << c.ini;
    }
}

// The main password is decoded on reading, but the proxy password is stored exactly as the file
// has it, prefix included. Code that uses proxy_password must expect the encoded form.
TEST_F(IniFiles, DecodesTheEncodedPasswordOnly) {
    const std::string path = Write("password=" + EncodePasswordHexEx("s3cret") + "\n[proxy]\npassword=" +
                                   EncodePasswordHexEx("other") + "\n");
    const Client c(path);
    EXPECT_EQ(c.password, "s3cret");
    EXPECT_EQ(c.proxy_password, EncodePasswordHexEx("other"));
}

TEST_F(IniFiles, ReportsMissingAndMalformedFiles) {
    const std::string missing = (dir_ / "absent.ini").string();
    try {
        Client c(missing);
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "can't found " + missing + "!");
    }
    // In order: a line without '=', a key repeated in another case, a section repeated in another
    // case, an unclosed section header, and an empty key. Names are compared without case, so PORT
    // after port is a duplicate and not a second setting.
    const std::string malformed[] = {
        "user=a\nthis line is no pair\n",
        "port=1\nPORT=2\n",
        "[proxy]\nip=a\n[PROXY]\nport=1\n",
        "[proxy\nip=a\n",
        "=value\n",
    };
    for (const std::string& text : malformed) {
        const std::string path = Write(text);
        try {
            Client c(path);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), StartsWith("parse " + path + " error:")) << text;
        }
    }
    // A directory exists but cannot be read as a file.
    EXPECT_THROW(Client{dir_.string()}, std::runtime_error);
}

// A port that does not fit 1..65535 (a proxy port: 0..65535) would wrap when
// connecting.
TEST_F(IniFiles, RefusesPortsOutOfRangeNamingTheKey) {
    // These values are proper integers, so they are refused; text that cannot be read as an
    // integer falls back to the default instead. The exception type differs as well:
    // std::invalid_argument is not a std::runtime_error, so a handler for unreadable files does
    // not catch it.
    struct Case {
        const char* ini;
        const char* key;
    };
    const Case cases[] = {
        {"port=0\n", "key 'port'"},
        {"port = -1\n", "key 'port'"},
        {"port=65536\n", "key 'port'"},
        {"[proxy]\nip=127.0.0.1\nport=70000\n", "key 'proxy.port'"},
        {"[proxy]\nport=-5\n", "key 'proxy.port'"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.ini);
        try {
            Client client(path);
            ADD_FAILURE() << "accepted: " << c.ini;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(std::string(c.key) + " of " + path + " must be between ")) << c.ini;
        }
    }
}

// The same limits hold for ports passed as arguments. The proxy port is checked even when the
// proxy host is empty, as the -1 row shows, and the last line takes both permitted extremes: 65535
// for the server and 0 for the proxy.
TEST(ClientConstructors, RefusePortsOutOfRange) {
    EXPECT_THROW(Client("u", "p", "h", 0), std::invalid_argument);
    EXPECT_THROW(Client("u", "p", "h", 65536), std::invalid_argument);
    EXPECT_THROW(Client("u", "p", "h", 1, "ph", 65536), std::invalid_argument);
    EXPECT_THROW(Client("u", "p", "h", 1, "", -1), std::invalid_argument);
    EXPECT_THROW(Client("http://h/", "u", "p", "ph", 65536, "", ""), std::invalid_argument);
    EXPECT_EQ(Client("u", "p", "h", 65535, "", 0).port, 65535);
}

// "zz" is not hexadecimal, so decoding fails. The message must not repeat the digits before it,
// because they are part of a password and errors tend to end up in logs.
TEST_F(IniFiles, KeepsTheEncodedPasswordOutOfItsError) {
    const std::string path = Write("password=_ENCODE_4142zz\n");
    try {
        Client c(path);
        ADD_FAILURE() << "an invalid encoded password was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), Not(HasSubstr("4142")));
    }
}

TEST(ClientConstructors, StoreTheirArgumentsWithoutHeartbeat) {
    const std::string enc = EncodePasswordHexEx("pw");
    EXPECT_EQ(Settings(Client("u", enc, "h", 1)),
              "user=u password=pw host=h port=1 home=. proxy=:0 / url= remote= heartbeat=0");
    EXPECT_EQ(Settings(Client("u", "pw", "h", 1, "ph", 8080)),
              "user=u password=pw host=h port=1 home=. proxy=ph:8080 / url= remote= heartbeat=0");
    EXPECT_EQ(Settings(Client("u", "_ENCODE_", "h", 1, "ph", 8080, "pu", enc)),
              "user=u password=_ENCODE_ host=h port=1 home=. proxy=ph:8080 pu/" + enc +
                  " url= remote= heartbeat=0");
    EXPECT_EQ(Settings(Client("http://h/p", "u", enc, "ph", 3, "pu", "pp")),
              "user=u password=pw host=127.0.0.1 port=443 home=. proxy=ph:3 pu/pp url=http://h/p remote= "
              "heartbeat=0");
}

TEST(ClientConstructors, SplitTheRemoteNameOffTheUrl) {
    struct Case {
        const char* input;
        const char* remote;
        const char* url;
    };
    const Case cases[] = {
        {"http://host:8080/vrq", "", "http://host:8080/vrq"},
        {"HTTPS://Host/Path", "", "HTTPS://Host/Path"},
        {"abc+http://host/x", "abc", "http://host/x"},
        {"Prod+HTTPS://Host/Path?q=A", "prod", "HTTPS://Host/Path?q=A"},
        {"a+b+http://h/", "a", "b+http://h/"},
        {"  east+http://h/", "east", "http://h/"},
    };
    for (const Case& c : cases) {
        const Client client(c.input, "u", "p", "", 0, "", "");
        EXPECT_EQ(client.http_remote, c.remote) << c.input;
        EXPECT_EQ(client.http_url, c.url) << c.input;
        EXPECT_TRUE(client.http_mode());
    }
}

// A URL can carry a user name and password, as the last one does, so the message must not contain
// the rejected text.
TEST(ClientConstructors, RefuseAnInvalidUrlWithoutQuotingIt) {
    for (const char* url : {"", "not a url", "//host/only", "http://user:pw-in-url@[bad/"}) {
        try {
            Client c(url, "u", "p", "", 0, "", "");
            ADD_FAILURE() << "accepted: " << url;
        } catch (const std::invalid_argument& e) {
            // Every string contains the empty string, so the check below would fail for the empty
            // URL whatever the message said.
            if (*url != '\0') {
                EXPECT_THAT(e.what(), Not(HasSubstr(url)));
            }
        }
    }
}

// Each matching line adds its items to one list, in order. The key must start the line and be
// followed by '=', in upper or lower case: a leading space or a missing '=' makes the line count
// for nothing. Empty items are kept, so "n1;n2;" gives three, and a carriage return stays part of
// the last item. Lines end at '\n' alone.
TEST(ClientState, ServerListSplitsEveryEventListLine) {
    struct Case {
        const char* userConfig;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
        {"", {}},
        {"EventList=", {""}},
        {"eventlist=a;;b", {"a", "", "b"}},
        {"x=1\nEVENTLIST=n1;n2;\nother\nEventList=n3", {"n1", "n2", "", "n3"}},
        {"EventList=a\r\n", {"a\r"}},
        {" EventList=a\nEventLis=b\nEventList", {}},
        {"EventList=服务一;svc", {"服务一", "svc"}},
    };
    // One client serves all rows, so this also shows that a new configuration replaces the servers
    // of the previous one.
    Client client("u", "p", "h", 1);
    for (const Case& c : cases) {
        client.set_user_config(c.userConfig);
        EXPECT_EQ(client.server_list().cast<std::vector<std::string>>(), c.servers) << c.userConfig;
    }
    // The byte 0xFF is never valid in UTF-8, so making the Python string fails. The error reaches
    // the caller instead of a shortened list.
    client.set_user_config("EventList=ok;\xFF");
    EXPECT_THROW(client.server_list(), py::error_already_set);
}

// The code decides whether there is an error: with code 0 the stored message is hidden, so "left
// over" comes back as an empty string. A message that is not valid UTF-8 raises a Python error
// when it is read, not when it is stored.
TEST(ClientState, LastErrorShowsOnlyARecordedFailure) {
    Client client("u", "p", "h", 1);
    EXPECT_EQ(Repr(client.last_error()), "[0, '']");
    client.set_last_error(-1, "ip 1.2.3.4 blocked.");
    EXPECT_EQ(Repr(client.last_error()), "[-1, 'ip 1.2.3.4 blocked.']");
    client.set_last_error(0, "left over");
    EXPECT_EQ(Repr(client.last_error()), "[0, '']");
    client.set_last_error(7, "\xFF");
    EXPECT_THROW(client.last_error(), py::error_already_set);
}

// The list keeps duplicates and the order of arrival, and host names are taken like addresses. An
// empty address is not added but empties the list.
TEST(ClientState, BlockedAddressesAddUpUntilCleared) {
    Client client("u", "p", "h", 1);
    client.TEST_block_ip("10.0.0.1");
    client.TEST_block_ip("10.0.0.1");
    client.TEST_block_ip("host.invalid");
    EXPECT_THAT(client.blocked_ips, ElementsAre("10.0.0.1", "10.0.0.1", "host.invalid"));
    client.TEST_block_ip("");
    EXPECT_TRUE(client.blocked_ips.empty());
}

// The service name is held as GBK bytes and converted on the way in and out, so Python sees the
// same text it passed. None only reads the current value, while any other argument here sets it
// and returns the new one; the integer 5 is stored as its text.
TEST(ClientState, DefaultServiceIsKeptInGbk) {
    Client client("u", "p", "h", 1);
    EXPECT_EQ(client.default_service(py::none()), "");
    EXPECT_EQ(client.default_service(py::str("服务")), "服务");
    EXPECT_EQ(client.service, "\xB7\xFE\xCE\xF1");
    EXPECT_EQ(client.default_service(py::none()), "服务");
    EXPECT_EQ(client.default_service(py::int_(5)), "5");
}

// Entries are separated by ';' and split into address and host at the comma. An entry lacking the
// comma or either half is dropped without an error, so "bad", ",x" and "y," vanish and two of five
// remain, in their original order. The final ';' adds nothing.
TEST(ServerEndpoints, ParsesTheTestSetting) {
    EXPECT_TRUE(ParseServerEndpointTable("").empty());
    const ServerEndpointTable table = ParseServerEndpointTable("127.0.0.2,a.test;bad;,x;y,;127.0.0.3,b.test;");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0], (std::pair<std::string, std::string>{"127.0.0.2", "a.test"}));
    EXPECT_EQ(table[1], (std::pair<std::string, std::string>{"127.0.0.3", "b.test"}));
}

// The .invalid domain is reserved and never resolves, so a test that falls back to a default host
// cannot reach a real server by accident.
TEST(ServerEndpoints, PlaceholdersNeverResolve) {
    // The test environment sets neither variable.
    EXPECT_THAT(vrq_default_server_host, ::testing::EndsWith(".invalid"));
    ASSERT_EQ(vrq_quorvane_dns.size(), 3u);
    for (const auto& [address, host] : vrq_quorvane_dns) EXPECT_THAT(host, ::testing::EndsWith(".invalid"));
}

}  // namespace
