// romsend-many's pieces in-process: reading romsend's event lines, the
// report's strings read back by a JSON parser, the log file names, and the
// command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "event_line.h"
#include "report.h"
#include "romsend_child.h"

namespace {

using many::EventLine;

// Number answers with an optional, so a field that is absent from the line, such as k here, gives
// no value instead of a zero that could pass for a real count.
TEST(EventLines, FieldsAndNumbers) {
    EventLine e;
    ASSERT_TRUE(many::ParseEventLine("packet n=12 of=4096", e));
    EXPECT_EQ(e.name, "packet");
    EXPECT_EQ(e.Number("n"), 12);
    EXPECT_EQ(e.Number("of"), 4096);
    EXPECT_FALSE(e.Number("k").has_value());

    // The same EventLine takes one parse after another. Fields are looked up by name, so their
    // order in the line does not matter to the caller.
    ASSERT_TRUE(many::ParseEventLine("outcome status=143 result=signal signal=TERM", e));
    EXPECT_EQ(e.Text("result"), "signal");
    EXPECT_EQ(e.Text("signal"), "TERM");
    ASSERT_TRUE(many::ParseEventLine("start version=1 port=/dev/pts/3", e));
    EXPECT_EQ(e.Text("port"), "/dev/pts/3");
    // An empty value is a value; a number field that is not a number is none.
    ASSERT_TRUE(many::ParseEventLine("phase name=dorn blocks=", e));
    EXPECT_EQ(e.Text("blocks"), "");
    EXPECT_FALSE(e.Number("blocks").has_value());
    // A number must be digits from end to end: -3 fails on its sign and 9x on its tail, though
    // both lines still parse as events.
    ASSERT_TRUE(many::ParseEventLine("block n=-3 of=9x", e));
    EXPECT_FALSE(e.Number("n").has_value());
    EXPECT_FALSE(e.Number("of").has_value());
}

// Each text breaks one rule of the line format: no name, a leading blank, a double blank, a
// trailing blank, a word without "=", an empty key, and a field where the name belongs.
TEST(EventLines, WhatIsNotAnEventIsRefused) {
    for (const char* text : {"", " phase name=monitor", "phase  name=monitor", "phase name=monitor ", "phase name",
                             "phase =monitor", "n=3 packet"}) {
        EventLine e;
        EXPECT_FALSE(many::ParseEventLine(text, e)) << "'" << text << "'";
    }
}

// Whatever a name holds, the report's string is valid JSON and reads back
// as the same text (bytes that are not UTF-8 as Latin-1).
TEST(ReportStrings, ReadBackByAJsonParser) {
    struct Case {
        std::string text;
        std::string read_back;  // as UTF-8
    };
    // The explicit lengths 20 and 6 count the bytes of their literals. Without them the string
    // would end at the zero byte in "nul\0in". In the last case each byte of a broken sequence
    // becomes a character of its own: the cut E2 82 reads back as C3 A2 C2 82, two characters.
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"a\"b\\c", "a\"b\\c"},
        {std::string("tab\there\nnew\rline\x01\x1f\x7f", 20), std::string("tab\there\nnew\rline\x01\x1f\x7f", 20)},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c"},
        {"latin-1 \xe9, cut \xe2\x82, overlong \xc0\xaf, surrogate \xed\xa0\x80",
         "latin-1 \xc3\xa9, cut \xc3\xa2\xc2\x82, overlong \xc3\x80\xc2\xaf, surrogate \xc3\xad\xc2\xa0\xc2\x80"},
    };
    for (const Case& c : cases) {
        const std::string json = many::JsonString(c.text);
        nlohmann::json parsed;
        // The parser throws on malformed JSON and on bytes that are not UTF-8, so both kinds of
        // fault stop the test here, with the string shown.
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
        EXPECT_EQ(parsed.get<std::string>(), c.read_back) << json;
    }
}

