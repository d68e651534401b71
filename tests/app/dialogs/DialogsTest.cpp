// The configuration dialog, the names editor and the split command's dialogs,
// driven without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AppFiles.h"
#include "ConfigDialog.h"
#include "MainForm.h"
#include "MessageBox.h"
#include "NamesDialog.h"
#include "Questions.h"
#include "SplitCommand.h"
#include "SplitDialogs.h"
#include "WinTestUtil.h"
#include "ZCfgStorage.h"

namespace fs = std::filesystem;

namespace {

// A settings tree in memory behind a link on "IDE", as the window has one.
struct Settings {
  Settings() {
    link.SetKeyPath("IDE");
    link.SetStorage(&storage);
  }
  // Loads the settings file, as the program does at start.
  bool Load(const std::string& file) {
    storage.SetFileName(file.c_str());
    return storage.Load();
  }
  ZCfgStorage storage;
  ZStorageLink link;
};

// Types a file name into a file dialog. selectFile() leaves the name field
// alone while it has the focus, which it gets at some moment after showing.
void ChooseFile(QFileDialog* dialog, const std::string& path) {
  dialog->selectFile(QString::fromStdString(path));
  if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(QString::fromStdString(path));
}

TEST(ConfigDialog, ShowsTheSettingsAndOkStoresThem) {
  Settings s;
  s.link.WriteBool("UseNames", true);
  TConfigForm dialog(s.link);
  ASSERT_EQ(dialog.cbSplitFmt->count(), 2);
  EXPECT_EQ(dialog.cbSplitFmt->itemText(0), "Squid native");
  EXPECT_EQ(dialog.cbSplitFmt->itemText(1), "Korvane");
  dialog.show();
  // Defaults for what is not stored yet.
  EXPECT_TRUE(dialog.chAutosave->isChecked());
  EXPECT_TRUE(dialog.chUseNames->isChecked());
  EXPECT_EQ(dialog.cbSplitFmt->currentIndex(), 0);

  ClickCheckBox(dialog.chAutosave);
  ClickCheckBox(dialog.chUseNames);
  EXPECT_TRUE(ChooseComboItem(dialog.cbSplitFmt, 1));
  Click(dialog.BitBtn1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(s.link.ReadBool("Autosave", true));
  EXPECT_FALSE(s.link.ReadBool("UseNames", true));
  EXPECT_EQ(s.link.ReadUInt("SplitFormat", 9), 1);
}

// "Count every request": a new key, off in a settings file written before it
// existed; ticked and confirmed with OK it is in the file the next start reads.
TEST(ConfigDialog, CountEveryRequestRoundTripsThroughTheSettingsFile) {
  char pattern[] = "/tmp/qrlog-dlg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/qrlog.zcfg";
  {
    // An older file: its keys, and none for counting every request.
    ZTreeConfigPtr tree(CreateTreeConfig());
    ZConfigItem* ide = tree->GetRoot()->CreateKey("IDE");
    ide->WriteBool("Autosave", true);
    ide->WriteUInt("SplitFormat", 1);
    ASSERT_TRUE(tree->Save(file.c_str()));
  }
  for (bool tick : {true, false}) {
    SCOPED_TRACE(tick ? "ticked" : "unticked");
    Settings settings;
    ASSERT_TRUE(settings.Load(file));
    ZStorageLink& link = settings.link;
    TConfigForm dialog(link);
    dialog.show();
    EXPECT_EQ(dialog.chAllRequests->text(), kCountAllRequestsText);
    EXPECT_EQ(dialog.chAllRequests->isChecked(), !tick) << "as the file has it";
    ClickCheckBox(dialog.chAllRequests);
    EXPECT_EQ(dialog.chAllRequests->isChecked(), tick);
    Click(dialog.BitBtn1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.cbSplitFmt->currentIndex(), 1) << "the other settings stay";
    ASSERT_TRUE(settings.storage.Save());

    Settings again;
    ASSERT_TRUE(again.Load(file));
    ZStorageLink& reread = again.link;
    EXPECT_EQ(StoredReadOptions(reread).allRequests, tick);
    EXPECT_EQ(reread.ReadBool(kCountAllRequestsKey, !tick), tick);
    EXPECT_EQ(reread.ReadUInt("SplitFormat", 0), 1);
  }
  fs::remove_all(pattern);
}

// "Sizes as KB/MB/GB" and "Dates as YYYY-MM-DD": new keys, off for a file
// written before them, kept by OK in the file the next start reads.
TEST(ConfigDialog, ReadableSizesAndDatesAreNewKeysOffByDefault) {
  char pattern[] = "/tmp/qrlog-dlg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/qrlog.zcfg";
  {
    ZTreeConfigPtr tree(CreateTreeConfig());
    tree->GetRoot()->CreateKey("IDE")->WriteBool("UseNames", true);
    ASSERT_TRUE(tree->Save(file.c_str()));
  }
  struct Case {
    bool sizes, dates;
  } cases[] = {{true, false}, {true, true}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sizes) + std::to_string(c.dates));
    Settings settings;
    ASSERT_TRUE(settings.Load(file));
    ZStorageLink& link = settings.link;
    const bool sizesBefore = link.ReadBool("HumanSizes", false), datesBefore = link.ReadBool("IsoDates", false);
    TConfigForm dialog(link);
    dialog.show();
    EXPECT_EQ(dialog.chHumanSizes->text(), "Sizes as KB/MB/GB");
    EXPECT_EQ(dialog.chIsoDates->text(), "Dates as YYYY-MM-DD");
    EXPECT_EQ(dialog.chHumanSizes->isChecked(), sizesBefore);
    EXPECT_EQ(dialog.chIsoDates->isChecked(), datesBefore);
    if (c.sizes != sizesBefore) ClickCheckBox(dialog.chHumanSizes);
    if (c.dates != datesBefore) ClickCheckBox(dialog.chIsoDates);
    Click(dialog.BitBtn1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(settings.storage.Save());
    Settings again;
    ASSERT_TRUE(again.Load(file));
    ZStorageLink& reread = again.link;
    EXPECT_EQ(reread.ReadBool("HumanSizes", !c.sizes), c.sizes);
    EXPECT_EQ(reread.ReadBool("IsoDates", !c.dates), c.dates);
    EXPECT_TRUE(reread.ReadBool("UseNames", false)) << "the older keys stay";
  }
  fs::remove_all(pattern);
}

// "Log text encoding": the default first, the stored name chosen (in any
// spelling a converter knows), OK stores the chosen one.
TEST(ConfigDialog, LogTextEncodingShowsAndStoresTheEncoding) {
  Settings s;
  {
    TConfigForm dialog(s.link);
    dialog.show();
    ASSERT_GT(dialog.cbEncoding->count(), 10);
    EXPECT_EQ(dialog.cbEncoding->currentIndex(), 0);
    EXPECT_EQ(dialog.cbEncoding->currentData().toString(), "");
    const int cp1251 = dialog.cbEncoding->findData("windows-1251");
    ASSERT_GT(cp1251, 0);
    EXPECT_TRUE(ChooseComboItem(dialog.cbEncoding, cp1251));
    Click(dialog.BitBtn1);
    EXPECT_EQ(std::string(s.link.ReadString("LogEncoding", "?")), "windows-1251");
  }
  s.link.WriteString("LogEncoding", "cp1251");  // as --encoding may spell it
  {
    TConfigForm dialog(s.link);
    dialog.show();
    EXPECT_EQ(dialog.cbEncoding->currentData().toString(), "cp1251");
    Click(dialog.BitBtn2);
    EXPECT_EQ(std::string(s.link.ReadString("LogEncoding", "?")), "cp1251");
  }
  s.link.WriteString("LogEncoding", "no-such-thing");
  TConfigForm dialog(s.link);
  dialog.show();
  EXPECT_EQ(dialog.cbEncoding->currentIndex(), 0) << "an unknown name shows as the default";
}

TEST(ConfigDialog, CancelAndCloseStoreNothing) {
  for (bool viaCloseBox : {false, true}) {
    SCOPED_TRACE(viaCloseBox ? "close box" : "Cancel");
    Settings s;
    s.link.WriteBool("Autosave", false);
    s.link.WriteUInt("SplitFormat", 1);
    TConfigForm dialog(s.link);
    dialog.show();
    EXPECT_FALSE(dialog.chAutosave->isChecked());
    EXPECT_EQ(dialog.cbSplitFmt->currentIndex(), 1);
    ClickCheckBox(dialog.chAutosave);
    ClickCheckBox(dialog.chUseNames);
    EXPECT_TRUE(ChooseComboItem(dialog.cbSplitFmt, 0));
    ASSERT_TRUE(dialog.chAutosave->isChecked());
    ASSERT_TRUE(dialog.chUseNames->isChecked());
    if (viaCloseBox)
      dialog.windowHandle()->close();
    else
      Click(dialog.BitBtn2);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(s.link.ReadBool("Autosave", true));
    EXPECT_FALSE(s.link.ReadBool("UseNames", false));
    EXPECT_EQ(s.link.ReadUInt("SplitFormat", 0), 1);
  }
}

TEST(ConfigDialog, AStoredFormatOutsideTheListStays) {
  Settings s;
  s.link.WriteUInt("SplitFormat", 7);
  TConfigForm dialog(s.link);
  dialog.show();
  EXPECT_EQ(dialog.cbSplitFmt->currentIndex(), -1);
  Click(dialog.BitBtn1);
  EXPECT_EQ(s.link.ReadUInt("SplitFormat", 0), 7);
}

TEST(ConfigDialog, ModalRunThroughTheButtons) {
  Settings s;
  ModalScript script({[](QDialog* d) {
    auto* form = static_cast<TConfigForm*>(d);
    EXPECT_TRUE(ChooseComboItem(form->cbSplitFmt, 1));
    Click(form->BitBtn1);
  }});
  EXPECT_TRUE(Configure(nullptr, s.link));
  EXPECT_EQ(s.link.ReadUInt("SplitFormat", 0), 1);
}

class NamesEditor : public ::testing::Test {
 protected:
  NamesEditor() : dialog(aliases) {
    aliases.AddName("10.0.0.2", "Two");
    aliases.AddName("10.0.0.1", "One");
    dialog.show();
  }
  // A click on the row; -1 clicks below the last one.
  void Select(int row) {
    const QRect r = dialog.list->ItemRect(row < 0 ? dialog.list->ItemsCount() : row).ToQRect();
    ClickAt(dialog.list->viewport(), r.center());
    if (row < 0) {
      // Below the rows a click selects nothing; the editor's fields follow
      // the list's selection, which the list keeps.
      dialog.list->SetItemIndex(-1);
    }
  }
  std::vector<std::string> Pairs() const {
    std::vector<std::string> out;
    for (int i = 0; i < aliases.Count(); ++i)
      out.push_back(std::string(aliases.Get(i)->address.Text()) + "=" + aliases.Get(i)->name.Text());
    return out;
  }

