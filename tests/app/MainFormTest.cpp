// The main window's glue over the model: start-up and close with the settings
// file, the combos, the popup, the details pane, the cell texts, the commands.
#include "MainForm.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QTableView>
#include <QToolButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDialog>
#include <QDropEvent>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QDialogButtonBox>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "AppFiles.h"
#include "BkList.h"
#include "ConfigDialog.h"
#include "HeaderControl.h"
#include "LongOperation.h"
#include "MessageBox.h"
#include "MessagePump.h"
#include "NamesDialog.h"
#include "SplitDialogs.h"
#include "PLog.h"
#include "SplitCommand.h"
#include "StateStore.h"
#include "ZConfig.h"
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


// ---- input as a user gives it, through the window system

// Opens the menus on the way to item with clicks, then clicks item.
void ChooseMenu(TMainForm& form, ZMenuItem* item) {
  std::vector<ZMenuItem*> path;
  for (ZMenuItem* i = item; i && i->Parent(); i = i->Parent()) path.insert(path.begin(), i);
  ASSERT_FALSE(path.empty());
  QMenuBar* bar = form.ZMainMenu1->Bar();
  ClickAt(bar, bar->actionGeometry(path[0]->Action()).center());
  for (size_t k = 1; k < path.size(); ++k) {
    QMenu* menu = path[k - 1]->SubMenu();
    ASSERT_TRUE(WaitUntil([menu] { return menu->isVisible(); })) << path[k - 1]->Caption().toStdString();
    ClickAt(menu, menu->actionGeometry(path[k]->Action()).center());
  }
}

void ChooseCombo(QComboBox* combo, int index) { EXPECT_TRUE(ChooseComboItem(combo, index)) << index; }

QPoint RowPoint(TMainForm& form, int row) { return form.list->ItemRect(row).ToQRect().center(); }

void ClickRow(TMainForm& form, int row, Qt::MouseButton button = Qt::LeftButton) {
  ClickAt(form.list->viewport(), RowPoint(form, row), button);
}

void ClickHeader(TMainForm& form, int section) {
  THeaderSection* s = form.header->Section(section);
  ClickAt(form.header, QPoint(s->Left() + s->Width() / 2, form.header->height() / 2));
}

// Right-clicks a row and answers whether the popup came up.
bool OpenRowPopup(TMainForm& form, int row) {
  ClickRow(form, row, Qt::RightButton);
  return WaitUntil([&form] { return form.ppSiteList->isVisible(); });
}

// Right-clicks a row and chooses "Filter to current item" > kind.
void FilterToRow(TMainForm& form, int row, int kind) {
  ASSERT_TRUE(OpenRowPopup(form, row));
  QAction* filterTo = form.ppSiteList->actions().front();
  ClickAt(form.ppSiteList, form.ppSiteList->actionGeometry(filterTo).center());
  QMenu* sub = filterTo->menu();
  ASSERT_TRUE(WaitUntil([sub] { return sub->isVisible(); }));
  ClickAt(sub, sub->actionGeometry(form.ppFilter[kind - 1]).center());
  EXPECT_TRUE(WaitUntil([&form] { return !form.ppSiteList->isVisible(); }));
}

// Types the file name into a file dialog and presses its Open button.
void ChooseFileIn(QDialog* d, const std::string& path) {
  // selectFile() leaves the name field alone while it has the focus.
  auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText(QString::fromStdString(path));
  EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open}));
}

void CancelFileDialog(QDialog* d) { EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Cancel})); }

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
    auto form = Shown();
    const std::string path = Write("access.test.log", kSquidLog);
    form->LoadFile(path.c_str(), FormatOfFile(path.c_str()));
    return form;
  }
  // A window on screen, so that it takes clicks and keys.
  static std::unique_ptr<TMainForm> Shown(TMainFormHooks hooks = {}) {
    auto form = std::make_unique<TMainForm>(nullptr, std::move(hooks));
    form->show();
    QCoreApplication::processEvents();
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
    auto form = Shown();
    EXPECT_EQ(form->Model().RebuildCount(), 1);
    EXPECT_EQ(form->Model().SortMode(), 0);
    EXPECT_TRUE(form->cbItem->isHidden());
    ChooseCombo(form->cbCollapse, 2);
    ClickHeader(*form, 3);
    ClickHeader(*form, 3);
    ChooseCombo(form->cbGroup, 1);
    form->header->Section(2)->SetWidth(300);
    EXPECT_TRUE(form->close());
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
  // The width comes back as it was set, give or take the rounding of the units.
  EXPECT_NEAR(form.header->Section(2)->Width(), 300, 1);
  EXPECT_EQ(form.HeaderUnits(4), 140);
}

// A damaged file once hid columns for good (a width of -3 came back as 0 and
// was saved so) and put the window off screen (a negative position was kept).
TEST_F(MainFormTest, DamagedWidthsAndPlacementComeBackVisible) {
  {
    ZTreeConfigPtr tree(CreateTreeConfig());
    ZConfigItem* ide = tree->GetRoot()->CreateKey("IDE");
    ide->WriteUInt("Header0", uint32_t(-3));
    ide->WriteUInt("Header2", 0);
    ide->WriteUInt("Header3", 0x7FFFFFFF);
    ide->WriteUInt("Header4", 90);
    ide->WriteUInt("MainWindow/X", uint32_t(-5000));
    ide->WriteUInt("MainWindow/Y", uint32_t(-300));
    ide->WriteUInt("MainWindow/W", 700);
    ide->WriteUInt("MainWindow/H", 500);
    ide->WriteUInt("MainWindow/WindowState", 0);
    ASSERT_TRUE(tree->Save(CfgPath().c_str()));
  }
  const double digit = DigitWidth(TFont().ToQFont());
  {
    auto form = Shown();
    for (int i : {0, 2}) {
      SCOPED_TRACE(i);
      EXPECT_EQ(form->HeaderUnits(i), kMinColumnUnits);
      EXPECT_EQ(form->header->Section(i)->Width(), DesignToScreen(kMinColumnUnits, digit));
    }
    EXPECT_EQ(form->HeaderUnits(3), kMaxColumnUnits);
    EXPECT_EQ(form->HeaderUnits(4), 90) << "a width in bounds is kept";
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form->pos())) << form->x() << "," << form->y();
    EXPECT_EQ(form->pos(), screen.topLeft());
    EXPECT_TRUE(form->close());
  }
  ZTreeConfigPtr back(CreateTreeConfig());
  ASSERT_TRUE(back->Load(CfgPath().c_str()));
  EXPECT_EQ(back->GetRoot()->ReadUInt("IDE/Header0", 0), uint32_t(kMinColumnUnits)) << "saved visible";
  EXPECT_EQ(back->GetRoot()->ReadUInt("IDE/Header2", 0), uint32_t(kMinColumnUnits));
  EXPECT_GE(int32_t(back->GetRoot()->ReadUInt("IDE/MainWindow/X", 0)), 0);
}

// "Header0".."Header4" hold widths in the units of the design font (digits 6
// pixels wide); on screen they follow the digits of the list's font.
TEST_F(MainFormTest, ColumnWidthsAreStoredInDesignUnitsAndScaledOnScreen) {
  const double digit = DigitWidth(TFont().ToQFont());
  const int defaults[5] = {200, 172, 150, 70, 140};
  {
    TMainForm form;
    for (int i : {0, 2, 3, 4}) {
      SCOPED_TRACE(i);
      EXPECT_EQ(form.HeaderUnits(i), defaults[i]);
      EXPECT_EQ(form.header->Section(i)->Width(), DesignToScreen(defaults[i], digit));
    }
    form.Link()->WriteUInt("Header2", 300);  // as an older settings file holds it
    form.header->Section(3)->SetWidth(DesignToScreen(90, digit));
    form.close();
  }
  TMainForm form;
  EXPECT_EQ(form.HeaderUnits(3), 90);
  EXPECT_EQ(form.header->Section(3)->Width(), DesignToScreen(90, digit));
  EXPECT_EQ(form.HeaderUnits(0), 200) << "an untouched column keeps its stored value exactly";
  EXPECT_EQ(form.Link()->ReadUInt("Header0", 0), 200);

  // Scaling: the design font's digits give the stored widths back.
  EXPECT_EQ(DesignToScreen(70, kDesignDigitWidth), 70);
  EXPECT_EQ(DesignToScreen(70, 7.5), 88);
  EXPECT_EQ(ScreenToDesign(88, 7.5), 70);
  EXPECT_EQ(DesignToScreen(70, 5.0), 58);
}

// 5,368,709,120 once showed as "68,709,120", and 1,531,689,100 as
// "…1,689,100", which reads as 1.7 MB: a number is never shown cut. The Size
// column widened to the widest size shows it whole; a cell too narrow for it
// shows the size in readable units, and "…" when even that does not fit.
TEST_F(MainFormTest, ASizeIsNeverShownCut) {
  auto form = Loaded();
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(iso, 0);
  const std::string text = form->CellText(iso, 3);
  ASSERT_EQ(text, "3,221,225,472");
  const QFontMetrics fm(form->list->Font().ToQFont());
  EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(text)), form->header->Section(3)->Width() - 11)
      << "the column took the room for the widest size";
  EXPECT_EQ(form->DrawnCellText(iso, 3), text);
  auto draw = [&](const MyRect& cell, std::function<void(TCanvas&)> paint) {
    QImage image(cell.Right + 4, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    TCanvas dc(&image);
    dc.Font = form->list->Font();
    dc.Font.Color = clBlack;
    paint(dc);
    return image;
  };
  struct Row {
    int width;
    const char* drawn;
  } rows[] = {{fm.horizontalAdvance("3,221,225,472") + 10, "3,221,225,472"}, {60, "3.0 GB"}, {16, "\u2026"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    const MyRect cell{0, 0, row.width, 14};
    EXPECT_EQ(form->DrawnCellText(iso, 3, row.width), row.drawn);
    const QImage shown = draw(cell, [&](TCanvas& dc) {
      EXPECT_TRUE(form->listDrawItemSection(form->list, dc, iso, form->header->Section(3), cell, 0));
    });
    const QImage expected = draw(cell, [&](TCanvas& dc) {
      DrawTextTransparent(dc, MyRect{5, 0, row.width - 5, 14}, row.drawn,
                          DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
    });
    EXPECT_EQ(shown, expected) << "whole, in units or an ellipsis alone; never a part of the number";
  }
}

// Size and Requests widen to the widest value shown when the rows change, as
// far as the room the other columns leave goes; a column the user made wider
// stays as wide; without the room the cells show readable units.
TEST_F(MainFormTest, NumberColumnsWidenToTheirWidestValueAsFarAsTheRoomGoes) {
  auto form = Shown();
  THeaderSection* size = form->header->Section(3);
  const int designed = size->Width();
  const QFontMetrics fm(form->list->Font().ToQFont());
  ASSERT_GT(fm.horizontalAdvance("3,221,225,472") + 11, designed) << "too wide for the designed column";
  const std::string first = Write("access.first.log", kSquidLog);
  form->LoadFile(first.c_str(), kFormatSquid);
  EXPECT_GE(size->Width(), fm.horizontalAdvance("3,221,225,472") + 11);
  EXPECT_EQ(form->header->Section(5)->Right(), form->header->width()) << "the last column still reaches the edge";

  // Made wider by the user: a sort leaves it so.
  size->SetWidth(300);
  ClickHeader(*form, 3);
  EXPECT_EQ(size->Width(), 300);

  // No room left: the columns before it take the window's width.
  size->SetWidth(designed);
  int others = 0;
  for (int i = 0; i < 6; ++i)
    if (i != 1) others += form->header->Section(i)->SetWidthValue();
  form->header->Section(1)->SetWidth(form->header->width() - others);
  const std::string second = Write("access.second.log",
                                   "1199442040.000 5 10.0.0.7 TCP_MISS/200 123456789012345 GET http://huge.example/x - "
                                   "DIRECT/1.2.3.4 -\n");
  form->LoadFile(second.c_str(), kFormatSquid);
  EXPECT_EQ(size->Width(), designed) << "no room to widen into";
  const int huge = RowWhere(*form, 0, "http://huge.example");
  ASSERT_GE(huge, 0);
  EXPECT_EQ(form->CellText(huge, 3), "123,456,789,012,345");
  EXPECT_EQ(form->DrawnCellText(huge, 3), "112 TB");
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
    ChooseCombo(row.combo, row.index);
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
  ChooseCombo(form->cbGroup, 1);
  // Sites by loaded bytes, largest first.
  ASSERT_EQ(form->cbItem->count(), 4);
  EXPECT_EQ(form->cbItem->itemText(0), "<do not filter>");
  EXPECT_EQ(form->cbItem->itemText(1), "http://dl.example.org");
  EXPECT_EQ(form->cbItem->itemText(2), "http://www.example.com");
  ChooseCombo(form->cbItem, 2);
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
    ChooseCombo(form->cbCollapse, row.collapse);
    ASSERT_TRUE(OpenRowPopup(*form, 0));
    EXPECT_EQ(form->ppFilter[0]->isEnabled(), row.site);
    EXPECT_EQ(form->ppFilter[1]->isEnabled(), row.address);
    EXPECT_EQ(form->ppFilter[2]->isEnabled(), row.date);
    TypeKey(form->ppSiteList, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !form->ppSiteList->isVisible(); }));
    // Without a current row (a right click below the rows selects none) every
    // command is off.
    form->list->SetItemIndex(-1);
    ClickAt(form->list->viewport(), QPoint(30, form->list->viewport()->height() - 3), Qt::RightButton);
    ASSERT_TRUE(WaitUntil([&] { return form->ppSiteList->isVisible(); }));
    EXPECT_EQ(form->list->ItemIndex(), -1);
    for (QAction* action : form->ppFilter) EXPECT_FALSE(action->isEnabled());
    TypeKey(form->ppSiteList, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !form->ppSiteList->isVisible(); }));
  }
}

