#pragma once
// "Configuration...": saving the settings on exit, showing address names,
// counting every request, sizes and dates as people read them, the encoding
// of the logs' texts and the output format of split files. OK stores
// the values in the settings tree; Cancel and the close box store nothing.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class TMainForm;
class ZCustomStorageLink;

class TConfigForm : public QDialog {
  Q_OBJECT

 public:
  // Reads and writes the values through link; runs FormCreate.
  explicit TConfigForm(ZCustomStorageLink& link, QWidget* parent = nullptr);

  // ---- handlers, named as in the form resource
  void FormCreate();
  void FormShow();
  void BitBtn1Click();

  // ---- controls
  QTabWidget* PageControl1 = nullptr;
  QCheckBox* chAutosave = nullptr;
  QCheckBox* chUseNames = nullptr;
  QCheckBox* chAllRequests = nullptr;  // kCountAllRequestsText
  QCheckBox* chHumanSizes = nullptr;   // "Sizes as KB/MB/GB" ("HumanSizes")
  QCheckBox* chIsoDates = nullptr;     // "Dates as YYYY-MM-DD" ("IsoDates")
  QComboBox* cbEncoding = nullptr;  // "Log text encoding" ("LogEncoding"; item data: the name)
  QComboBox* cbSplitFmt = nullptr;
  QPushButton* BitBtn1 = nullptr;  // OK
  QPushButton* BitBtn2 = nullptr;  // Cancel

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ZCustomStorageLink& link_;
};

// The dialog, modal; answers whether OK stored the values.
bool Configure(QWidget* owner, ZCustomStorageLink& link);
// The main window's "Configuration..." hook; on OK the loads that follow
// take the stored read options.
void ConfigureApp(TMainForm& form);
