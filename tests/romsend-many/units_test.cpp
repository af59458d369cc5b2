// romsend-many's pieces in-process: reading romsend's event lines, the
// report's strings read back by a JSON parser, the names it shows and
// makes, the files' SHA-256, the adapter's serial number, the output that
// drops a frame it cannot write, and the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "console_output.h"
#include "event_line.h"
#include "port_identity.h"
#include "report.h"
#include "romsend_child.h"
#include "run_program.h"
#include "sha256.h"
#include "shown_text.h"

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
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
        EXPECT_EQ(parsed.get<std::string>(), c.read_back) << json;
        // Escaped too: every control character and DEL, so that the report
        // shows as it is in a terminal or an editor.
        for (const char ch : json)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << "a raw byte " << int(ch) << " in " << json;
    }
}

TEST(EventLines, ValuesAreUnescaped) {
    EXPECT_EQ(many::DecodeValue("BIOS%20file%20is%2025%25%20long%0a"), "BIOS file is 25% long\n");
    EXPECT_EQ(many::DecodeValue("%e9%C3%A9"), "\xe9\xc3\xa9");
    // A '%' that starts no escape stays.
    EXPECT_EQ(many::DecodeValue("100%"), "100%");
    EXPECT_EQ(many::DecodeValue("%4"), "%4");
    EXPECT_EQ(many::DecodeValue("%zz%4g"), "%zz%4g");
}

TEST(LogNames, OnePerPortWithoutFolders) {
    std::vector<std::string> taken;
    for (const char* port : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-x", "/tmp/a/com1", "/tmp/a_com1", "..", "/",
                             "/dev/tty\n\x1b[2J"}) {
        taken.push_back(many::LogName(port, taken));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"ttyUSB0.log", "serial_by-id_usb-x.log", "tmp_a_com1.log",
                                               "tmp_a_com1-2.log", "port.log", "port-2.log", "tty__[2J.log"}));
}

// A port path longer than a file name may be: the log's name is cut to fit
// with the port's own hash, so two long ports that start alike (and the
// same port twice) still get names of their own, each one a file can have.
TEST(LogNames, ALongPortGetsAShortenedUniqueName) {
    const std::string folder = "/dev/serial/by-path/" + std::string(300, 'x');
    std::vector<std::string> taken;
    for (const std::string& port : {folder + "/a", folder + "/b", folder + "/a", "/dev/" + std::string(240, 'y')})
        taken.push_back(many::LogName(port, taken));
    testsupport::TempDir dir;
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_LE(taken[i].size(), 255u) << taken[i];
        EXPECT_EQ(taken[i].substr(taken[i].size() - 4), ".log");
        for (size_t j = 0; j < i; ++j) EXPECT_NE(taken[i], taken[j]);
        std::ofstream(dir.File(taken[i])) << "x";
        EXPECT_TRUE(testsupport::FileExists(dir.File(taken[i]))) << taken[i];
    }
    EXPECT_EQ(taken[0].rfind("serial_by-path_xxx", 0), 0u) << "keeps the start of the name: " << taken[0];
    EXPECT_EQ(taken[3], std::string(240, 'y') + ".log") << "a name that fits stays whole";
    // A port's log has the same name in every run, whatever ports are beside it.
    EXPECT_EQ(many::LogName(folder + "/b", {}), taken[1]);
}

// What reaches the terminal: no control character, no byte that is not
// UTF-8, raw; everything else as it is.
TEST(ShownText, ControlCharactersAndStrayBytesAreEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"a\"b\\c d", "a\"b\\c d"},
        {"port\nnext\x1b[2J\x7f", "port\\x0Anext\\x1B[2J\\x7F"},
        {"\x01 \x1f \x20", "\\x01 \\x1F  "},
        {std::string("nul\0", 4), "nul\\x00"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"csi \xc2\x9b, nbsp \xc2\xa0", "csi \\xC2\\x9B, nbsp \xc2\xa0"},
        {"latin-1 \xe9, cut \xe2\x82", "latin-1 \\xE9, cut \\xE2\\x82"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(many::Shown(text), shown);
}

std::string Sha256Of(const std::string& bytes) {
    many::Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    return hash.HexDigest();
}

