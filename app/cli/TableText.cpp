#include "TableText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

const RowColumn kTableOrder[kRowColumns] = {rcSite, rcHost, rcSize, rcDate, rcRequests, rcUrl};

namespace {

constexpr size_t kMinCut = 8;
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

bool CutColumn(int c) { return c == rcSite || c == rcHost || c == rcUrl; }
bool RightAligned(int c) { return c == rcSize || c == rcRequests; }

// The columns of one code point (negative: a byte that is no UTF-8).
size_t CharColumns(UChar32 c) {
  if (c < 0) return 1;
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return 2;
  const int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  return 1;
}

}  // namespace

size_t TextColumns(std::string_view text) {
  size_t columns = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = int32_t(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    columns += CharColumns(c);
  }
  return columns;
}

std::string CutToColumns(std::string_view text, size_t columns) {
  if (TextColumns(text) <= columns) return std::string(text);
  if (columns == 0) return {};
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = int32_t(text.size());
  size_t used = 0;
  int32_t end = 0;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const size_t w = CharColumns(c);
    if (used + w > columns - 1) break;
    used += w;
    end = i;
  }
  return std::string(text.substr(0, size_t(end))) + kEllipsis;
}

void FitTableWidths(const size_t natural[kRowColumns], size_t limit, int keep, size_t width[kRowColumns]) {
  size_t total = kTableGap * (kRowColumns - 1), fixed = total;
  for (int c = 0; c < kRowColumns; ++c) {
    width[c] = natural[c];
    total += natural[c];
    if (!CutColumn(c)) fixed += natural[c];
  }
  if (limit == 0 || total <= limit) return;
  const size_t room = limit > fixed ? limit - fixed : 0;
  // Beside a key the others keep a quarter of the room, so that a long key
  // leaves something of them to read.
  const size_t least = keep >= 0 ? std::max(kMinCut, room / 4) : kMinCut;
  size_t given = 0;
  for (int c = 0; c < kRowColumns; ++c) {
    if (!CutColumn(c)) continue;
    width[c] = std::min(natural[c], c == keep ? kMinCut : least);
    given += width[c];
  }
  // The key takes what the others leave at their least.
  if (keep >= 0 && CutColumn(keep) && room > given) {
    const size_t more = std::min(natural[keep] - width[keep], room - given);
    width[keep] += more;
    given += more;
  }
  // The room left goes a column at a time to the narrowest of those not whole
  // yet, so that the widest texts are the ones cut.
  while (given < room) {
    int narrowest = -1;
    for (int c = 0; c < kRowColumns; ++c)
      if (CutColumn(c) && width[c] < natural[c] && (narrowest < 0 || width[c] < width[narrowest])) narrowest = c;
    if (narrowest < 0) break;
    ++width[narrowest];
    ++given;
  }
}

void AppendTableLine(std::string& out, const std::string* fields, const size_t width[kRowColumns]) {
  for (int i = 0; i < kRowColumns; ++i) {
    const int c = kTableOrder[i];
    const std::string text = CutToColumns(fields[c], width[c]);
    const size_t pad = width[c] - std::min(width[c], TextColumns(text));
    // An empty last cell leaves no blanks at the end of the line.
    if (i + 1 == kRowColumns && text.empty()) break;
    if (i > 0) out.append(kTableGap, ' ');
    if (RightAligned(c)) out.append(pad, ' ');
    out += text;
    if (!RightAligned(c) && i + 1 < kRowColumns) out.append(pad, ' ');
  }
  out += '\n';
}
