/*
 * Holds the constant lookup tables that turn x86 opcode bytes into text templates and flag words,
 * one set for 32-bit code and one for 64-bit code. The first opcode byte indexes a one-byte table,
 * and the string found there is either a finished template or carries percent escapes that lead
 * on, such as %g to a group row, %z to a size-dependent name, or %38 and %3A to the three-byte
 * tables. Flag tables run parallel to the format tables under the same indexes, so the two have to
 * be edited together. Three small constexpr builders fill the tables from short lists at compile
 * time, and nothing is modified at run time. Definition order matters, because several 64-bit
 * tables copy 32-bit ones defined above them.
 */
#include "UnassembleTables.h"

#include <cstddef>

// The 32-bit tables are kept exactly as the original decoder listed them,
// including their quirks (lock and rep shown as instructions of their own, the
// floating-point escapes showing only the byte after them). The 64-bit tables
// start from them and replace what long mode changed or added.

namespace unassemble {
namespace {

// One slot of a format table given by position, so that a list can name just the opcodes it cares
// about instead of spelling out the whole table.
struct FormatAt {
  // The opcode byte the entry belongs to. An index beyond the table would be an out-of-bounds
  // access during constant evaluation, which stops the build rather than writing past the end.
  int index;
  // Points to a string literal, which has static storage, so the tables own nothing and copying
  // one copies pointers only. A nullptr is a valid value here: with Overlay it removes an
  // instruction that the base table had.
  const char* format;
};

// A run of neighbouring opcodes sharing one flag word. A single opcode is written with first equal
// to last, as in {0x90, 0x90, 0x800}.
struct FlagRange {
  int first;
  // Inclusive, so {0xD4, 0xD7, ...} covers four opcodes: D4, D5, D6 and D7. A range whose last
  // lies below its first marks nothing.
  int last;
  // The complete flag word for the range, not a bit to be added. Combined values are written out
  // in full: 0x4000008 is 0x4000000 together with 0x8.
  uint32_t flags;
};

// Derives a table from another by copying it and replacing the listed slots. N is deduced from the
// braced list, so no row count has to be kept in step. In kOneByte64, for example, 0x8D is not
// listed and keeps the lea template of kOneByte, while 0x06 is listed with nullptr and so loses
// push es.
template <std::size_t N>
constexpr FormatTable Overlay(const FormatTable& base, const FormatAt (&entries)[N]) {
  // Works on a copy, so the base table stays as it was. Later edits to a base slot do reach the
  // derived table, unless that slot is listed in its entries.
  FormatTable table = base;
  // Entries are applied in list order, so if an opcode appears twice the later line silently wins.
  for (const FormatAt& e : entries) table[e.index] = e.format;
  return table;
}

// Builds a table from the listed slots alone, inheriting nothing. It suits opcode maps that are
// mostly empty, or that differ too much from the 32-bit ones to be patched with Overlay.
template <std::size_t N>
constexpr FormatTable Sparse(const FormatAt (&entries)[N]) {
  // The empty braces set every slot to nullptr before the entries go in, so an opcode that is not
  // listed reads as having no template. Without them the unlisted slots would be uninitialised,
  // which a constant table may not be read from.
  FormatTable table{};
  for (const FormatAt& e : entries) table[e.index] = e.format;
  return table;
}

// Expands opcode ranges into a table with one flag word per opcode. Opcodes outside all the ranges
// keep zero.
template <std::size_t N>
constexpr FlagTable Flags(const FlagRange (&ranges)[N]) {
  FlagTable table{};
  // Each range assigns its word and does not OR it in, so where ranges overlap the later one
  // replaces the earlier one entirely. To give an opcode an extra bit, change its range or split
  // it; a second range holding just that bit would erase the rest. The counter is an int so that a
  // range could end at 0xFF: an 8-bit counter would wrap to 0 and never leave the loop.
  for (const FlagRange& r : ranges)
    for (int i = r.first; i <= r.last; ++i) table[i] = r.flags;
  return table;
}

}  // namespace

// 32-bit templates for the first opcode byte. Entries are positional: each row holds eight, and
// the row label is the opcode of its first entry, so the fourth entry of row 88 is opcode 0x8B,
// mov with %Gv,%Ev. Adding or dropping one entry shifts every opcode after it, so an opcode
// without a template needs an explicit nullptr, as 0xF1 has. A tab separates the mnemonic from its
// operands. kOneByte64 inherits every slot it does not list, so an edit here can change the 64-bit
// output too.
constexpr FormatTable kOneByte = {
    /* 00 */ "add\t%Eb,%Gb", "add\t%Ev,%Gv", "add\t%Gb,%Eb", "add\t%Gv,%Ev", "add\tal,%Ib", "add\t%eax,%Iv", "push\tes", "pop\tes",
    /* 08 */ "or\t%Eb,%Gb", "or\t%Ev,%Gv", "or\t%Gb,%Eb", "or\t%Gv,%Ev", "or\tal,%Ib", "or\t%eax,%Iv", "push\tcs", "%2 ",
    /* 10 */ "adc\t%Eb,%Gb", "adc\t%Ev,%Gv", "adc\t%Gb,%Eb", "adc\t%Gv,%Ev", "adc\tal,%Ib", "adc\t%eax,%Iv", "push\tss", "pop\tss",
    /* 18 */ "sbb\t%Eb,%Gb", "sbb\t%Ev,%Gv", "sbb\t%Gb,%Eb", "sbb\t%Gv,%Ev", "sbb\tal,%Ib", "sbb\t%eax,%Iv", "push\tds", "pop\tds",
    /* 20 */ "and\t%Eb,%Gb", "and\t%Ev,%Gv", "and\t%Gb,%Eb", "and\t%Gv,%Ev", "and\tal,%Ib", "and\t%eax,%Iv", "%pe", "daa",
    /* 28 */ "sub\t%Eb,%Gb", "sub\t%Ev,%Gv", "sub\t%Gb,%Eb", "sub\t%Gv,%Ev", "sub\tal,%Ib", "sub\t%eax,%Iv", "%pc", "das",
    /* 30 */ "xor\t%Eb,%Gb", "xor\t%Ev,%Gv", "xor\t%Gb,%Eb", "xor\t%Gv,%Ev", "xor\tal,%Ib", "xor\t%eax,%Iv", "%ps", "aaa",
    /* 38 */ "cmp\t%Eb,%Gb", "cmp\t%Ev,%Gv", "cmp\t%Gb,%Eb", "cmp\t%Gv,%Ev", "cmp\tal,%Ib", "cmp\t%eax,%Iv", "%pd", "aas",
    /* 40 */ "inc\t%eax", "inc\t%ecx", "inc\t%edx", "inc\t%ebx", "inc\t%esp", "inc\t%ebp", "inc\t%esi", "inc\t%edi",
    /* 48 */ "dec\t%eax", "dec\t%ecx", "dec\t%edx", "dec\t%ebx", "dec\t%esp", "dec\t%ebp", "dec\t%esi", "dec\t%edi",
    /* 50 */ "push\t%eax", "push\t%ecx", "push\t%edx", "push\t%ebx", "push\t%esp", "push\t%ebp", "push\t%esi", "push\t%edi",
    /* 58 */ "pop\t%eax", "pop\t%ecx", "pop\t%edx", "pop\t%ebx", "pop\t%esp", "pop\t%ebp", "pop\t%esi", "pop\t%edi",
    /* 60 */ "pusha%d", "popa%d", "bound\t%Gv,%Ma", "arpl\t%Ew,%Rw", "%pf", "%pg", "%so", "%sa",
    /* 68 */ "push\t%Iv", "imul\t%Gv,%Ev,%Iv", "push\t%Ix", "imul\t%Gv,%Ev,%Ib", "insb", "ins%ew", "outsb", "outs%ew",
    /* 70 */ "jo\t%Jb", "jno\t%Jb", "jc\t%Jb", "jnc\t%Jb", "je\t%Jb", "jne\t%Jb", "jbe\t%Jb", "ja\t%Jb",
    /* 78 */ "js\t%Jb", "jns\t%Jb", "jpe\t%Jb", "jpo\t%Jb", "jl\t%Jb", "jge\t%Jb", "jle\t%Jb", "jg\t%Jb",
    /* 80 */ "%g0\t%Eb,%Ib", "%g0\t%Ev,%Iv", "%g0\t%Ev,%Ix", "%g0\t%Ev,%Ix", "test\t%Eb,%Gb", "test\t%Ev,%Gv", "xchg\t%Eb,%Gb", "xchg\t%Ev,%Gv",
    /* 88 */ "mov\t%Eb,%Gb", "mov\t%Ev,%Gv", "mov\t%Gb,%Eb", "mov\t%Gv,%Ev", "mov\t%Ew,%Sw", "lea\t%Gv,%M", "mov\t%Sw,%Ew", "pop\t%Ev",
    /* 90 */ "nop", "xchg\t%ecx,%eax", "xchg\t%edx,%eax", "xchg\t%ebx,%eax", "xchg\t%esp,%eax", "xchg\t%ebp,%eax", "xchg\t%esi,%eax", "xchg\t%edi,%eax",
    /* 98 */ "cbw", "cwd", "call\t%Ap", "fwait", "pushf%d", "popf%d", "sahf", "lahf",
    /* A0 */ "mov\tal,%Oc", "mov\t%eax,%Ov", "mov\t%Oc,al", "mov\t%Ov,%eax", "%P movsb", "%P movs%w", "%P cmpsb", "%P cmps%w",
    /* A8 */ "test\tal,%Ib", "test\t%eax,%Iv", "%P stosb", "%P stos%w", "%P lodsb", "%P lods%w", "%P scasb", "%P scas%w",
    /* B0 */ "mov\tal,%Ib", "mov\tcl,%Ib", "mov\tdl,%Ib", "mov\tbl,%Ib", "mov\tah,%Ib", "mov\tch,%Ib", "mov\tdh,%Ib", "mov\tbh,%Ib",
    /* B8 */ "mov\t%eax,%Iv", "mov\t%ecx,%Iv", "mov\t%edx,%Iv", "mov\t%ebx,%Iv", "mov\t%esp,%Iv", "mov\t%ebp,%Iv", "mov\t%esi,%Iv", "mov\t%edi,%Iv",
    /* C0 */ "%g1\t%Eb,%Ib", "%g1\t%Ev,%Ib", "ret\t%Iw", "ret", "les\t%Gv,%Mp", "lds\t%Gv,%Mp", "mov\t%Eb,%Ib", "mov\t%Ev,%Iv",
    /* C8 */ "enter\t%Iw,%Ib", "leave", "retf\t%Iw", "retf", "int\t03", "int\t%Ib", "into", "iret",
    /* D0 */ "%g1\t%Eb,1", "%g1\t%Ev,1", "%g1\t%Eb,cl", "%g1\t%Ev,cl", "aam\t%Ib", "aad\t%Ib", "setalc", "xlat",
    /* D8 */ "esc\t0,%Ib", "esc\t1,%Ib", "esc\t2,%Ib", "esc\t3,%Ib", "esc\t4,%Ib", "esc\t5,%Ib", "esc\t6,%Ib", "esc\t7,%Ib",
    /* E0 */ "loopne\t%Jb", "loope\t%Jb", "loop\t%Jb", "j%j\tcxz %Jb", "in\tal,%Ib", "in\t%eax,%Ib", "out\t%Ib,al", "out\t%Ib,%eax",
    /* E8 */ "call\t%Jv", "jmp\t%Jv", "jmp\t%Ap", "jmp\t%Ks%Jb", "in\tal,dx", "in\t%eax,dx", "out\tdx,al", "out\tdx,%eax",
    /* F0 */ "lock\t%p", nullptr, "repne\t%p", "repe\t%p", "hlt", "cmc", "%g2", "%g2",
    /* F8 */ "clc", "stc", "cli", "sti", "cld", "std", "%g3", "%g4",
};

// 32-bit templates for the byte that follows 0x0F, positional like kOneByte, which is why the long
// empty stretches are spelled out as nullptr. This table is not the base of kTwoByte64, which is
// built from nothing: 0x10 is a plain mov here and movups there. A correction to an instruction
// found in both has to be made twice.
constexpr FormatTable kTwoByte = {
    /* 00 */ "%g5", "%g6", "lar\t%Gv,%Ew", "lsl\t%Gv,%Ew", nullptr, "loadall", "clts", "loadall",
    /* 08 */ "invd", "wbinvd", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 10 */ "mov\t%Eb,%Gb", "mov\t%Ev,%Gv", "mov\t%Gb,%Eb", "mov\t%Gv,%Ev", nullptr, nullptr, nullptr, nullptr,
    /* 18 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 20 */ "mov\t%Rd,%Cd", "mov\t%Rd,%Dd", "mov\t%Cd,%Rd", "mov\t%Dd,%Rd", "mov\t%Rd,%Td", nullptr, "mov\t%Td,%Rd", nullptr,
    /* 28 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 30 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 38 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 40 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 48 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 50 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 58 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 60 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 68 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 70 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 78 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 80 */ "jo\t%Jv", "jno\t%Jv", "jb\t%Jv", "jnb\t%Jv", "jz\t%Jv", "jnz\t%Jv", "jbe\t%Jv", "ja\t%Jv",
    /* 88 */ "js\t%Jv", "jns\t%Jv", "jp\t%Jv", "jnp\t%Jv", "jl\t%Jv", "jge\t%Jv", "jle\t%Jv", "jg\t%Jv",
    /* 90 */ "seto\t%Eb", "setno\t%Eb", "setc\t%Eb", "setnc\t%Eb", "setz\t%Eb", "setnz\t%Eb", "setbe\t%Eb", "setnbe\t%Eb",
    /* 98 */ "sets\t%Eb", "setns\t%Eb", "setp\t%Eb", "setnp\t%Eb", "setl\t%Eb", "setge\t%Eb", "setle\t%Eb", "setg\t%Eb",
    /* A0 */ "push\tfs", "pop\tfs", nullptr, "bt\t%Ev,%Gv", "shld\t%Ev,%Gv,%Ib", "shld\t%Ev,%Gv,cl", nullptr, nullptr,
    /* A8 */ "push\tgs", "pop\tgs", nullptr, "bts\t%Ev,%Gv", "shrd\t%Ev,%Gv,%Ib", "shrd\t%Ev,%Gv,cl", nullptr, "imul\t%Gv,%Ev",
    /* B0 */ "cmpxchg\t%Eb,%Gb", "cmpxchg\t%Ev,%Gv", "lss\t%Mp", "btr\t%Ev,%Gv", "lfs\t%Mp", "lgs\t%Mp", "movzx\t%Gv,%Eb", "movzx\t%Gv,%Ew",
    /* B8 */ nullptr, nullptr, "%g7 %Ev,%Ib", "btc\t%Ev,%Gv", "bsf\t%Gv,%Ev", "bsr\t%Gv,%Ev", "movsx\t%Gv,%Eb", "movsx\t%Gv,%Ew",
    /* C0 */ "xadd\t%Eb,%Gb", "xadd\t%Ev,%Gv", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* C8 */ "bswap\teax", "bswap\tecx", "bswap\tedx", "bswap\tebx", "bswap\tesp", "bswap\tebp", "bswap\tesi", "bswap\tedi",
    /* D0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* D8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* E0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* E8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* F0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* F8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Flag words for kOneByte, indexed by the same opcode byte. No two ranges here overlap, so the
// order of the lines has no effect, and that should stay true when one is added. Opcodes whose
// template begins with a %g escape (0x80 to 0x83, 0xC0, 0xC1, 0xD0 to 0xD3, 0xF6, 0xF7, 0xFE,
// 0xFF) are left at zero, because the byte alone does not say which instruction it is. The words
// for those are in kGroupFlags.
constexpr FlagTable kOneByteFlags = Flags({
    {0x00, 0x05, 0x4000008}, {0x10, 0x15, 0x4000008}, {0x18, 0x1D, 0x4000008},
    {0x20, 0x25, 0x4000008}, {0x28, 0x2D, 0x4000008}, {0x27, 0x27, 0x4000008},
    {0x2F, 0x2F, 0x4000008}, {0x37, 0x37, 0x4000008}, {0x3F, 0x3F, 0x4000008},
    {0x40, 0x4F, 0x4000008}, {0xD4, 0xD7, 0x4000008},
    {0x08, 0x0D, 0x4000020}, {0x30, 0x35, 0x4000020}, {0x9E, 0x9F, 0x4000020},
    {0x69, 0x69, 0x4000010}, {0x6B, 0x6B, 0x4000010},
    {0x38, 0x3D, 0x40}, {0x84, 0x85, 0x40}, {0xA6, 0xA9, 0x40},
    {0x06, 0x06, 0x200}, {0x0E, 0x0E, 0x200}, {0x16, 0x16, 0x200}, {0x1E, 0x1E, 0x200},
    {0x50, 0x57, 0x200}, {0x60, 0x60, 0x200}, {0x68, 0x68, 0x200}, {0x6A, 0x6A, 0x200},
    {0x9C, 0x9C, 0x200},
    {0x07, 0x07, 0x400}, {0x17, 0x17, 0x400}, {0x1F, 0x1F, 0x400}, {0x58, 0x5F, 0x400},
    {0x61, 0x61, 0x400}, {0x8F, 0x8F, 0x400}, {0x9D, 0x9D, 0x400},
    {0x6C, 0x6F, 0x100}, {0xE4, 0xE7, 0x100}, {0xEC, 0xEF, 0x100},
    {0x70, 0x7F, 0x2}, {0xE3, 0xE3, 0x2},
    {0xE0, 0xE2, 0x1},
    {0xE8, 0xE8, 0x2000001}, {0x9A, 0x9A, 0x2000001},
    {0xE9, 0xEB, 0x2000002},
    {0x88, 0x8E, 0x80}, {0xA0, 0xA5, 0x80}, {0xAA, 0xAF, 0x80}, {0xB0, 0xBF, 0x80},
    {0xC4, 0xC7, 0x80},
    {0x90, 0x90, 0x800},
    {0x9B, 0x9B, 0x2000},
    {0xC2, 0xC3, 0x1000}, {0xCA, 0xCB, 0x1000}, {0xCF, 0xCF, 0x1000},
    {0xCC, 0xCE, 0x4},
    {0xF8, 0xFD, 0x4000},
});

// Instructions that share an opcode and are told apart by the three-bit reg field of the ModRM
// byte. The digit after %g picks the row and reg picks the column. For bytes 83 C4 08, opcode 0x83
// gives %g0 and C4 is 11 000 100 in binary, so reg is 0 and the name is add. Rows 0, 1 and 7 hold
// bare mnemonics because the opcode's own template supplies the operands. The others carry
// operands themselves, since these differ by column: in row 2 only the two test entries take an
// immediate. A nullptr marks a column with no instruction.
constexpr GroupTable kGroups = {{
    {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"},
    {"rol", "ror", "rcl", "rcr", "shl", "shr", "shl", "sar"},
    {"test\t%Eq,%Iq", "test\t%Eq,%Iq", "not\t%Ec", "neg\t%Ec", "mul\t%Ec", "imul\t%Ec",
     "div\t%Ec", "idiv\t%Ec"},
    {"inc\t%Eb", "dec\t%Eb", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"inc\t%Ev", "dec\t%Ev", "call\t%Kn%Ev", "call\t%Kf%Ep", "jmp\t%Kn%Ev", "jmp\t%Kf%Ep",
     "push\t%Ev", nullptr},
    {"sldt\t%Ew", "str\t%Ew", "lldt\t%Ew", "ltr\t%Ew", "verr\t%Ew", "verw\t%Ew", nullptr,
     nullptr},
    {"sgdt\t%Ms", "sidt\t%Ms", "lgdt\t%Ms", "lidt\t%Ms", "smsw\t%Ew", nullptr, "lmsw\t%Ew",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, "bt", "bts", "btr", "btc"},
}};

// Flag words laid out exactly like kGroups, row for row and column for column, so moving an
// instruction there means moving its word here. An instruction that also has an opcode of its own
// should agree with kOneByteFlags: cmp is 0x40 both in row 0, column 7 and at 0x38 to 0x3D, and
// push is 0x200 both in row 4, column 6 and at 0x50 to 0x57. Columns that are nullptr in kGroups
// are zero.
constexpr GroupFlagTable kGroupFlags = {{
    {0x4000008, 0x4000020, 0x4000008, 0x4000008, 0x4000020, 0x4000008, 0x4000020, 0x40},
    {0x4000000, 0x4000000, 0x4000000, 0x4000000, 0x4000000, 0x4000000, 0x4000000, 0x4000000},
    {0x40, 0x40, 0x4000020, 0x4000000, 0x4000010, 0x4000010, 0x4000010, 0x4000010},
    {0x4000008, 0x4000008, 0, 0, 0, 0, 0, 0},
    {0x4000008, 0x4000008, 0x2000001, 0x2000001, 0x2000002, 0x2000002, 0x200, 0},
    {0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0},
    {0, 0, 0x80, 0x80, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
}};

// ---- 64-bit code ----

constexpr FormatTable kOneByte64 = Overlay(kOneByte, {
    {0x06, nullptr}, {0x07, nullptr}, {0x0E, nullptr}, {0x16, nullptr}, {0x17, nullptr},
    {0x1E, nullptr}, {0x1F, nullptr}, {0x27, nullptr}, {0x2F, nullptr}, {0x37, nullptr},
    {0x3F, nullptr},
    {0x40, "%r "}, {0x41, "%r "}, {0x42, "%r "}, {0x43, "%r "}, {0x44, "%r "}, {0x45, "%r "},
    {0x46, "%r "}, {0x47, "%r "}, {0x48, "%r "}, {0x49, "%r "}, {0x4A, "%r "}, {0x4B, "%r "},
    {0x4C, "%r "}, {0x4D, "%r "}, {0x4E, "%r "}, {0x4F, "%r "},
    {0x50, "push\t%Zy"}, {0x51, "push\t%Zy"}, {0x52, "push\t%Zy"}, {0x53, "push\t%Zy"},
    {0x54, "push\t%Zy"}, {0x55, "push\t%Zy"}, {0x56, "push\t%Zy"}, {0x57, "push\t%Zy"},
    {0x58, "pop\t%Zy"}, {0x59, "pop\t%Zy"}, {0x5A, "pop\t%Zy"}, {0x5B, "pop\t%Zy"},
    {0x5C, "pop\t%Zy"}, {0x5D, "pop\t%Zy"}, {0x5E, "pop\t%Zy"}, {0x5F, "pop\t%Zy"},
    {0x60, nullptr}, {0x61, nullptr}, {0x62, "%ve"}, {0x63, "movsxd\t%Gv,%Ed"},
    {0x82, nullptr}, {0x8F, "pop\t%Ey"},
    {0x91, "xchg\t%Zv,%eax"}, {0x92, "xchg\t%Zv,%eax"}, {0x93, "xchg\t%Zv,%eax"},
    {0x94, "xchg\t%Zv,%eax"}, {0x95, "xchg\t%Zv,%eax"}, {0x96, "xchg\t%Zv,%eax"},
    {0x97, "xchg\t%Zv,%eax"},
    {0x98, "%z0"}, {0x99, "%z1"}, {0x9A, nullptr}, {0x9B, "%y"}, {0x9C, "pushf"}, {0x9D, "popf"},
    {0xA4, "%Pmovsb"}, {0xA5, "%Pmovs%w"}, {0xA6, "%Pcmpsb"}, {0xA7, "%Pcmps%w"},
    {0xAA, "%Pstosb"}, {0xAB, "%Pstos%w"}, {0xAC, "%Plodsb"}, {0xAD, "%Plods%w"},
    {0xAE, "%Pscasb"}, {0xAF, "%Pscas%w"},
    {0xB0, "mov\t%Zb,%Ib"}, {0xB1, "mov\t%Zb,%Ib"}, {0xB2, "mov\t%Zb,%Ib"},
    {0xB3, "mov\t%Zb,%Ib"}, {0xB4, "mov\t%Zb,%Ib"}, {0xB5, "mov\t%Zb,%Ib"},
    {0xB6, "mov\t%Zb,%Ib"}, {0xB7, "mov\t%Zb,%Ib"},
    {0xB8, "mov\t%Zv,%IV"}, {0xB9, "mov\t%Zv,%IV"}, {0xBA, "mov\t%Zv,%IV"},
    {0xBB, "mov\t%Zv,%IV"}, {0xBC, "mov\t%Zv,%IV"}, {0xBD, "mov\t%Zv,%IV"},
    {0xBE, "mov\t%Zv,%IV"}, {0xBF, "mov\t%Zv,%IV"},
    {0xC4, "%v3"}, {0xC5, "%v2"}, {0xCE, nullptr}, {0xCF, "iret%d"},
    {0xD4, nullptr}, {0xD5, nullptr}, {0xD6, nullptr},
    {0xD8, "%f "}, {0xD9, "%f "}, {0xDA, "%f "}, {0xDB, "%f "}, {0xDC, "%f "}, {0xDD, "%f "},
    {0xDE, "%f "}, {0xDF, "%f "},
    {0xEA, nullptr},
    {0xF0, "%ll"}, {0xF2, "%ln"}, {0xF3, "%le"},
});

// Starts from the 32-bit flags and corrects the opcodes whose meaning changes in long mode. It is
// a lambda called on the spot because a constexpr variable needs its whole value in one
// initialiser, while these edits are loops and assignments. Opcodes not touched below keep their
// 32-bit word, so 0x90 still has 0x800.
constexpr FlagTable kOneByteFlags64 = [] {
  FlagTable t = kOneByteFlags;
  // 0x63 is arpl in 32-bit code, with no flags, and movsxd in 64-bit code. It gets the same word
  // as the mov opcodes 0x88 to 0x8E.
  t[0x63] = 0x80;
  // These sixteen bytes are inc and dec in 32-bit code but REX prefixes in long mode, where
  // kOneByte64 gives them the %r escape. Left alone, they would still carry the arithmetic word
  // 0x4000008.
  for (int i = 0x40; i <= 0x4F; ++i) t[i] = 0;
  // Twenty of these opcodes are nullptr in kOneByte64, so flags left on them would describe
  // instructions that no longer exist. The other three, 0x62, 0xC4 and 0xC5, were bound, les and
  // lds and now introduce EVEX and VEX encodings. Without the clearing, 0xC4 and 0xC5 would keep
  // 0x80 and 0xEA would keep 0x2000002. An opcode newly set to nullptr in kOneByte64 belongs in
  // this list as well.
  for (int i : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60, 0x61,
                0x62, 0x82, 0x9A, 0xC4, 0xC5, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA})
    t[i] = 0;
  return t;
}();

// 64-bit templates for 0F xx. Forms selected by a 66, F3 or F2 prefix have tables of their own
// below, and these hold only the opcodes whose template changes with the prefix. At 0x58, for
// instance, there is addps here, addpd under 66, addss under F3 and addsd under F2. Opcode 0x60,
// punpcklbw, is listed only here, so a nullptr in a prefix table does not by itself mean that the
// instruction is invalid. The %k escape stands ahead of the group in 0x01 and 0xAE because some
// ModRM values there are separate instructions, listed in kExactForms.
constexpr FormatTable kTwoByte64 = Sparse({
    {0x00, "%g5"}, {0x01, "%k %g6"}, {0x02, "lar\t%Gv,%Ew"}, {0x03, "lsl\t%Gv,%Ew"},
    {0x05, "syscall"}, {0x06, "clts"}, {0x07, "sysret"}, {0x08, "invd"}, {0x09, "wbinvd"},
    {0x0B, "ud2"}, {0x0D, "%gf"},
    {0x10, "movups\t%Vo,%Wo"}, {0x11, "movups\t%Wo,%Vo"}, {0x12, "movlps\t%Vo,%WQ"},
    {0x13, "movlps\t%WQ,%Vo"}, {0x14, "unpcklps\t%Vo,%Wo"}, {0x15, "unpckhps\t%Vo,%Wo"},
    {0x16, "movhps\t%Vo,%WQ"}, {0x17, "movhps\t%WQ,%Vo"},
    {0x18, "%g9"}, {0x19, "nop\t%Ev"}, {0x1A, "nop\t%Ev"}, {0x1B, "nop\t%Ev"},
    {0x1C, "nop\t%Ev"}, {0x1D, "nop\t%Ev"}, {0x1E, "nop\t%Ev"}, {0x1F, "%g8"},
    {0x20, "mov\t%Rd,%Cd"}, {0x21, "mov\t%Rd,%Dd"}, {0x22, "mov\t%Cd,%Rd"}, {0x23, "mov\t%Dd,%Rd"},
    {0x28, "movaps\t%Vo,%Wo"}, {0x29, "movaps\t%Wo,%Vo"}, {0x2A, "cvtpi2ps\t%Vo,%Wm"},
    {0x2B, "movntps\t%Mo,%Vo"}, {0x2C, "cvttps2pi\t%Vm,%WQ"}, {0x2D, "cvtps2pi\t%Vm,%WQ"},
    {0x2E, "ucomiss\t%Vo,%Wd"}, {0x2F, "comiss\t%Vo,%Wd"},
    {0x30, "wrmsr"}, {0x31, "rdtsc"}, {0x32, "rdmsr"}, {0x33, "rdpmc"}, {0x34, "sysenter"},
    {0x35, "sysexit"}, {0x37, "getsec"}, {0x38, "%38"}, {0x3A, "%3A"},
    {0x40, "cmovo\t%Gv,%Ev"}, {0x41, "cmovno\t%Gv,%Ev"}, {0x42, "cmovb\t%Gv,%Ev"},
    {0x43, "cmovae\t%Gv,%Ev"}, {0x44, "cmove\t%Gv,%Ev"}, {0x45, "cmovne\t%Gv,%Ev"},
    {0x46, "cmovbe\t%Gv,%Ev"}, {0x47, "cmova\t%Gv,%Ev"}, {0x48, "cmovs\t%Gv,%Ev"},
    {0x49, "cmovns\t%Gv,%Ev"}, {0x4A, "cmovp\t%Gv,%Ev"}, {0x4B, "cmovnp\t%Gv,%Ev"},
    {0x4C, "cmovl\t%Gv,%Ev"}, {0x4D, "cmovge\t%Gv,%Ev"}, {0x4E, "cmovle\t%Gv,%Ev"},
    {0x4F, "cmovg\t%Gv,%Ev"},
    {0x50, "movmskps\t%Gd,%Wo"}, {0x51, "sqrtps\t%Vo,%Wo"}, {0x52, "rsqrtps\t%Vo,%Wo"},
    {0x53, "rcpps\t%Vo,%Wo"}, {0x54, "andps\t%Vo,%Wo"}, {0x55, "andnps\t%Vo,%Wo"},
    {0x56, "orps\t%Vo,%Wo"}, {0x57, "xorps\t%Vo,%Wo"}, {0x58, "addps\t%Vo,%Wo"},
    {0x59, "mulps\t%Vo,%Wo"}, {0x5A, "cvtps2pd\t%Vo,%WQ"}, {0x5B, "cvtdq2ps\t%Vo,%Wo"},
    {0x5C, "subps\t%Vo,%Wo"}, {0x5D, "minps\t%Vo,%Wo"}, {0x5E, "divps\t%Vo,%Wo"},
    {0x5F, "maxps\t%Vo,%Wo"},
    {0x60, "punpcklbw\t%Vu,%Wu"}, {0x61, "punpcklwd\t%Vu,%Wu"}, {0x62, "punpckldq\t%Vu,%Wu"},
    {0x63, "packsswb\t%Vu,%Wu"}, {0x64, "pcmpgtb\t%Vu,%Wu"}, {0x65, "pcmpgtw\t%Vu,%Wu"},
    {0x66, "pcmpgtd\t%Vu,%Wu"}, {0x67, "packuswb\t%Vu,%Wu"}, {0x68, "punpckhbw\t%Vu,%Wu"},
    {0x69, "punpckhwd\t%Vu,%Wu"}, {0x6A, "punpckhdq\t%Vu,%Wu"}, {0x6B, "packssdw\t%Vu,%Wu"},
    {0x6E, "%z2\t%Vu,%Ev"}, {0x6F, "movq\t%Vm,%Wm"},
    {0x70, "pshufw\t%Vm,%Wm,%Ib"}, {0x71, "%gc"}, {0x72, "%gd"}, {0x73, "%ge"},
    {0x74, "pcmpeqb\t%Vu,%Wu"}, {0x75, "pcmpeqw\t%Vu,%Wu"}, {0x76, "pcmpeqd\t%Vu,%Wu"},
    {0x77, "emms"}, {0x7E, "%z2\t%Ev,%Vu"}, {0x7F, "movq\t%Wm,%Vm"},
    {0x80, "jo\t%Jv"}, {0x81, "jno\t%Jv"}, {0x82, "jb\t%Jv"}, {0x83, "jnb\t%Jv"},
    {0x84, "jz\t%Jv"}, {0x85, "jnz\t%Jv"}, {0x86, "jbe\t%Jv"}, {0x87, "ja\t%Jv"},
    {0x88, "js\t%Jv"}, {0x89, "jns\t%Jv"}, {0x8A, "jp\t%Jv"}, {0x8B, "jnp\t%Jv"},
    {0x8C, "jl\t%Jv"}, {0x8D, "jge\t%Jv"}, {0x8E, "jle\t%Jv"}, {0x8F, "jg\t%Jv"},
    {0x90, "seto\t%Eb"}, {0x91, "setno\t%Eb"}, {0x92, "setc\t%Eb"}, {0x93, "setnc\t%Eb"},
    {0x94, "setz\t%Eb"}, {0x95, "setnz\t%Eb"}, {0x96, "setbe\t%Eb"}, {0x97, "setnbe\t%Eb"},
    {0x98, "sets\t%Eb"}, {0x99, "setns\t%Eb"}, {0x9A, "setp\t%Eb"}, {0x9B, "setnp\t%Eb"},
    {0x9C, "setl\t%Eb"}, {0x9D, "setge\t%Eb"}, {0x9E, "setle\t%Eb"}, {0x9F, "setg\t%Eb"},
    {0xA0, "push\tfs"}, {0xA1, "pop\tfs"}, {0xA2, "cpuid"}, {0xA3, "bt\t%Ev,%Gv"},
    {0xA4, "shld\t%Ev,%Gv,%Ib"}, {0xA5, "shld\t%Ev,%Gv,cl"}, {0xA8, "push\tgs"},
    {0xA9, "pop\tgs"}, {0xAA, "rsm"}, {0xAB, "bts\t%Ev,%Gv"}, {0xAC, "shrd\t%Ev,%Gv,%Ib"},
    {0xAD, "shrd\t%Ev,%Gv,cl"}, {0xAE, "%k %ga"}, {0xAF, "imul\t%Gv,%Ev"},
    {0xB0, "cmpxchg\t%Eb,%Gb"}, {0xB1, "cmpxchg\t%Ev,%Gv"}, {0xB2, "lss\t%Gv,%Mp"},
    {0xB3, "btr\t%Ev,%Gv"}, {0xB4, "lfs\t%Gv,%Mp"}, {0xB5, "lgs\t%Gv,%Mp"},
    {0xB6, "movzx\t%Gv,%Eb"}, {0xB7, "movzx\t%Gv,%Ew"}, {0xB9, "ud1\t%Gv,%Ev"},
    {0xBA, "%g7\t%Ev,%Ib"}, {0xBB, "btc\t%Ev,%Gv"}, {0xBC, "bsf\t%Gv,%Ev"},
    {0xBD, "bsr\t%Gv,%Ev"}, {0xBE, "movsx\t%Gv,%Eb"}, {0xBF, "movsx\t%Gv,%Ew"},
    {0xC0, "xadd\t%Eb,%Gb"}, {0xC1, "xadd\t%Ev,%Gv"}, {0xC2, "cmpps\t%Vo,%Wo,%Ib"},
    {0xC3, "movnti\t%Mv,%Gv"}, {0xC4, "pinsrw\t%Vu,%Ed,%Ib"}, {0xC5, "pextrw\t%Gd,%Wu,%Ib"},
    {0xC6, "shufps\t%Vo,%Wo,%Ib"}, {0xC7, "%gb"},
    {0xC8, "bswap\t%Zv"}, {0xC9, "bswap\t%Zv"}, {0xCA, "bswap\t%Zv"}, {0xCB, "bswap\t%Zv"},
    {0xCC, "bswap\t%Zv"}, {0xCD, "bswap\t%Zv"}, {0xCE, "bswap\t%Zv"}, {0xCF, "bswap\t%Zv"},
    {0xD1, "psrlw\t%Vu,%Wu"}, {0xD2, "psrld\t%Vu,%Wu"}, {0xD3, "psrlq\t%Vu,%Wu"},
    {0xD4, "paddq\t%Vu,%Wu"}, {0xD5, "pmullw\t%Vu,%Wu"}, {0xD7, "pmovmskb\t%Gd,%Wu"},
    {0xD8, "psubusb\t%Vu,%Wu"}, {0xD9, "psubusw\t%Vu,%Wu"}, {0xDA, "pminub\t%Vu,%Wu"},
    {0xDB, "pand\t%Vu,%Wu"}, {0xDC, "paddusb\t%Vu,%Wu"}, {0xDD, "paddusw\t%Vu,%Wu"},
    {0xDE, "pmaxub\t%Vu,%Wu"}, {0xDF, "pandn\t%Vu,%Wu"},
    {0xE0, "pavgb\t%Vu,%Wu"}, {0xE1, "psraw\t%Vu,%Wu"}, {0xE2, "psrad\t%Vu,%Wu"},
    {0xE3, "pavgw\t%Vu,%Wu"}, {0xE4, "pmulhuw\t%Vu,%Wu"}, {0xE5, "pmulhw\t%Vu,%Wu"},
    {0xE7, "movntq\t%Mm,%Vm"},
    {0xE8, "psubsb\t%Vu,%Wu"}, {0xE9, "psubsw\t%Vu,%Wu"}, {0xEA, "pminsw\t%Vu,%Wu"},
    {0xEB, "por\t%Vu,%Wu"}, {0xEC, "paddsb\t%Vu,%Wu"}, {0xED, "paddsw\t%Vu,%Wu"},
    {0xEE, "pmaxsw\t%Vu,%Wu"}, {0xEF, "pxor\t%Vu,%Wu"},
    {0xF1, "psllw\t%Vu,%Wu"}, {0xF2, "pslld\t%Vu,%Wu"}, {0xF3, "psllq\t%Vu,%Wu"},
    {0xF4, "pmuludq\t%Vu,%Wu"}, {0xF5, "pmaddwd\t%Vu,%Wu"}, {0xF6, "psadbw\t%Vu,%Wu"},
    {0xF7, "maskmovq\t%Vm,%Wm"},
    {0xF8, "psubb\t%Vu,%Wu"}, {0xF9, "psubw\t%Vu,%Wu"}, {0xFA, "psubd\t%Vu,%Wu"},
    {0xFB, "psubq\t%Vu,%Wu"}, {0xFC, "paddb\t%Vu,%Wu"}, {0xFD, "paddw\t%Vu,%Wu"},
    {0xFE, "paddd\t%Vu,%Wu"}, {0xFF, "ud0\t%Gv,%Ev"},
});

// 66 0F xx. The MMX rows written with %Vu/%Wu serve here too (xmm registers).
constexpr FormatTable kTwoByte64Op = Sparse({
    {0x10, "movupd\t%Vo,%Wo"}, {0x11, "movupd\t%Wo,%Vo"}, {0x12, "movlpd\t%Vo,%WQ"},
    {0x13, "movlpd\t%WQ,%Vo"}, {0x14, "unpcklpd\t%Vo,%Wo"}, {0x15, "unpckhpd\t%Vo,%Wo"},
    {0x16, "movhpd\t%Vo,%WQ"}, {0x17, "movhpd\t%WQ,%Vo"},
    {0x28, "movapd\t%Vo,%Wo"}, {0x29, "movapd\t%Wo,%Vo"}, {0x2A, "cvtpi2pd\t%Vo,%Wm"},
    {0x2B, "movntpd\t%Mo,%Vo"}, {0x2C, "cvttpd2pi\t%Vm,%Wo"}, {0x2D, "cvtpd2pi\t%Vm,%Wo"},
    {0x2E, "ucomisd\t%Vo,%WQ"}, {0x2F, "comisd\t%Vo,%WQ"},
    {0x50, "movmskpd\t%Gd,%Wo"}, {0x51, "sqrtpd\t%Vo,%Wo"}, {0x54, "andpd\t%Vo,%Wo"},
    {0x55, "andnpd\t%Vo,%Wo"}, {0x56, "orpd\t%Vo,%Wo"}, {0x57, "xorpd\t%Vo,%Wo"},
    {0x58, "addpd\t%Vo,%Wo"}, {0x59, "mulpd\t%Vo,%Wo"}, {0x5A, "cvtpd2ps\t%Vo,%Wo"},
    {0x5B, "cvtps2dq\t%Vo,%Wo"}, {0x5C, "subpd\t%Vo,%Wo"}, {0x5D, "minpd\t%Vo,%Wo"},
    {0x5E, "divpd\t%Vo,%Wo"}, {0x5F, "maxpd\t%Vo,%Wo"},
    {0x6C, "punpcklqdq\t%Vo,%Wo"}, {0x6D, "punpckhqdq\t%Vo,%Wo"},
    {0x6F, "movdqa\t%Vo,%Wo"}, {0x70, "pshufd\t%Vo,%Wo,%Ib"}, {0x71, "%gc"}, {0x72, "%gd"},
    {0x73, "%ge"},
    {0x7C, "haddpd\t%Vo,%Wo"}, {0x7D, "hsubpd\t%Vo,%Wo"}, {0x7F, "movdqa\t%Wo,%Vo"},
    {0xC2, "cmppd\t%Vo,%Wo,%Ib"}, {0xC6, "shufpd\t%Vo,%Wo,%Ib"},
    {0xD0, "addsubpd\t%Vo,%Wo"}, {0xD6, "movq\t%WQ,%Vo"},
    {0xE6, "cvttpd2dq\t%Vo,%Wo"}, {0xE7, "movntdq\t%Mo,%Vo"},
    {0xF7, "maskmovdqu\t%Vo,%Wo"},
});

// F3 0F xx.
constexpr FormatTable kTwoByte64Rep = Sparse({
    {0x10, "movss\t%Vo,%Wd"}, {0x11, "movss\t%Wd,%Vo"}, {0x12, "movsldup\t%Vo,%Wo"},
    {0x16, "movshdup\t%Vo,%Wo"}, {0x1E, "%k nop\t%Ev"},
    {0x2A, "cvtsi2ss\t%Vo,%Ev"}, {0x2C, "cvttss2si\t%Gv,%Wd"}, {0x2D, "cvtss2si\t%Gv,%Wd"},
    {0x51, "sqrtss\t%Vo,%Wd"}, {0x52, "rsqrtss\t%Vo,%Wd"}, {0x53, "rcpss\t%Vo,%Wd"},
    {0x58, "addss\t%Vo,%Wd"}, {0x59, "mulss\t%Vo,%Wd"}, {0x5A, "cvtss2sd\t%Vo,%Wd"},
    {0x5B, "cvttps2dq\t%Vo,%Wo"}, {0x5C, "subss\t%Vo,%Wd"}, {0x5D, "minss\t%Vo,%Wd"},
    {0x5E, "divss\t%Vo,%Wd"}, {0x5F, "maxss\t%Vo,%Wd"},
    {0x6F, "movdqu\t%Vo,%Wo"}, {0x70, "pshufhw\t%Vo,%Wo,%Ib"}, {0x7E, "movq\t%Vo,%WQ"},
    {0x7F, "movdqu\t%Wo,%Vo"}, {0xAE, "%k %ga"}, {0xB8, "popcnt\t%Gv,%Ev"},
    {0xBC, "tzcnt\t%Gv,%Ev"}, {0xBD, "lzcnt\t%Gv,%Ev"}, {0xC2, "cmpss\t%Vo,%Wd,%Ib"},
    {0xD6, "movq2dq\t%Vo,%Wm"}, {0xE6, "cvtdq2pd\t%Vo,%WQ"},
});

// F2 0F xx.
constexpr FormatTable kTwoByte64Repne = Sparse({
    {0x10, "movsd\t%Vo,%WQ"}, {0x11, "movsd\t%WQ,%Vo"}, {0x12, "movddup\t%Vo,%WQ"},
    {0x2A, "cvtsi2sd\t%Vo,%Ev"}, {0x2C, "cvttsd2si\t%Gv,%WQ"}, {0x2D, "cvtsd2si\t%Gv,%WQ"},
    {0x51, "sqrtsd\t%Vo,%WQ"}, {0x58, "addsd\t%Vo,%WQ"}, {0x59, "mulsd\t%Vo,%WQ"},
    {0x5A, "cvtsd2ss\t%Vo,%WQ"}, {0x5C, "subsd\t%Vo,%WQ"}, {0x5D, "minsd\t%Vo,%WQ"},
    {0x5E, "divsd\t%Vo,%WQ"}, {0x5F, "maxsd\t%Vo,%WQ"},
    {0x70, "pshuflw\t%Vo,%Wo,%Ib"}, {0x7C, "haddps\t%Vo,%Wo"}, {0x7D, "hsubps\t%Vo,%Wo"},
    {0xC2, "cmpsd\t%Vo,%WQ,%Ib"}, {0xD0, "addsubps\t%Vo,%Wo"}, {0xD6, "movdq2q\t%Vm,%Wo"},
    {0xE6, "cvtpd2dq\t%Vo,%Wo"}, {0xF0, "lddqu\t%Vo,%Mo"},
});

// One flag table for the 0F opcodes of 64-bit code, keyed by opcode alone although the templates
// are split by prefix. A word set here therefore has to suit each prefixed form of the opcode:
// 0x57 covers both xorps and xorpd, and 0x10 covers movups, movupd, movss and movsd. The ranges do
// not overlap. The words follow those of the one-byte table, so the near conditional jumps 0x80 to
// 0x8F get 0x2 just as the short ones at 0x70 to 0x7F do.
constexpr FlagTable kTwoByteFlags64 = Flags({
    {0x80, 0x8F, 0x2}, {0x40, 0x4F, 0x80}, {0x10, 0x17, 0x80}, {0x28, 0x29, 0x80},
    {0x6E, 0x6F, 0x80}, {0x7E, 0x7F, 0x80}, {0xB6, 0xB7, 0x80}, {0xBE, 0xBF, 0x80},
    {0xA0, 0xA0, 0x200}, {0xA8, 0xA8, 0x200}, {0xA1, 0xA1, 0x400}, {0xA9, 0xA9, 0x400},
    {0x1F, 0x1F, 0x800}, {0xA3, 0xA3, 0x40}, {0xAF, 0xAF, 0x4000010},
    {0xB0, 0xB1, 0x40}, {0x57, 0x57, 0x4000020}, {0xEF, 0xEF, 0x4000020},
    {0xDB, 0xDB, 0x4000020}, {0xEB, 0xEB, 0x4000020},
});

// 64-bit templates for 0F 38 xx. The rows written with %Vu,%Wu, such as pshufb, exist in an MMX
// form and, with a 66 prefix, in an xmm form, so they are listed once here and not repeated in
// kThreeByte38Op. The SHA rows use %Vo,%Wo because those instructions work on xmm registers only.
constexpr FormatTable kThreeByte38 = Sparse({
    {0x00, "pshufb\t%Vu,%Wu"}, {0x01, "phaddw\t%Vu,%Wu"}, {0x02, "phaddd\t%Vu,%Wu"},
    {0x03, "phaddsw\t%Vu,%Wu"}, {0x04, "pmaddubsw\t%Vu,%Wu"}, {0x05, "phsubw\t%Vu,%Wu"},
    {0x06, "phsubd\t%Vu,%Wu"}, {0x07, "phsubsw\t%Vu,%Wu"}, {0x08, "psignb\t%Vu,%Wu"},
    {0x09, "psignw\t%Vu,%Wu"}, {0x0A, "psignd\t%Vu,%Wu"}, {0x0B, "pmulhrsw\t%Vu,%Wu"},
    {0x1C, "pabsb\t%Vu,%Wu"}, {0x1D, "pabsw\t%Vu,%Wu"}, {0x1E, "pabsd\t%Vu,%Wu"},
    {0xC8, "sha1nexte\t%Vo,%Wo"}, {0xC9, "sha1msg1\t%Vo,%Wo"}, {0xCA, "sha1msg2\t%Vo,%Wo"},
    {0xCB, "sha256rnds2\t%Vo,%Wo"}, {0xCC, "sha256msg1\t%Vo,%Wo"},
    {0xCD, "sha256msg2\t%Vo,%Wo"},
    {0xF0, "movbe\t%Gv,%Mv"}, {0xF1, "movbe\t%Mv,%Gv"},
});

// 66 0F 38 xx. These instructions exist only with the 66 prefix, so they are kept apart from
// kThreeByte38, where the same slots stay nullptr: 0F 38 10 without the prefix must not come out
// as pblendvb. The size letter on the source follows how much is read. The pmovsxbw row takes %WQ
// since eight bytes widen to eight words, pmovsxbd takes %Wd for four bytes and pmovsxbq takes %Ww
// for two.
constexpr FormatTable kThreeByte38Op = Sparse({
    {0x10, "pblendvb\t%Vo,%Wo"}, {0x14, "blendvps\t%Vo,%Wo"}, {0x15, "blendvpd\t%Vo,%Wo"},
    {0x17, "ptest\t%Vo,%Wo"},
    {0x20, "pmovsxbw\t%Vo,%WQ"}, {0x21, "pmovsxbd\t%Vo,%Wd"}, {0x22, "pmovsxbq\t%Vo,%Ww"},
    {0x23, "pmovsxwd\t%Vo,%WQ"}, {0x24, "pmovsxwq\t%Vo,%Wd"}, {0x25, "pmovsxdq\t%Vo,%WQ"},
    {0x28, "pmuldq\t%Vo,%Wo"}, {0x29, "pcmpeqq\t%Vo,%Wo"}, {0x2A, "movntdqa\t%Vo,%Mo"},
    {0x2B, "packusdw\t%Vo,%Wo"},
    {0x30, "pmovzxbw\t%Vo,%WQ"}, {0x31, "pmovzxbd\t%Vo,%Wd"}, {0x32, "pmovzxbq\t%Vo,%Ww"},
    {0x33, "pmovzxwd\t%Vo,%WQ"}, {0x34, "pmovzxwq\t%Vo,%Wd"}, {0x35, "pmovzxdq\t%Vo,%WQ"},
    {0x37, "pcmpgtq\t%Vo,%Wo"}, {0x38, "pminsb\t%Vo,%Wo"}, {0x39, "pminsd\t%Vo,%Wo"},
    {0x3A, "pminuw\t%Vo,%Wo"}, {0x3B, "pminud\t%Vo,%Wo"}, {0x3C, "pmaxsb\t%Vo,%Wo"},
    {0x3D, "pmaxsd\t%Vo,%Wo"}, {0x3E, "pmaxuw\t%Vo,%Wo"}, {0x3F, "pmaxud\t%Vo,%Wo"},
    {0x40, "pmulld\t%Vo,%Wo"}, {0x41, "phminposuw\t%Vo,%Wo"},
    {0xDB, "aesimc\t%Vo,%Wo"}, {0xDC, "aesenc\t%Vo,%Wo"}, {0xDD, "aesenclast\t%Vo,%Wo"},
    {0xDE, "aesdec\t%Vo,%Wo"}, {0xDF, "aesdeclast\t%Vo,%Wo"},
});

// 0F 3A xx without a 66 prefix. Instructions in this map end in an immediate byte, so each
// template ends in %Ib. Leaving it out would lose an operand that is part of the encoding.
constexpr FormatTable kThreeByte3A = Sparse({
    {0x0F, "palignr\t%Vu,%Wu,%Ib"}, {0xCC, "sha1rnds4\t%Vo,%Wo,%Ib"},
});

// 66 0F 3A xx, again with %Ib closing each template. The operand order shows the direction: the
// extracts at 0x14 to 0x17 write to %Ed or %Ev and name the xmm register second, while the inserts
// at 0x20 to 0x22 name it first. Opcodes 0x16 and 0x22 go through %z3 and %z4, because REX.W turns
// pextrd into pextrq and pinsrd into pinsrq.
constexpr FormatTable kThreeByte3AOp = Sparse({
    {0x08, "roundps\t%Vo,%Wo,%Ib"}, {0x09, "roundpd\t%Vo,%Wo,%Ib"},
    {0x0A, "roundss\t%Vo,%Wd,%Ib"}, {0x0B, "roundsd\t%Vo,%WQ,%Ib"},
    {0x0C, "blendps\t%Vo,%Wo,%Ib"}, {0x0D, "blendpd\t%Vo,%Wo,%Ib"},
    {0x0E, "pblendw\t%Vo,%Wo,%Ib"},
    {0x14, "pextrb\t%Ed,%Vo,%Ib"}, {0x15, "pextrw\t%Ed,%Vo,%Ib"}, {0x16, "%z3\t%Ev,%Vo,%Ib"},
    {0x17, "extractps\t%Ed,%Vo,%Ib"}, {0x20, "pinsrb\t%Vo,%Ed,%Ib"},
    {0x21, "insertps\t%Vo,%Wd,%Ib"}, {0x22, "%z4\t%Vo,%Ev,%Ib"},
    {0x40, "dpps\t%Vo,%Wo,%Ib"}, {0x41, "dppd\t%Vo,%Wo,%Ib"}, {0x42, "mpsadbw\t%Vo,%Wo,%Ib"},
    {0x44, "pclmulqdq\t%Vo,%Wo,%Ib"},
    {0x60, "pcmpestrm\t%Vo,%Wo,%Ib"}, {0x61, "pcmpestri\t%Vo,%Wo,%Ib"},
    {0x62, "pcmpistrm\t%Vo,%Wo,%Ib"}, {0x63, "pcmpistri\t%Vo,%Wo,%Ib"},
    {0xDF, "aeskeygenassist\t%Vo,%Wo,%Ib"},
});

// Group rows for 64-bit code. The character after %g is the row: 0 to 9, then a for row 10 and on
// to g for row 16, so a new row can only go at the end without breaking the escapes already in
// use. Row 4 is rewritten rather than copied because near calls, near jumps and push use 64-bit
// operands by default in long mode, hence %Ey in place of %Ev; inc and dec keep %Ev. The remaining
// rows up to 7 are copies, so edits to kGroups carry over.
constexpr GroupTable64 kGroups64 = {{
    kGroups[0], kGroups[1], kGroups[2], kGroups[3],
    {"inc\t%Ev", "dec\t%Ev", "call\t%Kn%Ey", "call\t%Kf%Ep", "jmp\t%Kn%Ey", "jmp\t%Kf%Ep",
     "push\t%Ey", nullptr},
    kGroups[5], kGroups[6], kGroups[7],
    // 8: 0F 1F, the long nops.
    {"nop\t%Ev", "nop\t%Ev", "nop\t%Ev", "nop\t%Ev", "nop\t%Ev", "nop\t%Ev", "nop\t%Ev",
     "nop\t%Ev"},
    // 9: 0F 18, prefetch hints.
    {"prefetchnta\t%Mb", "prefetcht0\t%Mb", "prefetcht1\t%Mb", "prefetcht2\t%Mb", "nop\t%Ev",
     "nop\t%Ev", "nop\t%Ev", "nop\t%Ev"},
    // a: 0F AE.
    {"fxsave\t%M ", "fxrstor\t%M ", "ldmxcsr\t%Md", "stmxcsr\t%Md", "xsave\t%M ", "xrstor\t%M ",
     "xsaveopt\t%M ", "clflush\t%Mb"},
    // b: 0F C7.
    {nullptr, "cmpxchg8b\t%MQ", nullptr, "xrstors\t%M ", "xsavec\t%M ", "xsaves\t%M ",
     "rdrand\t%Uv", "rdseed\t%Uv"},
    // c, d, e: 0F 71, 72, 73, shifts by an immediate.
    {nullptr, nullptr, "psrlw\t%Wu,%Ib", nullptr, "psraw\t%Wu,%Ib", nullptr, "psllw\t%Wu,%Ib",
     nullptr},
    {nullptr, nullptr, "psrld\t%Wu,%Ib", nullptr, "psrad\t%Wu,%Ib", nullptr, "pslld\t%Wu,%Ib",
     nullptr},
    {nullptr, nullptr, "psrlq\t%Wu,%Ib", "psrldq\t%Wu,%Ib", nullptr, nullptr, "psllq\t%Wu,%Ib",
     "pslldq\t%Wu,%Ib"},
    // f: 0F 0D.
    {"prefetch\t%Mb", "prefetchw\t%Mb", "prefetchwt1\t%Mb", "prefetch\t%Mb", "prefetch\t%Mb",
     "prefetch\t%Mb", "prefetch\t%Mb", "prefetch\t%Mb"},
    // g: VEX 0F38 F3 (BMI1).
    {nullptr, "blsr\t%Ev", "blsmsk\t%Ev", "blsi\t%Ev", nullptr, nullptr, nullptr, nullptr},
}};

// Rows 0 to 7 reuse the 32-bit words. That holds for row 4 as well, since its templates were
// rewritten in kGroups64 but each instruction kept its column. Row 8 repeats the 0x800 that
// kTwoByteFlags64 gives to 0F 1F. Aggregate initialisation sets to zero whatever further rows the
// type has, so a later group that needs flags must be written out here at its own position.
constexpr GroupFlagTable64 kGroupFlags64 = {{
    kGroupFlags[0], kGroupFlags[1], kGroupFlags[2], kGroupFlags[3], kGroupFlags[4],
    kGroupFlags[5], kGroupFlags[6], kGroupFlags[7],
    {0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800},
}};

// x87 instructions with a memory operand, indexed by opcode minus 0xD8 and then by the ModRM reg
// field. Bytes D9 6C 24 04 show it: D9 is row 1, and 6C is 01 101 100 in binary, so mod is not 3
// and reg is 5, which gives fldcw. The letter after %M is the operand size, and it is often all
// that separates two rows: D8 and DC hold the same names with %Md and %MQ. When mod is 3 the
// operand is a register and kFpuRegister applies instead.
constexpr FormatRow kFpuMemory[8] = {
    // D8
    {"fadd\t%Md", "fmul\t%Md", "fcom\t%Md", "fcomp\t%Md", "fsub\t%Md", "fsubr\t%Md",
     "fdiv\t%Md", "fdivr\t%Md"},
    // D9
    {"fld\t%Md", nullptr, "fst\t%Md", "fstp\t%Md", "fldenv\t%M ", "fldcw\t%Mw", "fnstenv\t%M ",
     "fnstcw\t%Mw"},
    // DA
    {"fiadd\t%Md", "fimul\t%Md", "ficom\t%Md", "ficomp\t%Md", "fisub\t%Md", "fisubr\t%Md",
     "fidiv\t%Md", "fidivr\t%Md"},
    // DB
    {"fild\t%Md", "fisttp\t%Md", "fist\t%Md", "fistp\t%Md", nullptr, "fld\t%Mt", nullptr,
     "fstp\t%Mt"},
    // DC
    {"fadd\t%MQ", "fmul\t%MQ", "fcom\t%MQ", "fcomp\t%MQ", "fsub\t%MQ", "fsubr\t%MQ",
     "fdiv\t%MQ", "fdivr\t%MQ"},
    // DD
    {"fld\t%MQ", "fisttp\t%MQ", "fst\t%MQ", "fstp\t%MQ", "frstor\t%M ", nullptr, "fnsave\t%M ",
     "fnstsw\t%Mw"},
    // DE
    {"fiadd\t%Mw", "fimul\t%Mw", "ficom\t%Mw", "ficomp\t%Mw", "fisub\t%Mw", "fisubr\t%Mw",
     "fidiv\t%Mw", "fidivr\t%Mw"},
    // DF
    {"fild\t%Mw", "fisttp\t%Mw", "fist\t%Mw", "fistp\t%Mw", "fbld\t%Mt", "fild\t%MQ",
     "fbstp\t%Mt", "fistp\t%MQ"},
};

// "%i" stands for st(i) from the ModRM rm field.
constexpr FormatRow kFpuRegister[8] = {
    {"fadd\tst,%i", "fmul\tst,%i", "fcom\t%i", "fcomp\t%i", "fsub\tst,%i", "fsubr\tst,%i",
     "fdiv\tst,%i", "fdivr\tst,%i"},
    {"fld\t%i", "fxch\t%i", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"fcmovb\tst,%i", "fcmove\tst,%i", "fcmovbe\tst,%i", "fcmovu\tst,%i", nullptr, nullptr,
     nullptr, nullptr},
    {"fcmovnb\tst,%i", "fcmovne\tst,%i", "fcmovnbe\tst,%i", "fcmovnu\tst,%i", nullptr,
     "fucomi\tst,%i", "fcomi\tst,%i", nullptr},
    {"fadd\t%i,st", "fmul\t%i,st", "fcom2\t%i", "fcomp3\t%i", "fsubr\t%i,st", "fsub\t%i,st",
     "fdivr\t%i,st", "fdiv\t%i,st"},
    {"ffree\t%i", "fxch4\t%i", "fst\t%i", "fstp\t%i", "fucom\t%i", "fucomp\t%i", nullptr,
     nullptr},
    {"faddp\t%i,st", "fmulp\t%i,st", "fcomp5\t%i", nullptr, "fsubrp\t%i,st", "fsubp\t%i,st",
     "fdivrp\t%i,st", "fdivp\t%i,st"},
    {"ffreep\t%i", "fxch7\t%i", "fstp8\t%i", "fstp9\t%i", nullptr, "fucomip\t%i",
     "fcomip\t%i", nullptr},
};

// x87 instructions that take up a whole ModRM byte, listed as opcode, ModRM byte and text. Their
// reg field is not enough to name them: E8 to EE after D9 all have reg 5 but load different
// constants. Each pair falls on a slot that is nullptr in kFpuRegister, so the two tables never
// claim the same bytes. For D9 E8 (fld1), row 1, column 5 there is empty. Keep that property when
// adding to either table, or the result will depend on which one is consulted first.
constexpr FpuSingle kFpuSingles[] = {
    {0xD9, 0xD0, "fnop"},   {0xD9, 0xE0, "fchs"},    {0xD9, 0xE1, "fabs"},
    {0xD9, 0xE4, "ftst"},   {0xD9, 0xE5, "fxam"},    {0xD9, 0xE8, "fld1"},
    {0xD9, 0xE9, "fldl2t"}, {0xD9, 0xEA, "fldl2e"},  {0xD9, 0xEB, "fldpi"},
    {0xD9, 0xEC, "fldlg2"}, {0xD9, 0xED, "fldln2"},  {0xD9, 0xEE, "fldz"},
    {0xD9, 0xF0, "f2xm1"},  {0xD9, 0xF1, "fyl2x"},   {0xD9, 0xF2, "fptan"},
    {0xD9, 0xF3, "fpatan"}, {0xD9, 0xF4, "fxtract"}, {0xD9, 0xF5, "fprem1"},
    {0xD9, 0xF6, "fdecstp"}, {0xD9, 0xF7, "fincstp"}, {0xD9, 0xF8, "fprem"},
    {0xD9, 0xF9, "fyl2xp1"}, {0xD9, 0xFA, "fsqrt"},  {0xD9, 0xFB, "fsincos"},
    {0xD9, 0xFC, "frndint"}, {0xD9, 0xFD, "fscale"}, {0xD9, 0xFE, "fsin"},
    {0xD9, 0xFF, "fcos"},   {0xDA, 0xE9, "fucompp"}, {0xDB, 0xE2, "fnclex"},
    {0xDB, 0xE3, "fninit"}, {0xDE, 0xD9, "fcompp"},  {0xDF, 0xE0, "fnstsw\tax"},
};
// Computed from the array, so a new row is counted without a second edit. The cast gives a signed
// int where sizeof would yield an unsigned type.
constexpr int kFpuSingleCount = int(sizeof(kFpuSingles) / sizeof(kFpuSingles[0]));

// 64-bit forms recognised by the full ModRM byte: prefix (0xF3, or 0 for none), opcode after 0F,
// ModRM byte, text. Their opcodes are the ones whose templates contain %k, and that escape comes
// first because the general template would give a different answer. In 0F AE E8 the byte E8 has
// reg 5, which row a of kGroups64 names xrstor, while the instruction is lfence. Likewise F3 0F 1E
// FA is endbr64 and not a nop. A row added for another opcode also needs %k in that opcode's
// template.
constexpr ExactForm kExactForms[] = {
    {0xF3, 0x1E, 0xFA, "endbr64"}, {0xF3, 0x1E, 0xFB, "endbr32"},
    {0x00, 0x01, 0xC8, "monitor"}, {0x00, 0x01, 0xC9, "mwait"},
    {0x00, 0x01, 0xCA, "clac"},    {0x00, 0x01, 0xCB, "stac"},
    {0x00, 0x01, 0xD0, "xgetbv"},  {0x00, 0x01, 0xD1, "xsetbv"},
    {0x00, 0x01, 0xD5, "xend"},    {0x00, 0x01, 0xD6, "xtest"},
    {0x00, 0x01, 0xF8, "swapgs"},  {0x00, 0x01, 0xF9, "rdtscp"},
    {0x00, 0xAE, 0xE8, "lfence"},  {0x00, 0xAE, 0xF0, "mfence"},
    {0x00, 0xAE, 0xF8, "sfence"},
};
// Number of rows in kExactForms, taken from the array so that it cannot drift from the list.
constexpr int kExactFormCount = int(sizeof(kExactForms) / sizeof(kExactForms[0]));

// VEX and EVEX forms without a legacy counterpart.
constexpr VexForm kVexForms[] = {
    {2, 1, 0x0C, "vpermilps\t%Vo,%Wo"},     {2, 1, 0x0D, "vpermilpd\t%Vo,%Wo"},
    {2, 1, 0x0E, "vtestps\t%Vo,%Wo"},       {2, 1, 0x0F, "vtestpd\t%Vo,%Wo"},
    {2, 1, 0x13, "vcvtph2ps\t%Vo,%WQ"},     {2, 1, 0x16, "vpermps\t%Vo,%Wo"},
    {2, 1, 0x18, "vbroadcastss\t%Vo,%Wd"},  {2, 1, 0x19, "vbroadcastsd\t%Vo,%WQ"},
    {2, 1, 0x1A, "vbroadcastf128\t%Vo,%Mx"}, {2, 1, 0x2C, "vmaskmovps\t%Vo,%Mo"},
    {2, 1, 0x2D, "vmaskmovpd\t%Vo,%Mo"},    {2, 1, 0x2E, "vmaskmovps\t%Mo,%Vo"},
    {2, 1, 0x2F, "vmaskmovpd\t%Mo,%Vo"},    {2, 1, 0x36, "vpermd\t%Vo,%Wo"},
    {2, 1, 0x45, "%z5\t%Vo,%Wo"},           {2, 1, 0x46, "vpsravd\t%Vo,%Wo"},
    {2, 1, 0x47, "%z6\t%Vo,%Wo"},           {2, 1, 0x58, "vpbroadcastd\t%Vo,%Wd"},
    {2, 1, 0x59, "vpbroadcastq\t%Vo,%WQ"},  {2, 1, 0x5A, "vbroadcasti128\t%Vo,%Mx"},
    {2, 1, 0x78, "vpbroadcastb\t%Vo,%Wb"},  {2, 1, 0x79, "vpbroadcastw\t%Vo,%Ww"},
    {2, 1, 0x8C, "%z7\t%Vo,%Mo"},           {2, 1, 0x8E, "%z7\t%Mo,%Vo"},
    {2, 0, 0xF2, "andn\t%Gv,%Ev"},          {2, 0, 0xF3, "%gg"},
    {2, 0, 0xF5, "bzhi\t%Gv,%Ev"},          {2, 2, 0xF5, "pext\t%Gv,%Ev"},
    {2, 3, 0xF5, "pdep\t%Gv,%Ev"},          {2, 3, 0xF6, "mulx\t%Gv,%Ev"},
    {2, 0, 0xF7, "bextr\t%Gv,%Ev"},         {2, 1, 0xF7, "shlx\t%Gv,%Ev"},
    {2, 2, 0xF7, "sarx\t%Gv,%Ev"},          {2, 3, 0xF7, "shrx\t%Gv,%Ev"},
    {3, 1, 0x00, "vpermq\t%Vo,%Wo,%Ib"},    {3, 1, 0x01, "vpermpd\t%Vo,%Wo,%Ib"},
    {3, 1, 0x02, "vpblendd\t%Vo,%Wo,%Ib"},  {3, 1, 0x04, "vpermilps\t%Vo,%Wo,%Ib"},
    {3, 1, 0x05, "vpermilpd\t%Vo,%Wo,%Ib"}, {3, 1, 0x06, "vperm2f128\t%Vo,%Wo,%Ib"},
    {3, 1, 0x18, "vinsertf128\t%Vo,%Wx,%Ib"}, {3, 1, 0x19, "vextractf128\t%Wx,%Vo,%Ib"},
    {3, 1, 0x1D, "vcvtps2ph\t%WQ,%Vo,%Ib"}, {3, 1, 0x38, "vinserti128\t%Vo,%Wx,%Ib"},
    {3, 1, 0x39, "vextracti128\t%Wx,%Vo,%Ib"}, {3, 1, 0x46, "vperm2i128\t%Vo,%Wo,%Ib"},
    {3, 1, 0x4A, "vblendvps\t%Vo,%Wo,%Ib"}, {3, 1, 0x4B, "vblendvpd\t%Vo,%Wo,%Ib"},
    {3, 1, 0x4C, "vpblendvb\t%Vo,%Wo,%Ib"}, {3, 3, 0xF0, "rorx\t%Gv,%Ev,%Ib"},
};
// Number of rows in kVexForms. A row there is identified by its first three values together, the
// opcode map (2 for 0F 38, 3 for 0F 3A), the prefix code and the opcode, since an opcode alone is
// not unique: map 2, opcode 0xF5 is bzhi with prefix code 0, pext with 2 and pdep with 3.
constexpr int kVexFormCount = int(sizeof(kVexForms) / sizeof(kVexForms[0]));

// x87 instructions that assemblers write as one but encode as fwait (9B) followed by the
// non-waiting form, hence the special %y template at 0x9B in kOneByte64. The second value is the
// ModRM reg field, or -1 when the third value, a whole ModRM byte, has to match instead; the 0 in
// the other rows is only a filler. So 9B D9 7D FC has reg 7 (7D is 01 111 101) and reads fstcw,
// where D9 7D FC alone is fnstcw. Each row has its fn counterpart in kFpuMemory or kFpuSingles.
constexpr WaitedForm kWaitedForms[] = {
    {0xD9, 6, 0, "fstenv\t%M "}, {0xD9, 7, 0, "fstcw\t%Mw"}, {0xDD, 6, 0, "fsave\t%M "},
    {0xDD, 7, 0, "fstsw\t%Mw"},  {0xDB, -1, 0xE2, "fclex"},   {0xDB, -1, 0xE3, "finit"},
    {0xDF, -1, 0xE0, "fstsw\tax"},
};
// Number of rows in kWaitedForms, counting both those matched by reg field and those matched by
// ModRM byte.
constexpr int kWaitedFormCount = int(sizeof(kWaitedForms) / sizeof(kWaitedForms[0]));

// Names that depend on operand size, with the row given by the digit after %z and the columns
// standing for 16, 32 and 64 bits. Opcode 0x98 uses %z0: it is cwde by default, cbw after a 66
// prefix and cdqe with REX.W. From row 2 on, the first two columns are equal on purpose. In those
// encodings 66 is part of the opcode and does not select a 16-bit operand, so 66 0F 6E must still
// read movd. The row order is fixed by the digits used in the templates above.
constexpr const char* kSizedNames[][3] = {
    {"cbw", "cwde", "cdqe"},
    {"cwd", "cdq", "cqo"},
    {"movd", "movd", "movq"},
    {"pextrd", "pextrd", "pextrq"},
    {"pinsrd", "pinsrd", "pinsrq"},
    {"vpsrlvd", "vpsrlvd", "vpsrlvq"},
    {"vpsllvd", "vpsllvd", "vpsllvq"},
    {"vpmaskmovd", "vpmaskmovd", "vpmaskmovq"},
};
// Counts rows, not names: the divisor is the size of a whole row of three pointers. The valid
// digits after %z are therefore 0 up to one less than this value.
constexpr int kSizedNameCount = int(sizeof(kSizedNames) / sizeof(kSizedNames[0]));

}  // namespace unassemble
