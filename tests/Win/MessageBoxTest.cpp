#include "MessageBox.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "ProcessInfo.h"
#include "Questions.h"
#include "WinTestUtil.h"

namespace {

ZMessageBoxMetrics Metrics() {
  ZMessageBoxMetrics m;
  m.font = QApplication::font("QMessageBox");
  m.screenWidth = 1280;
  m.iconWidth = m.iconHeight = 32;
  return m;
}

// The measured text size of a message, as the layout measures it.
QSize TextSize(const ZMessageBoxMetrics& m, const char* text, bool icon) {
  const int width = m.screenWidth / 2 + 100 - (icon ? m.iconWidth + 16 : 0);
  const QRect r = QFontMetrics(m.font).boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::TextExpandTabs,
                                                    QString::fromUtf8(text));
  return r.size();
}

std::vector<std::string> ButtonCaptions(const CDialogTemplate& t) {
  std::vector<std::string> out;
  for (const CDialogItem& item : t.items)
    if (item.kind == CDialogItem::kButton) out.push_back(item.caption + "=" + std::to_string(item.id));
  return out;
}

template <typename W>
W* Control(QDialog* d, int id) {
  return d->findChild<W*>(QStringLiteral("id%1").arg(id));
}

TEST(MessageBoxLayoutTest, PlainBoxGeometry) {
  const ZMessageBoxMetrics m = Metrics();
  CDialogTemplate t;
  BuildMessageBoxTemplate("Hello", "Title", MB_OK, m, t);
  const QSize text = TextSize(m, "Hello", false);
  const int th = text.height();
  const CDialogItem* message = t.Find(IDMESSAGE);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->x, 16);
  EXPECT_EQ(message->y, 16);
  EXPECT_EQ(message->y + message->cy, th + 21);
  EXPECT_EQ(message->cx, text.width() + 12);
  const CDialogItem* ok = t.Find(IDOK);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->y, th + 29);
  EXPECT_EQ(ok->y + ok->cy, th + 52);
  EXPECT_EQ(ok->cx, 82);
  EXPECT_EQ(t.cy, th + 62);
  EXPECT_EQ(t.cy - (ok->y + ok->cy), 10);
  // One button: a row 82 wide, the dialog at least 114 wide, the button centred.
  EXPECT_EQ(t.cx, std::max(text.width() + 28, 82 + 32));
  EXPECT_EQ(ok->x, (t.cx - 82) / 2);
  EXPECT_EQ(t.style, 0x90C80880u);
  EXPECT_EQ(t.Find(IDICON), nullptr);
  EXPECT_TRUE(ok->isDefault);
}

TEST(MessageBoxLayoutTest, IconCheckBoxAndSystemModal) {
  const ZMessageBoxMetrics m = Metrics();
  CDialogTemplate t;
  BuildMessageBoxTemplate("Delete?", "", MB_YESNO | MB_ICONQUESTION | MB_DONTASKAGAIN | MB_SYSTEMMODAL, m, t);
  const QSize text = TextSize(m, "Delete?", true);
  ASSERT_FALSE(t.items.empty());
  EXPECT_EQ(t.items[0].id, IDICON) << "the icon holder comes first";
  EXPECT_EQ(t.items[0].x, 8);
  EXPECT_EQ(t.items[0].cx, 34);
  EXPECT_EQ(t.Find(IDMESSAGE)->x, 16 + 32 + 8);
  const int top = std::max(8 + 34, 16 + text.height() + 5) + 8;
  EXPECT_EQ(t.Find(IDYES)->y, top);
  const CDialogItem* box = t.Find(IDCHECKBOX);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->caption, "Don't ask me again");
  EXPECT_EQ(box->x, 17);
  EXPECT_EQ(box->y, top + 35);
  EXPECT_EQ(box->cy, 16);
  EXPECT_EQ(t.cy, top + 35 + 16 + 8);
  EXPECT_GE(t.cx, box->x + box->cx);
  EXPECT_EQ(t.style, 0x90C80882u);
}