  NameArray aliases;
  TFrmNamesList dialog;
};

using Strings = std::vector<std::string>;

TEST_F(NamesEditor, ShowsThePairsWithEmptyFields) {
  EXPECT_EQ(dialog.windowTitle(), "Names list editor");
  EXPECT_EQ(dialog.list->ItemsCount(), 2);
  EXPECT_TRUE(dialog.edtAddr->text().isEmpty());
  EXPECT_FALSE(dialog.btnChange->isEnabled());
  EXPECT_TRUE(dialog.btnAdd->isEnabled());
  EXPECT_TRUE(dialog.btnDel->isEnabled());
}

TEST_F(NamesEditor, ClickFillsTheFieldsAndChangeFollowsThem) {
  Select(1);
  EXPECT_EQ(dialog.edtAddr->text(), "10.0.0.2");
  EXPECT_EQ(dialog.edtName->text(), "Two");
  EXPECT_TRUE(dialog.btnChange->isEnabled());
  dialog.edtName->clear();
  EXPECT_FALSE(dialog.btnChange->isEnabled());
  dialog.edtName->setText("Second");
  EXPECT_TRUE(dialog.btnChange->isEnabled());
  Click(dialog.btnChange);
  EXPECT_EQ(Pairs(), (Strings{"10.0.0.1=One", "10.0.0.2=Second"}));
  Select(-1);
  EXPECT_TRUE(dialog.edtAddr->text().isEmpty());
  EXPECT_FALSE(dialog.btnChange->isEnabled());
}

TEST_F(NamesEditor, AddKeepsOrderAndRefusesAKnownAddressInAnyCase) {
  dialog.edtAddr->setText("10.0.0.0");
  dialog.edtName->setText("Zero");
  Click(dialog.btnAdd);
  EXPECT_EQ(Pairs(), (Strings{"10.0.0.0=Zero", "10.0.0.1=One", "10.0.0.2=Two"}));
  EXPECT_EQ(dialog.list->ItemsCount(), 3);

  aliases.AddName("gw-a", "Gateway");
  dialog.edtAddr->setText("GW-A");
  dialog.edtName->setText("Other");
  Click(dialog.btnAdd);
  EXPECT_EQ(aliases.Count(), 4);
  EXPECT_STREQ(aliases.Lookup("gw-a")->name.Text(), "Gateway");
}

// A full IPv6 text is 45 characters; the editor cut addresses at 15.
TEST_F(NamesEditor, TheAddressFieldTakesAFullIPv6Text) {
  const QString v6 = "0000:0000:0000:0000:0000:ffff:192.168.100.228";  // 45 characters
  ASSERT_EQ(v6.size(), 45);
  dialog.edtAddr->setFocus();
  TypeText(dialog.edtAddr, v6 + "12345");
  EXPECT_EQ(dialog.edtAddr->text(), v6) << "45 characters and no more";
  dialog.edtName->setFocus();
  TypeText(dialog.edtName, "Gateway");
  EXPECT_EQ(dialog.edtName->text(), "Gateway");
}

TEST_F(NamesEditor, DeleteNeedsASelectedRow) {
  Select(-1);
  Click(dialog.btnDel);
  EXPECT_EQ(aliases.Count(), 2);
  Select(0);
  Click(dialog.btnDel);
  EXPECT_EQ(Pairs(), (Strings{"10.0.0.2=Two"}));
  EXPECT_EQ(dialog.list->ItemsCount(), 1);
}

// After Delete the next pair was highlighted while the fields held the
// deleted one, a click on the highlighted row did not refill them, and
// Change then gave the highlighted pair the deleted address. The fields
// always show the highlighted pair.
TEST_F(NamesEditor, TheFieldsShowTheHighlightedPairAfterEveryMove) {
  aliases.AddName("10.0.0.3", "Three");
  dialog.list->SetItemsCountProp(aliases.Count());
  auto shown = [this] { return (dialog.edtAddr->text() + "=" + dialog.edtName->text()).toStdString(); };
  auto highlighted = [this]() -> std::string {
    const NameInfo* pair = aliases.Get(dialog.list->ItemIndex());
    return pair ? std::string(pair->address.Text()) + "=" + pair->name.Text() : "=";
  };
  Select(0);
  EXPECT_EQ(shown(), "10.0.0.1=One");
  // Delete: the next pair, in the fields too.
  Click(dialog.btnDel);
  EXPECT_EQ(highlighted(), "10.0.0.2=Two");
  EXPECT_EQ(shown(), "10.0.0.2=Two");
  // Change now changes that pair alone.
  dialog.edtName->setText("Second");
  Click(dialog.btnChange);
  EXPECT_EQ(Pairs(), (Strings{"10.0.0.2=Second", "10.0.0.3=Three"}));
  EXPECT_EQ(shown(), "10.0.0.2=Second");
  // A click on the highlighted row fills the fields again.
  dialog.edtAddr->setText("typed");
  Select(0);
  EXPECT_EQ(shown(), "10.0.0.2=Second");
  // The arrow keys.
  dialog.list->setFocus();
  TypeKey(dialog.list, Qt::Key_Down);
  EXPECT_EQ(shown(), "10.0.0.3=Three");
  TypeKey(dialog.list, Qt::Key_Up);
  EXPECT_EQ(shown(), "10.0.0.2=Second");
  // Add: the new pair; an address already there, its pair as it is.
  dialog.edtAddr->setText("10.0.0.9");
  dialog.edtName->setText("Nine");
  Click(dialog.btnAdd);
  EXPECT_EQ(highlighted(), "10.0.0.9=Nine");
  EXPECT_EQ(shown(), "10.0.0.9=Nine");
  dialog.edtAddr->setText("10.0.0.3");
  dialog.edtName->setText("Other");
  Click(dialog.btnAdd);
  EXPECT_EQ(highlighted(), "10.0.0.3=Three");
  EXPECT_EQ(shown(), "10.0.0.3=Three");
  // Delete of the last pair: the one before it.
  Select(2);
  Click(dialog.btnDel);
  EXPECT_EQ(highlighted(), "10.0.0.3=Three");
  EXPECT_EQ(shown(), "10.0.0.3=Three");
}

// Change to the address of another pair asks first: No changes nothing,
// Yes replaces that pair, so that no two pairs share an address.
TEST_F(NamesEditor, ChangeToAnAddressAnotherPairHoldsAsksFirst) {
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    Select(1);
    ASSERT_EQ(dialog.edtAddr->text(), "10.0.0.2");
    dialog.edtAddr->setText("10.0.0.1");
    dialog.edtName->setText("Merged");
    QString asked;
    ModalClicker clicker([&](QDialog* box) {
      if (auto* label = box->findChild<QWidget*>(QStringLiteral("id%1").arg(1001)))
        asked = label->property("text").toString();
      return box->findChild<QPushButton*>(QStringLiteral("id%1").arg(answer));
    });
    Click(dialog.btnChange);
    EXPECT_EQ(clicker.Runs(), 1);
    EXPECT_FALSE(clicker.Missed());
    EXPECT_TRUE(asked.contains("10.0.0.1") && asked.contains("One") && asked.contains("Merged")) << asked.toStdString();
    if (answer == IDNO) {
      EXPECT_EQ(Pairs(), (Strings{"10.0.0.1=One", "10.0.0.2=Two"}));
    } else {
      EXPECT_EQ(Pairs(), (Strings{"10.0.0.1=Merged"}));
      EXPECT_EQ(dialog.list->ItemIndex(), 0);
      EXPECT_EQ(dialog.edtName->text(), "Merged");
    }
  }
  // A change that keeps its own address asks nothing.
  Select(0);
  dialog.edtName->setText("Again");
  ModalClicker none([](QDialog* box) { return box->findChild<QPushButton*>("id7"); });
  Click(dialog.btnChange);
  EXPECT_EQ(none.Runs(), 0);
  EXPECT_EQ(Pairs(), (Strings{"10.0.0.1=Again"}));
}