// The popup's commands act on the current row: a right click makes the row
// under the pointer current first.
TEST_F(MainFormTest, RightClickSelectsTheRowThePopupActsOn) {
  auto form = Loaded();
  const int img = RowWhere(*form, 1, "img.png");
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(img, 0);
  ASSERT_GE(iso, 0);
  ClickRow(*form, img);
  ASSERT_EQ(form->list->ItemIndex(), img);
  FilterToRow(*form, iso, 1);  // "Site" of the row right-clicked, not of the selected one
  EXPECT_EQ(form->cbGroup->currentIndex(), 1);
  EXPECT_EQ(form->cbItem->currentText(), "http://dl.example.org");
  EXPECT_EQ(form->txtFiltered->text(), "1");
}

TEST_F(MainFormTest, DetailsPaneShowsTheSelectedRecord) {
  auto form = Loaded();
  const int row = RowWhere(*form, 1, "img.png");
  ASSERT_GE(row, 0);
  ClickRow(*form, row);  // the list's click fills the pane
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
  ChooseCombo(form->cbGroup, 1);
  ChooseCombo(form->cbItem, 2);
  ClickRow(*form, 1);
  EXPECT_EQ(form->edtFullUrl->text(), "");
  EXPECT_EQ(form->edtSite->toPlainText(), "http://www.example.com");
}

// The pane showed a record that was no longer in the list.
TEST_F(MainFormTest, DetailsPaneEmptiesWhenItsRecordIsGone) {
  auto form = Loaded();
  ClickRow(*form, 2);
  ASSERT_FALSE(form->edtSite->toPlainText().isEmpty());
  {
    ModalClicker yes([](QDialog* box) { return BoxButton(box, IDYES); });
    ChooseMenu(*form, form->ZMainMenu1->Items()->Item(0)->Item(2));  // "&Clear list..."
    EXPECT_EQ(yes.Runs(), 1);
  }
  ASSERT_EQ(form->Model().RecordCount(), 0);
  EXPECT_EQ(form->edtSite->toPlainText(), "");
  EXPECT_EQ(form->edtFullUrl->text(), "");
  EXPECT_EQ(form->edtSize->text(), "0");

  // A new load with no row selected leaves the pane empty.
  const std::string path = Write("access.again.log", kSquidLog);
  form->LoadFile(path.c_str(), kFormatSquid);
  ASSERT_EQ(form->Model().RecordCount(), 4);
  EXPECT_EQ(form->list->ItemIndex(), -1);
  EXPECT_EQ(form->edtSite->toPlainText(), "");
  EXPECT_EQ(form->edtTime->text(), "");
}

TEST_F(MainFormTest, DetailsPaneShowsAnAggregateWithOneUrlPerLine) {
  auto form = Loaded();
  ChooseCombo(form->cbCollapse, 1);
  const int row = RowWhere(*form, 0, "http://www.example.com");
  ASSERT_GE(row, 0);
  ClickRow(*form, row);
  EXPECT_EQ(form->edtFullUrl->text(), "");
  EXPECT_EQ(form->edtSite->toPlainText(), "http://www.example.com");
  EXPECT_EQ(form->edtHost->toPlainText(), "10.0.0.1, 10.0.0.10");
  EXPECT_EQ(form->edtUrl->toPlainText(), "a/b.html\nimg.png");
  EXPECT_EQ(form->edtSize->text(), "2501234");
  EXPECT_EQ(form->edtTime->text(), "04-01-2008 10:20:30");  // the group's first record

  // A collapse by address shows no row of that site's group: the selection
  // and the pane are emptied rather than left on another row.
  ChooseCombo(form->cbCollapse, 2);
  EXPECT_EQ(form->list->ItemIndex(), -1);
  EXPECT_EQ(form->edtHost->toPlainText(), "");
  EXPECT_EQ(form->edtSite->toPlainText(), "");
}

TEST_F(MainFormTest, CellTextsOfTheList) {
  auto form = Loaded();
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(iso, 0);
  EXPECT_EQ(form->CellText(iso, 0), "http://dl.example.org");
  EXPECT_EQ(form->CellText(iso, 2), "10.0.0.1");
  EXPECT_EQ(form->CellText(iso, 3), "3,221,225,472");
  EXPECT_EQ(form->CellText(iso, 4), "04-01-2008 10:20:32");
  EXPECT_EQ(form->CellText(iso, 5), "1");
  EXPECT_EQ(form->CellText(iso, 6), "");
  EXPECT_EQ(form->CellText(RowWhere(*form, 1, "img.png"), 3), "2,500,000");
  EXPECT_EQ(form->CellText(RowWhere(*form, 1, "p.html"), 3), "700");
  EXPECT_EQ(form->CellText(4, 0), "");

  QImage image(400, 20, QImage::Format_RGB32);
  TCanvas dc(&image);
  const MyRect cell{0, 0, 200, 14};
  EXPECT_TRUE(form->listDrawItemSection(form->list, dc, 0, form->header->Section(0), cell, 0));
  EXPECT_FALSE(form->listDrawItemSection(form->list, dc, 4, form->header->Section(0), cell, 0));

  ChooseCombo(form->cbCollapse, 2);
  ASSERT_EQ(form->Model().ShownCount(), 3);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(form->CellText(row, 1), "<ALL>") << row;
  EXPECT_EQ(form->CellText(RowWhere(*form, 2, "10.0.0.1"), 3), "3,221,226,706");
}

