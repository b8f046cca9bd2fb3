/*
 * The Center connection panel as a CenterPanelView. It builds fixed-geometry controls and passes
 * the toggle and settings clicks to CenterPanelLogic. It shows whatever the logic pushes back
 * through setStatusText, setSettingFields and showMessage. The logic is created only after every
 * field exists.
 */
#include "ui/CConDlg.h"

#include <QGroupBox>
#include <QPushButton>

#include "control/ControlConManager.h"
#include "ui/CPropatyDlg.h"
#include "ui/DialogUnits.h"
#include "ui/FieldLabel.h"
#include "ui/MessageBox.h"

namespace {
// Converts the logic's UTF-16 strings for the widgets.
QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
}  // namespace

CConDlg::CConDlg(const Options& options, QWidget* parent) : QWidget(parent) {
    setFont(templateFont(TemplateFont::ShellDlg8));
    DialogUnits du(font());
    setFixedSize(du.size(292, 46));
    setAutoFillBackground(true);
    // Together with setAutoFillBackground, the Window colour paints the panel grey.
    QPalette p = palette();
    p.setColor(QPalette::Window, kPanelGrey);
    setPalette(p);

    auto* group = new QGroupBox(QStringLiteral("中継Center接続"), this);
    group->setGeometry(du.rect(6, 0, 282, 42));
    toggle_ = new QPushButton(QStringLiteral("接続"), this);
    toggle_->setGeometry(du.rect(12, 12, 54, 24));
    toggle_->setCheckable(true);
    // A check box drawn as a button: Enter never flips it, it hides the window as
    // everywhere else in it. Space and a click still do.
    toggle_->setAutoDefault(false);
    settings_ = new QPushButton(QStringLiteral("接続設定"), this);
    settings_->setGeometry(du.rect(72, 12, 54, 24));
    status_ = new FieldLabel(QStringLiteral("STATUS"), this);
    status_->setGeometry(du.rect(210, 18, 66, 12));
    node_ = new FieldLabel(QStringLiteral("NodeName"), this);
    node_->setGeometry(du.rect(132, 18, 66, 12));
    node_->setEliding(true);
    // The Center's port and host are kept up to date but never shown.
    port_ = new FieldLabel(QStringLiteral("65535"), this);
    port_->setGeometry(du.rect(216, 6, 60, 8));
    port_->hide();
    host_ = new FieldLabel(QStringLiteral("255.255.255.255"), this);
    host_->setGeometry(du.rect(138, 6, 60, 8));
    host_->hide();
    // The hidden host and port fields get the white background too.
    for (FieldLabel* f : {status_, node_, port_, host_}) f->setBackground(kFieldWhite);

    connect(toggle_, &QPushButton::clicked, this, &CConDlg::onToggle);
    connect(settings_, &QPushButton::clicked, this, &CConDlg::onSettings);

    logic_ = std::make_unique<CenterPanelLogic>(*this, options.forceOnline, options.firstReconnectMs,
                                                options.reconnectMs);
    // setChecked emits toggled, not clicked, so this only mirrors the logic's starting state and
    // never reaches onToggle or setOnline.
    toggle_->setChecked(logic_->isOnline());
}

CConDlg::~CConDlg() = default;

// The logic's clean-up runs only through this call, not from the destructor.
void CConDlg::finish() { logic_->finish(); }

void CConDlg::setStatusText(const std::u16string& text) {
    status_->setText(qs(text));
    // Green exactly while the field reads "ONLINE".
    status_->setBackground(text == CenterPanelLogic::kStatusOnline ? kOnlineGreen : kFieldWhite);
}

// Host and port go into the hidden fields only; the node name is the one shown, elided when too
// long.
void CConDlg::setSettingFields(const std::u16string& nodeName, const std::string& host, const std::string& portText) {
    node_->setText(qs(nodeName));
    host_->setText(QString::fromStdString(host));
    port_->setText(QString::fromStdString(portText));
}

// The message box is parented to the top-level window rather than to the panel.
void CConDlg::showMessage(const std::u16string& text) { ui::showExclamation(window(), qs(text)); }

// checked is the button's state after the click has flipped it.
void CConDlg::onToggle(bool checked) { logic_->setOnline(checked); }

void CConDlg::onSettings() {
    // The logic decides whether editing is allowed; when it refuses, no dialog opens.
    if (!logic_->requestSettingsEdit()) return;
    CControlConManager* manager = CControlConManager::instanceIfAlive();
    if (!manager) return;
    // The dialog is filled from the manager's current values; a result is applied only on Accept,
    // through the logic and not directly to the manager.
    CPropatyDlg dialog(QString::fromStdString(manager->getHostName()), qs(manager->getNodeName()),
                       manager->getPort(), window());
    if (dialog.exec() != QDialog::Accepted) return;
    logic_->applySettings(dialog.nodeName().toStdU16String(), dialog.host().toStdString(), dialog.port());
}