TEST(MessageBoxLayoutTest, LongTextWraps) {
  const ZMessageBoxMetrics m = Metrics();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "word ";
  CDialogTemplate t;
  BuildMessageBoxTemplate(text.c_str(), "T", MB_OK, m, t);
  const QFontMetrics fm(m.font);
  EXPECT_LE(t.Find(IDMESSAGE)->cx - 12, m.screenWidth / 2 + 100);
  EXPECT_GT(t.Find(IDMESSAGE)->cy - 5, 2 * fm.height());
}

TEST(MessageBoxLayoutTest, ButtonRowsBySet) {
  struct Row {
    uint32_t style;
    std::vector<std::string> buttons;
    int defaultId;
  } rows[] = {
      {MB_YESNOCANCEL | MB_YESTOALL, {"&Yes=6", "Yes to &All=11", "&No=7", "Cancel=2"}, IDYES},
      {MB_YESNO | MB_YESTOALL | MB_NOTOALL, {"&Yes=6", "Yes to &All=11", "&No=7", "No to A&ll=12"}, IDYES},
      {MB_OKCANCEL | MB_DEFBUTTON2, {"OK=1", "Cancel=2"}, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {"&Abort=3", "&Retry=4", "&Ignore=5"}, IDIGNORE},
      {MB_RETRYCANCEL | MB_DEFBUTTON3, {"&Retry=4", "Cancel=2"}, IDRETRY},  // beyond the buttons: the first
      {MB_CONTINUEABORT | MB_HELP, {"&Continue=11", "&Abort=3", "&Help=300"}, IDCONTINUE},
      {MB_OK | MB_HELP | MB_DEFBUTTON2, {"OK=1", "&Help=300"}, IDHELPBUTTON},
      {MB_OKCANCEL | MB_YESTOALL, {"OK=1", "Cancel=2"}, IDOK},  // counted in the row only
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.style);
    CDialogTemplate t;
    BuildMessageBoxTemplate("x", "T", r.style | MB_NORESOURCE, Metrics(), t);
    EXPECT_EQ(ButtonCaptions(t), r.buttons);
    int defaults = 0;
    for (const CDialogItem& item : t.items)
      if (item.isDefault) {
        ++defaults;
        EXPECT_EQ(item.id, r.defaultId);
      }
    EXPECT_EQ(defaults, 1);
    int counted = static_cast<int>(r.buttons.size()) + ((r.style & 0xF) == 1 && (r.style & MB_YESTOALL) ? 1 : 0);
    const CDialogItem* first = t.Find(std::stoi(r.buttons[0].substr(r.buttons[0].find('=') + 1)));
    EXPECT_EQ(first->x, (t.cx - (counted * 88 - 6)) / 2);
  }
}

TEST(MessageBoxLayoutTest, CaptionsFromResourcesUnlessAskedNotTo) {
  SetStringResourceLoader([](int id) -> const char* { return id == 9007 ? "&Ja" : nullptr; });
  CDialogTemplate t;
  BuildMessageBoxTemplate("x", "T", MB_YESNO, Metrics(), t);
  EXPECT_EQ(ButtonCaptions(t), (std::vector<std::string>{"&Ja=6", "&No=7"}));
  BuildMessageBoxTemplate("x", "T", MB_YESNO | MB_NORESOURCE, Metrics(), t);
  EXPECT_EQ(ButtonCaptions(t), (std::vector<std::string>{"&Yes=6", "&No=7"}));
  SetStringResourceLoader(nullptr);
}

// The helpers of the foundation library, answered by the real box.
class MessageBoxRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetQuestionHandler(nullptr, nullptr);
    InstallMessageBox();
  }
  void TearDown() override { SetQuestionHandler(previous_.handler, previous_.data); }
  QuestionHook previous_;
};

