#pragma once
// The message box of the program: a dialog laid out at run time from a small
// template of controls, with optional extra buttons and a "don't ask/tell me
// again" check box whose state comes back in the result.
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Style bits.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_CONTINUEABORT = 0x8;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr uint32_t MB_HELP = 0x4000;
inline constexpr uint32_t MB_DONTASKAGAIN = 0x01000000;
inline constexpr uint32_t MB_DONTTELLAGAIN = 0x02000000;
inline constexpr uint32_t MB_YESTOALL = 0x04000000;
inline constexpr uint32_t MB_NOTOALL = 0x08000000;
inline constexpr uint32_t MB_NORESOURCE = 0x10000000;
inline constexpr uint32_t MB_NOSOUND = 0x80000000;

// Button and control identifiers.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
inline constexpr int IDYESTOALL = 11, IDNOTOALL = 12, IDCONTINUE = 11;
inline constexpr int IDCHECKBOX = 5555, IDHELPBUTTON = 300, IDMESSAGE = 1001, IDICON = 1000;

inline constexpr int MAXITEMS = 20;

// One control of the dialog; positions in pixels.
struct CDialogItem {
  enum Kind { kStatic, kButton, kCheckBox };
  Kind kind = kStatic;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  int id = 0;
  uint16_t classAtom = 0x82;  // 0x82 static, 0x80 button
  bool isDefault = false;
  std::string caption;
};

struct CDialogTemplate {
  uint32_t style = 0;
  int cx = 0, cy = 0;
  std::string caption;
  std::vector<CDialogItem> items;
  int cdit() const { return static_cast<int>(items.size()); }
  void Add(const CDialogItem& item);
  const CDialogItem* Find(int id) const;
};

// What the layout measures with.
struct ZMessageBoxMetrics {
  QFont font;
  int screenWidth = 1024;
  int iconWidth = 32;
  int iconHeight = 32;
};
ZMessageBoxMetrics CurrentMessageBoxMetrics();

// The button and check-box captions by string-resource identifier 9001..9013
// (null: the built-in English text).
const char* MessageBoxCaption(int resourceId);

// Builds the template of one box. The caption goes into the template as it is.
void BuildMessageBoxTemplate(const char* text, const char* caption, uint32_t style, const ZMessageBoxMetrics& m,
                             CDialogTemplate& out);
// The template of the last box built.
const CDialogTemplate& LastMessageBoxTemplate();

// Shows the box and answers the pressed button's identifier, with the check-box
// flag added when it was shown and ticked. owner may be null.
int ZMessageBox(QWidget* owner, const char* text, const char* caption, uint32_t style, unsigned helpContext);

// String resources of the application (null answers: none defined).
using StringResourceLoader = const char* (*)(int id);
void SetStringResourceLoader(StringResourceLoader loader);
const char* LoadStringResource(int id);

// Opens the help file at path (context 0: the search); the desktop's opener by default.
using HelpOpener = std::function<void(const std::string& path, unsigned context)>;
void SetHelpOpener(HelpOpener opener);
// The executable's path with ".hlp" as extension.
std::string HelpFilePath();

// Installs the box as the question handler of the foundation library and as the
// display of fatal errors.
void InstallMessageBox();