TEST(LogNames, OnePerPortWithoutFolders) {
    std::vector<std::string> taken;
    for (const char* port : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-x", "/tmp/a/com1", "/tmp/a_com1", "..", "/"}) {
        // Each name is chosen against those already taken, so the order of the ports matters.
        // /tmp/a/com1 and /tmp/a_com1 both come to tmp_a_com1, and the later one gets -2. "..",
        // which would name a folder, and "/" fall back to port.
        taken.push_back(many::LogName(port, taken));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"ttyUSB0.log", "serial_by-id_usb-x.log", "tmp_a_com1.log",
                                               "tmp_a_com1-2.log", "port.log", "port-2.log"}));
}

// One row of the table: the words after the program name, and a part of the message that a refusal
// must contain.
struct Line {
    std::vector<const char*> words;
    const char* error;  // nullptr: accepted
};

TEST(CommandLine, AcceptedAndRefused) {
    const Line lines[] = {
        {{"--logs", "L", "--report", "r.json", "--sign-on-limit", "2.5", "p1", "p2", "--", "d", "b", "r"}, nullptr},
        {{"p1", "--", "d", "b", "r"}, nullptr},
        {{"--", "d", "b", "r"}, "no ports were given"},
        {{"p1", "d", "b", "r"}, "no \"--\" before the three files"},
        {{"p1", "--", "d", "b"}, "three files after \"--\""},
        {{"p1", "--", "d", "b", "r", "x"}, "three files after \"--\""},
        {{"p1", "--report", "r", "--", "d", "b", "r"}, "the options come before the ports"},
        {{"--sign-on-limit", "0", "p1", "--", "d", "b", "r"}, "bad value for --sign-on-limit: '0'"},
        {{"--stall-limit", "soon", "p1", "--", "d", "b", "r"}, "bad value for --stall-limit: 'soon'"},
        {{"--logs", "", "p1", "--", "d", "b", "r"}, "an empty value for --logs"},
        {{"--report=", "p1", "--", "d", "b", "r"}, "an empty value for --report"},
        {{"--sign-on-limit=1e9", "p1", "--", "d", "b", "r"}, "bad value for --sign-on-limit: '1e9'"},
        {{"--colour", "p1", "--", "d", "b", "r"}, "unknown option '--colour'"},
        {{"p1", "--", "d", "b", "--logs"}, nullptr},  // after "--" a name is a file
        {{"--report"}, "--report needs a value"},
    };
    for (const Line& l : lines) {
        // The vector is laid out as main receives it: program name, words, closing null pointer.
        // The count passed on is size() - 1 because argc leaves the null out.
        std::vector<char*> argv = {const_cast<char*>("romsend-many")};
        for (const char* w : l.words) argv.push_back(const_cast<char*>(w));
        argv.push_back(nullptr);
        // A new CommandLine for each row keeps values from an earlier row out of the next.
        many::CommandLine line;
        std::string error;
        const bool ok = many::ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), line, error);
        std::string given;
        for (const char* w : l.words) given += std::string(w) + " ";
        if (l.error == nullptr) {
            EXPECT_TRUE(ok) << given << ": " << error;
        } else {
            EXPECT_FALSE(ok) << given;
            EXPECT_NE(error.find(l.error), std::string::npos) << given << ": " << error;
        }
    }
    // Eleven words and the null pointer; the 11 passed below has to follow any change to this
    // list.
    std::vector<const char*> words = {"romsend-many", "--logs", "L", "--sign-on-limit", "2.5", "p1", "p2", "--",
                                      "d", "b", "r", nullptr};
    many::CommandLine line;
    std::string error;
    ASSERT_TRUE(many::ParseCommandLine(11, const_cast<char**>(words.data()), line, error));
    EXPECT_EQ(line.ports, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(line.logs, "L");
    // 2.5 has an exact binary form, so comparing with == is sound here.
    EXPECT_EQ(line.sign_on_limit, 2.5);
    // Joining the three one-letter names checks them in one go: two files swapped would give
    // another string, such as "bdr".
    EXPECT_EQ(line.dorn + line.bios + line.reset, "dbr");
}

}  // namespace