// A Latin-1 log with two sites that differ only in "é" and "è": both showed
// as "caf\uFFFD". A byte that is no part of a UTF-8 sequence shows as the
// Latin-1 character of its value, in the list, the details pane, the filter
// values and wherever the file's name is shown.
TEST_F(MainFormTest, TextsOfALatin1LogShowTheirOwnCharacters) {
  // Qt cannot name these files to remove them with their folder.
  struct Unlink {
    std::vector<std::string> paths;
    ~Unlink() {
      for (const std::string& p : paths) std::remove(p.c_str());
    }
  } unlink;
  const std::string path = Write("access.caf\xE9.log",
                                 "1199442030.123 150 10.0.0.1 TCP_MISS/200 1234 GET http://www.caf\xE9.example/men\xFC.html"
                                 " - DIRECT/1.2.3.4 text/html\n"
                                 "1199442031.000 10 10.0.0.2 TCP_MISS/200 2500 GET http://www.caf\xE8.example/men\xFC.html"
                                 " - DIRECT/1.2.3.5 text/html\n");
  unlink.paths.push_back(path);
  auto form = Shown();
  form->LoadFile(path.c_str(), kFormatSquid);
  ASSERT_EQ(form->Model().ShownCount(), 2);
  const int acute = RowWhere(*form, 0, "http://www.caf\xE9.example");
  const int grave = RowWhere(*form, 0, "http://www.caf\xE8.example");
  ASSERT_GE(acute, 0);
  ASSERT_GE(grave, 0);
  const QString acuteSite = QString::fromUtf8("http://www.caf\u00e9.example");
  const QString graveSite = QString::fromUtf8("http://www.caf\u00e8.example");

  // The cell the list draws is the text with its own character.
  auto draw = [&](std::function<void(TCanvas&, const MyRect&)> paint) {
    QImage image(220, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    TCanvas dc(&image);
    dc.Font = form->list->Font();
    dc.Font.Color = clBlack;
    paint(dc, MyRect{0, 0, 220, 14});
    return image;
  };
  auto cell = [&](int row) {
    return draw([&](TCanvas& dc, const MyRect& r) {
      EXPECT_TRUE(form->listDrawItemSection(form->list, dc, row, form->header->Section(0), r, 0));
    });
  };
  auto text = [&](const QString& shown) {
    return draw([&](TCanvas& dc, const MyRect&) {
      MyRect inner{5, 0, 215, 14};
      dc.SetBkMode(TRANSPARENT);
      dc.DrawText(shown, inner, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    });
  };
  EXPECT_EQ(cell(acute), text(acuteSite));
  EXPECT_EQ(cell(grave), text(graveSite));
  EXPECT_NE(cell(acute), cell(grave));

  // On screen the two rows' site cells differ.
  const QImage screen = form->list->viewport()->grab().toImage();
  THeaderSection* site = form->header->Section(0);
  auto onScreen = [&](int row) {
    const QRect r = form->list->ItemRect(row).ToQRect();
    return screen.copy(QRect(site->Left() + 2, r.top(), site->Width() - 4, r.height()));
  };
  EXPECT_NE(onScreen(acute), onScreen(grave));

  // The details pane of each row, after a click on it.
  ClickRow(*form, acute);
  EXPECT_EQ(form->edtSite->toPlainText(), acuteSite);
  EXPECT_EQ(form->edtFullUrl->text(), acuteSite + QString::fromUtf8("/men\u00fc.html"));
  EXPECT_EQ(form->edtUrl->toPlainText(), QString::fromUtf8("men\u00fc.html"));
  ClickRow(*form, grave);
  EXPECT_EQ(form->edtSite->toPlainText(), graveSite);

  // The filter values by site.
  ChooseCombo(form->cbGroup, 1);
  QStringList values;
  for (int i = 0; i < form->cbItem->count(); ++i) values << form->cbItem->itemText(i);
  EXPECT_TRUE(values.contains(acuteSite)) << values.join(" | ").toStdString();
  EXPECT_TRUE(values.contains(graveSite)) << values.join(" | ").toStdString();

  // The file's name in the breakdown of "Skipped", and in a message box.
  EXPECT_TRUE(form->txtSkipped->toolTip().contains(QString::fromUtf8("access.caf\u00e9.log")))
      << form->txtSkipped->toolTip().toStdString();
  const std::string none = Write("none.caf\xE8.log", "rubbish\n");
  unlink.paths.push_back(none);
  QString said;
  ModalClicker ok([&](QDialog* box) {
    said = BoxText(box);
    return BoxButton(box, IDOK);
  });
  form->LoadFile(none.c_str(), kFormatSquid);
  EXPECT_EQ(ok.Runs(), 1);
  EXPECT_TRUE(said.contains(QString::fromUtf8("/none.caf\u00e8.log was recognised"))) << said.toStdString();
}

TEST_F(MainFormTest, SortMarksFollowHeaderClicks) {
  auto form = Loaded();
  THeaderSection* size = form->header->Section(3);
  const int marks[] = {0, 1, -1};  // ascending, descending, unsorted
  for (int mark : marks) {
    ClickHeader(*form, 3);
    EXPECT_EQ(size->ImageIndex(), mark);
  }
  ClickHeader(*form, 3);
  EXPECT_EQ(form->CellText(0, 3), "700");
  ClickHeader(*form, 0);
  EXPECT_EQ(size->ImageIndex(), -1);
  EXPECT_EQ(form->header->Section(0)->ImageIndex(), 0);
}

TEST_F(MainFormTest, FilterToCurrentDateKeepsTheCollapseByDate) {
  auto form = Loaded();
  ChooseCombo(form->cbCollapse, 3);
  ASSERT_EQ(form->Model().ShownCount(), 2);
  const int row = form->CellText(0, 4).rfind("05-01-2008", 0) == 0 ? 0 : 1;
  const int before = form->Model().RebuildCount();
  FilterToRow(*form, row, 3);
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
    auto form = Shown();
    form->Link()->WriteBool("Autosave", false);
    ClickHeader(*form, 3);
    form->header->Section(0)->SetWidth(250);
    form->close();
  }
  EXPECT_EQ(ReadAll(CfgPath()), saved);
  {
    auto form = Shown();  // "Autosave" is on again: it was never written off
    ClickHeader(*form, 3);
    form->close();
  }
  EXPECT_NE(ReadAll(CfgPath()), saved);
  TMainForm form;
  EXPECT_EQ(form.Model().SortMode(), 4);
  EXPECT_EQ(form.HeaderUnits(0), 200);
}

TEST_F(MainFormTest, ClearAsksFirstAndEmptiesTheList) {
  {
    auto empty = Shown();
    ModalDriver never([](QDialog* box) { box->reject(); });
    ChooseMenu(*empty, empty->ZMainMenu1->Items()->Item(0)->Item(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(never.Runs(), 0);
  }
  auto form = Loaded();
  ZMenuItem* clear = form->ZMainMenu1->Items()->Item(0)->Item(2);
  ASSERT_EQ(clear->Caption(), "&Clear list...");
  {
    QString asked;
    ModalClicker no([&](QDialog* box) {
      asked = BoxText(box);
      return BoxButton(box, IDNO);
    });
    ChooseMenu(*form, clear);
    EXPECT_EQ(no.Runs(), 1);
    EXPECT_FALSE(no.Missed());
    EXPECT_EQ(asked, "Clear list of 4 entries?");
    EXPECT_EQ(form->Model().RecordCount(), 4);
  }
  ModalClicker yes([](QDialog* box) { return BoxButton(box, IDYES); });
  ChooseMenu(*form, clear);
  EXPECT_EQ(yes.Runs(), 1);
  EXPECT_FALSE(yes.Missed());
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
  EXPECT_EQ(form.mnuLoad->Item(2)->Caption(), "&3. Load Squid combined files...");
  EXPECT_EQ(TMainForm::Tag(form.mnuLoad->Item(0)), 1000);
  EXPECT_EQ(TMainForm::Tag(form.mnuLoad->Item(1)), 1001);
  EXPECT_EQ(TMainForm::Tag(form.mnuLoad->Item(2)), 1002);
}

TEST_F(MainFormTest, LoadCommandReadsTheChosenFileAndRemembersItsFolder) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("logs"));
  const std::string path = Write("logs/access.1.log", kSquidLog);
  auto form = Shown();
  QString title;
  QStringList filters;
  {
    ModalDriver choose([&](QDialog* d) {
      title = d->windowTitle();
      if (auto* dialog = qobject_cast<QFileDialog*>(d)) filters = dialog->nameFilters();
      ChooseFileIn(d, path);
    });
    ChooseMenu(*form, form->MenuItemByTag(1001));
    EXPECT_EQ(choose.Runs(), 1);
  }
  EXPECT_EQ(title, "Select file to load...");
  EXPECT_EQ(filters, QStringList({"Squid native log files (access*.*)", "All files (*)"}));
  EXPECT_EQ(form->Model().RecordCount(), 4);
  EXPECT_EQ(form->txtCount->text(), "4");
  EXPECT_STREQ(form->Link()->ReadString("LastUsedPath", "?"), (Dir() + "/logs/").c_str());

  form->Link()->WriteString("LastUsedPath", "/nowhere/");
  ModalDriver cancel([](QDialog* d) { CancelFileDialog(d); });
  ChooseMenu(*form, form->MenuItemByTag(1001));
  EXPECT_EQ(cancel.Runs(), 1);
  EXPECT_EQ(form->Model().RecordCount(), 4);
  EXPECT_STREQ(form->Link()->ReadString("LastUsedPath", "?"), "/nowhere/");
}

// kSquidLog as Squid's combined and common formats write it.
constexpr const char* kCombinedLog =
    "10.0.0.1 - - [04/Jan/2008:10:20:30 +0000] \"GET http://www.example.com/a/b.html HTTP/1.1\" 200 1234 \"-\" "
    "\"Mozilla/5.0\" TCP_MISS:HIER_DIRECT\n"
    "10.0.0.10 - - [04/Jan/2008:03:20:31 -0700] \"GET http://www.example.com/img.png HTTP/1.1\" 200 2500000 "
    "TCP_HIT:DIRECT\n"
    "10.0.0.1 - - [04/Jan/2008:10:20:32 +0000] \"GET http://dl.example.org/iso/big.iso HTTP/1.1\" 200 3221225472 "
    "\"-\" \"-\" TCP_MISS:HIER_DIRECT\n"
    "10.0.0.2 - - [05/Jan/2008:10:20:36 +0000] \"GET http://parent.example/p.html HTTP/1.0\" 200 700\n"
    "10.0.0.3 - - [05/Jan/2008:10:21:00 +0000] \"GET http://cached.example/c HTTP/1.1\" 200 5 \"-\" \"-\" "
    "TCP_MEM_HIT:HIER_NONE\n";

// "&3. Load Squid combined files..." opens the file dialog with its filter and
// reads a combined log: the same rows as its native twin.
TEST_F(MainFormTest, TheLoadItemOfSquidCombinedLogsReadsOne) {
  const std::string path = Write("access.combined.log", kCombinedLog);
  auto form = Shown();
  QStringList filters;
  {
    ModalDriver choose([&](QDialog* d) {
      if (auto* dialog = qobject_cast<QFileDialog*>(d)) filters = dialog->nameFilters();
      ChooseFileIn(d, path);
    });
    ChooseMenu(*form, form->MenuItemByTag(1002));
    EXPECT_EQ(choose.Runs(), 1);
  }
  EXPECT_EQ(filters, QStringList({"Squid combined log files (access*.*)", "All files (*)"}));
  ASSERT_EQ(form->Model().RecordCount(), 4);
  ASSERT_EQ(form->Model().LoadedFiles().size(), 1u);
  EXPECT_EQ(form->Model().LoadedFiles()[0].result.format, kFormatSquidCombined);
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(iso, 0);
  EXPECT_EQ(form->CellText(iso, 0), "http://dl.example.org");
  EXPECT_EQ(form->CellText(iso, 3), "3,221,225,472");
  EXPECT_EQ(form->CellText(RowWhere(*form, 1, "img.png"), 4), "04-01-2008 10:20:31");  // -0700 read in UTC
  EXPECT_EQ(form->txtSkipped->text(), "1");  // the memory hit
  EXPECT_EQ(form->txtSize->text(), "3,223,727,406");
}

// The line counts of a Squid native log worked out by awk, independently of
// the reader: read, accepted, not fetched directly, unreadable.
LineCounts AwkCounts(const std::string& path, bool all) {
  const std::string command = std::string("awk -v all=") + (all ? "1" : "0") +
                              " -f '" QRLOG_LOGFORMATS_TEST_DIR "/squid_counts.awk' '" + path + "'";
  LineCounts c;
  c.read = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    long long r, a, d, u;
    if (fscanf(p, "%lld %lld %lld %lld", &r, &a, &d, &u) == 4) {
      c.read = r;
      c.accepted = a;
      c.notDirect = d;
      c.unreadable = u;
    }
    pclose(p);
  }
  return c;
}

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

// Rests the pointer on widget until its tooltip shows; answers the tooltip's
// text as plain text ("" when none showed).
QString HoverToolTip(QWidget* widget) {
  QWidget* top = widget->window();
  top->activateWindow();
  if (!QTest::qWaitForWindowActive(top)) return QString();
  QTest::mouseMove(WindowOf(widget), InWindow(widget, widget->rect().center() - QPoint(3, 0)));
  QTest::mouseMove(WindowOf(widget), InWindow(widget, widget->rect().center()));
  if (!WaitUntil([] { return QToolTip::isVisible(); }, 5000)) return QString();
  QTextDocument doc;
  doc.setHtml(QToolTip::text());
  const QString text = doc.toPlainText();
  QToolTip::hideText();
  QTest::mouseMove(WindowOf(widget), QPoint(1, 1));
  WaitUntil([] { return !QToolTip::isVisible(); }, 2000);
  return text;
}

// The "Skipped" figure beside "Loaded" and its tooltip give the counts of a
// real log as an awk count over its hierarchy field gives them, by default
// and with "Count every request"; "Clear list..." empties them.
TEST_F(MainFormTest, TheSkippedFigureAndItsBreakdownAgreeWithAnIndependentCount) {
  const std::string path = std::string(QRLOG_SQUID_REAL_DIR) + "/legacy-2006-users-407-connect_beats-access1.log";
  if (!QFile::exists(QString::fromStdString(path))) GTEST_SKIP() << "no real logs";
  auto form = Shown();
  EXPECT_EQ(form->txtSkipped->text(), "0");
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "every request" : "direct fetches");
    form->Link()->WriteBool(kCountAllRequestsKey, all);
    form->ApplyReadOptions();
    const LineCounts want = AwkCounts(path, all);
    ASSERT_EQ(want.read, 100);
    ASSERT_GT(all ? want.unreadable + 1 : want.notDirect, 0) << "the log skips lines";
    form->LoadFile(path.c_str(), kFormatSquid);
    ASSERT_EQ(form->Model().LoadedFiles().size(), 1u);
    EXPECT_EQ(form->Model().LoadedFiles()[0].result.counts, want) << FormatLineCounts(want);
    const int64_t skipped = want.notDirect + want.unreadable;
    EXPECT_EQ(form->txtSkipped->text().toStdString(), Grouped(skipped));
    const QString tip = HoverToolTip(form->txtSkipped);
    ASSERT_FALSE(tip.isEmpty()) << "the tooltip showed";
    const QString lines = QString::fromStdString(
        "Lines skipped: " + Grouped(skipped) + " of " + Grouped(want.read) + " read\n" + "Accepted: " +
        Grouped(want.accepted) + "\n" + "Not fetched directly (cache hits, denials, parent fetches, NONE/): " +
        Grouped(want.notDirect) + "\n" + "Unreadable: " + Grouped(want.unreadable) + "\n");
    EXPECT_TRUE(tip.startsWith(lines)) << tip.toStdString();
    const std::string fileLine = path + " (Squid native): " + Grouped(want.read) + " read, " + Grouped(want.accepted) +
                                 " accepted, " + Grouped(want.notDirect) + " not fetched directly, " +
                                 Grouped(want.unreadable) + " unreadable";
    EXPECT_TRUE(tip.contains(QString::fromStdString(fileLine))) << tip.toStdString();

    ModalClicker yes([](QDialog* box) { return BoxButton(box, IDYES); });
    ChooseMenu(*form, form->ZMainMenu1->Items()->Item(0)->Item(2));  // "&Clear list..."
    EXPECT_EQ(yes.Runs(), 1);
    EXPECT_EQ(form->txtSkipped->text(), "0");
    EXPECT_TRUE(form->Model().LoadedFiles().empty());
  }
}

// Two files: the sums, and one line per file in the breakdown.
TEST_F(MainFormTest, TheBreakdownSumsTheLoadedFiles) {
  auto form = Loaded();  // four records, one of five lines... of four lines
  const std::string other = Write("access.other.log",
                                  "1199442200.000 5 10.0.0.7 TCP_DENIED/403 0 GET http://blocked/ - NONE/- -\n"
                                  "1199442201.000 5 10.0.0.7 TCP_MISS/200 9 GET http://ok/ - DIRECT/1.1.1.1 -\n"
                                  "rubbish\n");
  form->LoadFile(other.c_str(), kFormatSquid);
  EXPECT_EQ(form->txtSkipped->text(), "2");
  const std::string tip = form->txtSkipped->toolTip().toStdString();
  EXPECT_NE(tip.find("Lines skipped: 2 of 7 read"), std::string::npos) << tip;
  EXPECT_NE(tip.find("access.test.log (Squid native): 4 read, 4 accepted, 0 not fetched directly, 0 unreadable"),
            std::string::npos)
      << tip;
  EXPECT_NE(tip.find("access.other.log (Squid native): 3 read, 1 accepted, 1 not fetched directly, 1 unreadable"),
            std::string::npos)
      << tip;
}

// A file that gives no record at all says so, naming it and its counts.
TEST_F(MainFormTest, AFileWithoutARecordIsReportedWithItsCounts) {
  auto form = Shown();
  const std::string none = Write("access.none.log",
                                 "1199442200.000 5 10.0.0.7 TCP_DENIED/403 0 GET http://blocked/ - NONE/- -\n"
                                 "rubbish\n"
                                 "1199442201.000 5 10.0.0.7 TCP_HIT/200 9 GET http://c/ - NONE/- -\n");
  QString said;
  {
    ModalClicker ok([&](QDialog* box) {
      said = BoxText(box);
      return BoxButton(box, IDOK);
    });
    form->LoadFile(none.c_str(), kFormatSquid);
    EXPECT_EQ(ok.Runs(), 1);
    EXPECT_FALSE(ok.Missed());
  }
  EXPECT_EQ(said.toStdString(),
            "No request in " + none + " was recognised: 0 of 3 lines read as a Squid native access log");
  EXPECT_EQ(form->txtSkipped->text(), "3");
  // A file with records, and a file that cannot be opened, get no such message.
  ModalDriver other([&](QDialog* box) {
    said = BoxText(box);
    box->done(IDOK);
  });
  const std::string good = Write("access.good.log", kSquidLog);
  form->LoadFile(good.c_str(), kFormatSquid);
  EXPECT_EQ(other.Runs(), 0);
  form->LoadFile((Dir() + "/missing.log").c_str(), kFormatSquid);
  EXPECT_EQ(other.Runs(), 1);
  EXPECT_FALSE(said.contains("No request")) << said.toStdString();
}

