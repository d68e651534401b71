#include "ZMenus.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

namespace {

// The bar's own style. Alt navigation is on: a bare Alt, pressed and released,
// highlights the first menu; the arrow keys and Enter go on from there, Esc or
// Alt again leaves. An item the keyboard (or the pointer) is on is drawn
// highlighted, as an open one is: some styles draw only the open item so,
// and the first menu would then be chosen without any sign of it.
class MenuBarStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_MenuBarItem && option && (option->state & State_Selected)) {
      if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
        QStyleOptionMenuItem shown(*item);
        shown.state |= State_Sunken;
        QProxyStyle::drawControl(element, &shown, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

}  // namespace

// ---- item -----------------------------------------------------------------------

ZMenuItem::ZMenuItem(ZMainMenu* menu, ZMenuItem* parent, const QString& caption, const QKeySequence& shortCut)
    : menu_(menu), parent_(parent), caption_(caption), shortCut_(shortCut) {}

ZMenuItem::~ZMenuItem() {
  items_.clear();
  delete subMenu_.data();
}

ZMenuItem* ZMenuItem::Item(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

ZMenuItem* ZMenuItem::Add(const QString& caption, const QKeySequence& shortCut) {
  items_.push_back(std::make_unique<ZMenuItem>(menu_, this, caption, shortCut));
  ZMenuItem* item = items_.back().get();
  // The shortcut is shown in the menu but handled by the main menu itself, so
  // that the item's state is refreshed before it fires.
  QString text = caption;
  if (!shortCut.isEmpty()) text += QLatin1Char('\t') + shortCut.toString(QKeySequence::NativeText);
  if (parent_ == nullptr && menu_->bar_) {
    item->action_ = menu_->bar_->addAction(text);
  } else {
    if (!subMenu_) {
      subMenu_ = new QMenu(caption_);
      if (action_) action_->setMenu(subMenu_);
    }
    item->action_ = subMenu_->addAction(text);
  }
  connect(item->action_, &QAction::triggered, item, [item] { item->Click(); });
  item->UpdateAction();
  menu_->MenuChanged();
  return item;
}

void ZMenuItem::SetEnabled(bool enabled) {
  enabled_ = enabled;
  UpdateAction();
}

void ZMenuItem::SetChecked(bool checked) {
  checked_ = checked;
  UpdateAction();
}

void ZMenuItem::SetVisible(bool visible) {
  visible_ = visible;
  UpdateAction();
}

void ZMenuItem::UpdateAction() {
  if (!action_) return;
  action_->setEnabled(enabled_);
  action_->setCheckable(checked_ || action_->isCheckable());
  action_->setChecked(checked_);
  action_->setVisible(visible_);
}

void ZMenuItem::Click() {
  if (OnClick) OnClick(this);
}

// ---- main menu ---------------------------------------------------------------------

ZMainMenu::ZMainMenu(QWidget* window) : window_(window) {
  root_ = std::make_unique<ZMenuItem>(this, nullptr, QString(), QKeySequence());
  if (auto* main = qobject_cast<QMainWindow*>(window)) {
    bar_ = main->menuBar();
  } else {
    bar_ = new QMenuBar(window);
    if (window && window->layout()) window->layout()->setMenuBar(bar_);
  }
  if (bar_) {
    auto* style = new MenuBarStyle(QApplication::style()->name());
    style->setParent(bar_);
    bar_->setStyle(style);
  }
  qApp->installEventFilter(this);
}

ZMainMenu::~ZMainMenu() {
  if (qApp) qApp->removeEventFilter(this);
  root_.reset();
}

void ZMainMenu::MenuChanged() {
  // Top items open their menu from the bar; the sub-menus are hooked here.
  std::function<void(ZMenuItem*)> hook = [&](ZMenuItem* item) {
    if (item->subMenu_ && item->action_ && item->action_->menu() != item->subMenu_) item->action_->setMenu(item->subMenu_);
    if (item->subMenu_) connect(item->subMenu_, &QMenu::aboutToShow, this, &ZMainMenu::Popup, Qt::UniqueConnection);
    for (auto& child : item->items_) hook(child.get());
  };
  hook(root_.get());
}

void ZMainMenu::Popup() {
  if (OnPopup) OnPopup(this);
  if (!OnMenuItemCheck) return;
  for (auto& item : root_->items_) CheckTree(item.get());
}

void ZMainMenu::CheckItem(ZMenuItem* item) {
  if (item->OnCheck) item->OnCheck(this, item);
  if (OnMenuItemCheck) OnMenuItemCheck(this, item);
}

void ZMainMenu::CheckTree(ZMenuItem* item) {
  CheckItem(item);
  for (auto& child : item->items_) CheckTree(child.get());
}

ZMenuItem* ZMainMenu::FindShortCut(const QKeySequence& key) const {
  std::function<ZMenuItem*(ZMenuItem*)> find = [&](ZMenuItem* item) -> ZMenuItem* {
    for (auto& child : item->items_) {
      if (!child->shortCut_.isEmpty() && child->shortCut_ == key) return child.get();
      if (ZMenuItem* found = find(child.get())) return found;
    }
    return nullptr;
  };
  return find(root_.get());
}

bool ZMainMenu::IsShortCut(QKeyEvent* message) {
  if (OnIsShortCut) {
    bool callDefault = true;
    bool result = false;
    OnIsShortCut(this, message, callDefault, result);
    if (!callDefault) return result;
  }
  const Qt::KeyboardModifiers mods =
      message->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const QKeySequence key(QKeyCombination(mods, static_cast<Qt::Key>(message->key())));
  ZMenuItem* item = FindShortCut(key);
  if (!item) return false;
  CheckItem(item);
  if (!item->Enabled()) return false;
  item->Click();
  return true;
}

bool ZMainMenu::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::ShortcutOverride || type == QEvent::KeyRelease) {
    // Every press is announced by its shortcut override and every key ends
    // with a release: a press after either is a new one.
    lastKey_ = nullptr;
    return false;
  }
  if (type != QEvent::KeyPress || !window_) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != window_) return false;
  const bool climbing =
      event == lastKey_ && lastReceiver_ && widget != lastReceiver_ && widget->isAncestorOf(lastReceiver_);
  lastKey_ = event;
  lastReceiver_ = widget;
  if (climbing) return false;
  return IsShortCut(static_cast<QKeyEvent*>(event));
}
