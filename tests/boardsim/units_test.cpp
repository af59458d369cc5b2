// boardsim's own parts that need no line: the CRC, header parsing, options.
#include <gtest/gtest.h>

#include <cstring>

#include "crc16.h"
#include "options.h"
#include "wire.h"
#include "ymodem_receiver.h"

using namespace boardsim;

// Checks the CRC against a known value and against wire.h's separate bit-by-bit version, on blocks
// of 128 bytes, the size of a frame's data field.
TEST(Crc16, CheckValueAndAgreementWithBitwiseReference) {
    const char* check = "123456789";
    EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
    Bytes zeros(128, 0);
    // Zeros leave a CRC of this kind at its starting value, so this fails if the start is not 0 or
    // a final XOR is added.
    EXPECT_EQ(Crc16Xmodem(zeros.data(), zeros.size()), 0x0000);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Bytes data = pattern(128, seed);
        EXPECT_EQ(Crc16Xmodem(data.data(), data.size()), reference_crc(data.data(), data.size())) << seed;
    }
}

// A good field gives the bare file name and the length; a refused one is checked for the refusal
// alone.
TEST(YmodemHeader, NamesAndLengths) {
    struct Case {
        std::string field;  // the data field up to its trailing NULs
        bool ok;
        std::string name;
        uint32_t length;
    };
    using namespace std::string_literals;
    // The s suffix keeps the NULs inside the strings; a plain literal would end at the first.
    // Folders are cut off after either kind of slash, and what remains may not be empty, "." or
    // "..". The length ends at the first space, so "1234 14615415 100644" gives 1234, while "12a"
    // is refused.
    const Case cases[] = {
        {"dorn.bin\0"s "300\0"s, true, "dorn.bin", 300},
        {"C:\\tools\\dorn.bin\0"s "0\0"s, true, "dorn.bin", 0},
        {"../../etc/passwd\0"s "5\0"s, true, "passwd", 5},
        {"reset.bin\0"s "1234 14615415 100644\0"s, true, "reset.bin", 1234},
        {"sub/..\0"s "5\0"s, false, "", 0},
        {"sub/.\0"s "5\0"s, false, "", 0},
        {"dir/\0"s "5\0"s, false, "", 0},
        {"noname\0"s "\0"s, false, "", 0},
        {"x\0"s "12a\0"s, false, "", 0},
        {"big\0"s "999999999\0"s, false, "", 0},
        {"tab\tname\0"s "5\0"s, false, "", 0},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so the bytes after the copied field are the trailing NULs of a
        // real block.
        uint8_t data[128] = {};
        std::memcpy(data, c.field.data(), c.field.size());
        YmodemHeader header;
        std::string reason;
        ASSERT_EQ(ParseYmodemHeader(data, header, reason), c.ok) << c.field << " " << reason;
        if (!c.ok) continue;
        EXPECT_FALSE(header.end_of_batch);
        EXPECT_EQ(header.name, c.name);
        EXPECT_EQ(header.length, c.length);
    }
    // An all-zero field is accepted, not refused: the caller tells the end of the batch by the
    // flag, not by the return value.
    uint8_t empty[128] = {};
    YmodemHeader header;
    std::string reason;
    ASSERT_TRUE(ParseYmodemHeader(empty, header, reason));
    EXPECT_TRUE(header.end_of_batch);
    // A name that fills the whole field has no room for its terminator.
    uint8_t full[128];
    std::memset(full, 'a', sizeof full);
    EXPECT_FALSE(ParseYmodemHeader(full, header, reason));
}

TEST(Options, ValuesAndRefusals) {
    // Takes the arguments by value because argv needs writable characters. The strings are gone
    // when the call returns, so the values checked afterwards must not point into them.
    auto parse = [](std::vector<std::string> args, Options& o, std::string& error) {
        std::vector<char*> argv = {const_cast<char*>("boardsim")};
        for (std::string& a : args) argv.push_back(a.data());
        return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    };
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--link", "/x/tty", "--dls", "9abc", "--dls-reply", "a:\\r\\n\\x3a\\\\", "--start-sign", "esc",
                       "--play", "reset,flash", "--baud", "115200", "--error-rate", "0.001", "--garble-command",
                       "yload:2"},
                      o, error))
        << error;
    EXPECT_EQ(o.dls_segment, 0x9ABCu);
    EXPECT_EQ(*o.dls_reply, "a:\r\n:\\");
    EXPECT_EQ(o.start_sign, StartSign::Esc);
    EXPECT_EQ(o.play, (std::vector<Role>{Role::Reset, Role::Flash}));
    EXPECT_EQ(o.baud, 115200u);
    EXPECT_DOUBLE_EQ(o.error_rate, 0.001);
    EXPECT_EQ(o.garble_word, "yload");
    EXPECT_EQ(o.garble_nth, 2u);
    // The forms getopt_long gives every option: --name=value, a unique
    // abbreviation.
    Options eq;
    ASSERT_TRUE(parse({"--link=/x/tty", "--silent-after-n", "3", "--packet-es=4"}, eq, error)) << error;
    EXPECT_EQ(eq.link, "/x/tty");
    EXPECT_EQ(eq.silent_nth, 3u);
    EXPECT_EQ(eq.packet_esc, 4u);

    // Apart from the first two, each entry gives --link a value, so the refusal has to come from
    // what follows it. For example, 12345 in hexadecimal is 74565, above the 16-bit limit of
    // 65535, and g:0 fails on its count where yload:2 above passes.
    const std::vector<std::vector<std::string>> bad = {
        {},                                          // no --link
        {"--link"},                                  // no value
        {"--link", "t", "--dls", "12345"},           // more than 16 bits
        {"--link", "t", "--dls", "xyz"},
        {"--link", "t", "--dls-reply", "bad\\q"},
        {"--link", "t", "--start-sign", "yes"},
        {"--link", "t", "--frame-reply", "ack"},
        {"--link", "t", "--error-rate", "1.5"},
        {"--link", "t", "--drop-rate", "-0.1"},
        {"--link", "t", "--baud", "0"},
        {"--link", "t", "--packet-nak", "-1"},
        {"--link", "t", "--timeout", "0"},
        {"--link", "t", "--play", "flash,,reset"},
        {"--link", "t", "--bogus"},
        {"--link", "t", "stray"},                    // boardsim takes no operands
        {"--link", "t", "--seed"},
        {"--link", "t", "--garble-command", ":1"},
        {"--link", "t", "--garble-command", "g:0"},
    };
    for (const auto& args : bad) {
        // Fresh options for each entry, so a link set by an earlier one cannot hide that it is
        // missing.
        Options other;
        EXPECT_FALSE(parse(args, other, error)) << (args.empty() ? "" : args.back());
    }
}
