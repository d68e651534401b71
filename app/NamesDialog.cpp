#include "NamesDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>

#include "DrawUtils.h"
#include "MainForm.h"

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
  edtAddr->clear();
  edtName->clear();
}

void TFrmNamesList::Refresh() {
  list->SetItemsCountProp(aliases_.Count());
  list->Invalidate();
  edtAddrChange();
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
  if (aliases_.AddName(Utf8(edtAddr).c_str(), Utf8(edtName).c_str())) Refresh();
}

void TFrmNamesList::btnDelClick() {
  if (aliases_.DeleteName(list->ItemIndex())) Refresh();
}

void TFrmNamesList::btnChangeClick() {
  if (aliases_.ChangeName(list->ItemIndex(), Utf8(edtAddr).c_str(), Utf8(edtName).c_str())) Refresh();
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
