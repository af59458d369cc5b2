// The "yload 70:0" receiver over the real pseudo-terminal, driven with
// frames built by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "upload.h"
#include "wire.h"

using namespace std::chrono;

namespace {

// Sends `frame` and returns the first byte of the answer (0 when none came
// within `timeout`); what follows the answer in the same burst is kept in
// `rest`.
uint8_t answer_to(Sim& sim, const Bytes& frame, Bytes* rest = nullptr, milliseconds timeout = milliseconds(1000)) {
    sim.send(frame);
    // The timeout covers only this first byte.
    Bytes reply = sim.receive(1, timeout);
    // Empties the line so that the next call's first byte is the answer to its own frame. This
    // adds at least 30 ms to each frame.
    Bytes more = sim.receive_quiet(milliseconds(30));
    if (rest != nullptr) *rest = more;
    return reply.empty() ? 0 : reply[0];
}

void start_yload(Sim& sim) {
    sim.send("yload 70:0\n\r");
    // The echo is read here so that it is not taken for the answer to the first frame. The command
    // goes out with LF CR but is echoed with CR LF. A failed ASSERT leaves only this helper; the
    // calling test goes on, marked as failed.
    ASSERT_EQ(text_of(sim.receive_until("yload 70:0\r\n", milliseconds(1000))), "yload 70:0\r\n");
}

}  // namespace

TEST(Ymodem, AsksWithCAfterAPauseAndAgainAfterSilence) {
    Sim sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.connect());
    start_yload(sim);
    // Taken once the echo is in, so the pause is measured from the accepted command.
    auto t0 = steady_clock::now();
    EXPECT_EQ(text_of(sim.receive(1, milliseconds(1500))), "C");
    auto first = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    // Only the lower bounds are checked by the clock; the receive timeouts of 1500 and 3000 ms are
    // the upper ones, as a late 'C' would read as an empty string.
    EXPECT_GE(first, 400);
    EXPECT_EQ(text_of(sim.receive(1, milliseconds(3000))), "C");
    auto second = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(second - first, 1800);
}

TEST(Ymodem, ReceivesABatchTrimsItAndKeepsItInMemoryAndFolder) {
    Sim sim;
    TempDir received;
    ASSERT_TRUE(sim.start({"--received", received.path()}));
    ASSERT_TRUE(sim.connect());
    // 300 bytes make three blocks of 128, 128 and 44 bytes; the sender fills the last one with 84
    // bytes of 0x1A.
    Bytes file = pattern(300);
    start_yload(sim);
    // The header comes without waiting for the receiver's 'C'.
    Bytes rest;
    EXPECT_EQ(answer_to(sim, ymodem_header("C:\\work\\dorn.bin", 300), &rest), ACK);
    // The receiver asks with 'C' for the data after the header, and again after EOT for the next
    // header. After the end-of-batch block the prompt comes instead.
    EXPECT_EQ(text_of(rest), "C");
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 1)), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 2)), ACK);
    // A repeated block (our ACK "lost") is acknowledged and kept once.
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 2)), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 3)), ACK);
    EXPECT_EQ(answer_to(sim, Bytes{EOT}, &rest), ACK);
    EXPECT_EQ(text_of(rest), "C");
    EXPECT_EQ(answer_to(sim, ymodem_end_of_batch(), &rest), ACK);
    EXPECT_EQ(text_of(rest), "\r\n:");

    // Equal only if the fill was cut off by the header's length and the repeated block was not
    // stored twice.
    EXPECT_EQ(read_file(received.File("dorn.bin")), file);
    std::vector<std::string> events = sim.events();
    // The header event shows the name as sent, the stored event only its last component.
    const std::vector<std::string> expected = {
        "cmd yload 70:0",
        "ymodem header name=C:\\work\\dorn.bin length=300",
        "ymodem block 1 ack",
        "ymodem block 2 ack",
        "ymodem block 2 ack repeat",
        "ymodem block 3 ack",
        "ymodem eot ack",
        "ymodem file stored name=dorn.bin length=300",
        "ymodem end",
    };
    // Guards the iterator arithmetic below, which would start before the first event if too few
    // were written.
    ASSERT_GE(events.size(), expected.size());
    // Only the last events are compared, so whatever boardsim wrote earlier does not matter.
    EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<long>(expected.size()), events.end()), expected);

    // The program sits at 0070:0000.
    sim.send("db 70:0\n\r");
    std::string display = text_of(sim.receive_until("\r\n:", milliseconds(2000)));
    char first_row[64];
    std::snprintf(first_row, sizeof first_row, "0070:0000  %02X %02X %02X", file[0], file[1], file[2]);
    EXPECT_NE(display.find(first_row), std::string::npos) << display;
}

