// The main window's glue over the model: start-up and close with the settings
// file, the combos, the popup, the details pane, the cell texts, the commands.
#include "MainForm.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "AppFiles.h"
#include "BkList.h"
#include "HeaderControl.h"
#include "MessageBox.h"
#include "Toolkit.h"
#include "WinTestUtil.h"
#include "ZMenus.h"

namespace {

// Four distinct requests, three sites, three hosts, two days (times in UTC).
constexpr const char* kSquidLog =
    "1199442030.123    150 10.0.0.1 TCP_MISS/200 1234 GET http://www.example.com/a/b.html - DIRECT/93.184.216.34 "
    "text/html\n"
    "1199442031.000     10 10.0.0.10 TCP_HIT/200 2500000 GET http://www.example.com/img.png - DIRECT/93.184.216.34 image/png\n"
    "1199442032.500     20 10.0.0.1 TCP_MISS/200 3221225472 GET http://dl.example.org/iso/big.iso - "
    "HIER_DIRECT/10.1.1.1 application/octet-stream\n"
    "1199528436.000     50 10.0.0.2 TCP_MISS/200 700 GET http://parent.example/p.html - DIRECT/1.1.1.1 text/html\n";

constexpr const char* kBrowseLog = "\"http://korvane.example/page.html\",10.0.0.9,5,\"Fri Jan 04 10:20:30 2008\"\n";


QPushButton* BoxButton(QDialog* box, int id) { return box->findChild<QPushButton*>(QStringLiteral("id%1").arg(id)); }
QString BoxText(QDialog* box) {
  auto* label = box->findChild<QLabel*>(QStringLiteral("id%1").arg(IDMESSAGE));
  return label ? label->text() : QString();
}


std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    platform::SetAppFolderOverride(Dir());
  }
  void TearDown() override { platform::SetAppFolderOverride(""); }

  std::string Dir() const { return dir_.path().toStdString(); }
  std::string CfgPath() const { return Dir() + "/qrlog.zcfg"; }
  std::string Write(const std::string& name, const char* text) {
    const std::string path = Dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A window with the four requests loaded.
  std::unique_ptr<TMainForm> Loaded() {
    auto form = std::make_unique<TMainForm>();
    const std::string path = Write("access.test.log", kSquidLog);
    form->LoadFile(path.c_str(), FormatOfFile(path.c_str()));
    return form;
  }
  // The first row whose cell in section shows text, or -1.
  static int RowWhere(TMainForm& form, int section, const std::string& text) {
    for (int row = 0; row < form.Model().ShownCount(); ++row)
      if (form.CellText(row, section) == text) return row;
    return -1;
  }

  QTemporaryDir dir_;
};

