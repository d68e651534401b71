#include "NamesDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "DrawUtils.h"
#include "MainForm.h"
#include "Questions.h"

namespace {

constexpr unsigned kOneLine = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

std::string Utf8(const QLineEdit* edit) { return edit->text().toStdString(); }

QToolButton* SpeedButton(const QString& caption, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(caption);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

}  // namespace

TFrmNamesList::TFrmNamesList(NameArray& aliases, QWidget* parent) : QDialog(parent), aliases_(aliases) {
  setWindowTitle("Names list editor");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  resize(534, 332);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  frameLayout->setSpacing(0);
  header = new THeaderControl(frame);
  // Room for an IPv4 address in the design font, scaled as the main list's columns.
  header->AddSection("IP address", DesignToScreen(120, DigitWidth(TFont().ToQFont())));
  header->AddSection("Name", 100)->SetAutoSize(true);
  list = new ZBkList(frame);
  list->SetOptions(ZBkListOptions{bkoVirtual, bkoTrackItem, bkoColLines, bkoShowSelection});
  list->SetItemHeight(14);
  list->SetRowGrid(psClear);
  list->SetColGrid(psDot);
  list->SetHeader(header);
  list->OnClick = Guarded(this, [this](ZCustomBkList*) { listClick(); });
  // A click on the row already highlighted fills the fields again too.
  list->OnMouseUp = Guarded(this, [this](ZCustomBkList*, TMouseButton button, TShiftState, int, int) {
    if (button == mbLeft) listClick();
  });
  list->OnDrawItemSection = [this](ZCustomBkList* sender, TCanvas& dc, int index, THeaderSection* section,
                                   const MyRect& rect, TOwnerDrawState state) {
    return listDrawItemSection(sender, dc, index, section, rect, state);
  };
  frameLayout->addWidget(header);
  frameLayout->addWidget(list, 1);

  auto* side = new QWidget(this);
  auto* fields = new QVBoxLayout(side);
  fields->setContentsMargins(0, 0, 0, 0);
  edtAddr = new QLineEdit(side);
  edtName = new QLineEdit(side);
  // The pair's limits, shown while typing: an address as long as the
  // longest IPv6 text (45 characters), a name of 49.
  edtAddr->setMaxLength(kAddressChars);
  edtName->setMaxLength(49);
  auto* addrLabel = new QLabel("&IP Address", side);
  addrLabel->setBuddy(edtAddr);
  auto* nameLabel = new QLabel("&Name", side);
  nameLabel->setBuddy(edtName);
  fields->addWidget(addrLabel);
  fields->addWidget(edtAddr);
  fields->addWidget(nameLabel);
  fields->addWidget(edtName);
  auto* buttons = new QHBoxLayout;
  btnAdd = SpeedButton("&Add", side);
  btnDel = SpeedButton("&Delete", side);
  btnChange = SpeedButton("C&hange", side);
  buttons->addWidget(btnAdd);
  buttons->addWidget(btnDel);
  buttons->addWidget(btnChange);
  fields->addLayout(buttons);
  fields->addStretch(1);
  btnClose = new QPushButton("&Close", side);
  QFont bold = btnClose->font();
  bold.setBold(true);
  btnClose->setFont(bold);
  btnClose->setAutoDefault(false);
  fields->addWidget(btnClose);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(frame, 1);
  layout->addWidget(side);

  connect(edtAddr, &QLineEdit::textChanged, this, Guarded(this, [this] { edtAddrChange(); }));
  connect(edtName, &QLineEdit::textChanged, this, Guarded(this, [this] { edtAddrChange(); }));
  connect(btnAdd, &QToolButton::clicked, this, Guarded(this, [this] { btnAddClick(); }));
  connect(btnDel, &QToolButton::clicked, this, Guarded(this, [this] { btnDelClick(); }));
  connect(btnChange, &QToolButton::clicked, this, Guarded(this, [this] { btnChangeClick(); }));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  edtAddrChange();
}

void TFrmNamesList::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunCommand(this, [this] { FormShow(); });
}

void TFrmNamesList::CommandEnds(int, bool abandoned) {
  if (abandoned) Refresh();
}

void TFrmNamesList::FormShow() {
  Refresh();
  list->SelectRows(-1);
  edtAddr->clear();
  edtName->clear();
  edtAddrChange();
}

void TFrmNamesList::Refresh() {
  list->SetItemsCountProp(aliases_.Count());
  list->Invalidate();
  edtAddrChange();
}

