/*
 * Feeds output through a libvterm screen piece by piece, then reads the final screen back as text.
 * The callbacks share one Terminal through their user pointer; it holds the lines scrolled off the
 * top and whether the cursor shows. A resize can push lines there or take them back, so each size
 * is set before its piece is written. ScreenRows is the case of a single piece.
 */
#include "terminal_screen.h"

extern "C" {
#include <vterm.h>
}

namespace testsupport {

namespace {

struct Terminal {
    std::vector<std::vector<VTermScreenCell>> scrollback;
    bool cursor_visible = true;
};

int PushLine(int columns, const VTermScreenCell* cells, void* user) {
    static_cast<Terminal*>(user)->scrollback.emplace_back(cells, cells + columns);
    return 1;
}

// Gives back the newest saved line first; 0 tells libvterm that none is left.
int PopLine(int columns, VTermScreenCell* cells, void* user) {
    auto& back = static_cast<Terminal*>(user)->scrollback;
    if (back.empty()) return 0;
    const std::vector<VTermScreenCell>& line = back.back();
    for (int c = 0; c < columns; ++c) {
        if (c < static_cast<int>(line.size())) {
            cells[c] = line[static_cast<size_t>(c)];
        } else {
            // The line may have been saved at another width: one of 40 cells popped at 80 columns
            // gets blanks in columns 40 to 79, and a longer one is cut.
            cells[c] = VTermScreenCell{};
            cells[c].chars[0] = ' ';
            cells[c].width = 1;
        }
    }
    back.pop_back();
    return 1;
}

int SetProperty(VTermProp property, VTermValue* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE) static_cast<Terminal*>(user)->cursor_visible = value->boolean != 0;
    return 1;
}

}  // namespace

ScreenState ScreenAfter(const std::vector<SizedOutput>& pieces, bool utf8) {
    ScreenState state;
    // Without a piece there is no size to start from, so the result has no rows.
    if (pieces.empty()) return state;
    Terminal terminal;
    VTerm* vt = vterm_new(pieces.front().rows, pieces.front().columns);
    vterm_set_utf8(vt, utf8 ? 1 : 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    // libvterm keeps pointers to this and to terminal, so both must live until vterm_free.
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = SetProperty;
    callbacks.sb_pushline = PushLine;
    callbacks.sb_popline = PopLine;
    vterm_screen_set_callbacks(screen, &callbacks, &terminal);
    vterm_screen_reset(screen, 1);
    int rows = pieces.front().rows, columns = pieces.front().columns;
    for (const SizedOutput& piece : pieces) {
        if (piece.rows != rows || piece.columns != columns) {
            rows = piece.rows;
            columns = piece.columns;
            vterm_set_size(vt, rows, columns);
        }
        vterm_input_write(vt, piece.output.data(), piece.output.size());
    }
    // Four bytes a column, UTF-8's longest character, at the last piece's width: 80 columns give
    // 321.
    std::vector<char> buffer(static_cast<size_t>(columns) * 4 + 1);
    for (int r = 0; r < rows; r++) {
        VTermRect rect;
        rect.start_row = r;
        rect.end_row = r + 1;
        rect.start_col = 0;
        rect.end_col = columns;
        size_t n = vterm_screen_get_text(screen, buffer.data(), buffer.size(), rect);
        std::string row(buffer.data(), n);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        state.rows.push_back(row);
    }
    state.cursor_visible = terminal.cursor_visible;
    vterm_free(vt);
    return state;
}

std::vector<std::string> ScreenRows(const std::string& output, int rows, int columns, bool utf8) {
    return ScreenAfter({{rows, columns, output}}, utf8).rows;
}

}  // namespace testsupport