// The same file (device and inode) loaded again asks first, with No as the
// default: Enter keeps the sizes from counting twice; a click on Yes loads it.
TEST_F(MainFormTest, LoadingTheSameFileAgainAsksWithNoAsTheDefault) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("logs"));
  const std::string path = Write("logs/access.twice.log", kSquidLog);
  const std::string link = Dir() + "/access.link.log";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  auto form = Shown();
  form->LoadFile(path.c_str(), kFormatSquid);
  ASSERT_EQ(form->txtSize->text(), "3,223,727,406");

  // Through the load command: the file dialog, then the question, answered
  // with Enter.
  QString asked;
  bool noIsDefault = false, noHasFocus = false;
  ModalScript enter({
      [&](QDialog* d) { ChooseFileIn(d, link); },
      [&](QDialog* box) {
        asked = BoxText(box);
        noIsDefault = BoxButton(box, IDNO)->isDefault() && !BoxButton(box, IDYES)->isDefault();
        noHasFocus = box->focusWidget() == BoxButton(box, IDNO);
        TypeKey(box, Qt::Key_Return);
      },
  });
  ChooseMenu(*form, form->MenuItemByTag(1001));
  EXPECT_EQ(enter.Ran(), 2u);
  EXPECT_EQ(asked.toStdString(), link + " is already loaded. Load it again (its sizes will count twice)?");
  EXPECT_TRUE(noIsDefault);
  EXPECT_TRUE(noHasFocus);
  EXPECT_EQ(form->Model().LoadedFiles().size(), 1u) << "Enter answered No";
  EXPECT_EQ(form->txtSize->text(), "3,223,727,406");

  // A click on Yes loads it a second time: the sizes count twice.
  ModalClicker yes([](QDialog* box) { return BoxButton(box, IDYES); });
  form->LoadFile(path.c_str(), kFormatSquid);
  EXPECT_EQ(yes.Runs(), 1);
  EXPECT_FALSE(yes.Missed());
  EXPECT_EQ(form->Model().LoadedFiles().size(), 2u);
  EXPECT_EQ(form->txtSize->text(), "6,447,454,812");
  EXPECT_EQ(form->Model().RecordCount(), 4);
}

// "Count every request" in the configuration: read at start-up, followed by
// the loads once OK stores it, and kept in the settings file.
TEST_F(MainFormTest, CountEveryRequestFollowsTheSettingAtStartAndOnOk) {
  const std::string path = Write("access.mixed.log",
                                 "1199442200.000 5 10.0.0.7 TCP_DENIED/403 0 GET http://blocked/ - NONE/- -\n"
                                 "1199442201.000 5 10.0.0.7 TCP_MISS/200 9 GET http://ok/ - DIRECT/1.1.1.1 -\n");
  TMainFormHooks hooks;
  hooks.configure = &ConfigureApp;
  {
    auto form = Shown(hooks);
    EXPECT_FALSE(form->Model().GetReadOptions().allRequests) << "off without the key";
    // Cancel changes nothing; OK with the box ticked turns it on.
    for (bool ok : {false, true}) {
      ModalScript dialog({[&](QDialog* d) {
        auto* config = qobject_cast<TConfigForm*>(d);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->chAllRequests->text(), kCountAllRequestsText);
        EXPECT_FALSE(config->chAllRequests->isChecked());
        ClickCheckBox(config->chAllRequests);
        Click(ok ? config->BitBtn1 : config->BitBtn2);
      }});
      form->list->setFocus();
      TypeKey(form->list, Qt::Key_F, Qt::ControlModifier);
      EXPECT_EQ(dialog.Ran(), 1u);
      EXPECT_EQ(form->Model().GetReadOptions().allRequests, ok);
    }
    form->LoadFile(path.c_str(), kFormatSquid);
    EXPECT_EQ(form->Model().RecordCount(), 2) << "the denial counts too";
    EXPECT_EQ(form->txtSkipped->text(), "0");
    form->close();
  }
  TMainForm next;
  EXPECT_TRUE(next.Link()->ReadBool(kCountAllRequestsKey, false));
  EXPECT_TRUE(next.Model().GetReadOptions().allRequests) << "read at start-up";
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
  auto form = Shown();
  ZMenuItem* item = form->MenuItemByTag(100);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Caption(), "Show source names");
  QMenu* options = item->Parent()->SubMenu();
  QMenuBar* bar = form->ZMainMenu1->Bar();
  auto checkShown = [&] {
    ClickAt(bar, bar->actionGeometry(item->Parent()->Action()).center());
    EXPECT_TRUE(WaitUntil([&] { return options->isVisible(); }));
    const bool checked = item->Action()->isChecked();
    TypeKey(options, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !options->isVisible(); }));
    return checked;
  };
  EXPECT_FALSE(checkShown());
  ChooseMenu(*form, item);
  EXPECT_TRUE(form->Link()->ReadBool("UseNames", false));
  EXPECT_TRUE(checkShown()) << "the menu shows the mark when it opens";
  // Ctrl+Shift+N runs the command from anywhere in the window, every time.
  form->list->setFocus();
  TypeKey(form->list, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(form->Link()->ReadBool("UseNames", true));
  TypeKey(form->list, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(form->Link()->ReadBool("UseNames", false));
}

// The shortcuts once fired never: the main menu took every key after the
// first for the first one climbing to the parents.
TEST_F(MainFormTest, ShortcutsTypedTwiceOpenTheirDialogsBothTimes) {
  TMainFormHooks hooks;
  hooks.configure = &ConfigureApp;
  hooks.editNames = &EditAppNames;
  auto form = Shown(hooks);
  struct Row {
    Qt::Key key;
    const char* title;
  } rows[] = {{Qt::Key_N, "Names list editor"}, {Qt::Key_F, "Configuration..."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    for (int time = 0; time < 2; ++time) {
      QString shown;
      ModalDriver close([&](QDialog* d) {
        shown = d->windowTitle();
        TypeKey(d, Qt::Key_Escape);
      });
      form->list->setFocus();
      TypeKey(form->list, row.key, Qt::ControlModifier);
      EXPECT_EQ(close.Runs(), 1) << "time " << time;
      EXPECT_EQ(shown, row.title);
    }
  }
}

TEST_F(MainFormTest, SourceNamesReplaceAddressesOnlyWhileShown) {
  auto form = Loaded();
  form->aliases.AddName("10.0.0.1", "Accounting");
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(iso, 0);
  EXPECT_EQ(form->CellText(iso, 2), "10.0.0.1");
  TypeKey(form->list, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(form->CellText(iso, 2), "Accounting");
  ChooseCombo(form->cbCollapse, 1);
  const int www = RowWhere(*form, 0, "http://www.example.com");
  ASSERT_GE(www, 0);
  EXPECT_EQ(form->CellText(www, 2), "Accounting, 10.0.0.10");
  ClickRow(*form, www);
  EXPECT_EQ(form->edtHost->toPlainText(), "Accounting, 10.0.0.10");
  // The filter values show the names, and filter by the addresses.
  ChooseCombo(form->cbGroup, 2);
  EXPECT_EQ(form->cbItem->itemText(1), "Accounting");
  ChooseCombo(form->cbItem, 1);
  ASSERT_EQ(form->Model().ShownCount(), 2) << "the two sites of 10.0.0.1";
  for (int row = 0; row < 2; ++row) EXPECT_EQ(form->CellText(row, 2), "Accounting");
}

TEST_F(MainFormTest, MenuCommandsOfOtherDialogsCallTheirHooks) {
  std::vector<int> periods;
  int configured = 0, named = 0;
  TMainFormHooks hooks;
  hooks.splitLogFile = [&](TMainForm&, int period) { periods.push_back(period); };
  hooks.configure = [&](TMainForm&) { ++configured; };
  hooks.editNames = [&](TMainForm&) { ++named; };
  auto form = Shown(hooks);
  ZMenuItem* split = form->ZMainMenu1->Items()->Item(0)->Item(1);
  ASSERT_EQ(split->Caption(), "&Split log files");
  for (int i = 0; i < split->Count(); ++i) ChooseMenu(*form, split->Item(i));
  EXPECT_EQ(periods, std::vector<int>({1, 7, 10, 33}));
  ZMenuItem* options = form->ZMainMenu1->Items()->Item(1);
  ChooseMenu(*form, options->Item(0));
  ChooseMenu(*form, options->Item(1));
  EXPECT_EQ(configured, 1);
  EXPECT_EQ(named, 1);
}

// ---- long loads under a pointer ------------------------------------------------

// A log long enough to show the progress window, read slowly: the pump hook of
// the test sleeps on every line until act(), what a user does once the
// progress window shows with Abort, has run.
class LongLoadTest : public MainFormTest {
 protected:
  static constexpr int kLines = 40000;
  void SetUp() override {
    MainFormTest::SetUp();
    std::string text;
    text.reserve(size_t(kLines) * 100);
    for (int i = 0; i < kLines; ++i)
      text += std::to_string(1199442030 + i) + ".000 5 10.0.0." + std::to_string(i % 250) +
              " TCP_MISS/200 100 GET http://site" + std::to_string(i % 97) + ".example/p" + std::to_string(i) +
              " - DIRECT/1.2.3.4 text/html\n";
    path_ = Write("access.long.log", text.c_str());
    gTest = this;
    previous_ = SetMessagePumpHook(&SlowPump);
  }
  void TearDown() override {
    SetMessagePumpHook(previous_);
    gTest = nullptr;
    CloseOnSignals(nullptr);
    MainFormTest::TearDown();
  }
  // Called on every line while the progress window shows.
  std::function<void(TZLongOperationForm*)> act;
  bool grabbed = false;
  int pumps = 0;
  std::string path_;

 private:
  static void SlowPump(WindowHandle control) {
    LongLoadTest* self = gTest;
    // Slow until the user has acted; then the rest reads at full speed.
    if (self->act) std::this_thread::sleep_for(std::chrono::microseconds(50));
    ++self->pumps;
    if (QWidget::mouseGrabber()) self->grabbed = true;
    TZLongOperationForm* form = TZLongOperationForm::Instance();
    if (form && form->isVisible() && form->AbortShown() && self->act) {
      auto once = std::move(self->act);
      self->act = nullptr;
      once(form);
    }
    ThrottledPump(control);
  }
  static LongLoadTest* gTest;
  MessagePumpHook previous_ = nullptr;
};
LongLoadTest* LongLoadTest::gTest = nullptr;

// Abort could not be pressed: the progress window grabbed the pointer, and
// the question that follows took no click either.
TEST_F(LongLoadTest, AbortClickedDuringALoadStopsIt) {
  auto form = Shown();
  int clicks = 0;
  act = [&](TZLongOperationForm* progress) {
    ++clicks;
    // The other windows wait: a click on the main window's list does nothing.
    ClickAt(form->list->viewport(), QPoint(20, 20), Qt::RightButton);
    EXPECT_FALSE(form->ppSiteList->isVisible());
    Click(progress->btnAbort);
  };
  ModalClicker yes([](QDialog* box) { return BoxButton(box, IDYES); });
  form->LoadFile(path_.c_str(), kFormatSquid);
  EXPECT_EQ(clicks, 1) << "the progress window showed with Abort";
  EXPECT_EQ(yes.Runs(), 1) << "\"Terminate loading?\" was asked";
  EXPECT_FALSE(yes.Missed()) << "the question took the click";
  EXPECT_GT(form->Model().RecordCount(), 0);
  EXPECT_LT(form->Model().RecordCount(), kLines) << "the load stopped early";
  EXPECT_FALSE(grabbed) << "no widget held the pointer during the load";
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_EQ(TZLongOperationForm::Instance(), nullptr);
}

// Enter and keypad Enter on the progress window stop the work as Esc does.
TEST_F(LongLoadTest, EnterAndKeypadEnterStopALoadAsEscDoes) {
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {{"Enter", Qt::Key_Return, Qt::NoModifier}, {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    auto form = Shown();
    act = [&k](TZLongOperationForm* progress) { TypeKey(progress, k.key, k.modifiers); };
    ModalClicker yes([](QDialog* box) { return BoxButton(box, IDYES); });
    form->LoadFile(path_.c_str(), kFormatSquid);
    EXPECT_EQ(yes.Runs(), 1) << "\"Terminate loading?\" was asked";
    EXPECT_LT(form->Model().RecordCount(), kLines) << "the load stopped early";
  }
}

TEST_F(LongLoadTest, AnsweringNoGoesOnToTheEnd) {
  auto form = Shown();
  act = [](TZLongOperationForm* progress) { TypeKey(progress, Qt::Key_Escape); };
  ModalClicker no([](QDialog* box) { return BoxButton(box, IDNO); });
  form->LoadFile(path_.c_str(), kFormatSquid);
  EXPECT_EQ(no.Runs(), 1);
  EXPECT_FALSE(no.Missed());
  EXPECT_EQ(form->Model().RecordCount(), kLines);
}

// While a load runs its progress text counts the lines met so far.
TEST_F(LongLoadTest, TheProgressTextShowsTheLineCounts) {
  auto form = Shown();
  QString shown;
  act = [&](TZLongOperationForm* progress) { shown = progress->txtText->text(); };
  form->LoadFile(path_.c_str(), kFormatSquid);
  ASSERT_FALSE(shown.isEmpty()) << "the progress window showed";
  const QRegularExpression counts(
      "Loaded: (\\d+) items\\nLines: (\\d+) read, (\\d+) accepted, 0 skipped\\n\\(0 not fetched directly, 0 unreadable\\)");
  const QRegularExpressionMatch m = counts.match(shown);
  ASSERT_TRUE(m.hasMatch()) << shown.toStdString();
  EXPECT_GT(m.captured(2).toInt(), 0);
  EXPECT_EQ(m.captured(2), m.captured(3)) << "every line so far was a record";
  EXPECT_LT(m.captured(2).toInt(), kLines) << "counted while loading";
  EXPECT_EQ(form->Model().RecordCount(), kLines);
}

// A close request during a load stopped nothing: the window closed only once
// the file had ended (never for a pipe), so only a kill ended the program
// and the settings were lost.
TEST_F(LongLoadTest, ACloseRequestDuringALoadStopsItClosesAndSaves) {
  struct Row {
    const char* name;
    std::function<void(TMainForm&)> close;
  } rows[] = {
      {"close box", [](TMainForm& form) { form.windowHandle()->close(); }},
      {"SIGTERM", [](TMainForm&) { raise(SIGTERM); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int boxes = 0;
    QFile::remove(QString::fromStdString(CfgPath()));
    {
      auto form = Shown();
      CloseOnSignals(form.get());
      ClickHeader(*form, 4);  // sort by date: saved on close
      act = [&](TZLongOperationForm*) { row.close(*form); };
      ModalDriver count([&](QDialog* d) {
        ++boxes;
        d->reject();
      });
      form->LoadFile(path_.c_str(), kFormatSquid);
      EXPECT_LT(form->Model().RecordCount(), kLines) << "the load stopped early";
      EXPECT_TRUE(WaitUntil([&] { return form->Link() == nullptr; })) << "the window closed";
      EXPECT_TRUE(form->isHidden());
      EXPECT_FALSE(LongOperationsClosing()) << "over once the window is gone";
    }
    EXPECT_EQ(boxes, 0) << "no question while closing";
    TMainForm next;
    EXPECT_EQ(next.Model().SortMode(), 5) << "the settings were saved";
    CloseOnSignals(nullptr);
  }
}

TEST_F(LongLoadTest, ACloseRequestDuringAFilteringPassStopsItAndCloses) {
  QFile::remove(QString::fromStdString(CfgPath()));
  {
    auto form = Shown();
    form->LoadFile(path_.c_str(), kFormatSquid);  // at full speed: act is not set yet
    ASSERT_EQ(form->Model().RecordCount(), kLines);
    act = [&](TZLongOperationForm*) { form->windowHandle()->close(); };
    // The collapse by address runs the pass over the store, which is in
    // address order: a pass cut short has met only the first addresses.
    ChooseCombo(form->cbCollapse, 2);
    EXPECT_FALSE(act) << "the pass showed its progress with Abort";
    EXPECT_TRUE(WaitUntil([&] { return form->Link() == nullptr; })) << "the window closed";
    EXPECT_GT(form->Model().ShownCount(), 0);
    EXPECT_LT(form->Model().ShownCount(), 250) << "the pass stopped early";
  }
  TMainForm next;
  EXPECT_EQ(next.Model().CollapseMode(), 2) << "the settings were saved";
}

TEST_F(LongLoadTest, ACloseRequestDuringASplitStopsItClosesAndKeepsTheSource) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("out"));
  const std::string out = Dir() + "/out";
  int others = 0;
  {
    TMainFormHooks hooks;
    hooks.splitLogFile = &SplitLogFileCommand;
    auto form = Shown(hooks);
    act = [&](TZLongOperationForm*) { form->windowHandle()->close(); };
    ModalScript dialogs({
        [&](QDialog* d) {
          auto* type = d->findChild<QComboBox*>("fileTypeCombo");
          ASSERT_NE(type, nullptr);
          ChooseCombo(type, kFormatSquid);  // the filters follow the format table
          ChooseFileIn(d, path_);
        },
        [&](QDialog* d) {  // the folder chooser
          d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(out));
          EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open}));
        },
        [&](QDialog* d) {  // nothing more is asked while closing
          ++others;
          d->reject();
        },
    });
    ChooseMenu(*form, form->ZMainMenu1->Items()->Item(0)->Item(1)->Item(0));  // "&1. Days..."
    EXPECT_EQ(dialogs.Ran(), 2u);
    EXPECT_TRUE(WaitUntil([&] { return form->Link() == nullptr; })) << "the window closed";
  }
  EXPECT_EQ(others, 0);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(path_))) << "the source is kept";
  int written = 0;
  for (const QString& name : QDir(QString::fromStdString(out)).entryList(QDir::Files)) {
    const std::string text = ReadAll(out + "/" + name.toStdString());
    written += int(std::count(text.begin(), text.end(), '\n'));
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kLines) << "the split stopped early";
}