TEST_F(MessageBoxRunTest, AskYesNoShowsTheQuestion) {
  QString text, title;
  bool icon = false, yesDefault = false;
  QSize size;
  ModalDriver driver([&](QDialog* d) {
    text = Control<QLabel>(d, IDMESSAGE)->text();
    icon = Control<QLabel>(d, IDICON) != nullptr;
    yesDefault = Control<QPushButton>(d, IDYES)->isDefault();
    title = d->windowTitle();
    size = d->size();
    Click(Control<QPushButton>(d, IDNO));
  });
  EXPECT_FALSE(AskYesNo(nullptr, "Clear list of %d entries?", 120));
  EXPECT_EQ(driver.Runs(), 1);
  EXPECT_EQ(text, "Clear list of 120 entries?");
  EXPECT_TRUE(icon);
  EXPECT_TRUE(yesDefault);
  EXPECT_EQ(title.toStdString(), platform::ExecutablePath());
  EXPECT_EQ(size, QSize(LastMessageBoxTemplate().cx, LastMessageBoxTemplate().cy));
  EXPECT_EQ(ButtonCaptions(LastMessageBoxTemplate()), (std::vector<std::string>{"&Yes=6", "&No=7"}));

  ModalDriver yes([](QDialog* d) { Click(Control<QPushButton>(d, IDYES)); });
  EXPECT_TRUE(AskYesNo(nullptr, "Again?"));
}

// A file name with a byte that is not UTF-8 showed U+FFFD; the box shows the
// byte's Latin-1 character, and measures the text it shows.
TEST_F(MessageBoxRunTest, APathWithAStrayByteShowsItsCharacter) {
  QString text;
  ModalDriver driver([&](QDialog* d) {
    text = Control<QLabel>(d, IDMESSAGE)->text();
    Click(Control<QPushButton>(d, IDOK));
  });
  ErrorMessage(nullptr, "Error opening source file:\n\"%s\"", "/logs/caf\xE9.log");
  EXPECT_EQ(driver.Runs(), 1);
  const QString want = QString::fromStdU16String(u"Error opening source file:\n\"/logs/caf\u00E9.log\"");
  EXPECT_EQ(text, want);
  const CDialogItem* message = LastMessageBoxTemplate().Find(IDMESSAGE);
  ASSERT_NE(message, nullptr);
  const QSize size = TextSize(CurrentMessageBoxMetrics(), want.toUtf8().constData(), true);
  EXPECT_EQ(message->cx, size.width() + 12);
}

// A question whose Yes costs something offers No as the default: it is the
// default button and has the focus, so Enter answers No; the plain question
// still answers Yes to Enter.
TEST_F(MessageBoxRunTest, AskYesNoDefaultNoAnswersNoToEnter) {
  bool noDefault = false, noFocused = false, yesDefault = true;
  {
    ModalDriver enter([&](QDialog* d) {
      noDefault = Control<QPushButton>(d, IDNO)->isDefault();
      yesDefault = Control<QPushButton>(d, IDYES)->isDefault();
      noFocused = d->focusWidget() == Control<QPushButton>(d, IDNO);
      TypeKey(d, Qt::Key_Return);
    });
    EXPECT_FALSE(AskYesNoDefaultNo(nullptr, "%s is already loaded. Load it again?", "access.log"));
    EXPECT_EQ(enter.Runs(), 1);
  }
  EXPECT_TRUE(noDefault);
  EXPECT_FALSE(yesDefault);
  EXPECT_TRUE(noFocused);
  const CDialogItem* no = LastMessageBoxTemplate().Find(IDNO);
  ASSERT_NE(no, nullptr);
  EXPECT_TRUE(no->isDefault);
  EXPECT_EQ(ButtonCaptions(LastMessageBoxTemplate()), (std::vector<std::string>{"&Yes=6", "&No=7"}));
  {
    ModalDriver click([](QDialog* d) { Click(Control<QPushButton>(d, IDYES)); });
    EXPECT_TRUE(AskYesNoDefaultNo(nullptr, "Again?"));
  }
  {
    ModalDriver enter([](QDialog* d) { TypeKey(d, Qt::Key_Return); });
    EXPECT_TRUE(AskYesNo(nullptr, "Plain?"));
  }
}

