// Item D of the diagnostics menu with a ROM date code that has no zero
// among its nine bytes: the text stops after the ninth byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chipset.h"
#include "flashprog.h"
#include "host/host_board.h"
#include "menus/menus.h"
#include "scripted_console.h"

TEST(DateCode, NineBytesWithoutTerminatorShowAsNineCharacters) {
    testsupport::StartDefaultBoard();
    ChipId = ReadConfigWord(ChipIdRegister);  // as at start-up
    ASSERT_EQ(ChipId, TorvaneChipId);
    // The ROM behind F000:FFF5: nine letters, then the model byte FCH and FFH.
    std::memcpy(HostBoard().RamPointer(0xFFFF5), "ABCDEFGHI", 9);
    testsupport::ScriptKeys("D Q");
    OddFeaturesMenu();
    std::string out = testsupport::TakeConsoleOutput();
    EXPECT_NE(out.find("\r\n\n Debug Memory Holes - Some Experimental Code in Here...\r\n"
                       "Host Machine ROM Date Code (Old Way) = ABCDEFGHI\r\n"
                       "Host Machine ROM Date Code (FS Way) = ABCDEFGHI\r\n"
                       "Mem000FFFF0 =  EAH 5BH E0H 00H F0H 41H 42H 43H 44H 45H 46H 47H 48H 49H FCH FFH\r\n"),
              std::string::npos)
        << out;
}
