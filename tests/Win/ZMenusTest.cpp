#include "ZMenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <string>
#include <vector>

#include "WinTestUtil.h"

namespace {

// File { Open (Ctrl+O), Recent { Last (Ctrl+Shift+L) } }, Edit { Copy (Ctrl+C) },
// in a shown window whose focus is in a line edit. Keys and clicks go through
// the window system.
class MainMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QMainWindow>();
    edit_ = new QLineEdit(window_.get());
    window_->setCentralWidget(edit_);
    menu_ = std::make_unique<ZMainMenu>(window_.get());
    file_ = menu_->Items()->Add("&File");
    open_ = file_->Add("&Open", QKeySequence(Qt::CTRL | Qt::Key_O));
    recent_ = file_->Add("&Recent");
    last_ = recent_->Add("&Last", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    edit_menu_ = menu_->Items()->Add("&Edit");
    copy_ = edit_menu_->Add("&Copy", QKeySequence(Qt::CTRL | Qt::Key_C));
    for (ZMenuItem* item : {file_, open_, recent_, last_, edit_menu_, copy_}) {
      item->OnCheck = [this](QObject*, ZMenuItem* i) { log_.push_back("check " + i->Caption().toStdString()); };
      item->OnClick = [this](ZMenuItem* i) { log_.push_back("click " + i->Caption().toStdString()); };
    }
    window_->resize(400, 200);
    window_->show();
    edit_->setFocus();
    QCoreApplication::processEvents();
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods) { TypeKey(edit_, key, mods); }
  // Opens a top item's menu with a click on the menu bar.
  QMenu* OpenFromBar(ZMenuItem* top) {
    QMenuBar* bar = menu_->Bar();
    ClickAt(bar, bar->actionGeometry(top->Action()).center());
    return top->SubMenu();
  }

  std::unique_ptr<QMainWindow> window_;
  QLineEdit* edit_;
  std::unique_ptr<ZMainMenu> menu_;
  ZMenuItem *file_, *open_, *recent_, *last_, *edit_menu_, *copy_;
  std::vector<std::string> log_;
};

TEST_F(MainMenuTest, OpeningASubmenuRefreshesTheWholeTree) {
  menu_->OnPopup = [this](ZMainMenu*) { log_.push_back("popup"); };
  menu_->OnMenuItemCheck = [this](ZMainMenu*, ZMenuItem* i) {
    log_.push_back("menu " + i->Caption().toStdString());
    if (i == copy_) i->SetEnabled(false);
  };
  QMenu* file = OpenFromBar(file_);
  ASSERT_TRUE(WaitUntil([&] { return file->isVisible(); }));
  EXPECT_EQ(log_, (std::vector<std::string>{"popup", "check &File", "menu &File", "check &Open", "menu &Open",
                                            "check &Recent", "menu &Recent", "check &Last", "menu &Last",
                                            "check &Edit", "menu &Edit", "check &Copy", "menu &Copy"}));
  EXPECT_FALSE(copy_->Action()->isEnabled()) << "the refreshed state reaches the shown menu";

  // A nested submenu opens through the same handler; without OnMenuItemCheck
  // only OnPopup runs.
  log_.clear();
  menu_->OnMenuItemCheck = nullptr;
  ClickAt(file, file->actionGeometry(recent_->Action()).center());
  EXPECT_TRUE(WaitUntil([&] { return recent_->SubMenu()->isVisible(); }));
  EXPECT_EQ(log_, std::vector<std::string>{"popup"});
  TypeKey(recent_->SubMenu(), Qt::Key_Escape);
  TypeKey(file, Qt::Key_Escape);
}

TEST_F(MainMenuTest, ShortcutChecksThenClicksOrRefuses) {
  bool disable = false;
  menu_->OnMenuItemCheck = [&](ZMainMenu*, ZMenuItem* i) {
    log_.push_back("menu " + i->Caption().toStdString());
    i->SetEnabled(!disable);
  };
  Key(Qt::Key_O, Qt::ControlModifier);
  Key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  Key(Qt::Key_L, Qt::ControlModifier);  // Shift is part of the shortcut
  disable = true;
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "menu &Open", "click &Open", "check &Last", "menu &Last",
                                            "click &Last", "check &Copy", "menu &Copy"}));
}

