// romsend's routines on a real pseudo-terminal: the test plays the board on
// the master side, the routines run on the slave side as COM1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "input_file.h"
#include "monitor.h"
#include "packets.h"
#include "port.h"
#include "pty_board.h"
#include "run_program.h"
#include "serial.h"
#include "ymodem.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// ASCII control codes both sides speak. SOH opens a YMODEM frame or a simple packet and EOT ends a
// transfer; ACK, NAK and ESC are one-byte replies from the board.
constexpr uint8_t kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15, kEsc = 0x1B;

// Plain bit-by-bit CRC used as the yardstick for set_frame_crc: polynomial 0x1021, start value 0,
// high bit first, no final XOR. A single byte 0x01 gives 0x0100, seven shifts make it 0x8000, and
// the eighth shifts the bit out and leaves 0x1021.
uint16_t crc_xmodem_bitwise(const uint8_t* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        // Each byte enters at the top of the register, because the loop below tests bit 15.
        crc ^= static_cast<uint16_t>(data[i] << 8);
        // The shift is done in int, so the cast is what drops bit 16. The top bit has to be tested
        // before the shift that pushes it out.
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// Fixture for the tests that need the port. The board is shared by the whole process, so line
// settings, time-outs and unread bytes survive from test to test and SetUp has to reset them. The
// counters block_number and packets_sent are not reset here; tests compare them with values taken
// beforehand.
class Routines : public ::testing::Test {
protected:
    void SetUp() override {
        board = &process_board();
        // A fatal failure here makes gtest skip the test body, so tests may use `board` unchecked.
        ASSERT_TRUE(board->ok()) << "no pseudo-terminal / COM1 could not be opened";
        ASSERT_EQ(configure_port(9600), 0);
        // configure_port leaves the last three time-outs as they are, so all five are set here, or
        // values from an earlier test would leak in. With 10 ms per byte and no constant, a
        // one-byte read gives up after about 10 ms of silence; the tests' pauses and read limits
        // are chosen around that.
        PortTimeouts t{10, 10, 0, 0, 0};
        ASSERT_TRUE(port_set_timeouts(&t));
        // Nothing left over from an earlier test in either direction.
        uint8_t b;
        // Ends at the first read that brings no byte, that is after about 10 ms of silence.
        while (read_port_byte(&b) == 1) {
        }
        board->receive_until_quiet(20ms);
    }

    // Runs `routine` on COM1 while `peer` plays the board; returns what the
    // routine printed.
    std::string run(const std::function<void()>& routine, const std::function<void()>& peer) {
        // Capturing starts before the thread does, so no output of the routine is missed. The
        // routine stays on the test's own thread; only the board's part runs beside it.
        testing::internal::CaptureStdout();
        std::thread t(peer);
        routine();
        fflush(stdout);
        // `peer` must end by itself, since this waits without a limit; that is why the peers use
        // receive calls with time-outs and stop on an empty result. After the join the test may
        // read what the peer stored without a lock.
        t.join();
        return testing::internal::GetCapturedStdout();
    }

    std::string make_file(const std::string& name, const Bytes& content) { return dir.Write(name, content); }

    // The file at `path` opened as the run opens its files (`path` must
    // outlive its use); closed with the test.
    InputFile input_of(const std::string& path) {
        InputFile file;
        const char* reason = nullptr;
        EXPECT_TRUE(open_input_file(path.c_str(), &file, &reason)) << path << ": " << reason;
        // The fixture keeps the stream and closes it in TearDown, while the returned InputFile is
        // a copy that shares it. The routine under test must therefore not close it.
        if (file.stream != nullptr) opened.push_back(file.stream);
        return file;
    }
    void TearDown() override {
        for (FILE* f : opened) fclose(f);
    }

    std::vector<FILE*> opened;
    PtyBoard* board = nullptr;
    testsupport::TempDir dir;
};

// Repeatable pseudo-random bytes: the same seed gives the same sequence, and a shorter result is a
// prefix of a longer one. The seed wraps modulo 2^32 by design. Bits 16 to 23 are taken because
// the low bits of such a generator repeat quickly. Seed 1 becomes 0x41C67EA6, so the first byte is
// 0xC6.
Bytes pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// ---------------------------------------------------------------- port layer

TEST_F(Routines, EveryByteValuePassesUnchangedBothWays) {
    // Raw line: no XON/XOFF (11H, 13H), no CR/LF translation, no signals
    // (03H), no erase (7FH), no echo back to the board.
    Bytes all(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    board->send(all);
    Bytes got;
    // The loop below also stops at the first read without a byte, so a lost byte shows up as a
    // short `got` and not as a hang.
    uint8_t b;
    while (got.size() < 256 && read_port_byte(&b) == 1) got.push_back(b);
    EXPECT_EQ(got, all);
    EXPECT_TRUE(board->receive_until_quiet(50ms).empty()) << "the port echoed received bytes";

    // Nobody reads the master until port_write has returned, so the 256 bytes have to fit into the
    // line's own buffer.
    uint32_t sent = 0;
    ASSERT_TRUE(port_write(all.data(), 256, &sent));
    EXPECT_EQ(sent, 256u);
    EXPECT_EQ(board->receive(256, 2s), all);
    EXPECT_TRUE(board->receive_until_quiet(50ms).empty());
}

TEST_F(Routines, NulBytesKeptUnlessFNullIsSet) {
    PortLine line;
    ASSERT_TRUE(port_get_line(&line));
    EXPECT_FALSE(line.fNull);
    EXPECT_EQ(line.BaudRate, 9600u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, 0);
    EXPECT_EQ(line.StopBits, 0);

    // fNull makes the port drop received NUL bytes; 00 61 00 62 must come out as 61 62.
    line.fNull = true;
    ASSERT_TRUE(port_set_line(&line));
    board->send(Bytes{0x00, 'a', 0x00, 'b'});
    uint8_t buf[4];
    uint32_t got = 0;
    // Four bytes are asked for but only two are left after the NULs are dropped, so the time-out
    // ends the read. That counts as success with a short count, not as an error.
    ASSERT_TRUE(port_read(buf, 4, &got));
    EXPECT_EQ(Bytes(buf, buf + got), bytes_of("ab"));

    ASSERT_EQ(configure_port(9600), 0);  // fNull off again
    board->send(Bytes{0x00, 'c'});
    ASSERT_TRUE(port_read(buf, 2, &got));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Bytes(buf, buf + got), (Bytes{0x00, 'c'}));
}

TEST_F(Routines, ConfigureTwiceChangesNothing) {
    PortLine before, after;
    PortTimeouts tb, ta;
    ASSERT_TRUE(port_get_line(&before));
    ASSERT_TRUE(port_get_timeouts(&tb));
    EXPECT_EQ(configure_port(9600), 0);
    ASSERT_TRUE(port_get_line(&after));
    ASSERT_TRUE(port_get_timeouts(&ta));
    // Comparing the raw structs also covers fields that are not named in this test.
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(memcmp(&tb, &ta, sizeof tb), 0);
    EXPECT_EQ(ta.ReadIntervalTimeout, 10u);
    EXPECT_EQ(ta.ReadTotalTimeoutMultiplier, 10u);
    // The constant is 0 because SetUp set it so; configure_port itself does not touch it.
    EXPECT_EQ(ta.ReadTotalTimeoutConstant, 0u);
}

TEST_F(Routines, ConfigureKeepsTheOtherTimeouts) {
    // Five different values, so that a mix-up of two fields would show. Only 77 and 88 are
    // replaced, both by 10.
    PortTimeouts t{77, 88, 5, 6, 7};
    ASSERT_TRUE(port_set_timeouts(&t));
    EXPECT_EQ(configure_port(9600), 0);
    ASSERT_TRUE(port_get_timeouts(&t));
    EXPECT_EQ(t.ReadIntervalTimeout, 10u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 5u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 6u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 7u);
}

TEST_F(Routines, ReadTimeoutsEndReadsAsConfigured) {
    uint8_t buf[16];
    // Starts at a value no read here can give, which proves that port_read stores 0 when nothing
    // came.
    uint32_t got = 99;

    // Total time-out: 10 ms per byte asked plus the constant.
    PortTimeouts t{0, 10, 200, 0, 0};
    ASSERT_TRUE(port_set_timeouts(&t));
    auto t0 = steady_clock::now();
    ASSERT_TRUE(port_read(buf, 1, &got));
    auto waited = steady_clock::now() - t0;
    EXPECT_EQ(got, 0u);
    // One byte asked gives 10 + 200 = 210 ms. The lower bound allows 5 ms for clock granularity,
    // and the upper one is loose so that a busy machine does not fail the test.
    EXPECT_GE(waited, 205ms);
    EXPECT_LT(waited, 3s);

    // Interval time-out: three bytes, then a gap, end the read of sixteen.
    t = PortTimeouts{30, 0, 0, 0, 0};
    ASSERT_TRUE(port_set_timeouts(&t));
    // The 300 ms pause is ten times the 30 ms interval, so the read must end in the gap with three
    // bytes. There is no total time-out in this setting, so the wait for the first byte has no
    // limit of its own.
    std::thread peer([&] {
        board->send("xyz");
        std::this_thread::sleep_for(300ms);
        board->send("late");
    });
    ASSERT_TRUE(port_read(buf, 16, &got));
    // After the join all of "late" has been sent, so the next read can fill its four bytes and
    // does not depend on when the peer runs.
    peer.join();
    EXPECT_EQ(text_of(Bytes(buf, buf + got)), "xyz");
    ASSERT_TRUE(port_read(buf, 4, &got));
    EXPECT_EQ(text_of(Bytes(buf, buf + got)), "late");

    // MAXDWORD, 0, 0: what is there, at once.
    t = PortTimeouts{0xFFFFFFFFu, 0, 0, 0, 0};
    ASSERT_TRUE(port_set_timeouts(&t));
    t0 = steady_clock::now();
    ASSERT_TRUE(port_read(buf, 16, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(steady_clock::now() - t0, 100ms);

    // A one-byte read takes one byte and leaves the rest.
    ASSERT_EQ(configure_port(9600), 0);
    board->send("12");
    ASSERT_TRUE(port_read(buf, 1, &got));
    // Two bytes are waiting, so a read that fetched more than it was asked for would lose the '2'
    // expected next.
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], '1');
    ASSERT_TRUE(port_read(buf, 1, &got));
    EXPECT_EQ(buf[0], '2');
}

TEST_F(Routines, ReadFailsWhenTheLineHangsUp) {
    // In a child process of its own (re-executed, so that no copy of the
    // master stays open): hanging up destroys the pseudo-terminal.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs only in the child, which has repeated SetUp and so hangs up a pseudo-terminal
    // of its own; the parent's board stays usable for later tests. Exit code 0 needs all three:
    // the read fails, `got` goes from 7 to 0, and the last error is EIO. The empty pattern accepts
    // whatever the child prints to stderr.
    EXPECT_EXIT(
        {
            board->hang_up();
            uint8_t b;
            uint32_t got = 7;
            bool ok = port_read(&b, 1, &got);
            std::exit(!ok && got == 0 && sys_last_error() == EIO ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- monitor exchange

TEST_F(Routines, SendCommandWritesTheTextExactly) {
    // The trailing blanks and the \n\r order must arrive as they stand, so the text may be neither
    // trimmed nor translated.
    send_command("speed   96  0  \n\r\n\r");
    EXPECT_EQ(text_of(board->receive_until_quiet(50ms)), "speed   96  0  \n\r\n\r");
}

TEST_F(Routines, WaitForPrompt) {
    struct Case {
        const char* what;
        std::function<void(PtyBoard&)> peer;
        // Number of empty reads allowed before the first byte, not a time; at 10 ms a read, 20
        // means about 200 ms.
        int limit;
        int result;
        std::string printed;
        std::string left_on_line;
    };
    // Only bytes up to and including the ':' are taken and printed: "abc:def" prints "abc:" and
    // leaves "def" for the next reader. In the third case 250 ms of silence is far above 10 reads
    // of 10 ms, yet the prompt is still found, since the limit applies only until something
    // arrives. The last case shows that silence after text ends the wait too, with 0.
    const Case cases[] = {
        {"silence", [](PtyBoard&) {}, 20, 0, "", ""},
        {"prompt in text", [](PtyBoard& b) { b.send("abc:def"); }, 20, 1, "abc:", "def"},
        {"count stops once bytes came",
         [](PtyBoard& b) {
             b.send("ab");
             std::this_thread::sleep_for(250ms);  // far more than 10 empty reads
             b.send(":");
         },
         10, 1, "ab:", ""},
        {"long silence after text", [](PtyBoard& b) { b.send("no prompt"); }, 5, 0, "no prompt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int result = -1;
        std::string out = run([&] { result = wait_for_prompt(c.limit); }, [&] { c.peer(*board); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.printed);
        // Reads what the routine left behind. This also empties the line for the next case,
        // because SetUp does not run again between cases.
        std::string left;
        uint8_t b;
        while (read_port_byte(&b) == 1) left.push_back(static_cast<char>(b));
        EXPECT_EQ(left, c.left_on_line);
    }
}

TEST_F(Routines, ReadEchoStopsAtCapacityAndDrainReadsTheRest) {
    Bytes line = pattern(150);
    // A NUL in the middle catches code that treats the input as a C string and would stop after
    // three bytes.
    line[3] = 0x00;
    board->send(line);
    // Gives all 150 bytes time to arrive, so that the first call stops because its buffer is full
    // and not because the line went quiet.
    std::this_thread::sleep_for(50ms);
    uint8_t buf[100];
    int n = 0, rest = 0;
    std::string out = run(
        [&] {
            n = read_echo(buf, 100);
            // With a null buffer and capacity 0 read_echo stores nothing but still reads, echoes
            // and counts until the line is quiet: 150 - 100 = 50 bytes.
            rest = read_echo(nullptr, 0);
        },
        [] {});
    EXPECT_EQ(n, 100);
    EXPECT_EQ(Bytes(buf, buf + 100), Bytes(line.begin(), line.begin() + 100));
    EXPECT_EQ(rest, 50);
    EXPECT_EQ(out, text_of(line)) << "every byte is echoed, the NUL included";
}

TEST_F(Routines, GetDlsAddress) {
    struct Case {
        const char* reply;  // after the monitor's echo of "dls\n\r"
        int result;
        uint32_t address;
        const char* message;  // printed after the echo, "" for none
    };
    // The address is hexadecimal in either case, and blanks, tabs and leading zeros before it are
    // accepted. A reply without the label fails silently, while a label followed by something that
    // is no hex number also prints the text after the label.
    const Case cases[] = {
        {"\n\rdls address: 1a2B\n\r:", 1, 0x1A2B, ""},
        {"\n\rdls address:\t  0009f\n\r:", 1, 0x9F, ""},
        {"\n\rno address here\n\r:", 0, 0, ""},
        {"\n\rdls address: zz12\n\r:", 0, 0, "Unable to convert Pellux dls address:  zz12\n\r:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        board->send("stale");  // old bytes: drained before the command goes
        std::this_thread::sleep_for(30ms);
        uint32_t address = 0;
        int result = -1;
        Bytes on_line;
        std::string out = run([&] { result = get_dls_address(&address); },
                              [&] {
                                  // The reply may go out only after the command has come; sent
                                  // earlier, it would be drained together with the stale bytes.
                                  on_line = board->receive_until("dls\n\r", 2s);
                                  board->send(std::string("dls\n\r") + c.reply);
                              });
        EXPECT_EQ(text_of(on_line), "dls\n\r");
        EXPECT_EQ(result, c.result);
        // The address is compared only on success; after a failure the test asks nothing of it.
        if (c.result) {
            EXPECT_EQ(address, c.address);
        }
        // Drained bytes are echoed as well, so "stale" comes first in the output, before the
        // monitor's echo and reply.
        EXPECT_EQ(out, std::string("staledls\n\r") + c.reply + c.message);
    }
}

// ---------------------------------------------------------------- ymodem

TEST(Crc, TableCrcEqualsCrc16Xmodem) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(crc_xmodem_bitwise(check, 9), 0x31C3);  // the reference itself
    Bytes zeros(128, 0x00), ffs(128, 0xFF), subs(128, 0x1A), digits(128, 0x00);
    // Nine digits followed by 119 zeros, because set_frame_crc works on a whole 128-byte block.
    std::memcpy(digits.data(), check, 9);
    for (const Bytes& data : {zeros, ffs, subs, digits, pattern(128, 7), pattern(128, 99)}) {
        YmodemFrame f;
        std::memcpy(f.data, data.data(), 128);
        set_frame_crc(&f);
        uint16_t want = crc_xmodem_bitwise(data.data(), 128);
        EXPECT_EQ(f.crc_high, want >> 8);
        EXPECT_EQ(f.crc_low, want & 0xFF);
    }
    YmodemFrame f;
    // Checked against fixed numbers, not the reference. Zero data gives CRC 0 because the start
    // value is 0, and the end-of-batch frame expected further down depends on that.
    std::memset(f.data, 0, 128);
    set_frame_crc(&f);
    EXPECT_EQ(f.crc_high, 0);
    EXPECT_EQ(f.crc_low, 0);
}

// Builds a frame with the CRC fields left unset, since send_frame fills them in. The number also
// seeds the data, so frames with different numbers differ in content. Number 7 has the complement
// 0xF8.
YmodemFrame data_frame(uint8_t number) {
    YmodemFrame f;
    f.soh = kSoh;
    f.number = number;
    f.complement = static_cast<uint8_t>(0xFF - number);
    Bytes p = pattern(128, number);
    std::memcpy(f.data, p.data(), 128);
    return f;
}

TEST_F(Routines, SendFrameRepliesAndMarks) {
    struct Case {
        const char* what;
        Bytes replies;  // one per frame received; none: silence
        int result;
        std::string printed;
        size_t frames;
    };
    // A frame is sent at most five times. '/' marks a NAK, '*' the ACK, and another byte is shown
    // in hex and also leads to a repeat, so two odd bytes and an ACK take three frames. With no
    // reply, ten '1' marks are printed for each attempt, hence 5 x 10 = 50.
    const Case cases[] = {
        {"three NAKs then ACK", {kNak, kNak, kNak, kAck}, 1, "///*", 4},
        {"other bytes shown in hex", {0xC3, 'C', kAck}, 1, "0xc3 0x43 *", 3},
        {"five NAKs", {kNak, kNak, kNak, kNak, kNak}, 0, "/////Ymodem send_frame retry count exceeded\n", 5},
        {"silence", {}, 0, std::string(50, '1') + "Ymodem send_frame retry count exceeded\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YmodemFrame f = data_frame(7);
        int result = -1;
        std::vector<Bytes> frames;
        std::string out = run([&] { result = send_frame(&f); },
                              [&] {
                                  for (size_t i = 0; i < 5; ++i) {
                                      // 133 bytes are 3 of head, 128 of data and 2 of CRC. An
                                      // empty result means the sender has stopped, which ends this
                                      // thread.
                                      Bytes got = board->receive(133, 3s);
                                      if (got.empty()) break;
                                      frames.push_back(got);
                                      // Once the replies run out the board stays silent but goes
                                      // on collecting, which is how repeats after silence are
                                      // counted.
                                      if (i < c.replies.size()) board->send_byte(c.replies[i]);
                                      if (i < c.replies.size() && c.replies[i] == kAck) break;
                                  }
                              });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.printed);
        ASSERT_EQ(frames.size(), c.frames);
        // Takes the struct's memory as the bytes on the line, so YmodemFrame must have no padding.
        // It is copied after the run, when send_frame has stored the CRC in `f`.
        Bytes want(reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + 133);
        for (const Bytes& fr : frames) EXPECT_EQ(fr, want) << "every attempt sends the same frame";
        uint16_t crc = crc_xmodem_bitwise(f.data, 128);
        EXPECT_EQ(want[131], crc >> 8);
        EXPECT_EQ(want[132], crc & 0xFF);
    }
}

TEST_F(Routines, SendFrameDrainsAndEchoesWaitingBytesFirst) {
    board->send("CC");
    std::this_thread::sleep_for(30ms);
    YmodemFrame f = data_frame(1);
    int result = 0;
    std::string out = run([&] { result = send_frame(&f); },
                          [&] {
                              board->receive(133, 2s);
                              board->send_byte(kAck);
                          });
    EXPECT_EQ(result, 1);
    // The waiting "CC" is echoed as plain text. Had it been read as replies to the frame, it would
    // show as "0x43 0x43 " and cause repeats.
    EXPECT_EQ(out, "CC*");
}

TEST_F(Routines, SendEotNakThenAck) {
    int result = 0;
    Bytes eots;
    std::string out = run([&] { result = send_eot(); },
                          [&] {
                              eots = board->receive(1, 2s);
                              board->send_byte(kNak);
                              // The NAK does not end the reads of the first try.
                              std::this_thread::sleep_for(150ms);
                              // The second EOT is waited for only after the pause, so this receive
                              // allows for the rest of the first try.
                              Bytes second = board->receive(1, 2s);
                              eots.insert(eots.end(), second.begin(), second.end());
                              board->send_byte(kAck);
                              board->send("\n\r:");  // drained and echoed after the ACK
                          });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(eots, (Bytes{kEot, kEot}));
    // 'F' stands for the try that got no ACK and 'E' for the acknowledged one; the rest is the
    // board's prompt.
    EXPECT_EQ(out, "FE\n\r:");
}

// A small YMODEM receiver on the master side: ACKs each frame (or the
// reply `reply_for` gives for it), ACKs EOT, records the frames.
struct YmodemPeer {
    std::vector<Bytes> frames;  // in order of arrival, repeats included
    Bytes command;
    int eots = 0;
    // `index` counts arrivals from 0, repeats included, so a test can answer by frame content or
    // by order. The default accepts all frames.
    std::function<uint8_t(const Bytes& frame, size_t index)> reply_for = [](const Bytes&, size_t) { return kAck; };

    void operator()(PtyBoard& b) {
        // Waits for the whole command, so that the echo and the 'C' cannot be drained as old input
        // before the command goes out.
        command = b.receive_until("yload 70:0\n\r", 5s);
        b.send("yload 70:0\n\rC");  // echo and the receiver's request
        for (;;) {
            // One byte is read first because it decides the length: EOT stands alone, while SOH
            // has 132 more bytes behind it. Three seconds without a byte end the peer, so a sender
            // that gives up does not block the join.
            Bytes first = b.receive(1, 3s);
            if (first.empty()) return;
            if (first[0] == kEot) {
                ++eots;
                b.send_byte(kAck);
                // The batch goes on after EOT: the closing frame with number 0 is still to come.
                continue;
            }
            Bytes rest = b.receive(132, 2s);
            Bytes frame = first;
            frame.insert(frame.end(), rest.begin(), rest.end());
            frames.push_back(frame);
            b.send_byte(reply_for(frame, frames.size() - 1));
            // The header also has number 0, so that number means the end only after an EOT. The
            // test comes after the reply, so the closing frame gets its answer too.
            if (eots > 0 && frame[1] == 0) return;  // end of batch
        }
    }
};

TEST_F(Routines, YmodemFramesOnTheLine) {
    struct Case {
        size_t length;
        size_t data_blocks;
    };
    // The expected count is length / 128 + 1 in whole numbers: 0 gives 1, 300 gives 3 and 256
    // gives 3. An exact multiple of 128 is thus followed by a block made only of fill bytes.
    for (Case c : {Case{0, 1}, Case{300, 3}, Case{256, 3}}) {
        SCOPED_TRACE(c.length);
        Bytes content = pattern(c.length, 5);
        std::string path = make_file("file" + std::to_string(c.length) + ".bin", content);
        YmodemPeer peer;
        int result = 0;
        std::string out = run([&] { result = ymodem_send_file(input_of(path)); }, [&] { peer(*board); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(text_of(peer.command), "yload 70:0\n\r");
        EXPECT_EQ(peer.eots, 1);
        // The two extra frames are the header before the data and the end of batch after it. This
        // is fatal on a mismatch because the frames are indexed below.
        ASSERT_EQ(peer.frames.size(), c.data_blocks + 2);

        const Bytes& header = peer.frames.front();
        EXPECT_EQ(header[0], kSoh);
        EXPECT_EQ(header[1], 0);
        EXPECT_EQ(header[2], 0xFF);
        Bytes want_data(128, 0);
        std::string digits = std::to_string(c.length);
        std::memcpy(want_data.data(), path.data(), path.size());
        // The + 1 keeps a zero byte between path and length; the zeros already in the buffer also
        // end the digits. The path goes in as it was given, directories included.
        std::memcpy(want_data.data() + path.size() + 1, digits.data(), digits.size());
        EXPECT_EQ(Bytes(header.begin() + 3, header.begin() + 131), want_data);

        Bytes padded = content;
        // Blocks are filled up with 0x1A: 300 bytes become 384, so the last 84 are fill.
        padded.resize(c.data_blocks * 128, 0x1A);
        for (size_t i = 0; i < c.data_blocks; ++i) {
            const Bytes& f = peer.frames[1 + i];
            // Data blocks count from 1 because the header used 0.
            EXPECT_EQ(f[1], i + 1);
            EXPECT_EQ(f[2], 0xFF - (i + 1));
            EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 131), Bytes(padded.begin() + static_cast<long>(128 * i),
                                                                   padded.begin() + static_cast<long>(128 * (i + 1))));
            uint16_t crc = crc_xmodem_bitwise(f.data() + 3, 128);
            EXPECT_EQ(f[131], crc >> 8);
            EXPECT_EQ(f[132], crc & 0xFF);
        }
        Bytes end(133, 0);
        end[0] = kSoh;
        end[2] = 0xFF;
        EXPECT_EQ(peer.frames.back(), end) << "end of batch: number 0, zeros, CRC 0000";
        // One '*' for each acknowledged frame: for 300 bytes that is four before the 'E', header
        // and three blocks, and one after it for the end of batch.
        EXPECT_EQ(out, "yload 70:0\n\rC" + std::string(c.data_blocks + 1, '*') + "E*");
    }
}

TEST_F(Routines, YmodemFailsWhenTheLastBlockIsNotAcknowledged) {
    // 200 bytes: blocks 1 and 2; the receiver refuses block 2 every time.
    std::string path = make_file("app.bin", pattern(200));
    YmodemPeer peer;
    // Refuses by block number, so all repeats of block 2 are refused while the header, block 1 and
    // the end of batch are accepted.
    peer.reply_for = [](const Bytes& f, size_t) { return f[1] == 2 ? kNak : kAck; };
    int result = -1;
    std::string out = run([&] { result = ymodem_send_file(input_of(path)); }, [&] { peer(*board); });
    EXPECT_EQ(result, 0) << "a file whose last block was refused is not uploaded";
    // The two stars are the header and block 1, the five slashes the attempts at block 2.
    EXPECT_NE(out.find("**/////Ymodem send_frame retry count exceeded\n"), std::string::npos) << out;
    // A failed block still leads to an EOT, so the receiver is not left waiting for more data.
    EXPECT_EQ(peer.eots, 1);
}

TEST_F(Routines, YmodemRefusedHeaderSendsNoDataBlocks) {
    std::string path = make_file("app.bin", pattern(10));
    YmodemPeer peer;
    // Header and end of batch both have number 0. Byte 3 is the first of the data: a path
    // character in the header, zero in the end of batch, which is therefore accepted.
    peer.reply_for = [](const Bytes& f, size_t) { return f[1] == 0 && f[3] != 0 ? kNak : kAck; };
    int result = -1;
    std::string out = run([&] { result = ymodem_send_file(input_of(path)); }, [&] { peer(*board); });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(peer.frames.size(), 6u);  // five headers, then the end of batch
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(peer.frames[i][1], 0);
    EXPECT_EQ(peer.eots, 1);
    EXPECT_EQ(out, "yload 70:0\n\rC/////Ymodem send_frame retry count exceeded\nE*");
}

TEST_F(Routines, YmodemHeaderPathLength) {
    // The header holds path, NUL, decimal length, NUL in 128 bytes: with a
    // 3-digit length the path may have 123 characters, not 124.
    Bytes content = pattern(100);
    std::string base = (dir / "").string();
    auto path_of_length = [&](size_t n) {
        // The name makes up the rest of the wanted length, so the directory part must be shorter
        // than `n`; the subtraction is unsigned.
        std::string name(n - base.size(), 'p');
        return make_file(name, content);
    };
    std::string fits = path_of_length(123), too_long = path_of_length(124);
    ASSERT_EQ(fits.size(), 123u);

    int result = -1;
    // The board's part is empty because the refusal must come before anything is written, the
    // yload command included.
    std::string out = run([&] { result = ymodem_send_file(input_of(too_long)); }, [] {});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "Error: file name too long for the ymodem header (124 of at most 123 characters): " + too_long + "\n");
    EXPECT_TRUE(board->receive_until_quiet(100ms).empty()) << "nothing may be sent for a refused path";

    YmodemPeer peer;
    out = run([&] { result = ymodem_send_file(input_of(fits)); }, [&] { peer(*board); });
    EXPECT_EQ(result, 1);
    ASSERT_GE(peer.frames.size(), 1u);
    EXPECT_EQ(Bytes(peer.frames[0].begin() + 3, peer.frames[0].begin() + 3 + 123), bytes_of(fits));
    // Data starts at byte 3, so the path fills 3 to 125, its NUL is 126, the digits are 127 to 129
    // and the closing NUL lands on 130, the last data byte.
    EXPECT_EQ(text_of(Bytes(peer.frames[0].begin() + 127, peer.frames[0].begin() + 131)), std::string("100") + '\0');
}

// The run's files are opened once, without waiting, and only regular
// files are kept: a FIFO without a writer must not hold the call.
TEST_F(Routines, OnlyRegularFilesAreOpened) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* reason;  // null: it opens
    };
    for (const Case& c : {Case{make_file("ok.bin", pattern(70)), nullptr},
                          Case{(dir / "missing.bin").string(), "No such file or directory"},
                          Case{dir.path(), "Is a directory"},
                          Case{fifo, "not a regular file (a FIFO, a device or the like)"},
                          Case{"/dev/zero", "not a regular file (a FIFO, a device or the like)"}}) {
        SCOPED_TRACE(c.path);
        InputFile file;
        const char* reason = nullptr;
        const bool ok = open_input_file(c.path.c_str(), &file, &reason);
        EXPECT_EQ(ok, c.reason == nullptr);
        if (!ok) {
            // On failure the reason must be set; the caller prints it as it is.
            EXPECT_STREQ(reason, c.reason);
            continue;
        }
        if (c.reason != nullptr) {
            // Opened when it should not have been (failed above): leave the
            // name alone, it may be the system's (/dev/zero, as root).
            fclose(file.stream);
            continue;
        }
        EXPECT_EQ(file.length, 70);
        // Read from this stream, whatever happens to the name afterwards.
        ASSERT_EQ(unlink(c.path.c_str()), 0);
        // Larger than the file, so that reading beyond the 70 bytes would show in the count.
        uint8_t bytes[80];
        EXPECT_EQ(fread(bytes, 1, sizeof bytes, file.stream), 70u);
        fclose(file.stream);
    }
}

// ---------------------------------------------------------------- simple packets

SimplePacket packet_of(const Bytes& data) {
    SimplePacket p;
    std::memcpy(p.data, data.data(), 64);
    return p;
}

TEST_F(Routines, SendSpPacketReplies) {
    struct Case {
        const char* what;
        Bytes replies;  // one per packet received
        std::string after_reply;  // sent right after the last reply
        int result;
        std::string printed;  // {N} stands for the progress count
        size_t packets;
    };
    // A NAK or an unknown byte leads to a repeat, five attempts at most. After the unknown 'x' the
    // bytes behind it are drained and echoed, giving "x?!". ESC ends the transfer at once with -1
    // and prints what follows it. Unlike a YMODEM frame, a packet that gets no answer at all is
    // not repeated.
    const Case cases[] = {
        {"NAK twice then ACK", {kNak, kNak, kAck}, "", 1, "//Writing packet # {N} of 4096. \r", 3},
        {"other byte then ACK", {'x', kAck}, "", 1, "x?!Writing packet # {N} of 4096. \r", 2},
        {"ESC", {kEsc}, "stop\n\r:", -1, "|stop\n\r:", 1},
        {"five NAKs", {kNak, kNak, kNak, kNak, kNak}, "", 0, "/////", 5},
        {"silence", {}, "", 0, "\nsend_sp_packet:: Error 3 ReadFile Failed error = 0\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimplePacket p = packet_of(Bytes(64, 0xFF));
        // These counters live outside the routine and carry on from case to case, so they are
        // checked against their values before the call.
        const uint8_t number_before = block_number;
        const int32_t sent_before = packets_sent;
        // -1, 0 and 1 are all real results, so -2 marks a call that has not stored one.
        int result = -2;
        std::vector<Bytes> packets;
        std::string out = run([&] { result = send_sp_packet(&p); },
                              [&] {
                                  for (size_t i = 0; i < 5; ++i) {
                                      Bytes got = board->receive(67, 1s);
                                      if (got.empty()) break;
                                      packets.push_back(got);
                                      if (i >= c.replies.size()) break;
                                      board->send_byte(c.replies[i]);
                                      if (c.replies[i] == 'x') board->send("?!");
                                      // Text after the last reply goes out right behind it, so it
                                      // is on the line when the routine drains after an ESC.
                                      if (i + 1 == c.replies.size()) board->send(c.after_reply);
                                      if (c.replies[i] == kAck || c.replies[i] == kEsc) break;
                                  }
                              });
        EXPECT_EQ(result, c.result);
        std::string want = c.printed;
        // The count depends on the packets sent by earlier cases and tests, so it is filled in
        // from packets_sent after the run, with the same width of four.
        if (auto at = want.find("{N}"); at != std::string::npos) {
            char n[8];
            snprintf(n, sizeof n, "%4d", packets_sent);
            want.replace(at, 3, n);
        }
        EXPECT_EQ(out, want);
        // The cast matches the wrap of the one-byte number from 255 to 0.
        EXPECT_EQ(block_number, static_cast<uint8_t>(number_before + 1));
        EXPECT_EQ(packets_sent, sent_before + 1) << "a repeated packet is not a new one";
        ASSERT_EQ(packets.size(), c.packets);
        for (const Bytes& pk : packets) {
            ASSERT_EQ(pk.size(), 67u);
            EXPECT_EQ(pk[0], kSoh);
            // The number is advanced before sending, and repeats carry the same one, so it still
            // equals block_number after the call.
            EXPECT_EQ(pk[1], block_number);
            EXPECT_EQ(Bytes(pk.begin() + 2, pk.begin() + 66), Bytes(64, 0xFF));
            // 64 x 255 = 16320 = 0x3FC0, of which the one-byte checksum keeps 0xC0.
            EXPECT_EQ(pk[66], 0xC0) << "64 x FFH sums to C0H";
        }
    }
}

TEST_F(Routines, SendSpPacketLateAnswerStillCounts) {
    // An answer after about 150 ms comes within the twenty reads.
    SimplePacket p = packet_of(pattern(64));
    int result = 0;
    std::string out = run([&] { result = send_sp_packet(&p); },
                          [&] {
                              board->receive(67, 1s);
                              // Much longer than a single read waits, so the answer is found only
                              // if the routine goes on reading after empty reads.
                              std::this_thread::sleep_for(150ms);
                              board->send_byte(kAck);
                          });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.find("Error 3"), std::string::npos) << out;
}

// Plays the flash application: ACKs every packet and the EOT, records them.
struct PacketPeer {
    std::vector<Bytes> packets;
    int eots = 0;
    bool nak_all_after = false;  // NAK every packet after the first nak_first ones
    size_t nak_first = 0;
    void operator()(PtyBoard& b) {
        for (;;) {
            Bytes first = b.receive(1, 2s);
            if (first.empty()) return;
            if (first[0] == kEot) {
                ++eots;
                b.send_byte(kAck);
                // A prompt follows the ACK at once, which lets tests check that the sender also
                // reads and prints what comes after the EOT.
                b.send("\n\r:");
                return;
            }
            Bytes rest = b.receive(66, 2s);
            first.insert(first.end(), rest.begin(), rest.end());
            packets.push_back(first);
            // The packet just stored is already counted. With nak_first = 2 the third arrival is
            // the first one refused, and so are its repeats.
            b.send_byte(nak_all_after && packets.size() > nak_first ? kNak : kAck);
        }
    }
};

TEST_F(Routines, SendSpFileStreams) {
    struct Case {
        size_t length;
        size_t packets;
    };
    // The count is rounded up with no extra packet for a full last one: 100 bytes take 2, an empty
    // file none. 257 packets take the one-byte number past 255 to 0 and on to 1.
    for (Case c : {Case{100, 2}, Case{0, 0}, Case{64 * 257, 257}}) {
        SCOPED_TRACE(c.length);
        Bytes content = pattern(c.length, 3);
        std::string path = make_file("bios" + std::to_string(c.length) + ".rom", content);
        board->send("junk");  // drained silently before the stream
        PacketPeer peer;
        const int32_t sent_before = packets_sent;
        std::string out = run([&] { send_sp_file(input_of(path)); },
                              [&] {
                                  // Leaves time for "junk" to be drained first; an ACK sent at
                                  // once could be thrown away with it.
                                  std::this_thread::sleep_for(50ms);
                                  board->send_byte(kAck);  // the sign before the stream
                                  peer(*board);
                              });
        EXPECT_EQ(stream_end, StreamEnd::Complete);
        EXPECT_EQ(peer.eots, 1);
        ASSERT_EQ(peer.packets.size(), c.packets);
        Bytes padded = content;
        // Simple packets are filled up with zeros, not 0x1A: 100 bytes become 128 with 28 zeros.
        padded.resize(c.packets * 64, 0x00);
        for (size_t i = 0; i < c.packets; ++i) {
            const Bytes& pk = peer.packets[i];
            // Numbering starts at 1 again for each file, whereas packets_sent keeps counting
            // across files.
            EXPECT_EQ(pk[1], static_cast<uint8_t>(i + 1)) << "packet numbers run 1..255, 0, 1, ...";
            Bytes data(pk.begin() + 2, pk.begin() + 66);
            EXPECT_EQ(data, Bytes(padded.begin() + static_cast<long>(64 * i), padded.begin() + static_cast<long>(64 * (i + 1))));
            uint8_t sum = 0;
            for (uint8_t x : data) sum = static_cast<uint8_t>(sum + x);
            EXPECT_EQ(pk[66], sum);
        }
        EXPECT_EQ(packets_sent, sent_before + static_cast<int32_t>(c.packets));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], '\n') << "junk and the sign are not echoed";
        if (c.packets > 0) {
            char last[64];
            snprintf(last, sizeof last, "Writing packet # %4d of 4096. \rE\n\r:", packets_sent);
            // Only the end is compared, as each packet prints its own progress line before it.
            EXPECT_EQ(out.substr(out.size() - strlen(last)), last);
        } else {
            EXPECT_EQ(out, "\nE\n\r:");
        }
    }
}

// The BIOS file opens but its first read fails (/proc/self/mem: reading
// offset 0 fails with EIO; the run itself refuses it for its size of 0):
// the stream stops with the console's message and a note, EOT follows.
TEST_F(Routines, SendSpFileSaysSoWhenTheFileCannotBeRead) {
    const std::string path = "/proc/self/mem";
    PacketPeer peer;
    // run() captures stdout only. The failure is reported on both streams with different texts, so
    // stderr is captured around it.
    testing::internal::CaptureStderr();
    std::string out = run([&] { send_sp_file(input_of(path)); },
                          [&] {
                              std::this_thread::sleep_for(50ms);
                              board->send_byte(kAck);  // the sign before the stream
                              peer(*board);
                          });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream_end, StreamEnd::ReadError);
    EXPECT_EQ(peer.packets.size(), 0u);
    EXPECT_EQ(peer.eots, 1) << "EOT follows the read error";
    EXPECT_NE(out.find("Error reading file /proc/self/mem\n"), std::string::npos) << out;
    EXPECT_NE(err.find("romsend: cannot read /proc/self/mem: Input/output error\n"), std::string::npos) << err;
}

TEST_F(Routines, SendSpFileStopsAndSaysSoWhenAPacketIsRefused) {
    std::string path = make_file("bios.rom", pattern(64 * 4));
    PacketPeer peer;
    peer.nak_all_after = true;
    peer.nak_first = 2;  // packets 1 and 2 taken, 3 refused for good
    // No ACK is sent ahead of the stream here, so this also shows that the stream starts without
    // that sign, within the two seconds the peer waits for its first byte.
    std::string out = run([&] { send_sp_file(input_of(path)); }, [&] { peer(*board); });
    // Packets 1 and 2 once each and packet 3 five times; packet 4 is never sent.
    EXPECT_EQ(peer.packets.size(), 2u + 5u);
    EXPECT_EQ(peer.eots, 1) << "EOT follows a failed packet";
    char want[128];
    // The number in the message is the running packets_sent, which includes packets of earlier
    // tests in the process, so it is not simply 3.
    snprintf(want, sizeof want, "/////\nBIOS image not sent completely: stopped at packet # %d\nE", packets_sent);
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

}  // namespace
