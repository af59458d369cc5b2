// Start-up, the main menu and the program's end.
#include "chipset.h"
#include "console.h"
#include "flashprog.h"
#include "format.h"
#include "machine.h"
#include "menus/menus.h"
#include "torvane_version.h"

namespace {

enum : uint8_t { NoSuchSelection = 5 };  // exit status of a batch argument that selects no item

void AdvancedOn() { AdvancedMode = true; }
void AdvancedOff() { AdvancedMode = false; }

// The windows are put back before ProgramExit, which does not return, so the menu loop never
// resumes.
[[noreturn]] void Quit() {
    ClearScreen();
    RestoreMemWindows();
    ProgramExit(ExitStatus);
}

const MenuKey kMainMenu[] = {
    {'0', CopyBiosToFlash},   {'1', DisplayMenu},    {'2', OddFeaturesMenu},
    {'3', ExtensionRomMenu},  {'4', OsImageMenu},    {'8', EraseAmdSectors},
    {'A', AdvancedOn},        {'E', AdvancedOff},    {'P', WindowSetupCalculator},
    {'Q', Quit},
};

void PrintMenuLines() {
    Print("        0 - Copy Torvane BIOS to AMD Flash set up using MEMCS%i \r\n", int(FlashChipSelect));
    PrintText("        1 - GOTO Display Menu\r\n"
              "        2 - GOTO Random Tests / Experimental Code Menu\r\n"
              "        3 - GOTO Extension ROM Menu\r\n"
              "        4 - GOTO Load OS Image Menu\r\n");
    if (AdvancedMode)
        PrintText("        8 - Erase AMD Sectors\r\n"
                  "        E - Exit Advanced Mode\r\n");
    else
        PrintText("        A - Advanced Mode (allows flash erase, verify; enhances item 0)\r\n");
    PrintText("        P - Torvane BIOS Memory Window Setup Calculator\r\n"
              "        Q - Quit (and Restore MemCS0 Page Registers)\r\n");
}

}  // namespace

int FlashprogMain(int argc, char** argv) {
    bool handlerFailed = !ConsoleSetBreakHandler(CtrlCHandler);
    ShowPostCode(1234, PostUpperPair);
    ShowPostCode(5678, PostLowerPair);
    IdentifyChipAndSaveWindows();

    char menuLine[256];
    while (!BatchMode) {
        ClearScreen();
        PrintText("\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n");
        uint16_t n = FormatText(menuLine, sizeof menuLine, "                  Brenlow %s %s%s"
                                "\r\n                                Main Menu\r\n\n\n",
                                __DATE__, __TIME__, handlerFailed ? "**" : "");
        char selection;
        if (argc == 2) {
            BatchMode = true;
            selection = argv[1][0];
            PrintText(menuLine);
            PrintText("\r\n");
        } else {
            FormatText(menuLine + n, uint16_t(sizeof menuLine - n), "        Enter Selection\n");
            PrintText(menuLine);
            PrintText("\r\n");
            PrintMenuLines();
            selection = char(ReadKey());
        }
        // A batch argument that selects nothing ends with a status of its
        // own, so that a batch file does not take it for a completed item;
        // the line naming the selections is followed by the version, which
        // is how FLASHPRO /? shows it on DOS.
        if (BatchMode && !FindMenuKey(kMainMenu, uint8_t(selection))) {
            // The selections as the table has them: "0, 1, ..., P and Q".
            enum : uint8_t { Keys = sizeof kMainMenu / sizeof kMainMenu[0] };
            char keys[3 * Keys + 3];
            uint8_t at = 0;
            for (uint8_t i = 0; i < Keys; i++) {
                if (i > 0) {
                    const char* gap = i + 1 == Keys ? " and " : ", ";
                    while (*gap) keys[at++] = *gap++;
                }
                keys[at++] = kMainMenu[i].key;
            }
            keys[at] = '\0';
            Print("flashprog: '%s' is no main-menu selection: the selections are %s\r\n"
                  "flashprog %s\r\n", argv[1], keys, TORVANE_VERSION);
            ExitStatus = NoSuchSelection;
        }
        RunMenuKey(kMainMenu, uint8_t(selection));
    }
    return ExitStatus;
}