TEST(Ymodem, DamagedAndMisplacedFramesAreNaked) {
    Sim sim;
    TempDir received;
    ASSERT_TRUE(sim.start({"--received", received.path()}));
    ASSERT_TRUE(sim.connect());
    Bytes file = pattern(200, 7);
    start_yload(sim);

    // A data block before any header.
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 1)), NAK);
    Bytes header = ymodem_header("app.bin", 200);
    Bytes bad_crc = header;
    // Byte 132 is the low half of the CRC; the header itself stays intact, so the CRC check alone
    // can refuse it.
    bad_crc[132] ^= 0x01;
    EXPECT_EQ(answer_to(sim, bad_crc), NAK);
    EXPECT_EQ(answer_to(sim, header), ACK);

    Bytes block = ymodem_block(file, 1);
    Bytes bad_data = block;
    // Byte 50 lies in the data field, which starts at byte 3, and the CRC is still that of the
    // undamaged data.
    bad_data[50] ^= 0x80;
    Bytes bad_complement = block;
    // Block 1 needs 0xFE here. The CRC covers only the data field and still fits, so the refusal
    // must come from the complement.
    bad_complement[2] = 0x00;
    EXPECT_EQ(answer_to(sim, bad_data), NAK);
    EXPECT_EQ(answer_to(sim, bad_complement), NAK);
    // Block 2 before block 1.
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 2)), NAK);
    // A frame cut short: NAKed once the line has been quiet inside it.
    sim.send(Bytes(block.begin(), block.begin() + 100));
    auto t0 = steady_clock::now();
    Bytes reply = sim.receive(1, milliseconds(1000));
    ASSERT_EQ(reply, Bytes{NAK});
    // The bound tells the short wait inside a frame from the receiver's much longer wait between
    // two 'C's.
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 300);
    // A frame whose SOH was damaged, with data bytes that look like EOT and
    // SOH: everything is discarded until the line is quiet, then NAK;
    // nothing of it is taken.
    Bytes lost_start = block;
    // 0x81 is SOH with its top bit flipped, so the receiver sees no start of a frame.
    lost_start[0] = 0x81;
    lost_start[10] = EOT;
    lost_start[11] = SOH;
    EXPECT_EQ(answer_to(sim, lost_start), NAK);
    // Block 1 is still the one expected, so none of the refused frames moved the receiver on or
    // left bytes behind.
    EXPECT_EQ(answer_to(sim, block), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 2)), ACK);
    EXPECT_EQ(answer_to(sim, Bytes{EOT}), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_end_of_batch()), ACK);
    EXPECT_EQ(read_file(received.File("app.bin")), file);
    // A zero timeout looks once, which is enough because the answers to these frames have already
    // come. The order of the events is not checked.
    for (const char* e : {"ymodem block 1 nak sequence", "ymodem block 0 nak crc", "ymodem block 1 nak crc",
                          "ymodem block 1 nak complement", "ymodem block 2 nak sequence", "ymodem block ? nak timeout",
                          "ymodem noise nak"})
        EXPECT_TRUE(sim.wait_event(e, milliseconds(0))) << e;
}

TEST(Ymodem, BlockNumbersWrapPast255AndEotNak) {
    Sim sim;
    TempDir received;
    ASSERT_TRUE(sim.start({"--received", received.path(), "--eot-nak"}));
    ASSERT_TRUE(sim.connect());
    // 33019 bytes make 258 blocks, the last with 123 bytes of data and 5 of fill.
    Bytes file = pattern(258 * 128 - 5, 3);  // block 256 carries 0, the last is 2
    // The single NAK expected here goes with --eot-nak: upload() sends EOT, wants a NAK, then
    // sends EOT again and wants an ACK.
    ASSERT_TRUE(upload(sim, "big.bin", file, /*eot_naks=*/1));
    EXPECT_EQ(read_file(received.File("big.bin")), file);
    std::vector<std::string> events = sim.events();
    auto wrap = std::find(events.begin(), events.end(), "ymodem block 255 ack");
    ASSERT_NE(wrap, events.end());
    const std::vector<std::string> after = {"ymodem block 0 ack", "ymodem block 1 ack", "ymodem block 2 ack",
                                            "ymodem eot nak", "ymodem eot ack"};
    // The range below ends at wrap + 6, so six events must exist from the block 255 line on.
    ASSERT_GE(events.end() - wrap, 6);
    EXPECT_EQ(std::vector<std::string>(wrap + 1, wrap + 6), after);
}