// Qt delivers every key of the platform at one address: the filter must not
// take the second press for the first one climbing to the parents.
TEST_F(MainMenuTest, AShortcutTypedTwiceFiresTwice) {
  for (int i = 0; i < 2; ++i) {
    Key(Qt::Key_O, Qt::ControlModifier);
    Key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  }
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "click &Open", "check &Last", "click &Last",
                                            "check &Open", "click &Open", "check &Last", "click &Last"}));
}

TEST_F(MainMenuTest, ARefusedShortcutClimbingToTheWindowCountsOnce) {
  last_->SetEnabled(false);
  // The line edit does not take Ctrl+Shift+L: the press climbs to the window.
  Key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  Key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Last", "check &Last"}));
}

TEST_F(MainMenuTest, IsShortCutHandlerCanAnswerItself) {
  bool callDefault = true;
  int asked = 0;
  menu_->OnIsShortCut = [&](ZMainMenu*, QKeyEvent* key, bool& call, bool& result) {
    if (key->key() == Qt::Key_O || key->key() == Qt::Key_F5) ++asked;
    call = callDefault;
    result = true;
  };
  callDefault = false;
  Key(Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(log_.empty()) << "the handler answered; no item was looked up";
  callDefault = true;
  Key(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "click &Open"}));
  EXPECT_EQ(asked, 2);
  // A key no item has: the default finds nothing, whatever the handler said.
  Key(Qt::Key_F5, Qt::NoModifier);
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "click &Open"}));
  EXPECT_EQ(asked, 3);
}

TEST_F(MainMenuTest, KeysOfOtherWindowsAreNotOurs) {
  QWidget elsewhere;
  auto* other = new QLineEdit(&elsewhere);
  elsewhere.show();
  other->setFocus();
  TypeKey(other, Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(log_.empty());
  Key(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "click &Open"}));
}

TEST_F(MainMenuTest, MenusShowTheShortcutAndAClickedItemFires) {
  EXPECT_TRUE(open_->Action()->text().startsWith("&Open\t"));
  EXPECT_TRUE(open_->Action()->shortcut().isEmpty()) << "Qt must not fire it behind the menu's back";
  EXPECT_EQ(menu_->FindShortCut(QKeySequence(Qt::CTRL | Qt::Key_C)), copy_);
  QMenu* file = OpenFromBar(file_);
  ASSERT_TRUE(WaitUntil([&] { return file->isVisible(); }));
  log_.clear();
  ClickAt(file, file->actionGeometry(open_->Action()).center());
  EXPECT_EQ(log_, std::vector<std::string>{"click &Open"});
  EXPECT_TRUE(WaitUntil([&] { return !file->isVisible(); }));
}

}  // namespace

namespace {

// A bare Alt, pressed and released while the focus is in a field of the
// window, highlights the first menu without opening it; Down then opens it,
// and Esc leaves the bar again.
TEST_F(MainMenuTest, ABareAltHighlightsTheFirstMenu) {
  QMenuBar* bar = menu_->Bar();
  EXPECT_EQ(bar->activeAction(), nullptr);
  const QRect item = bar->actionGeometry(file_->Action());
  const QImage before = bar->grab(item).toImage();
  TypeKey(edit_, Qt::Key_Alt, Qt::AltModifier);
  ASSERT_TRUE(WaitUntil([bar] { return bar->activeAction() != nullptr; }));
  EXPECT_EQ(bar->activeAction(), file_->Action());
  EXPECT_FALSE(file_->SubMenu()->isVisible()) << "highlighted, not opened";
  EXPECT_NE(bar->grab(item).toImage(), before) << "the highlight shows";
  TypeKey(bar, Qt::Key_Down);
  EXPECT_TRUE(WaitUntil([this] { return file_->SubMenu()->isVisible(); }));
  TypeKey(file_->SubMenu(), Qt::Key_Escape);
  TypeKey(bar, Qt::Key_Escape);
  EXPECT_TRUE(WaitUntil([bar] { return bar->activeAction() == nullptr; }));
  // Alt as part of a chord is no bare Alt.
  TypeKey(edit_, Qt::Key_X, Qt::AltModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->activeAction(), nullptr);
}

}  // namespace