// The window's loads note what they read in the program log.
TEST_F(MainFormTest, ALoadNotesItsRecordsInTheProgramLog) {
  const std::string log = Dir() + "/PLog.test.log";
  SetLogPath(log);
  {
    auto form = Loaded();
  }
  SetLogPath("");
  const std::string text = ReadAll(log);
  EXPECT_NE(text.find("access.test.log\": 4 records read, 4 in the list"), std::string::npos) << text;
}

// ---- the program's start ---------------------------------------------------------

struct ProgramRun {
  int code = -1;
  std::string out, err;
};

// Runs the program with args and the environment changes ("NAME=value", or
// "NAME" to remove it).
ProgramRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  QTemporaryDir dir;
  const std::string out = dir.path().toStdString() + "/out", err = dir.path().toStdString() + "/err";
  std::string command = "env";
  for (const std::string& e : env) command += (e.find('=') == std::string::npos ? " -u " : " ") + e;
  command += " '" QRLOG_PROGRAM "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >" + out + " 2>" + err + " </dev/null";
  ProgramRun run;
  const int status = std::system(command.c_str());
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

TEST(ProgramStartTest, OptionsTheWindowDoesNotKnowGetTheUsageError) {
  const ProgramRun help = RunProgram({"-h"}, {"QT_QPA_PLATFORM=offscreen"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, RunProgram({"--help"}, {}).out) << "-h is --help";
  EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;

  struct Row {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--bogus"}, "qrlog: unknown option --bogus\n"},
      {{"-x", "access.log"}, "qrlog: unknown option -x\n"},
      {{"-style", "fusion", "--nosuch=1"}, "qrlog: unknown option --nosuch=1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const ProgramRun run = RunProgram(row.args, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err.rfind(row.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: "), std::string::npos);
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(ProgramStartTest, WithoutADisplayTheWindowSaysSoInOneLine) {
  const std::string line = "qrlog: no display; `qrlog summary` and `qrlog split` work without one\n";
  struct Row {
    const char* name;
    std::vector<std::string> env;
  } rows[] = {
      {"no display named", {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}},
      {"a display nobody serves", {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY=:987"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = RunProgram({}, row.env);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, line);
  }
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
    ClickHeader(form, 4);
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
  ChooseMenu(*form, form->ZMainMenu1->Items()->Item(0)->Item(2));  // the question is cancelled: No
  EXPECT_EQ(interrupt.Runs(), 1);
  EXPECT_EQ(form->Model().RecordCount(), 4);
  EXPECT_TRUE(WaitUntil([&] { return form->Link() == nullptr; }));
  EXPECT_TRUE(form->isHidden());
}


// Closes, from the event loop, every modal dialog still up after the given
// time and counts them: a box a test would otherwise wait on for ever.
class LeftoverBoxes {
 public:
  explicit LeftoverBoxes(int afterMs) : deadline_(afterMs) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!deadline_.hasExpired()) return;
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        ++count_;
        dialog->done(0);
      }
    });
    timer_.start(20);
  }
  int Count() const { return count_; }

 private:
  QDeadlineTimer deadline_;
  QTimer timer_;
  int count_ = 0;
};

// Settings that cannot be saved once left a modal error up after SIGTERM and
// the program running: closed by a signal the window only logs the failure
// and goes, whatever stands in the settings file's place.
TEST_F(SignalCloseTest, SigtermWithSettingsThatCannotBeSavedLogsAndCloses) {
  const std::string cfg = CfgPath();
  struct Row {
    const char* name;
    std::function<bool()> make;
  } rows[] = {
      {"folder", [&] { return mkdir(cfg.c_str(), 0700) == 0; }},
      {"FIFO", [&] { return mkfifo(cfg.c_str(), 0600) == 0; }},
      {"dangling link", [&] { return symlink((Dir() + "/gone").c_str(), cfg.c_str()) == 0; }},
      {"device", [&] { return geteuid() == 0 && mknod(cfg.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
  };
  const std::string log = Dir() + "/PLog.test.log";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.make()) {
      if (std::string(row.name) == "device") continue;  // not allowed to make one here
      FAIL() << "cannot make the " << row.name;
    }
    SetLogPath(log);
    std::unique_ptr<TMainForm> form;
    {
      ModalDriver startup([](QDialog* d) { d->reject(); });  // "not a regular file" at start
      form = std::make_unique<TMainForm>();
    }
    form->show();
    CloseOnSignals(form.get());
    int boxes = 0;
    ModalDriver count([&](QDialog* d) {
      ++boxes;
      d->reject();
    });
    raise(SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return form->Link() == nullptr; })) << "the window closed";
    EXPECT_TRUE(form->isHidden());
    EXPECT_EQ(boxes, 0) << "nothing asked";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    form.reset();
    CloseOnSignals(nullptr);
    SetLogPath("");
    EXPECT_NE(ReadAll(log).find("Settings not saved"), std::string::npos) << ReadAll(log);
    std::remove(log.c_str());
    if (rmdir(cfg.c_str()) != 0) unlink(cfg.c_str());
  }
}