void TFrmNamesList::Highlight(int index) {
  Refresh();
  list->SelectRows(aliases_.Get(index) ? index : -1);
  listClick();
}

int TFrmNamesList::IndexOfPair(const std::string& address, const std::string& name) const {
  for (int i = 0; i < aliases_.Count(); ++i) {
    const NameInfo* pair = aliases_.Get(i);
    if (SameAddress(pair->address.Text(), address) && name == pair->name.Text())
      return i;
  }
  return aliases_.IndexOf(address);
}

bool TFrmNamesList::SameAddress(const char* a, const std::string& b) {
  // As the pairs are ordered: ASCII letters without case, every other byte as it is.
  const size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool TFrmNamesList::listDrawItemSection(ZCustomBkList*, TCanvas& dc, int index, THeaderSection* section,
                                        const MyRect& rect, TOwnerDrawState) {
  const NameInfo* pair = aliases_.Get(index);
  if (!pair) return false;
  const int column = section ? section->Index() : -1;
  const char* text = column == 0 ? pair->address.Text() : column == 1 ? pair->name.Text() : "";
  const MyRect inner{rect.Left + 5, rect.Top, rect.Right - 5, rect.Bottom};
  DrawTextTransparent(dc, inner, text, kOneLine | DT_LEFT | DT_END_ELLIPSIS);
  return true;
}

void TFrmNamesList::listClick() {
  const NameInfo* pair = aliases_.Get(list->ItemIndex());
  edtAddr->setText(pair ? BytesToQString(pair->address.Text()) : QString());
  edtName->setText(pair ? BytesToQString(pair->name.Text()) : QString());
  edtAddrChange();
}

void TFrmNamesList::edtAddrChange() {
  const bool selected = aliases_.Get(list->ItemIndex()) != nullptr;
  btnChange->setEnabled(selected && !edtAddr->text().isEmpty() && !edtName->text().isEmpty());
}

void TFrmNamesList::btnAddClick() {
  // The new pair is highlighted; an address already there highlights its
  // pair, as it is.
  const NameInfo typed = Typed();
  const std::string address = typed.address.Text();
  aliases_.AddName(address.c_str(), typed.name.Text());
  Highlight(IndexOfPair(address, typed.name.Text()));
}

void TFrmNamesList::btnDelClick() {
  const int index = list->ItemIndex();
  if (!aliases_.DeleteName(index)) return;
  // The next pair, or the last one when the deleted one was.
  Highlight(std::min(index, aliases_.Count() - 1));
}

void TFrmNamesList::btnChangeClick() {
  int index = list->ItemIndex();
  if (!aliases_.Get(index)) return;
  const NameInfo typed = Typed();
  const std::string address = typed.address.Text(), name = typed.name.Text();
  // Another pair with that address would be hidden behind this one: it goes,
  // once the user says so.
  int other = -1;
  for (int i = 0; i < aliases_.Count() && other < 0; ++i)
    if (i != index && SameAddress(aliases_.Get(i)->address.Text(), address)) other = i;
  if (other >= 0) {
    const NameInfo* held = aliases_.Get(other);
    if (!AskYesNo(this, "The address %s already has the name \"%s\".\nReplace that entry with \"%s\"?",
                  held->address.Text(), held->name.Text(), name.c_str()))
      return;
    // The question's messages may have changed the pairs: find both again.
    if (!aliases_.Get(index) || !aliases_.Get(other)) return;
    aliases_.DeleteName(other);
    if (other < index) --index;
  }
  aliases_.ChangeName(index, address.c_str(), name.c_str());
  Highlight(IndexOfPair(address, name));
}

NameInfo TFrmNamesList::Typed() const {
  NameInfo pair;
  pair.address = Utf8(edtAddr).c_str();
  pair.name = Utf8(edtName).c_str();
  return pair;
}

void EditNames(QWidget* owner, NameArray& aliases) {
  TFrmNamesList dialog(aliases, owner);
  dialog.exec();
}

void LoadAppNames(TMainForm& form) {
  if (ZStorageLink* link = form.Link()) LoadAliases(*link, form.aliases);
}

void SaveAppNames(TMainForm& form) {
  if (ZStorageLink* link = form.Link()) SaveAliases(*link, form.aliases);
}

void EditAppNames(TMainForm& form) { EditNames(&form, form.aliases); }