TEST(FormatForFileTest, BrowseMaskPicksKorvaneAndEverythingElseIsSquid) {
  struct Row {
    const char* path;
    int format;
  } rows[] = {
      {"browse-2008-01.txt", kFormatKorvane},
      {"/var/log/proxy/BROWSE1.TXT", kFormatKorvane},  // masks ignore case
      {"browse.log", kFormatSquid},
      {"access.log", kFormatSquid},
      {"/srv/browse.txt/access.log.1", kFormatSquid},  // only the name counts
      {"proxy.log", kFormatSquid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(FormatOfFile(row.path), row.format);
  }
}

TEST_F(MainFormTest, FormCreateRestoresTheSavedModesAndLayoutWithOneRebuild) {
  {
    TMainForm form;
    EXPECT_EQ(form.Model().RebuildCount(), 1);
    EXPECT_EQ(form.Model().SortMode(), 0);
    EXPECT_TRUE(form.cbItem->isHidden());
    form.cbCollapse->setCurrentIndex(2);
    form.headerSectionClick(form.header->Section(3));
    form.headerSectionClick(form.header->Section(3));
    form.cbGroup->setCurrentIndex(1);
    form.header->Section(2)->SetWidth(300);
    EXPECT_TRUE(form.close());
  }
  TMainForm form;
  EXPECT_EQ(form.Model().RebuildCount(), 1);
  EXPECT_EQ(form.Model().SortMode(), -4);
  EXPECT_EQ(form.Model().GroupMode(), 1);
  EXPECT_EQ(form.Model().CollapseMode(), 2);
  EXPECT_EQ(form.cbCollapse->currentIndex(), 2);
  EXPECT_EQ(form.cbGroup->currentIndex(), 1);
  EXPECT_FALSE(form.cbItem->isHidden());
  EXPECT_FALSE(form.txtFilterItem->isHidden());
  EXPECT_EQ(form.cbItem->currentIndex(), 0);
  EXPECT_EQ(form.header->Section(3)->ImageIndex(), 1);  // descending mark
  EXPECT_EQ(form.header->Section(0)->ImageIndex(), -1);
  EXPECT_EQ(form.header->Section(2)->Width(), 300);
  EXPECT_EQ(form.header->Section(4)->Width(), 140);
}

TEST_F(MainFormTest, EachComboChangeRebuildsOnce) {
  auto form = Loaded();
  struct Row {
    const char* name;
    QComboBox* combo;
    int index;
    std::function<int()> mode;
  } rows[] = {
      {"collapse by site", form->cbCollapse, 1, [&] { return form->Model().CollapseMode(); }},
      {"no collapse", form->cbCollapse, 0, [&] { return form->Model().CollapseMode(); }},
      {"filter by site", form->cbGroup, 1, [&] { return form->Model().GroupMode(); }},
      {"largest site", form->cbItem, 1, [&] { return form->Model().GroupItem(); }},
      {"filter by date", form->cbGroup, 3, [&] { return form->Model().GroupMode(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = form->Model().RebuildCount();
    row.combo->setCurrentIndex(row.index);
    EXPECT_EQ(form->Model().RebuildCount() - before, 1);
    EXPECT_EQ(row.mode(), row.index);
  }
  // Filtering by date put the filter value back to "<do not filter>".
  EXPECT_EQ(form->cbItem->currentIndex(), 0);
  EXPECT_EQ(form->cbItem->count(), 3);
  EXPECT_EQ(form->cbItem->itemText(1), "04-01-2008");
  EXPECT_EQ(form->txtFiltered->text(), "4");
}

TEST_F(MainFormTest, FilterValueComboFiltersAndTheTotalsFollow) {
  auto form = Loaded();
  form->cbGroup->setCurrentIndex(1);
  // Sites by loaded bytes, largest first.
  ASSERT_EQ(form->cbItem->count(), 4);
  EXPECT_EQ(form->cbItem->itemText(0), "<do not filter>");
  EXPECT_EQ(form->cbItem->itemText(1), "http://dl.example.org");
  EXPECT_EQ(form->cbItem->itemText(2), "http://www.example.com");
  form->cbItem->setCurrentIndex(2);
  EXPECT_EQ(form->txtCount->text(), "4");
  EXPECT_EQ(form->txtFiltered->text(), "2");
  EXPECT_EQ(form->txtSize->text(), "2,501,234");
  EXPECT_EQ(form->list->ItemsCount(), 2);
}

TEST_F(MainFormTest, PopupEnablesOnlyTheFilterOfTheCollapse) {
  auto form = Loaded();
  struct Row {
    int collapse;
    bool site, address, date;
  } rows[] = {
      {0, true, true, true},
      {1, true, false, false},
      {2, false, true, false},
      {3, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.collapse);
    form->cbCollapse->setCurrentIndex(row.collapse);
    form->list->SetItemIndex(0);
    form->ppSiteListPopup();
    EXPECT_EQ(form->ppFilter[0]->isEnabled(), row.site);
    EXPECT_EQ(form->ppFilter[1]->isEnabled(), row.address);
    EXPECT_EQ(form->ppFilter[2]->isEnabled(), row.date);
    form->list->SetItemIndex(-1);
    form->ppSiteListPopup();
    for (QAction* action : form->ppFilter) EXPECT_FALSE(action->isEnabled());
  }
}

TEST_F(MainFormTest, DetailsPaneShowsTheSelectedRecord) {
  auto form = Loaded();
  const int row = RowWhere(*form, 1, "img.png");
  ASSERT_GE(row, 0);
  form->list->SetItemIndex(row);  // the list's click fills the pane
  EXPECT_EQ(form->edtFullUrl->text(), "http://www.example.com/img.png");
  EXPECT_EQ(form->edtSite->toPlainText(), "http://www.example.com");
  EXPECT_EQ(form->edtHost->toPlainText(), "10.0.0.10");
  EXPECT_EQ(form->edtUrl->toPlainText(), "img.png");
  EXPECT_EQ(form->edtSize->text(), "2500000");
  EXPECT_EQ(form->edtTime->text(), "04-01-2008 10:20:31");

  form->list->SetItemIndex(-1);
  EXPECT_EQ(form->edtFullUrl->text(), "");
  EXPECT_EQ(form->edtSite->toPlainText(), "");
  EXPECT_EQ(form->edtHost->toPlainText(), "");
  EXPECT_EQ(form->edtUrl->toPlainText(), "");
  EXPECT_EQ(form->edtSize->text(), "0");
  EXPECT_EQ(form->edtTime->text(), "");

  // With a filter value chosen the rows are copies: no full URL.
  form->cbGroup->setCurrentIndex(1);
  form->cbItem->setCurrentIndex(2);
  form->list->SetItemIndex(1);
  EXPECT_EQ(form->edtFullUrl->text(), "");
  EXPECT_EQ(form->edtSite->toPlainText(), "http://www.example.com");
}

TEST_F(MainFormTest, DetailsPaneShowsAnAggregateWithOneUrlPerLine) {
  auto form = Loaded();
  form->cbCollapse->setCurrentIndex(1);
  const int row = RowWhere(*form, 0, "http://www.example.com");
  ASSERT_GE(row, 0);
  form->list->SetItemIndex(row);
  EXPECT_EQ(form->edtFullUrl->text(), "");
  EXPECT_EQ(form->edtSite->toPlainText(), "http://www.example.com");
  EXPECT_EQ(form->edtHost->toPlainText(), "10.0.0.1, 10.0.0.10");
  EXPECT_EQ(form->edtUrl->toPlainText(), "a/b.html\nimg.png");
  EXPECT_EQ(form->edtSize->text(), "2501234");
  EXPECT_EQ(form->edtTime->text(), "04-01-2008 10:20:30");  // the group's first record

  // A new collapse keeps the selected index; the pane shows the row now there.
  form->cbCollapse->setCurrentIndex(2);
  ASSERT_EQ(form->list->ItemIndex(), row);
  EXPECT_EQ(form->edtHost->toPlainText().toStdString(), form->CellText(row, 2));
  EXPECT_EQ(form->edtSite->toPlainText().toStdString(), form->CellText(row, 0));
}

TEST_F(MainFormTest, CellTextsOfTheList) {
  auto form = Loaded();
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(iso, 0);
  EXPECT_EQ(form->CellText(iso, 0), "http://dl.example.org");
  EXPECT_EQ(form->CellText(iso, 2), "10.0.0.1");
  EXPECT_EQ(form->CellText(iso, 3), "3,221,225,472");
  EXPECT_EQ(form->CellText(iso, 4), "04-01-2008 10:20:32");
  EXPECT_EQ(form->CellText(iso, 5), "");
  EXPECT_EQ(form->CellText(RowWhere(*form, 1, "img.png"), 3), "2,500,000");
  EXPECT_EQ(form->CellText(RowWhere(*form, 1, "p.html"), 3), "700");
  EXPECT_EQ(form->CellText(4, 0), "");

  QImage image(400, 20, QImage::Format_RGB32);
  TCanvas dc(&image);
  const MyRect cell{0, 0, 200, 14};
  EXPECT_TRUE(form->listDrawItemSection(form->list, dc, 0, form->header->Section(0), cell, 0));
  EXPECT_FALSE(form->listDrawItemSection(form->list, dc, 4, form->header->Section(0), cell, 0));

  form->cbCollapse->setCurrentIndex(2);
  ASSERT_EQ(form->Model().ShownCount(), 3);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(form->CellText(row, 1), "<ALL>") << row;
  EXPECT_EQ(form->CellText(RowWhere(*form, 2, "10.0.0.1"), 3), "3,221,226,706");
}

TEST_F(MainFormTest, SortMarksFollowHeaderClicks) {
  auto form = Loaded();
  THeaderSection* size = form->header->Section(3);
  const int marks[] = {0, 1, -1};  // ascending, descending, unsorted
  for (int mark : marks) {
    form->headerSectionClick(size);
    EXPECT_EQ(size->ImageIndex(), mark);
  }
  form->headerSectionClick(size);
  EXPECT_EQ(form->CellText(0, 3), "700");
  form->headerSectionClick(form->header->Section(0));
  EXPECT_EQ(size->ImageIndex(), -1);
  EXPECT_EQ(form->header->Section(0)->ImageIndex(), 0);
}

TEST_F(MainFormTest, FilterToCurrentDateKeepsTheCollapseByDate) {
  auto form = Loaded();
  form->cbCollapse->setCurrentIndex(3);
  ASSERT_EQ(form->Model().ShownCount(), 2);
  const int row = form->CellText(0, 4).rfind("05-01-2008", 0) == 0 ? 0 : 1;
  form->list->SetItemIndex(row);
  const int before = form->Model().RebuildCount();
  form->idSetFilter(3);
  EXPECT_EQ(form->Model().RebuildCount() - before, 1);
  EXPECT_EQ(form->Model().CollapseMode(), 3);
  EXPECT_EQ(form->cbGroup->currentIndex(), 3);
  EXPECT_EQ(form->cbItem->currentText(), "05-01-2008");
  EXPECT_EQ(form->txtFiltered->text(), "1");
  EXPECT_EQ(form->CellText(0, 3), "700");

  form->list->SetItemIndex(-1);
  form->idSetFilter(1);  // no current row: nothing happens
  EXPECT_EQ(form->Model().GroupMode(), 3);
}

TEST_F(MainFormTest, AutosaveOffLeavesTheSettingsFileUnchanged) {
  {
    TMainForm form;
    form.close();
  }
  const std::string saved = ReadAll(CfgPath());
  ASSERT_FALSE(saved.empty());
  {
    TMainForm form;
    form.Link()->WriteBool("Autosave", false);
    form.headerSectionClick(form.header->Section(3));
    form.header->Section(0)->SetWidth(250);
    form.close();
  }
  EXPECT_EQ(ReadAll(CfgPath()), saved);
  {
    TMainForm form;  // "Autosave" is on again: it was never written off
    form.headerSectionClick(form.header->Section(3));
    form.close();
  }
  EXPECT_NE(ReadAll(CfgPath()), saved);
  TMainForm form;
  EXPECT_EQ(form.Model().SortMode(), 4);
  EXPECT_EQ(form.header->Section(0)->Width(), 200);
}

TEST_F(MainFormTest, ClearAsksFirstAndEmptiesTheList) {
  {
    TMainForm empty;
    ModalDriver never([](QDialog* box) { box->reject(); });
    empty.idClear();
    QCoreApplication::processEvents();
    EXPECT_EQ(never.Runs(), 0);
  }
  auto form = Loaded();
  {
    QString asked;
    ModalDriver no([&](QDialog* box) {
      asked = BoxText(box);
      BoxButton(box, IDNO)->click();
    });
    form->idClear();
    EXPECT_EQ(no.Runs(), 1);
    EXPECT_EQ(asked, "Clear list of 4 entries?");
    EXPECT_EQ(form->Model().RecordCount(), 4);
  }
  ModalDriver yes([](QDialog* box) { BoxButton(box, IDYES)->click(); });
  form->idClear();
  EXPECT_EQ(yes.Runs(), 1);
  EXPECT_EQ(form->Model().RecordCount(), 0);
  EXPECT_EQ(form->list->ItemsCount(), 0);
  EXPECT_EQ(form->txtCount->text(), "0");
  EXPECT_EQ(form->txtSize->text(), "0");
}

TEST_F(MainFormTest, LoadMenuHasOneItemPerFormat) {
  TMainForm form;
  ASSERT_EQ(form.mnuLoad->Count(), kLogFormatCount);
  EXPECT_EQ(form.mnuLoad->Item(0)->Caption(), "&1. Load Korvane files...");
  EXPECT_EQ(form.mnuLoad->Item(1)->Caption(), "&2. Load Squid native files...");
  EXPECT_EQ(TMainForm::Tag(form.mnuLoad->Item(0)), 1000);
  EXPECT_EQ(TMainForm::Tag(form.mnuLoad->Item(1)), 1001);
}

TEST_F(MainFormTest, LoadCommandReadsTheChosenFileAndRemembersItsFolder) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("logs"));
  const std::string path = Write("logs/access.1.log", kSquidLog);
  TMainForm form;
  QString title;
  QStringList filters;
  {
    ModalDriver choose([&](QDialog* d) {
      auto* dialog = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      dialog->selectFile(QString::fromStdString(path));
      // selectFile() leaves the name field alone while it has the focus.
      if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(QString::fromStdString(path));
      d->accept();  // QFileDialog::accept, through the public base
    });
    form.idLoad(form.MenuItemByTag(1001));
    EXPECT_EQ(choose.Runs(), 1);
  }
  EXPECT_EQ(title, "Select file to load...");
  EXPECT_EQ(filters, QStringList({"Squid native log files (access*.*)", "All files (*)"}));
  EXPECT_EQ(form.Model().RecordCount(), 4);
  EXPECT_EQ(form.txtCount->text(), "4");
  EXPECT_STREQ(form.Link()->ReadString("LastUsedPath", "?"), (Dir() + "/logs/").c_str());

  form.Link()->WriteString("LastUsedPath", "/nowhere/");
  ModalDriver cancel([](QDialog* d) { d->reject(); });
  form.idLoad(form.MenuItemByTag(1001));
  EXPECT_EQ(cancel.Runs(), 1);
  EXPECT_EQ(form.Model().RecordCount(), 4);
  EXPECT_STREQ(form.Link()->ReadString("LastUsedPath", "?"), "/nowhere/");
}

TEST_F(MainFormTest, DroppedFilesLoadInOrderInTheFormatOfTheirNames) {
  TMainForm form;
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(Write("access.drop.log", kSquidLog))),
                 QUrl::fromLocalFile(QString::fromStdString(Write("browse-1.txt", kBrowseLog)))});
  // The drop goes to the widget that accepted the drag's entry.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  EXPECT_TRUE(WaitUntil([&] { return form.Model().RecordCount() == 5; })) << form.Model().RecordCount();
  EXPECT_GE(RowWhere(form, 0, "korvane.example"), 0);
  delete data;
}

