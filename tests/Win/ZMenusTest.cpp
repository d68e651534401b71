#include "ZMenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <string>
#include <vector>

namespace {

// File { Open (Ctrl+O), Recent { Last (Ctrl+Shift+L) } }, Edit { Copy (Ctrl+C) }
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
  }
  bool Key(int key, Qt::KeyboardModifiers mods, QWidget* target = nullptr) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    if (target) return QCoreApplication::sendEvent(target, &press) && press.isAccepted();
    return menu_->IsShortCut(&press);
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
  ASSERT_NE(file_->SubMenu(), nullptr);
  emit file_->SubMenu()->aboutToShow();
  EXPECT_EQ(log_, (std::vector<std::string>{"popup", "check &File", "menu &File", "check &Open", "menu &Open",
                                            "check &Recent", "menu &Recent", "check &Last", "menu &Last",
                                            "check &Edit", "menu &Edit", "check &Copy", "menu &Copy"}));
  EXPECT_FALSE(copy_->Action()->isEnabled()) << "the refreshed state reaches the shown menu";

  // A nested submenu opens through the same handler; without OnMenuItemCheck
  // only OnPopup runs.
  log_.clear();
  menu_->OnMenuItemCheck = nullptr;
  emit recent_->SubMenu()->aboutToShow();
  EXPECT_EQ(log_, std::vector<std::string>{"popup"});
}

TEST_F(MainMenuTest, ShortcutChecksThenClicksOrRefuses) {
  bool disable = false;
  menu_->OnMenuItemCheck = [&](ZMainMenu*, ZMenuItem* i) {
    log_.push_back("menu " + i->Caption().toStdString());
    i->SetEnabled(!disable);
  };
  EXPECT_TRUE(Key(Qt::Key_O, Qt::ControlModifier));
  EXPECT_TRUE(Key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_FALSE(Key(Qt::Key_L, Qt::ControlModifier)) << "Shift is part of the shortcut";
  disable = true;
  EXPECT_FALSE(Key(Qt::Key_C, Qt::ControlModifier));
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "menu &Open", "click &Open", "check &Last", "menu &Last",
                                            "click &Last", "check &Copy", "menu &Copy"}));
}

TEST_F(MainMenuTest, IsShortCutHandlerCanAnswerItself) {
  bool callDefault = true;
  menu_->OnIsShortCut = [&](ZMainMenu*, QKeyEvent*, bool& call, bool& result) {
    call = callDefault;
    result = true;
  };
  callDefault = false;
  EXPECT_TRUE(Key(Qt::Key_F5, Qt::NoModifier));
  EXPECT_TRUE(log_.empty());
  callDefault = true;
  EXPECT_FALSE(Key(Qt::Key_F5, Qt::NoModifier));
  EXPECT_TRUE(Key(Qt::Key_O, Qt::ControlModifier));
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "click &Open"}));
}

TEST_F(MainMenuTest, KeysPressedInTheWindowReachTheMenu) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
  QCoreApplication::sendEvent(edit_, &press);
  EXPECT_EQ(log_, (std::vector<std::string>{"check &Open", "click &Open"}));
  log_.clear();
  QWidget elsewhere;
  QCoreApplication::sendEvent(&elsewhere, &press);
  EXPECT_TRUE(log_.empty()) << "keys of other windows are not ours";
}

TEST_F(MainMenuTest, ActionsShowShortcutAndFireClick) {
  EXPECT_TRUE(open_->Action()->text().startsWith("&Open\t"));
  EXPECT_TRUE(open_->Action()->shortcut().isEmpty()) << "Qt must not fire it behind the menu's back";
  open_->Action()->trigger();
  EXPECT_EQ(log_, std::vector<std::string>{"click &Open"});
  EXPECT_EQ(menu_->FindShortCut(QKeySequence(Qt::CTRL | Qt::Key_C)), copy_);
}

}  // namespace