// The window's names hooks: read at start-up, written at close, so the next
// start reads what the editor left.
TEST(NamesHooks, TheWindowsNamesLiveInTheSettingsFile) {
  char pattern[] = "/tmp/qrlog-dlg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  platform::SetAppFolderOverride(pattern);
  {
    ZTreeConfigPtr tree(CreateTreeConfig());
    ZConfigItem* ide = tree->GetRoot()->CreateKey("IDE");
    ide->WriteUInt("Aliases/Count", 2);
    ide->WriteString("Aliases/Item0/Address", "10.0.0.9");
    ide->WriteString("Aliases/Item0/Name", "Nine");
    ide->WriteString("Aliases/Item1/Address", "10.0.0.1");
    ide->WriteString("Aliases/Item1/Name", "One");
    ASSERT_TRUE(tree->Save((std::string(pattern) + "/qrlog.zcfg").c_str()));
  }
  TMainFormHooks hooks;
  hooks.loadNames = LoadAppNames;
  hooks.saveNames = SaveAppNames;
  {
    TMainForm form(nullptr, hooks);
    ASSERT_EQ(form.aliases.Count(), 2);
    EXPECT_STREQ(form.aliases.Get(0)->name.Text(), "One");
    form.aliases.DeleteName(0);
    form.FormClose();
  }
  {
    TMainForm form(nullptr, hooks);
    ASSERT_EQ(form.aliases.Count(), 1);
    EXPECT_STREQ(form.aliases.Get(0)->name.Text(), "Nine");
    form.FormClose();
  }
  platform::SetAppFolderOverride("");
  fs::remove_all(pattern);
}