TEST_F(MainFormTest, ShowSourceNamesTogglesTheSettingAndTheCheckMark) {
  TMainForm form;
  ZMenuItem* item = form.MenuItemByTag(100);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Caption(), "Show source names");
  form.ZMainMenu1MenuItemCheck(item);
  EXPECT_FALSE(item->Checked());
  form.idShowNames();
  EXPECT_TRUE(form.Link()->ReadBool("UseNames", false));
  form.ZMainMenu1MenuItemCheck(item);
  EXPECT_TRUE(item->Checked());
  // Ctrl+Shift+N runs the command from anywhere in the window.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  QCoreApplication::sendEvent(form.list, &key);
  EXPECT_FALSE(form.Link()->ReadBool("UseNames", true));
}

TEST_F(MainFormTest, SourceNamesReplaceAddressesOnlyWhileShown) {
  auto form = Loaded();
  form->aliases.AddName("10.0.0.1", "Accounting");
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(iso, 0);
  EXPECT_EQ(form->CellText(iso, 2), "10.0.0.1");
  form->idShowNames();
  EXPECT_EQ(form->CellText(iso, 2), "Accounting");
  form->cbCollapse->setCurrentIndex(1);
  const int www = RowWhere(*form, 0, "http://www.example.com");
  ASSERT_GE(www, 0);
  EXPECT_EQ(form->CellText(www, 2), "Accounting, 10.0.0.10");
  form->list->SetItemIndex(www);
  EXPECT_EQ(form->edtHost->toPlainText(), "Accounting, 10.0.0.10");
  // Keys and filters keep the addresses.
  form->cbGroup->setCurrentIndex(2);
  EXPECT_EQ(form->cbItem->itemText(1), "10.0.0.1");
}

