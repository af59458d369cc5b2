/*
 * Cuts an opened image file into 64-byte packets and sends them one at a time, each waiting for
 * the board's answer before the next is built. send_sp_file runs the stream and hands each filled
 * buffer to send_sp_packet, which numbers, sums, sends and if need be repeats it. The counters and
 * packet_in_doubt are globals kept up to date during the exchange, so they stay readable when a
 * stop cuts a wait short. The result of the stream is left in stream_end, not returned.
 */
#include "packets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "events.h"
#include "line_bytes.h"
#include "monitor.h"
#include "notes.h"
#include "port.h"
#include "serial.h"
#include "ymodem.h"

int32_t packets_sent = 0;
int32_t packets_taken = 0;
// Also raised by send_sp_file for each EOT after the first, once one was acknowledged.
int32_t packets_resent = 0;
bool packet_in_doubt = false;
int32_t stream_packets = -1;
StreamEnd stream_end = StreamEnd::NotRun;

int send_sp_packet(SimplePacket* packet) {
    uint8_t sum = 0;
    // The sum keeps its low 8 bits: 64 bytes of FFH add up to 16320, sent as C0H.
    for (uint8_t b : packet->data) sum = static_cast<uint8_t>(sum + b);
    packet->checksum = sum;
    packet->soh = kSoh;
    // Raised once per packet, outside the retry loop, so every resend carries the same number. The
    // field has 8 bits: packet 256 of a stream goes out as 0.
    ++block_number;
    packet->number = block_number;
    ++packets_sent;

    int result = 0;
    bool done = false;
    // A NAK or an unknown byte leads to the next attempt; after five such answers result is still
    // 0, a failure.
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        if (attempt > 0) {
            ++packets_resent;
            write_event("resend n=%d", static_cast<int>(packets_sent));
        }
        uint32_t sent = 0;
        // Set before the write, so that a failure or stop anywhere up to the answer leaves the
        // packet marked as in doubt.
        packet_in_doubt = true;
        if (!write_port(packet, sizeof *packet, &sent)) {
            print_now("send_sp_packet: Error 1 WriteFile Failed error = %ld\n", static_cast<long>(sys_last_error()));
            return 0;
        }
        // A write time-out returns true with a short count, so the count needs its own check.
        if (sent < sizeof *packet) {
            print_now("Error writing simple file packet frame\n");
            return 0;
        }
        sys_sleep(0);
        bool answered = false;
        for (int reads = 0; reads < 20 && !answered && !done; ++reads) {
            uint8_t byte;
            int r = read_port_byte(&byte);
            if (r < 0) {
                // An aborted read is not final: after a second's pause, reading goes on and uses
                // up one of the 20 reads.
                if (sys_last_error() == kErrorOperationAborted) {
                    sys_sleep(1000);
                    print_now("X");
                } else {
                    print_now("send_sp_packet::Error 2 ReadFile Failed error = %ld\n",
                           static_cast<long>(sys_last_error()));
                    result = 0;
                    done = true;
                }
            }
            if (r != 1) {
                sys_sleep(2);
                continue;
            }
            answered = true;
            packet_in_doubt = byte != kAck && byte != kNak && byte != kEsc;
            if (byte == kAck) {
                ++packets_taken;
                print_now("Writing packet # %4d of 4096. \r", static_cast<int>(packets_sent));
                write_event("packet n=%d of=%d", static_cast<int>(packets_sent), static_cast<int>(stream_packets));
                result = 1;
                done = true;
            } else if (byte == kNak) {
                print_now("/");
            } else if (byte == kEsc) {
                print_now("|");
                read_echo(nullptr, 0);
                result = -1;
                done = true;
            } else {
                ++garbled_replies;
                print_now("%c", byte);
                read_echo(nullptr, 0);
            }
        }
        // Silence through all 20 reads fails the packet at once, without using the remaining
        // attempts.
        if (!answered && !done) {
            print_now("\nsend_sp_packet:: Error 3 ReadFile Failed error = %ld\n", static_cast<long>(sys_last_error()));
            result = 0;
            done = true;
        }
    }
    return result;
}

void send_sp_file(const InputFile& input) {
    const char* path = input.path;
    FILE* file = input.stream;
    block_number = 0;

    // Drop whatever is waiting, silently, then give the board about a
    // second to send a further ACK; the stream starts either way.
    uint8_t byte;
    while (read_port_byte(&byte) == 1) {
    }
    for (int reads = 0; reads < 101 && !port_gone; ++reads) {
        if (read_port_byte(&byte) == 1 && byte == kAck) break;
    }
    print_now("\n");

    bool escaped = false;
    bool failed = false;  // a packet was not taken
    bool read_error = false;
    SimplePacket packet;
    for (;;) {
        // Cleared so that the note below reports an error of this read, not an older one.
        errno = 0;
        size_t got = fread(packet.data, 1, sizeof packet.data, file);
        if (got == 0) {
            if (!feof(file)) {
                const int error = errno;
                print_now("Error reading file %s\n", path);
                print_note("cannot read %s: %s", path, strerror(error));
                read_error = true;
            }
            break;
        }
        // The buffer is reused, so a short last packet would otherwise carry bytes of the one
        // before. A 130-byte file makes three packets, the last with 2 data bytes and 62 zeros.
        if (got < sizeof packet.data) memset(packet.data + got, 0, sizeof packet.data - got);
        int r = send_sp_packet(&packet);
        if (r < 0) {
            escaped = true;
            break;
        }
        if (r == 0) {
            failed = true;
            break;
        }
    }
    if (failed) {
        // Said once more in plain words: the board does not hold the whole
        // image, whatever marks came before.
        print_now("\nBIOS image not sent completely: stopped at packet # %d\n", static_cast<int>(packets_sent));
    }
    // An EOT acknowledged only when sent again is a resend as a packet's
    // is: the line lost or changed the first one or its answer. (One never
    // acknowledged ends the stream unconfirmed in any case.)
    int eots = 0;
    // EOT goes out even after a failed packet or a read error; only ESC skips it.
    const bool eot_taken = !escaped && send_eot(&eots);
    for (int again = 1; eot_taken && again < eots; ++again) {
        ++packets_resent;
        write_event("resend n=%d", static_cast<int>(packets_sent) + 1);
    }
    // Earlier failures are tested first, so an acknowledged EOT cannot turn a broken stream into
    // Complete.
    if (escaped) stream_end = StreamEnd::Escaped;
    else if (failed) stream_end = StreamEnd::PacketFailed;
    else if (read_error) stream_end = StreamEnd::ReadError;
    else if (!eot_taken) stream_end = StreamEnd::EotUnanswered;
    else stream_end = StreamEnd::Complete;
}