// The error of a close the user asked for is up when SIGTERM comes: the box
// goes, and so does the window.
TEST_F(SignalCloseTest, SigtermWhileTheSaveErrorIsUpClosesItAndTheWindow) {
  ASSERT_EQ(mkdir(CfgPath().c_str(), 0700), 0);
  std::unique_ptr<TMainForm> form;
  {
    ModalDriver startup([](QDialog* d) { d->reject(); });
    form = std::make_unique<TMainForm>();
  }
  form->show();
  QCoreApplication::processEvents();
  CloseOnSignals(form.get());
  int boxes = 0;
  QString said;
  ModalDriver signal([&](QDialog* d) {
    ++boxes;
    said = BoxText(d);
    raise(SIGTERM);  // and the box is left up
  });
  LeftoverBoxes leftovers(3000);
  form->windowHandle()->close();
  EXPECT_TRUE(WaitUntil([&] { return form->isHidden() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(said.contains("not a regular file")) << said.toStdString();
  EXPECT_EQ(leftovers.Count(), 0) << "the box went with the signal";
  EXPECT_EQ(form->Link(), nullptr);
}

// ---- requests, search, time range, copy, export, readable units -------------------

// Keys reach the focus widget of the active window only.
bool Activate(QWidget* window) {
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

// "Requests" follows "Date": sortable by a click, its width a key of its own
// that an older settings file does not have; the details pane shows the count.
TEST_F(MainFormTest, RequestsColumnSortsAndKeepsItsWidth) {
  const double digit = DigitWidth(TFont().ToQFont());
  {
    auto form = Shown();
    ASSERT_EQ(form->header->SectionCount(), 6);
    EXPECT_EQ(form->header->Section(5)->Text(), "Requests");
    EXPECT_EQ(form->HeaderUnits(5), 64) << "an older file has no Header5";
    // The same request twice more, from the same host: one record of three lines.
    const std::string path = Write("access.req.log",
                                   (std::string(kSquidLog) +
                                    "1199442040.000 5 10.0.0.2 TCP_MISS/200 5 GET http://parent.example/p.html - DIRECT/1.1.1.1 -\n"
                                    "1199442041.000 5 10.0.0.2 TCP_MISS/200 5 GET http://PARENT.example/p.html - DIRECT/1.1.1.1 -\n")
                                       .c_str());
    form->LoadFile(path.c_str(), kFormatSquid);
    ASSERT_EQ(form->Model().ShownCount(), 4);
    ClickHeader(*form, 5);
    ClickHeader(*form, 5);
    EXPECT_EQ(form->Model().SortMode(), -6);
    EXPECT_EQ(form->header->Section(5)->ImageIndex(), 1);
    EXPECT_EQ(form->CellText(0, 5), "3");
    EXPECT_EQ(form->CellText(0, 0), "http://parent.example");
    EXPECT_EQ(form->CellText(3, 5), "1");
    ClickRow(*form, 0);
    EXPECT_EQ(form->edtRequests->text(), "3");
    EXPECT_EQ(form->edtSize->text(), "710");
    ClickRow(*form, 1);
    EXPECT_EQ(form->edtRequests->text(), "1");
    form->header->Section(5)->SetWidth(DesignToScreen(90, digit));
    EXPECT_TRUE(form->close());
  }
  TMainForm form;
  EXPECT_EQ(form.HeaderUnits(5), 90);
  EXPECT_EQ(form.Link()->ReadUInt("Header5", 0), 90u);
  EXPECT_EQ(form.Model().SortMode(), -6) << "the sort by requests is restored";
}

// Ctrl+K and "/" go to "Find"; typing keeps the rows whose site, URL or host
// holds the text once typing pauses; the totals and a collapse follow.
TEST_F(MainFormTest, FindBoxSearchesAsYouType) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  ASSERT_EQ(form->Model().ShownCount(), 4);
  ClickRow(*form, 0);
  TypeKey(form.get(), Qt::Key_Slash);
  EXPECT_TRUE(form->edtFind->hasFocus()) << "\"/\" in the list";
  TypeText(form.get(), "EXAMPLE.COM");
  EXPECT_EQ(form->edtFind->text(), "EXAMPLE.COM");
  EXPECT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 2; }));
  EXPECT_EQ(form->txtFiltered->text(), "2");
  EXPECT_EQ(form->txtSize->text(), "2,501,234");
  EXPECT_EQ(form->txtCount->text(), "4") << "the store keeps every record";
  ClickRow(*form, 0);
  EXPECT_EQ(form->edtFullUrl->text().left(23), "http://www.example.com/") << "a found row is a record";
  ChooseCombo(form->cbCollapse, 2);  // by address
  EXPECT_EQ(form->Model().ShownCount(), 2);
  ChooseCombo(form->cbCollapse, 0);
  // Ctrl+K from the list selects the text, so that typing replaces it.
  ClickRow(*form, 0);
  ASSERT_TRUE(Activate(form.get())) << "the combo's list took the activation";
  TypeKey(form.get(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_TRUE(WaitUntil([&] { return form->edtFind->hasFocus(); })) << "Ctrl+K";
  TypeText(form.get(), "10.0.0.2");
  EXPECT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 1; }));
  EXPECT_EQ(form->CellText(0, 0), "http://parent.example");
  // Emptied: every row again.
  TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
  TypeKey(form.get(), Qt::Key_Backspace);
  EXPECT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 4; }));
  EXPECT_EQ(form->Model().MatchText(), "");
}

// A key typed while a search pass runs stops that pass; the search that
// follows is the one for the whole text.
TMainForm* gTypingForm = nullptr;
int gTypingPumps = 0;
bool gKeyDuringPass = false;
void TypeOnFirstPump(WindowHandle control) {
  if (++gTypingPumps == 1) {
    gKeyDuringPass = gTypingForm->Model().PassRunning();
    QTest::keyClick(WindowOf(gTypingForm), 'g');
  }
  ThrottledPump(control);
}

TEST_F(MainFormTest, TypingDuringASearchPassRestartsIt) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  gTypingForm = form.get();
  gTypingPumps = 0;
  gKeyDuringPass = false;
  form->edtFind->setFocus();
  TypeText(form.get(), "or");
  const MessagePumpHook previous = SetMessagePumpHook(&TypeOnFirstPump);
  EXPECT_TRUE(WaitUntil([&] { return form->Model().MatchText() == "org" && form->Model().ShownCount() == 1; }));
  SetMessagePumpHook(previous);
  EXPECT_TRUE(gKeyDuringPass) << "the key came while the pass for \"or\" ran";
  EXPECT_EQ(form->edtFind->text(), "org");
  EXPECT_EQ(form->CellText(0, 0), "http://dl.example.org");
  gTypingForm = nullptr;
}

// "From" and "To" re-read the loaded files with the range: a typed day, a
// typed minute, an empty side, a text that is no time (nothing happens, the
// field shows it) and a merged record cut by the range.
TEST_F(MainFormTest, TimeRangeFieldsReReadTheLoadedFiles) {
  auto form = Shown();
  const std::string path = Write("access.range.log",
                                 (std::string(kSquidLog) +
                                  "1199528500.000 5 10.0.0.1 TCP_MISS/200 66 GET http://www.example.com/a/b.html - DIRECT/1.1.1.1 -\n")
                                     .c_str());
  form->LoadFile(path.c_str(), kFormatSquid);
  ASSERT_EQ(form->Model().RecordCount(), 4);
  ASSERT_TRUE(Activate(form.get()));
  struct Step {
    const char* from;
    const char* to;
    int records;
    const char* size;
  } steps[] = {
      {"2008-01-05", "", 2, "766"},
      {"", "2008-01-04 10:20", 3, "3,223,726,706"},
      {"2008-01-04 10:21", "2008-01-04 10:20", 0, "0"},  // ordered wrongly: nothing changes
      {"", "2008-01-04 10:20", 3, "3,223,726,706"},
      {"2008-01-04 10:20:31", "2008-01-05", 4, "3,223,726,238"},
      {"", "", 4, "3,223,727,472"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.from) + " .. " + step.to);
    for (auto [edit, text] : {std::pair{form->edtFrom, step.from}, std::pair{form->edtTo, step.to}}) {
      ClickAt(edit, edit->rect().center());
      TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
      TypeKey(form.get(), Qt::Key_Backspace);
      TypeText(form.get(), text);
      TypeKey(form.get(), Qt::Key_Return);
    }
    if (step.records == 0) {
      EXPECT_NE(form->edtTo->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
      EXPECT_EQ(form->Model().RecordCount(), 3) << "the range stays as it was";
      continue;
    }
    EXPECT_EQ(form->edtTo->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    EXPECT_EQ(form->Model().RecordCount(), step.records);
    EXPECT_EQ(form->txtSize->text().toStdString(), step.size);
  }
  // The merged record of 10.0.0.1 shows its first line inside the range.
  form->edtFrom->setFocus();
  TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
  TypeText(form.get(), "2008-01-05 00:00");
  TypeKey(form.get(), Qt::Key_Return);
  ASSERT_EQ(form->Model().RecordCount(), 2);
  const int row = RowWhere(*form, 0, "http://www.example.com");
  ASSERT_GE(row, 0);
  EXPECT_EQ(form->CellText(row, 3), "66");
  EXPECT_EQ(form->CellText(row, 4), "05-01-2008 10:21:40");
  EXPECT_EQ(form->txtSkipped->text(), "3") << "the three lines of the 4th";
  EXPECT_NE(form->txtSkipped->toolTip().indexOf("3 outside the time range"), -1) << form->txtSkipped->toolTip().toStdString();
  // Typed garbage leaves the range as it was.
  TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
  TypeText(form.get(), "tomorrow");
  TypeKey(form.get(), Qt::Key_Return);
  EXPECT_EQ(form->Model().RecordCount(), 2);
  EXPECT_EQ(form->RangeFromText(), "2008-01-05 00:00");
  EXPECT_EQ(form->edtFrom->toolTip(), "Type YYYY-MM-DD HH:MM") << "the field in the wrong says why";
  EXPECT_EQ(form->edtTo->toolTip(), "The last minute (or day) of the time range; empty: open")
      << "after \"To\" was before \"From\"";
  // A file loaded now reads with the range; one wholly outside it is no
  // "No request ... was recognised".
  ModalClicker none([](QDialog* box) { return BoxButton(box, IDOK); });
  const std::string early =
      Write("access.early.log", "1199442030.123 5 10.0.0.9 TCP_MISS/200 5 GET http://e.example/ - DIRECT/1.1.1.1 -\n");
  form->LoadFile(early.c_str(), kFormatSquid);
  EXPECT_EQ(none.Runs(), 0);
  EXPECT_EQ(form->Model().RecordCount(), 2);
}

// The calendar pop-up of "To" puts in the last minute of the day clicked.
TEST_F(MainFormTest, CalendarPopupFillsTheWholeDay) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  ClickAt(form->edtTo, form->edtTo->rect().center());
  TypeText(form.get(), "2008-01-04");
  Click(form->btnToCalendar);
  auto* menu = form->btnToCalendar->findChild<QMenu*>("calendarMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(WaitUntil([menu] { return menu->isVisible(); }));
  auto* calendar = menu->findChild<QCalendarWidget*>("calendar");
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->selectedDate(), QDate(2008, 1, 4)) << "opens on the day typed";
  auto* view = calendar->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  // The cell of the 5th: one to the right of the selected 4th.
  const QModelIndex selected = view->selectionModel()->selectedIndexes().value(0);
  ASSERT_TRUE(selected.isValid());
  const QRect cell = view->visualRect(view->model()->index(selected.row(), selected.column() + 1));
  ClickAt(view->viewport(), cell.center());
  EXPECT_TRUE(WaitUntil([menu] { return !menu->isVisible(); }));
  EXPECT_EQ(form->edtTo->text(), "2008-01-05 23:59");
  EXPECT_EQ(form->Model().RecordCount(), 4);
  EXPECT_EQ(form->RangeToText(), "2008-01-05 23:59");
}

// Shift and Ctrl clicks select several rows; Ctrl+C copies them in their
// order on screen, each as the one-row copy has it, under one header line.
TEST_F(MainFormTest, CtrlCCopiesEveryRowShiftAndCtrlSelect) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  ASSERT_EQ(form->Model().ShownCount(), 4);
  auto copied = [&form] {
    TypeKey(form.get(), Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text().toStdString();
  };
  std::vector<std::string> one(4);
  for (int row = 0; row < 4; ++row) {
    ClickRow(*form, row);
    const std::string text = copied();
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    one[size_t(row)] = text.substr(text.find('\n') + 1);
  }
  const std::string header = "Site\tUrl\tHost\tSize\tDate\tRequests\n";
  ClickRow(*form, 3);
  ClickAt(form->list->viewport(), RowPoint(*form, 1), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(copied(), header + one[1] + one[2] + one[3]) << "from the anchor up, in screen order";
  ClickAt(form->list->viewport(), RowPoint(*form, 2), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(copied(), header + one[1] + one[3]);
  ClickAt(form->list->viewport(), RowPoint(*form, 0), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(copied(), header + one[0] + one[1] + one[3]);
  EXPECT_EQ(form->edtSite->toPlainText().toStdString(), std::string(form->Model().Row(0).site))
      << "details: the row clicked last";
  TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(copied(), header + one[0] + one[1] + one[2] + one[3]);
  ClickRow(*form, 2);
  EXPECT_EQ(copied(), header + one[2]);
}

// Ctrl+C copies the selected row with a header line; "Export shown rows..."
// writes the rows on screen in their order as CSV, the exact numbers.
TEST_F(MainFormTest, CopyAndExportTheShownRows) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  ClickHeader(*form, 3);
  ClickHeader(*form, 3);  // the largest first
  ClickRow(*form, 0);
  TypeKey(form.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Site\tUrl\tHost\tSize\tDate\tRequests\n"
            "http://dl.example.org\tiso/big.iso\t10.0.0.1\t3221225472\t2008-01-04 10:20:32\t1\n");
  const std::string out = Dir() + "/shown.csv";
  Write("shown.csv", "an older export\n");
  ASSERT_TRUE(Activate(form.get()));
  TypeKey(form->edtFind, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return form->edtFind->hasFocus(); }));
  TypeText(form.get(), "example.com");
  ASSERT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 2; }));
  ModalScript dialogs({[&](QDialog* d) {
    d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(out));
    EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Save}));
  }});
  ChooseMenu(*form, form->mnuExport);
  EXPECT_EQ(dialogs.Ran(), 1u);
  EXPECT_EQ(ReadAll(out),
            "site,url,host,size,date,requests\n"
            "http://www.example.com,img.png,10.0.0.10,2500000,04-01-2008 10:20:31,1\n"
            "http://www.example.com,a/b.html,10.0.0.1,1234,04-01-2008 10:20:30,1\n");
  // Nothing beside it: the new file was renamed over the old one.
  EXPECT_EQ(QDir(QString::fromStdString(Dir())).entryList({"shown.csv*"}, QDir::Files).size(), 1);
}

