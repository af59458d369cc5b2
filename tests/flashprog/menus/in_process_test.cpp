// The dialogues run in-process on the simulated board, where a test needs
// to see or set what the program's own memory holds: a ROM date code with
// no zero among its nine bytes, and the image buffer after a file copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffers.h"
#include "chipset.h"
#include "flash.h"
#include "flashprog.h"
#include "host/host_board.h"
#include "menus/menus.h"
#include "run_program.h"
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

TEST(CopyFile, ChunksPassThroughTheFirst65535BytesOfTheImageBuffer) {
    testsupport::StartDefaultBoard();
    testsupport::TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);  // the file name is typed as a short name
    std::vector<uint8_t> file(70000);
    for (size_t i = 0; i < file.size(); i++) file[i] = uint8_t(i * 7 + (i >> 8));
    testsupport::WriteFile(dir.File("os.img"), file);
    uint8_t* image = HostBufferMemory(ImageBufferName);
    std::memset(image, 0xEE, ImageBufferSize);

    testsupport::ScriptKeys("2100000\ros.img\r q");
    OsImageMenu();
    std::string out = testsupport::TakeConsoleOutput();
    EXPECT_NE(out.find("\r\n 00011170H (68K) Bytes Read\r\n"), std::string::npos) << out;

    // The second chunk (4,465 bytes) over the first; nothing from FFFFH on.
    for (uint32_t i = 0; i < ImageBufferSize; i++) {
        uint8_t expected = i < 4465 ? file[65535 + i] : i < 65535 ? file[i] : 0xEE;
        ASSERT_EQ(image[i], expected) << "index " << i;
    }
    for (uint32_t i = 0; i < file.size(); i++) ASSERT_EQ(ReadFlashByte(0x100000 + i), file[i]) << "flash " << i;
}
