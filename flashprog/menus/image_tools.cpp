// The advanced prompt's tools on the ImageBuffer: the byte editor, the
// page viewer and the patch loader. RAM only: no register, window or flash.
#include "../buffers.h"
#include "../console.h"
#include "../format.h"
#include "../platform.h"
#include "menus.h"

namespace {

enum : uint32_t {
    LastImageOffset = 0x3FFFF,
    LastPageStart = 0x3FF00,  // a 256-byte page still fits
    QuitValue = 0xAAAA,
    PatchReadSize = 0xFFFF,
};

}  // namespace

// Enter keeps a byte and steps on, 0..FF replaces it and steps on, 100 or
// more ends the editing. The editing also ends once the last byte of the
// buffer has been stored.
void EditImageBuffer() {
    PrintText("\r\nEdit ROM Image - Enter Base Address between 0 and 0x3FFFF: ");
    uint32_t a = ReadHexLong();
    if (a > LastImageOffset) a = LastImageOffset;
    for (;;) {
        uint8_t b = ImageBuffer[a];
        Print("\r\n %08lXH - %02X - ", (unsigned long)a, b);
        uint16_t v = ReadHexWord(b);
        if (v > 0xFF) return;
        ImageBuffer[a] = uint8_t(v);
        if (a == LastImageOffset) return;
        a++;
    }
}

void ShowImageBuffer() {
    for (;;) {
        PrintText("\r\nDisplay ROM Image - Enter Base Address between 0 - 0x3FF00 or aaaa to quit: ");
        uint32_t a = ReadHexLong();
        if (a == QuitValue) return;
        if (a > LastPageStart) a = LastPageStart;
        for (uint32_t p = a; p < a + 256; p += 16) {
            char line[96];
            uint16_t n = FormatText(line, sizeof line, "  %08lX:  ", (unsigned long)p);
            for (uint8_t i = 0; i < 16; i++)
                n = uint16_t(n + FormatText(line + n, uint16_t(sizeof line - n), " %02XH", uint8_t(ImageBuffer[p + i])));
            FormatText(line + n, uint16_t(sizeof line - n), "\r\n");
            PrintText(line);
        }
    }
}

void LoadPatchFile() {
    PrintText("\r\n\nEnter Patch Address (example 800) or aaaa to quit: ");
    uint32_t start = ReadHexLong();
    if (start == QuitValue) return;
    if (start > LastPageStart) start = LastPageStart;
    PrintText("\r\nEnter the Name of the Image File, such as VIDEO.ROM: ");
    char name[LineCapacity + 1];
    int16_t file = OpenTypedFile(name);
    if (file < 0) return;
    PrintText("\r\nReading Patch File\r\n");
    uint16_t n = FileRead(file, StagingBuffer, PatchReadSize);
    CloseNamedFile(file, name);
    Print("The PATCH Image was read in from file %s -- total size = %08lXH \r\n", name, (unsigned long)n);
    if (start + n > ImageBufferSize) {
        PrintText("Patch Size + Patch Start Overflows 256K\r\n");
        PressAnyKey(false);
        return;
    }
    for (uint16_t i = 0; i < n; i++) ImageBuffer[start + i] = StagingBuffer[i];
}