// Ctrl+C copies what a spreadsheet reads in any locale, whatever the list
// shows: exact numbers and ISO dates.
TEST_F(MainFormTest, CopiesAreExactWhateverTheListShows) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  form->Link()->WriteBool("HumanSizes", true);
  form->ApplyDisplayOptions();
  const int iso = RowWhere(*form, 1, "iso/big.iso");
  ASSERT_GE(iso, 0);
  ASSERT_EQ(form->CellText(iso, 3), "3.0 GB");
  ASSERT_EQ(form->CellText(iso, 4), "04-01-2008 10:20:32");
  ClickRow(*form, iso);
  TypeKey(form.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Site\tUrl\tHost\tSize\tDate\tRequests\n"
            "http://dl.example.org\tiso/big.iso\t10.0.0.1\t3221225472\t2008-01-04 10:20:32\t1\n");
}

// After a sort, a Find or a filter the highlight stayed on the row number,
// on another record. It follows its record, and goes when that is not shown.
TEST_F(MainFormTest, TheSelectionFollowsItsRecord) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  auto selected = [&form] {
    std::vector<std::string> urls;
    for (int row : form->list->SelectedIndexes()) urls.push_back(form->CellText(row, 1));
    std::sort(urls.begin(), urls.end());
    return urls;
  };
  auto current = [&form] { return form->CellText(form->list->ItemIndex(), 1); };
  ClickRow(*form, RowWhere(*form, 1, "iso/big.iso"));
  for (int section : {3, 3, 0, 4}) {
    SCOPED_TRACE(section);
    ClickHeader(*form, section);
    EXPECT_EQ(current(), "iso/big.iso");
    EXPECT_EQ(form->edtUrl->toPlainText(), "iso/big.iso") << "the pane too";
  }
  // Several rows: each stays selected, the one clicked last current.
  ClickAt(form->list->viewport(), RowPoint(*form, RowWhere(*form, 1, "img.png")), Qt::LeftButton, Qt::ControlModifier);
  ClickHeader(*form, 3);
  EXPECT_EQ(selected(), (std::vector<std::string>{"img.png", "iso/big.iso"}));
  EXPECT_EQ(current(), "img.png");
  ClickRow(*form, RowWhere(*form, 1, "iso/big.iso"));
  ClickAt(form->list->viewport(), RowPoint(*form, RowWhere(*form, 1, "img.png")), Qt::LeftButton, Qt::ControlModifier);

  // A Find that keeps one of them, then one that keeps neither.
  TypeKey(form.get(), Qt::Key_Slash);
  TypeText(form.get(), "example.org");
  ASSERT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 1; }));
  EXPECT_EQ(selected(), std::vector<std::string>{"iso/big.iso"});
  EXPECT_EQ(current(), "iso/big.iso");
  TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
  TypeText(form.get(), "parent");
  ASSERT_TRUE(WaitUntil([&] { return form->Model().MatchText() == "parent" && form->Model().ShownCount() == 1; }));
  EXPECT_EQ(form->list->ItemIndex(), -1);
  EXPECT_EQ(form->edtUrl->toPlainText(), "") << "no other record in the pane";
  TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
  TypeKey(form.get(), Qt::Key_Backspace);
  ASSERT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 4; }));

  // A filter value.
  ClickRow(*form, RowWhere(*form, 1, "img.png"));
  ChooseCombo(form->cbGroup, 1);
  const int www = form->cbItem->findText("http://www.example.com");
  ASSERT_GT(www, 0);
  ChooseCombo(form->cbItem, www);
  ASSERT_EQ(form->Model().ShownCount(), 2);
  EXPECT_EQ(current(), "img.png");
  EXPECT_EQ(form->edtUrl->toPlainText(), "img.png");
}

// Find matches what the window shows: the full address of the "Full" field
// (site, "/", URL), in any letter case.
TEST_F(MainFormTest, FindMatchesTheFullAddressAsTheFullFieldShowsIt) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  struct Row {
    const char* typed;
    std::vector<std::string> urls;
  } rows[] = {
      {"http://www.example.com/a/b.html", {"a/b.html"}},
      {"WWW.EXAMPLE.COM/IMG", {"img.png"}},
      {"example.org/iso/", {"iso/big.iso"}},
      {"com/", {"a/b.html", "img.png"}},
      {"/p.html", {"p.html"}},
      {"example.com//", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    TypeKey(form.get(), Qt::Key_K, Qt::ControlModifier);
    TypeText(form.get(), row.typed);
    const std::string folded = QString(row.typed).toLower().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return form->Model().MatchText() == folded && !form->findTimer->isActive(); }));
    std::vector<std::string> urls;
    for (int i = 0; i < form->Model().ShownCount(); ++i) urls.push_back(form->CellText(i, 1));
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, row.urls);
  }
}

// On real logs: the text of the "Full" field of a row, and a piece of it
// across the site and the URL, find the records an awk count of the direct
// fetches whose URL holds the text finds.
TEST_F(MainFormTest, FindOfAFullAddressAgreesWithAnIndependentCountOnRealLogs) {
  const std::string path = std::string(QRLOG_SQUID_REAL_DIR) + "/modern-2018-squid3.5-tunnels_kujiraitakahiro.log";
  if (!QFile::exists(QString::fromStdString(path))) GTEST_SKIP() << "no real logs";
  auto form = Shown();
  form->LoadFile(path.c_str(), kFormatSquid);
  ASSERT_TRUE(Activate(form.get()));
  // The rows of a URL with a path: their "Full" field as a click shows it.
  std::vector<std::string> needles;
  for (int row = 0; row < form->Model().ShownCount() && needles.size() < 6; ++row) {
    const std::string url = form->CellText(row, 1), site = form->CellText(row, 0);
    if (url.size() < 4 || site.rfind("http://", 0) != 0) continue;
    ClickRow(*form, row);
    const std::string full = form->edtFullUrl->text().toStdString();
    ASSERT_EQ(full, site + "/" + url);
    needles.push_back(full);
    needles.push_back(full.substr(7, site.size() - 7 + 4));  // the host, "/" and the URL's start
  }
  ASSERT_GE(needles.size(), 4u);
  for (const std::string& needle : needles) {
    SCOPED_TRACE(needle);
    const std::string folded = QString::fromStdString(needle).toLower().toStdString();
    const std::string command =
        "awk -v n='" + folded +
        "' 'NF >= 9 && $1 ~ /^[0-9]+\\.[0-9]+$/ && $9 ~ /^(TIMEOUT_)?(HIER_)?DIRECT\\// && index(tolower($7), n) "
        "{ k[tolower($3 \" \" $7)] = 1 } END { print length(k) }' '" + path + "'";
    int want = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
      if (fscanf(p, "%d", &want) != 1) want = -1;
      pclose(p);
    }
    ASSERT_GT(want, 0);
    TypeKey(form.get(), Qt::Key_K, Qt::ControlModifier);
    TypeText(form.get(), QString::fromStdString(needle));
    ASSERT_TRUE(WaitUntil([&] { return form->Model().MatchText() == folded && !form->findTimer->isActive(); }));
    EXPECT_EQ(form->Model().ShownCount(), want);
  }
}

// With "Show source names" on, a shown name finds its rows, and typing in the
// "Filter value" list finds the item by the name it shows.
TEST_F(MainFormTest, FindAndTheFilterListSearchTheNamesShown) {
  auto form = Loaded();
  form->aliases.AddName("10.0.0.10", "Bookkeeping");
  ASSERT_TRUE(Activate(form.get()));
  TypeKey(form.get(), Qt::Key_K, Qt::ControlModifier);
  TypeText(form.get(), "bookkeep");
  ASSERT_TRUE(WaitUntil([&] { return form->Model().MatchText() == "bookkeep" && !form->findTimer->isActive(); }));
  EXPECT_EQ(form->Model().ShownCount(), 0) << "names are not shown yet";
  TypeKey(form.get(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 1; }));
  EXPECT_EQ(form->CellText(0, 1), "img.png");
  EXPECT_EQ(form->CellText(0, 2), "Bookkeeping");
  TypeKey(form.get(), Qt::Key_A, Qt::ControlModifier);
  TypeKey(form.get(), Qt::Key_Backspace);
  ASSERT_TRUE(WaitUntil([&] { return form->Model().ShownCount() == 4; }));

  ChooseCombo(form->cbGroup, 2);
  ASSERT_TRUE(Activate(form.get())) << "the combo's list took the activation";
  form->cbItem->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return form->cbItem->hasFocus(); }));
  TypeText(form->cbItem, "Book");
  ASSERT_TRUE(WaitUntil([&] { return form->cbItem->currentIndex() > 0; }));
  EXPECT_EQ(form->cbItem->currentText(), "Bookkeeping");
  EXPECT_EQ(form->Model().ShownCount(), 1);
  EXPECT_EQ(form->CellText(0, 1), "img.png");
}

// With "Dates as YYYY-MM-DD" the "Filter value" list shows its days so too,
// and typing finds them as shown.
TEST_F(MainFormTest, FilterValueDaysFollowDatesAsYyyyMmDd) {
  TMainFormHooks hooks;
  hooks.configure = [](TMainForm& form) { form.Link()->WriteBool("IsoDates", true); };
  auto form = Shown(hooks);
  const std::string path = Write("access.days.log", kSquidLog);
  form->LoadFile(path.c_str(), kFormatSquid);
  ChooseCombo(form->cbGroup, 3);
  ASSERT_EQ(form->cbItem->count(), 3);
  EXPECT_EQ(form->cbItem->itemText(1), "04-01-2008");
  ChooseMenu(*form, form->ZMainMenu1->Items()->Item(1)->Item(0));  // "Configuration..."
  EXPECT_EQ(form->cbItem->itemText(1), "2008-01-04");
  EXPECT_EQ(form->cbItem->itemText(2), "2008-01-05");
  ChooseCombo(form->cbItem, 2);
  EXPECT_EQ(form->Model().ShownCount(), 1) << "the day filtered is the one shown";
  // The item is drawn with the day as the setting says.
  auto face = [&](const char* text) {
    QImage image(600, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    TCanvas dc(&image);
    dc.Font.Assign(form->cbItem->font());
    dc.Brush.Color = clWhite;
    dc.Font.Color = clBlack;
    if (text)
      DrawTextTransparent(dc, MyRect{2, 1, 600 - 255, 19}, text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    else
      form->cbItemDrawItem(dc, 2, MyRect{0, 0, 600, 20});
    return image.copy(0, 0, 300, 20);
  };
  EXPECT_EQ(face(nullptr), face("2008-01-05"));
  ASSERT_TRUE(Activate(form.get()));
  form->cbItem->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return form->cbItem->hasFocus(); }));
  TypeText(form->cbItem, "2008-01-04");
  ASSERT_TRUE(WaitUntil([&] { return form->cbItem->currentIndex() == 1; }));
  EXPECT_EQ(form->Model().ShownCount(), 3);
}

// The last column shown stretches over the room left; widening Site moves
// the others on and leaves Url as it was; the header's popup hides and shows
// columns, kept in the settings under a key of its own.
TEST_F(MainFormTest, ColumnsHideFromTheHeaderPopupAndTheLastOneStretches) {
  {
    auto form = Loaded();
    THeaderControl* header = form->header;
    EXPECT_EQ(header->Section(5)->Right(), header->width());
    const int url = header->Section(1)->Width(), site = header->Section(0)->Width();
    QWindow* window = WindowOf(header);
    const int y = header->height() / 2;
    const int from = header->Section(0)->Right();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, InWindow(header, QPoint(from, y)));
    QTest::mouseMove(window, InWindow(header, QPoint(from + 30, y)));
    QTest::mouseMove(window, InWindow(header, QPoint(from + 60, y)));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, InWindow(header, QPoint(from + 60, y)));
    EXPECT_EQ(header->Section(0)->Width(), site + 60);
    EXPECT_EQ(header->Section(1)->Width(), url) << "Url is not squeezed";
    EXPECT_EQ(header->Section(5)->Right(), header->width());

    for (const char* name : {"Host", "Date"}) {
      SCOPED_TRACE(name);
      ClickAt(header, QPoint(header->Section(1)->Left() + 5, y), Qt::RightButton);
      ASSERT_TRUE(WaitUntil([&] { return form->ppColumns->isVisible(); }));
      QAction* action = nullptr;
      for (QAction* a : form->ppColumns->actions())
        if (a->text() == name) action = a;
      ASSERT_NE(action, nullptr);
      EXPECT_TRUE(action->isChecked());
      ClickAt(form->ppColumns, form->ppColumns->actionGeometry(action).center());
      EXPECT_TRUE(WaitUntil([&] { return !form->ppColumns->isVisible(); }));
    }
    EXPECT_FALSE(form->ColumnVisible(2));
    EXPECT_FALSE(form->ColumnVisible(4));
    EXPECT_EQ(header->Section(2)->Width(), 0);
    EXPECT_EQ(header->Section(5)->Right(), header->width());
    form->close();
  }
  {
    TMainForm form;
    EXPECT_FALSE(form.ColumnVisible(2)) << "kept in the settings";
    EXPECT_FALSE(form.ColumnVisible(4));
    EXPECT_TRUE(form.ColumnVisible(3));
    // One column always stays.
    for (int i = 0; i < 6; ++i) form.SetColumnVisible(i, false);
    int shown = 0;
    for (int i = 0; i < 6; ++i) shown += form.ColumnVisible(i) ? 1 : 0;
    EXPECT_EQ(shown, 1);
    form.close();
  }
  // A settings file from before the key shows every column.
  QFile::remove(QString::fromStdString(CfgPath()));
  TMainForm fresh;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fresh.ColumnVisible(i)) << i;
}

