#include "ConfigDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "CommandGuard.h"
#include "MainForm.h"
#include "SplitCommand.h"
#include "TextEncoding.h"
#include "ZCfgStorage.h"

TConfigForm::TConfigForm(ZCustomStorageLink& link, QWidget* parent) : QDialog(parent), link_(link) {
  setWindowTitle("Configuration...");
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  resize(364, 425);

  PageControl1 = new QTabWidget(this);
  auto* global = new QWidget;
  auto* page = new QVBoxLayout(global);
  chAutosave = new QCheckBox("Autosave settings on exit", global);
  chUseNames = new QCheckBox("Show source names", global);
  chAllRequests = new QCheckBox(kCountAllRequestsText, global);
  chHumanSizes = new QCheckBox("Sizes as KB/MB/GB", global);
  chIsoDates = new QCheckBox("Dates as YYYY-MM-DD", global);
  cbEncoding = new QComboBox(global);
  auto* encodingLabel = new QLabel("Log text encoding", global);
  encodingLabel->setBuddy(cbEncoding);
  cbSplitFmt = new QComboBox(global);
  auto* formatLabel = new QLabel("Output forrmat for split files", global);
  formatLabel->setBuddy(cbSplitFmt);
  page->addWidget(chAutosave);
  page->addWidget(chUseNames);
  page->addWidget(chAllRequests);
  page->addWidget(chHumanSizes);
  page->addWidget(chIsoDates);
  page->addSpacing(8);
  page->addWidget(encodingLabel);
  page->addWidget(cbEncoding);
  page->addSpacing(4);
  page->addWidget(formatLabel);
  page->addWidget(cbSplitFmt);
  page->addStretch(1);
  PageControl1->addTab(global, "Global");

  BitBtn1 = new QPushButton("OK", this);
  BitBtn2 = new QPushButton("Cancel", this);
  BitBtn1->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(buttons);

  // A fault in OK keeps the dialog open.
  connect(BitBtn1, &QPushButton::clicked, this, Guarded(nullptr, [this] {
            BitBtn1Click();
            accept();
          }));
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  FormCreate();
}

void TConfigForm::FormCreate() {
  // The item index is the "SplitFormat" value.
  cbSplitFmt->addItem("Squid native");
  cbSplitFmt->addItem("Korvane");
  for (const platform::LogEncoding& e : platform::LogEncodings())
    cbEncoding->addItem(QString::fromUtf8(e.label), QString::fromUtf8(e.name));
}

void TConfigForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunCommand(nullptr, [this] { FormShow(); });
}

void TConfigForm::FormShow() {
  chAutosave->setChecked(link_.ReadBool("Autosave", true));
  chUseNames->setChecked(link_.ReadBool("UseNames", false));
  chAllRequests->setChecked(StoredReadOptions(link_).allRequests);
  chHumanSizes->setChecked(link_.ReadBool("HumanSizes", false));
  chIsoDates->setChecked(link_.ReadBool("IsoDates", false));
  cbSplitFmt->setCurrentIndex(int(link_.ReadUInt("SplitFormat", 0)));
  // Any name a converter knows, spelt as the settings keep it; one the list
  // does not offer is added to it.
  const QString encoding = QString::fromStdString(link_.ReadString("LogEncoding", ""));
  int item = cbEncoding->findData(encoding, Qt::UserRole, Qt::MatchFixedString);
  if (item < 0 && platform::EncodingKnown(encoding.toStdString())) {
    cbEncoding->addItem(encoding, encoding);
    item = cbEncoding->count() - 1;
  }
  cbEncoding->setCurrentIndex(std::max(0, item));
}

void TConfigForm::BitBtn1Click() {
  link_.WriteBool("Autosave", chAutosave->isChecked());
  link_.WriteBool("UseNames", chUseNames->isChecked());
  ReadOptions options = StoredReadOptions(link_);
  options.allRequests = chAllRequests->isChecked();
  StoreReadOptions(link_, options);
  link_.WriteBool("HumanSizes", chHumanSizes->isChecked());
  link_.WriteBool("IsoDates", chIsoDates->isChecked());
  link_.WriteString("LogEncoding", cbEncoding->currentData().toString().toStdString().c_str());
  // A stored value outside the list selects nothing; it stays as it was.
  if (cbSplitFmt->currentIndex() >= 0) link_.WriteUInt("SplitFormat", cbSplitFmt->currentIndex());
}

bool Configure(QWidget* owner, ZCustomStorageLink& link) {
  TConfigForm dialog(link, owner);
  return dialog.exec() == QDialog::Accepted;
}

void ConfigureApp(TMainForm& form) {
  ZStorageLink* link = form.Link();
  if (link && Configure(&form, *link)) form.ApplyReadOptions();
}
