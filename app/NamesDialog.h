#pragma once
// "Names list editor": the address names, edited in place. There is no copy
// and no undo; what the buttons do is in the main list once the editor closes.
// The fields show the highlighted pair, whatever highlighted it (a click, the
// arrow keys, Add, Delete, Change); Change changes that pair only, and asks
// before it takes an address another pair holds.
#include <QDialog>
#include <string>

#include "Aliases.h"
#include "BkList.h"
#include "CommandGuard.h"

class QLineEdit;
class QPushButton;
class QToolButton;
class TMainForm;

class TFrmNamesList : public QDialog, private TCommandHost {
  Q_OBJECT

 public:
  // The longest address the editor takes: a full IPv6 text.
  static constexpr int kAddressChars = 45;

  // Works on aliases directly; they must outlive the dialog.
  explicit TFrmNamesList(NameArray& aliases, QWidget* parent = nullptr);

  // ---- handlers, named as in the form resource
  void FormShow();
  bool listDrawItemSection(ZCustomBkList* sender, TCanvas& dc, int index, THeaderSection* section,
                           const MyRect& rect, TOwnerDrawState state);
  void listClick();
  // OnChange of both fields.
  void edtAddrChange();
  void btnAddClick();
  void btnDelClick();
  void btnChangeClick();

  // ---- controls
  THeaderControl* header = nullptr;
  ZBkList* list = nullptr;
  QLineEdit* edtAddr = nullptr;
  QLineEdit* edtName = nullptr;
  QToolButton* btnAdd = nullptr;
  QToolButton* btnDel = nullptr;
  QToolButton* btnChange = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The row count after a change of the pairs, and a repaint.
  void Refresh();
  // Refresh, then index highlighted (none when there is no such pair) and
  // the fields filled from it.
  void Highlight(int index);
  // The pair of that address and name, else one of that address, or -1.
  int IndexOfPair(const std::string& address, const std::string& name) const;
  static bool SameAddress(const char* a, const std::string& b);
  // The fields as a pair, cut to its limits.
  NameInfo Typed() const;
  // A handler cut short by a fault may have changed the pairs half way.
  void CommandEnds(int mark, bool abandoned) override;

  NameArray& aliases_;
};

// "Edit source names...": the editor on aliases, modal.
void EditNames(QWidget* owner, NameArray& aliases);

// The main window's hooks on its aliases: read at start-up, written at close,
// edited by the "Edit source names..." command.
void LoadAppNames(TMainForm& form);
void SaveAppNames(TMainForm& form);
void EditAppNames(TMainForm& form);