// Answers the questions in turn and keeps their texts.
class Answers {
 public:
  explicit Answers(std::deque<int> answers) : answers_(std::move(answers)) {
    previous_ = SetQuestionHandler(&Answers::Answer, this);
  }
  ~Answers() { SetQuestionHandler(previous_.handler, previous_.data); }
  std::vector<std::string> asked;

 private:
  static int Answer(void* data, const QuestionBox& box) {
    auto* self = static_cast<Answers*>(data);
    self->asked.push_back(box.text);
    if (self->answers_.empty()) return qaCancel;
    int a = self->answers_.front();
    self->answers_.pop_front();
    return a;
  }
  std::deque<int> answers_;
  QuestionHook previous_;
};

class SplitDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/qrlog-dlg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "logs");
    fs::create_directories(root / "out");
    source = (root / "logs" / "access.log").string();
    std::ofstream(source) << "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/a - DIRECT/1.2.3.4 -\n"
                             "1199528400.000 5 10.0.0.6 TCP_MISS/200 99 GET http://srv/b - DIRECT/1.2.3.4 -\n";
  }
  void TearDown() override {
    fs::remove_all(root);
    unsetenv("TZ");
    tzset();
  }

  fs::path root;
  std::string source;
  Settings s;
  ZFileDialog open, save;
};