TEST(Ymodem, RefusedHeadersAndIncompleteFiles) {
    Sim sim;
    TempDir received;
    ASSERT_TRUE(sim.start({"--received", received.path()}));
    ASSERT_TRUE(sim.connect());
    start_yload(sim);
    // The last component is "..", which cannot name a file. A refused header does not end the
    // transfer: the next header is sent without a new command.
    EXPECT_EQ(answer_to(sim, ymodem_header("sub/..", 10)), NAK);
    // 0xA0000 is 655360 bytes; the name is fine, so the length is what gets refused.
    EXPECT_EQ(answer_to(sim, ymodem_header("toolarge.bin", 0xA0000)), NAK);
    // A path reaching outside is kept under its last component only.
    Bytes small = pattern(10, 5);
    EXPECT_EQ(answer_to(sim, ymodem_header("../../outside.bin", 10)), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_block(small, 1)), ACK);
    EXPECT_EQ(answer_to(sim, Bytes{EOT}), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_end_of_batch()), ACK);
    EXPECT_EQ(read_file(received.File("outside.bin")), small);
    struct stat st;
    // This is where the file would have landed had the sent path been followed from the received
    // folder; stat() must find nothing there.
    EXPECT_NE(stat((received.path() + "/../../outside.bin").c_str(), &st), 0);

    // A sender that stops early: the file is not kept, memory keeps the
    // last complete program.
    Bytes file = pattern(1000, 9);
    // The end-of-batch block took the monitor back to its prompt, so a second transfer needs the
    // command again.
    start_yload(sim);
    EXPECT_EQ(answer_to(sim, ymodem_header("short.bin", 1000)), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 1)), ACK);
    // EOT is acknowledged even though only 128 of 1000 bytes came; the shortfall shows in the
    // event and in the missing file.
    EXPECT_EQ(answer_to(sim, Bytes{EOT}), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_end_of_batch()), ACK);
    EXPECT_NE(stat(received.File("short.bin").c_str(), &st), 0);
    EXPECT_TRUE(sim.wait_event("ymodem file incomplete name=short.bin received=128 length=1000", milliseconds(0)));
    sim.send("db 70:0\n\r");
    std::string display = text_of(sim.receive_until("\r\n:", milliseconds(2000)));
    char first_row[64];
    // The bytes are those of the 10-byte program sent before, so block 1 of the broken-off file
    // must not have reached memory at 70:0.
    std::snprintf(first_row, sizeof first_row, "0070:0000  %02X %02X", small[0], small[1]);
    EXPECT_NE(display.find(first_row), std::string::npos) << display;
}

TEST(Ymodem, ForcedFrameReplies) {
    struct Case {
        const char* option;
        uint8_t reply;
    };
    // Each option gets its own boardsim, as it is set on the command line. A reply of 0 stands for
    // silence, as answer_to returns it.
    for (Case c : {Case{"c", 'C'}, Case{"can", CAN}, Case{"nak", NAK}, Case{"none", 0}}) {
        Sim sim;
        ASSERT_TRUE(sim.start({"--frame-reply", c.option}));
        ASSERT_TRUE(sim.connect());
        start_yload(sim);
        // Must be read first, or with the option "c" it would pass for the forced reply.
        sim.receive(1, milliseconds(1000));  // the receiver's first 'C'
        // 300 ms is well below the pause before the receiver repeats its 'C', so with "none" that
        // 'C' cannot be taken for an answer.
        EXPECT_EQ(answer_to(sim, ymodem_header("a.bin", 1), nullptr, milliseconds(300)), c.reply) << c.option;
        EXPECT_TRUE(sim.wait_event(std::string("ymodem block 0 reply ") + c.option)) << c.option;
    }
}

TEST(Ymodem, TwoCansCancelTheTransfer) {
    Sim sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.connect());
    start_yload(sim);
    Bytes file = pattern(300);
    EXPECT_EQ(answer_to(sim, ymodem_header("a.bin", 300)), ACK);
    EXPECT_EQ(answer_to(sim, ymodem_block(file, 1)), ACK);
    // Both bytes go out in one send, so they arrive one after the other with no frame between
    // them.
    sim.send(Bytes{CAN, CAN});
    // The receiver answers with two CANs of its own, then the message and a fresh prompt. The
    // escape \x18 ends before the y because y is not a hexadecimal digit.
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "\x18\x18yload: transfer failed\r\n\r\n:");
    EXPECT_TRUE(sim.wait_event("ymodem give-up cancelled by sender"));
    // Nothing was kept.
    sim.send("g 70:0\n\r");
    // Block 1 had been acknowledged, yet the monitor finds no program, so acknowledged blocks
    // alone do not make one.
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "g 70:0\r\nNo program at that address\r\n:");
}