// The published vectors, and sha256sum's digests for lengths around the
// block's padding edges (55, 56, 64 bytes), the bytes added in pieces.
TEST(Sha256, KnownVectorsAndSha256sum) {
    EXPECT_EQ(Sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    many::Sha256 million;
    const std::string a(1000, 'a');
    for (int i = 0; i < 1000; ++i) million.Add(a.data(), a.size());
    EXPECT_EQ(million.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    testsupport::TempDir dir;
    for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(i * 37 + 11);
        const std::string path = dir.File("bytes");
        std::ofstream(path, std::ios::binary) << bytes;
        testsupport::RunOptions o;
        o.args = {path};
        const std::string sum = testsupport::RunProgram("/usr/bin/sha256sum", o).out.substr(0, 64);
        many::Sha256 pieces;
        for (size_t at = 0; at < length; at += 7) pieces.Add(bytes.data() + at, std::min<size_t>(7, length - at));
        EXPECT_EQ(pieces.HexDigest(), sum) << length << " bytes";
    }
}

// The serial number of a USB adapter, from a sysfs laid out as Linux lays
// it out for ttyUSB0 (the interface, its USB device above with "serial");
// none for a tty without one.
TEST(PortIdentity, TheAdaptersSerialNumberFromSysfs) {
    testsupport::TempDir sys;
    namespace fs = std::filesystem;
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    fs::create_directories(usb / "1-2:1.0/ttyUSB0");
    fs::create_directories(sys / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(sys / "class/tty/ttyUSB0");
    fs::create_directories(sys / "class/tty/ttyS0");
    std::ofstream(usb / "serial") << "A50285B0\n";
    fs::create_directory_symlink(usb / "1-2:1.0/ttyUSB0", sys / "class/tty/ttyUSB0/device");
    fs::create_directory_symlink(sys / "devices/platform/serial8250", sys / "class/tty/ttyS0/device");
    EXPECT_EQ(many::AdapterSerial("/dev/ttyUSB0", sys.path()), "A50285B0");
    EXPECT_EQ(many::AdapterSerial("/dev/ttyS0", sys.path()), "");
    EXPECT_EQ(many::AdapterSerial("/dev/pts/3", sys.path()), "");
    EXPECT_EQ(many::AdapterSerial("", sys.path()), "");
}

// A frame that cannot be written while the output is held waits, and a
// newer one takes its place; the one that goes out goes up over the frame
// last written, not over the one dropped. Plain lines are all kept, in order.
TEST(ConsoleOutput, AFrameThatCannotGoOutIsReplacedByTheNext) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const int capacity = fcntl(p[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::string read_back;
    {
        many::ConsoleOutput out(p[1]);
        // Five lines, more than the pipe holds: the writer is held in it.
        const std::string held = std::string(static_cast<size_t>(capacity), 'h') + "\n1\n2\n3\n4\n";
        out.Frame(held, 5);
        for (int waited = 0;; ++waited) {
            int queued = 0;
            ioctl(p[0], FIONREAD, &queued);
            if (queued == capacity) break;
            ASSERT_LT(waited, 5000) << "the writer did not fill the pipe";
            usleep(1000);
        }
        out.Frame("dropped\n\n", 2);
        out.Frame("second\n\n\n", 3);
        out.Line("plain\n");
        out.Line("kept\n");
        out.Frame("third\n", 1);
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = read(p[0], buffer, sizeof buffer)) > 0;) read_back.append(buffer, static_cast<size_t>(n));
        });
        out.Finish();
        EXPECT_EQ(out.frames_dropped(), 1u);
        close(p[1]);
        reader.join();
    }
    close(p[0]);
    EXPECT_EQ(read_back.substr(static_cast<size_t>(capacity)), "\n1\n2\n3\n4\n\x1b[5Asecond\n\n\nplain\nkept\nthird\n");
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
        // Plain decimal seconds only, at most 1000000.
        {{"--sign-on-limit", "0x10", "p1", "--", "d", "b", "r"}, "plain decimal seconds, more than 0, at most 1000000"},
        {{"--stall-limit", "1e-300", "p1", "--", "d", "b", "r"}, "bad value for --stall-limit: '1e-300'"},
        {{"--stall-limit", "1000000.5", "p1", "--", "d", "b", "r"}, "bad value for --stall-limit"},
        {{"--stall-limit", "1000000", "p1", "--", "d", "b", "r"}, nullptr},
        {{"--stall-limit", "0.001", "p1", "--", "d", "b", "r"}, nullptr},
        {{"--stall-limit", "0.000", "p1", "--", "d", "b", "r"}, "bad value for --stall-limit"},
        {{"--sign-on-limit", " 5", "p1", "--", "d", "b", "r"}, "bad value for --sign-on-limit"},
        {{"--sign-on-limit", "+5", "p1", "--", "d", "b", "r"}, "bad value for --sign-on-limit"},
        {{"--sign-on-limit", "5.", "p1", "--", "d", "b", "r"}, "bad value for --sign-on-limit"},
        {{"--sign-on-limit", ".5", "p1", "--", "d", "b", "r"}, "bad value for --sign-on-limit"},
        {{"--sign-on-limit", "inf", "p1", "--", "d", "b", "r"}, "bad value for --sign-on-limit"},
        {{"--colour", "p1", "--", "d", "b", "r"}, "unknown option '--colour'"},
        {{"p1", "--", "d", "b", "--logs"}, nullptr},  // after "--" a name is a file
        {{"--report"}, "--report needs a value"},
    };
    for (const Line& l : lines) {
        std::vector<char*> argv = {const_cast<char*>("romsend-many")};
        for (const char* w : l.words) argv.push_back(const_cast<char*>(w));
        argv.push_back(nullptr);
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
    std::vector<const char*> words = {"romsend-many", "--logs", "L", "--sign-on-limit", "2.5", "p1", "p2", "--",
                                      "d", "b", "r", nullptr};
    many::CommandLine line;
    std::string error;
    ASSERT_TRUE(many::ParseCommandLine(11, const_cast<char**>(words.data()), line, error));
    EXPECT_EQ(line.ports, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(line.logs, "L");
    EXPECT_EQ(line.sign_on_limit, 2.5);
    EXPECT_EQ(line.dorn + line.bios + line.reset, "dbr");
}

}  // namespace
