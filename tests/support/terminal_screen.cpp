/*
 * Feeds the whole output to a new emulator in one go, then reads its final screen row by row, so
 * text overwritten or scrolled off does not appear.
 */
#include "terminal_screen.h"

extern "C" {
#include <vterm.h>
}

namespace testsupport {

std::vector<std::string> ScreenRows(const std::string& output, int rows, int columns, bool utf8) {
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, utf8 ? 1 : 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, output.data(), output.size());
    std::vector<std::string> text;
    // A character takes up to four bytes in UTF-8: 80 columns need 321 with the spare one.
    std::vector<char> buffer(static_cast<size_t>(columns) * 4 + 1);
    for (int r = 0; r < rows; r++) {
        VTermRect rect;
        rect.start_row = r;
        // The end row and column are exclusive, so this covers exactly one row.
        rect.end_row = r + 1;
        rect.start_col = 0;
        rect.end_col = columns;
        size_t n = vterm_screen_get_text(screen, buffer.data(), buffer.size(), rect);
        std::string row(buffer.data(), n);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        text.push_back(row);
    }
    vterm_free(vt);
    return text;
}

}  // namespace testsupport