// The output folder is chosen with a folder chooser: no file name to make up.
TEST_F(SplitDialogsTest, SquidSourceByDaysIntoBrowseFiles) {
  s.link.WriteUInt("SplitFormat", 1);
  const std::string folder = (root / "out").string();
  bool folderChooser = false;
  ModalScript dialogs({
      [&](QDialog* d) {
        auto* f = qobject_cast<QFileDialog*>(d);
        if (!f || f->nameFilters().size() != kLogFormatCount) {
          ADD_FAILURE() << "not the open dialog";
          return (void)PressDialogButton(d, {QDialogButtonBox::Cancel});
        }
        f->selectNameFilter(f->nameFilters()[1]);  // the Squid native one
        ChooseFile(f, source);
        EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open, QDialogButtonBox::Save}));
      },
      [&](QDialog* d) {
        auto* f = qobject_cast<QFileDialog*>(d);
        if (!f) {
          ADD_FAILURE() << "not a file dialog";
          return (void)PressDialogButton(d, {QDialogButtonBox::Cancel});
        }
        folderChooser = f->fileMode() == QFileDialog::Directory && f->acceptMode() == QFileDialog::AcceptOpen &&
                        f->testOption(QFileDialog::ShowDirsOnly);
        ChooseFile(f, folder);
        EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open, QDialogButtonBox::Save}));
      },
  });
  Answers answers({qaNo});
  EXPECT_EQ(SplitWithDialogs(nullptr, s.link, open, save, 1), seKept);
  EXPECT_EQ(dialogs.Ran(), 2u);
  EXPECT_TRUE(folderChooser) << "the output folder is asked for with a folder chooser";
  EXPECT_TRUE(fs::exists(root / "out" / "browse-Jan-04-2008.txt"));
  EXPECT_TRUE(fs::exists(root / "out" / "browse-Jan-05-2008.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::exists(source));
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_NE(answers.asked[0].find("Created 2 output files in \"" + (root / "out").string() + "\""), std::string::npos)
      << answers.asked[0];
  // Remembered for the next split.
  EXPECT_EQ(s.link.ReadUInt("LastFilterIndex", 0), 2);
  EXPECT_EQ(std::string(s.link.ReadString("LastUsedPath", "")), (root / "logs").string() + "/");
  EXPECT_EQ(std::string(s.link.ReadString("LastSavePath", "")), (root / "out").string() + "/");
}

TEST_F(SplitDialogsTest, TheNextSplitStartsWithTheRememberedFilterAndYesDeletes) {
  s.link.WriteUInt("LastFilterIndex", 2);
  s.link.WriteString("LastUsedPath", (root / "logs").string().c_str());
  QString shownFilter, shownDir;
  ModalScript dialogs({
      [&](QDialog* d) {
        auto* f = qobject_cast<QFileDialog*>(d);
        shownFilter = f->selectedNameFilter();
        shownDir = f->directory().absolutePath();
        ChooseFile(f, source);
        EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open, QDialogButtonBox::Save}));
      },
      [&](QDialog* d) {
        auto* f = qobject_cast<QFileDialog*>(d);
        ChooseFile(f, (root / "out").string());
        EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open, QDialogButtonBox::Save}));
      },
  });
  Answers answers({qaYes});
  EXPECT_EQ(SplitWithDialogs(nullptr, s.link, open, save, 33), seDeleted);
  EXPECT_TRUE(shownFilter.startsWith("Squid native log files")) << shownFilter.toStdString();
  EXPECT_EQ(shownDir.toStdString(), (root / "logs").string());
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(fs::exists(root / "out" / "access.Jan-2008.log"));
}