// The flag reaches the question handler beside the button set, which stays
// what handlers look at; without a handler the answer is No.
TEST(QuestionSeamTest, TheDefaultButtonFlagLeavesTheButtonSet) {
  struct Seen {
    uint32_t style = 0;
  } seen;
  QuestionHook previous = SetQuestionHandler(
      [](void* data, const QuestionBox& box) {
        static_cast<Seen*>(data)->style = box.style;
        return int(qaYes);
      },
      &seen);
  EXPECT_TRUE(AskYesNoDefaultNo(nullptr, "x"));
  EXPECT_EQ(seen.style & kBoxButtonMask, kBoxAskYesNo & kBoxButtonMask);
  EXPECT_EQ(seen.style, kBoxAskYesNo | kBoxDefaultSecond);
  EXPECT_EQ(kBoxDefaultSecond, MB_DEFBUTTON2) << "the box reads it as its second default button";
  EXPECT_TRUE(AskYesNo(nullptr, "y"));
  EXPECT_EQ(seen.style, kBoxAskYesNo);
  SetQuestionHandler(nullptr, nullptr);
  EXPECT_FALSE(AskYesNoDefaultNo(nullptr, "nobody answers"));
  SetQuestionHandler(previous.handler, previous.data);
}

// Esc and the close box never answer Yes: a Yes/No question takes them as No,
// even with Yes as its default button.
TEST_F(MessageBoxRunTest, EscAndTheCloseBoxAnswerNoToAYesNoQuestion) {
  struct Case {
    const char* name;
    std::function<void(QDialog*)> act;
  } cases[] = {
      {"Esc", [](QDialog* d) { TypeKey(d, Qt::Key_Escape); }},
      {"close box", [](QDialog* d) { d->windowHandle()->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool yesDefault = false;
    ModalDriver driver([&](QDialog* d) {
      yesDefault = Control<QPushButton>(d, IDYES)->isDefault();
      c.act(d);
    });
    EXPECT_FALSE(AskYesNo(nullptr, "Clear list of %d entries?", 3));
    EXPECT_EQ(driver.Runs(), 1);
    EXPECT_TRUE(yesDefault);
  }
}

// Letters underlined in the captions answer without Alt: Y and N in a
// question, A, R and I in the Abort/Retry/Ignore box; other letters do nothing.
TEST_F(MessageBoxRunTest, APlainLetterPressesTheButtonItUnderlines) {
  struct Case {
    const char* name;
    uint32_t style;
    std::vector<Qt::Key> keys;  // typed in turn; the last one answers
    int want;
  } cases[] = {
      {"n answers No", MB_YESNO, {Qt::Key_N}, IDNO},
      {"y answers Yes", MB_YESNO | MB_DEFBUTTON2, {Qt::Key_Y}, IDYES},
      {"a letter of no button is ignored", MB_YESNO, {Qt::Key_Q, Qt::Key_N}, IDNO},
      {"no to the three-way question", MB_YESNOCANCEL, {Qt::Key_N}, IDNO},
      {"r answers Retry", MB_ABORTRETRYIGNORE, {Qt::Key_R}, IDRETRY},
      {"i answers Ignore", MB_ABORTRETRYIGNORE, {Qt::Key_X, Qt::Key_I}, IDIGNORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> stayed;
    ModalDriver driver([&](QDialog* d) {
      for (Qt::Key key : c.keys) {
        stayed.push_back(d->isVisible());
        TypeKey(d, key);
      }
    });
    EXPECT_EQ(ZMessageBox(nullptr, "Question?", "qrlog", c.style | MB_NOSOUND, 0), c.want);
    EXPECT_EQ(driver.Runs(), 1);
    EXPECT_EQ(stayed, std::vector<bool>(c.keys.size(), true)) << "only the last key answers";
  }
}

TEST_F(MessageBoxRunTest, YesNoCancelAnswersCancelWhenClosedOtherwise) {
  {
    ModalDriver esc([](QDialog* d) { TypeKey(d, Qt::Key_Escape); });
    EXPECT_EQ(AskYesNoCancel(nullptr, "Save %s?", "names"), qaCancel);
  }
  {
    ModalDriver close([](QDialog* d) { d->windowHandle()->close(); });  // the close box
    EXPECT_EQ(AskYesNoCancel(nullptr, "Save?"), qaCancel);
  }
  {
    ModalDriver no([](QDialog* d) { Click(Control<QPushButton>(d, IDNO)); });
    EXPECT_EQ(AskYesNoCancel(nullptr, "Save?"), qaNo);
  }
}

TEST_F(MessageBoxRunTest, DontTellMeAgainClearsTheFlag) {
  bool show = true;
  {
    ModalDriver tick([](QDialog* d) {
      auto* box = Control<QCheckBox>(d, IDCHECKBOX);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), "Don't tell me again");
      EXPECT_FALSE(box->isChecked());
      ClickCheckBox(box);
      EXPECT_TRUE(box->isChecked());
      Click(Control<QPushButton>(d, IDOK));
    });
    ErrorMessageText(nullptr, &show, "Disk full");
    EXPECT_EQ(tick.Runs(), 1);
  }
  EXPECT_FALSE(show);
  {
    int shown = 0;
    ModalDriver never([&](QDialog* d) {
      ++shown;
      d->done(IDOK);
    });
    ErrorMessageText(nullptr, &show, "Disk full");
    EXPECT_EQ(shown, 0);
  }

  // Ticked, but No pressed: the answer is No and the flag stays.
  bool ask = true;
  ModalDriver no([](QDialog* d) {
    ClickCheckBox(Control<QCheckBox>(d, IDCHECKBOX));
    Click(Control<QPushButton>(d, IDNO));
  });
  EXPECT_FALSE(AskYesNoText(nullptr, &ask, "Skip?"));
  EXPECT_TRUE(ask);
}

TEST_F(MessageBoxRunTest, HelpOpensTheFileBesideTheExecutable) {
  std::vector<std::string> opened;
  SetHelpOpener([&](const std::string& path, unsigned context) {
    opened.push_back(path + "#" + std::to_string(context));
  });
  const std::string path = HelpFilePath();
  ASSERT_EQ(path, platform::ExecutablePath() + ".hlp");
  auto pressHelpThenOk = [](QDialog* d) {
    Click(Control<QPushButton>(d, IDHELPBUTTON));
    EXPECT_TRUE(d->isVisible()) << "help keeps the box open";
    Click(Control<QPushButton>(d, IDOK));
  };
  {
    ModalDriver driver(pressHelpThenOk);
    EXPECT_EQ(ZMessageBox(nullptr, "x", "T", MB_OK | MB_HELP | MB_NOSOUND, 0), IDOK);
  }
  EXPECT_TRUE(opened.empty()) << "no help file, nothing opened";
  {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  {
    ModalDriver driver(pressHelpThenOk);
    EXPECT_EQ(ZMessageBox(nullptr, "x", "T", MB_OK | MB_HELP | MB_NOSOUND, 77), IDOK);
  }
  QFile::remove(QString::fromStdString(path));
  EXPECT_EQ(opened, std::vector<std::string>{path + "#77"});
  SetHelpOpener(nullptr);
}

TEST_F(MessageBoxRunTest, ResultCarriesTheCheckBoxFlag) {
  ModalDriver driver([](QDialog* d) {
    ClickCheckBox(Control<QCheckBox>(d, IDCHECKBOX));
    Click(Control<QPushButton>(d, IDRETRY));
  });
  EXPECT_EQ(ZMessageBox(nullptr, "x", "T", MB_RETRYCANCEL | MB_DONTASKAGAIN | MB_NOSOUND, 0),
            static_cast<int>(IDRETRY | MB_DONTASKAGAIN));
}

}  // namespace
