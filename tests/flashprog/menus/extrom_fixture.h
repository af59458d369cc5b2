// Shared pieces of the extension ROM and display menu tests: a run of the
// real flashprog on the simulated board with a prepared flash image, the
// option-ROM images the tests build, and the texts of the dialogues.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flashprog_builds.h"
#include "run_program.h"

namespace extrom {

extern const char kClear[];
extern const char kKeyPrompt[];  // PressAnyKey without its leading line end
extern const char kTitle[];

// An option ROM image of blocks × 512 bytes: 55H AAH, the length field,
// code from offset 3, a fill that never holds FFH twice in a row or 55H
// AAH, and the byte at balanceAt (the last one unless given) set so that
// all bytes add up to 0 modulo 256 (plus sumError).
std::vector<uint8_t> MakeRom(uint8_t blocks, const std::vector<uint8_t>& code = {0xCB}, uint8_t seed = 1,
                             size_t balanceAt = SIZE_MAX, uint8_t sumError = 0);

std::string Hex(uint32_t value, int digits);

class BoardRun : public testsupport::OnEachBuild {
protected:
    testsupport::TempDir dir;
    std::vector<uint8_t> flash = testsupport::ErasedFlash();  // laid into the flash image before the run
    std::vector<uint8_t> after;                               // the flash image after the run
    testsupport::RunOptions options;

    void Place(uint32_t address, const std::vector<uint8_t>& bytes);
    void WriteRomFile(const std::string& name, const std::vector<uint8_t>& bytes);
    // Runs flashprog with the keys as standard input (and a bus trace when asked).
    testsupport::RunResult Run(const std::string& keys, bool trace = false);
    std::string Trace() const;
};

// ---- Extension ROM menu texts ----------------------------------------------
enum class RomState { Idle, SetUp, Adding, Full };
std::string RomMenu(RomState state, bool torvane = true);
std::string SetUpKeys(const std::string& count, const std::string& address, const std::string& size, char answer);
std::string SetUpText(const std::string& count, const std::string& address, const std::string& size, char answer,
                      int sizeK, uint32_t start, int images);
std::string AddKeys(const std::string& file);
// The add dialogue up to the file's size line.
std::string AddHead(const std::string& file, uint32_t length);
std::string PlacedText(const std::string& file, uint32_t length, uint32_t address);
std::string NoRoomText(const std::string& file, uint32_t length);

}  // namespace extrom