TEST_F(SplitDialogsTest, CancelInEitherDialogSplitsNothing) {
  for (int cancelAt : {0, 1}) {
    SCOPED_TRACE(cancelAt);
    std::vector<std::function<void(QDialog*)>> acts;
    acts.push_back([&](QDialog* d) {
      if (cancelAt == 0) return (void)PressDialogButton(d, {QDialogButtonBox::Cancel});
      auto* f = qobject_cast<QFileDialog*>(d);
      ChooseFile(f, source);
      EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open}));
    });
    acts.push_back([](QDialog* d) { PressDialogButton(d, {QDialogButtonBox::Cancel}); });
    ModalScript dialogs(acts);
    Answers answers({});
    EXPECT_EQ(SplitWithDialogs(nullptr, s.link, open, save, 1), seNothing);
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_TRUE(fs::is_empty(root / "out"));
    // The source's folder is remembered once the first dialog was answered.
    EXPECT_EQ(std::string(s.link.ReadString("LastUsedPath", "")).empty(), cancelAt == 0);
  }
}

}  // namespace

// Widget tests run without a display.
int main(int argc, char** argv) {
  UseQuietOffscreenPlatform();
  ::testing::InitGoogleTest(&argc, argv);
  // The main window carries the crash handler; a fault nothing recovers from
  // writes its report and ends the run, and the report viewer would be this
  // program.
  SetCrashViewer("/bin/true");
  QApplication app(argc, argv);
  // Questions without an answer script show the toolkit's box.
  InstallMessageBox();
  return RUN_ALL_TESTS();
}