TEST_F(MainFormTest, MenuCommandsOfOtherDialogsCallTheirHooks) {
  std::vector<int> periods;
  int configured = 0, named = 0;
  TMainFormHooks hooks;
  hooks.splitLogFile = [&](TMainForm&, int period) { periods.push_back(period); };
  hooks.configure = [&](TMainForm&) { ++configured; };
  hooks.editNames = [&](TMainForm&) { ++named; };
  TMainForm form(nullptr, hooks);
  form.D2Click();
  form.N1Click();
  form.D1Click();
  form.M1Click();
  EXPECT_EQ(periods, std::vector<int>({1, 7, 10, 33}));
  form.idConfigure();
  form.idNamesEdit();
  EXPECT_EQ(configured, 1);
  EXPECT_EQ(named, 1);
}

class SignalCloseTest : public MainFormTest {
 protected:
  void TearDown() override {
    CloseOnSignals(nullptr);
    MainFormTest::TearDown();
  }
};

TEST_F(SignalCloseTest, SigtermClosesTheWindowAndSavesTheSettings) {
  {
    TMainForm form;
    form.show();
    CloseOnSignals(&form);
    form.headerSectionClick(form.header->Section(4));
    raise(SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return form.Link() == nullptr; }));
    EXPECT_TRUE(form.isHidden());
  }
  TMainForm form;
  EXPECT_EQ(form.Model().SortMode(), 5);
}

TEST_F(SignalCloseTest, SigintDuringAQuestionCancelsItAndClosesAfterTheCommand) {
  auto form = Loaded();
  form->show();
  CloseOnSignals(form.get());
  ModalDriver interrupt([](QDialog*) { raise(SIGINT); });
  form->idClear();  // the question is cancelled: No
  EXPECT_EQ(interrupt.Runs(), 1);
  EXPECT_EQ(form->Model().RecordCount(), 4);
  EXPECT_TRUE(WaitUntil([&] { return form->Link() == nullptr; }));
  EXPECT_TRUE(form->isHidden());
}

void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const QByteArray text = message.toLocal8Bit();
  if (text.contains("This plugin does not support")) return;
  if (type != QtDebugMsg) fprintf(stderr, "%s\n", text.constData());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  setenv("TZ", "UTC", 1);
  tzset();
  qInstallMessageHandler(&QuietHandler);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  InstallWinToolkit();
  return RUN_ALL_TESTS();
}