// The keyboard: Ctrl+1..6 sort as the headers do (View > Sort by), the Menu
// key and Shift+F10 open the row popup, a plain letter answers a question,
// Ctrl+Q closes the window as its close box does.
TEST_F(MainFormTest, TheKeyboardSortsOpensThePopupAnswersAndQuits) {
  auto form = Loaded();
  ASSERT_TRUE(Activate(form.get()));
  ClickRow(*form, 0);
  struct Key {
    Qt::Key key;
    int sort;
  } keys[] = {{Qt::Key_4, 4}, {Qt::Key_4, -4}, {Qt::Key_4, 0}, {Qt::Key_6, 6}, {Qt::Key_2, 6}, {Qt::Key_1, 1}};
  for (const Key& k : keys) {
    TypeKey(form.get(), k.key, Qt::ControlModifier);
    EXPECT_EQ(form->Model().SortMode(), k.sort) << k.key - Qt::Key_0;
  }
  EXPECT_EQ(form->header->Section(0)->ImageIndex(), 0) << "the header's mark follows";
  ChooseCombo(form->cbCollapse, 2);  // by address: only Host, Size and Requests sort
  ASSERT_TRUE(Activate(form.get()));
  TypeKey(form.get(), Qt::Key_5, Qt::ControlModifier);
  EXPECT_EQ(form->Model().SortMode(), 0);
  TypeKey(form.get(), Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(form->Model().SortMode(), 3);
  ChooseCombo(form->cbCollapse, 0);
  ASSERT_TRUE(Activate(form.get()));

  ClickRow(*form, 1);
  for (bool shiftF10 : {false, true}) {
    SCOPED_TRACE(shiftF10 ? "Shift+F10" : "Menu");
    if (shiftF10)
      TypeKey(form.get(), Qt::Key_F10, Qt::ShiftModifier);
    else
      TypeKey(form.get(), Qt::Key_Menu);
    ASSERT_TRUE(WaitUntil([&] { return form->ppSiteList->isVisible(); }));
    EXPECT_TRUE(form->ppFilter[0]->isEnabled()) << "on the current row";
    const QRect row = form->list->ItemRect(1).ToQRect();
    const QPoint at = form->list->viewport()->mapFromGlobal(form->ppSiteList->pos());
    EXPECT_GE(at.y(), row.top());
    EXPECT_LE(at.y(), row.bottom() + 1) << "beside the current row";
    TypeKey(form->ppSiteList, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !form->ppSiteList->isVisible(); }));
  }

  // "Clear list of 4 entries?": N answers No, Y answers Yes.
  for (Qt::Key answer : {Qt::Key_N, Qt::Key_Y}) {
    ModalDriver letter([answer](QDialog* box) { TypeKey(box, answer); });
    ChooseMenu(*form, form->ZMainMenu1->Items()->Item(0)->Item(2));  // "&Clear list..."
    EXPECT_EQ(letter.Runs(), 1);
    EXPECT_EQ(form->Model().RecordCount(), answer == Qt::Key_N ? 4 : 0);
  }

  ASSERT_TRUE(Activate(form.get()));
  TypeKey(form.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
  EXPECT_EQ(form->Link(), nullptr) << "closed as by its close box, the settings saved";
  EXPECT_TRUE(QFile::exists(QString::fromStdString(CfgPath())));
}

// "Loaded 689866" stood beside "Skipped 133,232": every total in one format,
// and the four boxes of one height.
TEST_F(MainFormTest, EveryTotalInOneFormatAndTheBoxesOfOneHeight) {
  std::string text;
  for (int i = 0; i < 1234; ++i)
    text += std::to_string(1199442030 + i) + ".000 5 10.0.0.1 TCP_MISS/200 1000 GET http://s.example/p" +
            std::to_string(i) + " - DIRECT/1.2.3.4 -\n";
  for (int i = 0; i < 1100; ++i) text += "1199442030.000 5 10.0.0.1 TCP_HIT/200 7 GET http://s.example/h - NONE/- -\n";
  auto form = Shown();
  const std::string path = Write("access.totals.log", text.c_str());
  form->LoadFile(path.c_str(), kFormatSquid);
  EXPECT_EQ(form->txtCount->text(), "1,234");
  EXPECT_EQ(form->txtSkipped->text(), "1,100");
  EXPECT_EQ(form->txtFiltered->text(), "1,234");
  EXPECT_EQ(form->txtSize->text(), "1,234,000");
  for (QLabel* box : {form->txtCount, form->txtSkipped, form->txtFiltered, form->txtSize})
    EXPECT_EQ(box->height(), form->edtSize->height()) << box->text().toStdString();
}

// Types text as a keyboard with those letters would, through the window.
void TypeLetters(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, WindowOf(widget), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A Windows-1251 log showed as Latin-1 letters. With "Log text encoding" set
// (or --encoding) its texts show, are found and are copied in their own
// letters; the bytes the model keeps stay as read.
TEST_F(MainFormTest, ACp1251LogShowsAndIsFoundInItsOwnLetters) {
  TMainFormHooks hooks;
  hooks.configure = [](TMainForm& form) { form.Link()->WriteString("LogEncoding", "windows-1251"); };
  auto form = Shown(hooks);
  const char* lines =
      "1199442030.123 5 10.0.0.1 TCP_MISS/200 1234 GET http://\xEA\xE8\xED\xEE.ru/\xF4\xE8\xEB\xFC\xEC\xFB - "
      "DIRECT/1.1.1.1 text/html\n"
      "1199442031.000 5 10.0.0.2 TCP_MISS/200 99 GET http://plain.example/x - DIRECT/1.1.1.1 text/html\n";
  const std::string path = Write("access.cp1251.log", lines);
  form->LoadFile(path.c_str(), kFormatSquid);
  const int kino = RowWhere(*form, 1, "\xF4\xE8\xEB\xFC\xEC\xFB");
  ASSERT_GE(kino, 0) << "without an encoding, the bytes as they are (drawn as Latin-1 letters)";
  ChooseMenu(*form, form->ZMainMenu1->Items()->Item(1)->Item(0));  // "Configuration..."
  EXPECT_EQ(form->LogEncoding(), "windows-1251");
  EXPECT_EQ(form->CellText(kino, 0), "http://кино.ru");
  EXPECT_EQ(form->CellText(kino, 1), "фильмы");
  EXPECT_EQ(form->Model().Row(kino).site, "http://\xEA\xE8\xED\xEE.ru") << "the bytes stay";
  ASSERT_TRUE(Activate(form.get()));
  ClickRow(*form, kino);
  EXPECT_EQ(form->edtFullUrl->text(), QString::fromUtf8("http://кино.ru/фильмы"));
  EXPECT_EQ(form->edtSite->toPlainText(), QString::fromUtf8("http://кино.ru"));
  TypeKey(form.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_NE(QApplication::clipboard()->text().indexOf(QString::fromUtf8("http://кино.ru\tфильмы")), -1);

  // Found in its own letters, in any case, across the site and the URL.
  TypeKey(form.get(), Qt::Key_K, Qt::ControlModifier);
  TypeLetters(form.get(), QString::fromUtf8("КИНО.RU/ФИЛ"));
  ASSERT_TRUE(WaitUntil([&] { return !form->findTimer->isActive() && form->Model().MatchText() == "кино.ru/фил"; }));
  ASSERT_EQ(form->Model().ShownCount(), 1);
  EXPECT_EQ(form->CellText(0, 1), "фильмы");
  EXPECT_EQ(form->list->ItemIndex(), 0) << "the selection followed the record";

  // The filter values show the sites so too.
  ChooseCombo(form->cbGroup, 1);
  EXPECT_NE(form->cbItem->findText(QString::fromUtf8("http://кино.ru")), -1);
}

// The command line takes --encoding: summary shows the texts as UTF-8 and
// --match finds them so; the window takes it for the run; a name nothing
// converts is a usage error.
TEST_F(MainFormTest, TheCommandLineTakesTheEncoding) {
  const std::string path =
      Write("access.koi8.log",
            "1199442030.123 5 10.0.0.1 TCP_MISS/200 1234 GET http://\xCB\xC9\xCE\xCF.ru/a - DIRECT/1.1.1.1 -\n"
            "1199442031.000 5 10.0.0.2 TCP_MISS/200 99 GET http://plain.example/x - DIRECT/1.1.1.1 -\n");
  const ProgramRun run = RunProgram({"summary", "--encoding", "KOI8-R", "--match", "КИНО", "--csv", path}, {});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "site,url,host,size,date,requests\nhttp://кино.ru,a,10.0.0.1,1234,04-01-2008 10:20:30,1\n");
  const ProgramRun plain = RunProgram({"summary", "--match", "КИНО", "--csv", path}, {});
  EXPECT_EQ(plain.out, "site,url,host,size,date,requests\n") << "the default does not read KOI8-R";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"summary", "--encoding", "no-such", path},
                                               std::vector<std::string>{"--encoding=no-such", path}}) {
    const ProgramRun bad = RunProgram(args, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("unknown encoding no-such"), std::string::npos) << bad.err;
  }
}

// A link in the export's place, planted after the start, is replaced by the
// export; the file it names keeps its bytes.
TEST_F(MainFormTest, AnExportNeverWritesThroughALinkInItsPlace) {
  auto form = Loaded();
  QTemporaryDir elsewhere;
  const std::string victim = elsewhere.path().toStdString() + "/precious";
  std::ofstream(victim) << "precious\n";
  const std::string out = Dir() + "/shown.csv";
  ASSERT_TRUE(QFile::link(QString::fromStdString(victim), QString::fromStdString(out)));
  ModalScript dialogs({[&](QDialog* d) {
    d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(out));
    EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Save}));
  }});
  ChooseMenu(*form, form->mnuExport);
  EXPECT_EQ(dialogs.Ran(), 1u);
  EXPECT_EQ(ReadAll(victim), "precious\n");
  EXPECT_FALSE(QFileInfo(QString::fromStdString(out)).isSymLink());
  const std::string csv = ReadAll(out);
  EXPECT_EQ(csv.rfind("site,url,host,size,date,requests\n", 0), 0u) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
}

// "Sizes as KB/MB/GB" and "Dates as YYYY-MM-DD": the list and the totals
// change, the details pane and the tooltip keep the exact number.
TEST_F(MainFormTest, ReadableSizesAndIsoDates) {
  TMainFormHooks hooks;
  hooks.configure = [](TMainForm& form) {
    form.Link()->WriteBool("HumanSizes", true);
    form.Link()->WriteBool("IsoDates", true);
  };
  auto form = Shown(hooks);
  const std::string path = Write("access.units.log", kSquidLog);
  form->LoadFile(path.c_str(), kFormatSquid);
  const int big = RowWhere(*form, 0, "http://dl.example.org");
  ASSERT_GE(big, 0);
  EXPECT_EQ(form->CellText(big, 3), "3,221,225,472");
  ChooseMenu(*form, form->ZMainMenu1->Items()->Item(1)->Item(0));  // "Configuration..."
  EXPECT_EQ(form->CellText(big, 3), "3.0 GB");
  EXPECT_EQ(form->CellText(big, 4), "2008-01-04 10:20:32");
  EXPECT_EQ(form->txtSize->text(), "3.0 GB");
  EXPECT_EQ(form->txtSize->toolTip(), "3,223,727,406");
  ClickRow(*form, big);
  EXPECT_EQ(form->edtSize->text(), "3221225472");
  EXPECT_EQ(form->edtTime->text(), "2008-01-04 10:20:32");
}

}  // namespace

int main(int argc, char** argv) {
  UseQuietOffscreenPlatform();
  setenv("TZ", "UTC", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  // The main window carries the crash handler; a fault nothing recovers from
  // writes its report and ends the run, and the report viewer would be this
  // program.
  SetCrashViewer("/bin/true");
  QApplication app(argc, argv);
  InstallWinToolkit();
  return RUN_ALL_TESTS();
}
