#pragma once
// The aligned table of `qrlog summary`: its columns in their order, their
// widths fitted to a line of the terminal, and texts cut to a width.
#include <cstddef>
#include <string>
#include <string_view>

#include "RowText.h"

// The columns a terminal gives UTF-8 text: two for a wide (East Asian)
// character, none for a combining mark, one for any other character and for
// a byte that is no UTF-8.
size_t TextColumns(std::string_view text);
// text when it takes at most columns; else its longest start that leaves one
// column for the "…" that ends it.
std::string CutToColumns(std::string_view text, size_t columns);

// Site, Host, Size, Date, Requests, Url: the URLs, the longest texts, last,
// where a cut one moves nothing after it.
extern const RowColumn kTableOrder[kRowColumns];
inline constexpr size_t kTableGap = 2;  // blanks between two columns

// The widths (indexed by RowColumn) for columns whose widest texts take
// natural columns, so that a line takes at most limit columns (0: no limit).
// Size, Date and Requests stay whole; Site, Host and Url give up room, the
// widest first, down to 8 columns (less only when their texts are shorter).
// keep (a RowColumn, or -1), the key of a collapsed table, is cut only when
// the other two are down to a quarter of the room each. A line longer than
// limit is left only when even that does not fit.
void FitTableWidths(const size_t natural[kRowColumns], size_t limit, int keep, size_t width[kRowColumns]);

// One line of the table: fields (in RowColumn order) cut to their widths,
// Size and Requests aligned right, the others left; the last one unpadded.
void AppendTableLine(std::string& out, const std::string* fields, const size_t width[kRowColumns]);
