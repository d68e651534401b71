#pragma once
// A main menu that lets the application refresh the checked and enabled states
// of its items right before a submenu opens or a shortcut fires.
#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QKeyEvent;
class QMenuBar;
class QWidget;
class ZMainMenu;

class ZMenuItem : public QObject {
  Q_OBJECT

 public:
  ZMenuItem(ZMainMenu* menu, ZMenuItem* parent, const QString& caption, const QKeySequence& shortCut);
  ~ZMenuItem() override;

  // A new sub-item; the menu is told of the change.
  ZMenuItem* Add(const QString& caption, const QKeySequence& shortCut = QKeySequence());
  int Count() const { return static_cast<int>(items_.size()); }
  ZMenuItem* Item(int index) const;
  ZMenuItem* Parent() const { return parent_; }

  const QString& Caption() const { return caption_; }
  const QKeySequence& ShortCut() const { return shortCut_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  // The item's action in its parent's menu (null for the top item) and the
  // menu of its sub-items (null while it has none).
  QAction* Action() const { return action_; }
  QMenu* SubMenu() const { return subMenu_; }

  // Fires OnClick.
  void Click();

  std::function<void(ZMenuItem* Sender)> OnClick;
  std::function<void(QObject* Sender, ZMenuItem* Item)> OnCheck;

 private:
  friend class ZMainMenu;
  void UpdateAction();

  ZMainMenu* menu_;
  ZMenuItem* parent_;
  QString caption_;
  QKeySequence shortCut_;
  bool enabled_ = true;
  bool checked_ = false;
  bool visible_ = true;
  QAction* action_ = nullptr;
  QPointer<QMenu> subMenu_;
  std::vector<std::unique_ptr<ZMenuItem>> items_;
};

class ZMainMenu : public QObject {
  Q_OBJECT

 public:
  // Builds the menu bar of window and watches the window's key presses for
  // the items' shortcuts.
  explicit ZMainMenu(QWidget* window);
  ~ZMainMenu() override;

  ZMenuItem* Items() { return root_.get(); }
  QMenuBar* Bar() const { return bar_; }

  // Answers whether the key was taken as an item's shortcut.
  bool IsShortCut(QKeyEvent* message);
  // The item whose shortcut is key, searched depth first; null when none.
  ZMenuItem* FindShortCut(const QKeySequence& key) const;

  std::function<void(ZMainMenu* Sender, ZMenuItem* Item)> OnMenuItemCheck;
  std::function<void(ZMainMenu* Sender)> OnPopup;
  std::function<void(ZMainMenu* Sender, QKeyEvent* Message, bool& CallDefault, bool& Result)> OnIsShortCut;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ZMenuItem;
  // Every item with sub-items opens through the popup handler.
  void MenuChanged();
  void Popup();
  void CheckItem(ZMenuItem* item);
  void CheckTree(ZMenuItem* item);

  QPointer<QWidget> window_;
  QMenuBar* bar_ = nullptr;
  // A key press that no widget takes climbs from the focus widget to its
  // parents and passes the filter at each: it counts once. Qt delivers every
  // key event of the platform at one address, so the address alone does not
  // tell a new press from a climbing one.
  const QEvent* lastKey_ = nullptr;
  QPointer<QWidget> lastReceiver_;
  std::unique_ptr<ZMenuItem> root_;
};
