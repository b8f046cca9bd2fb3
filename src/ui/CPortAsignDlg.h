#pragma once
// CPortAsignDlg: the port assignment dialog for one remote service. It shows the
// offering node and the service name, takes a local port in an up-down field (invalid
// text keeps the previous port) and the listening choice "無効"/"有効". No other
// validation: a port in use elsewhere is accepted.
#include <QDialog>

class QPushButton;
class QRadioButton;
class FieldLabel;
class PortField;

class CPortAsignDlg : public QDialog {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("ローカルポート割付");

    CPortAsignDlg(const QString& nodeName, const QString& serviceName, int localPort, bool listen,
                  QWidget* parent = nullptr);

    QString nodeName() const { return nodeName_; }
    QString serviceName() const { return serviceName_; }
    // The values confirmed with OK (the opening values until then).
    int localPort() const { return localPort_; }
    bool listen() const { return listen_; }

    FieldLabel* nodeField() const { return node_; }
    FieldLabel* serviceField() const { return service_; }
    PortField* portField() const { return portField_; }
    QRadioButton* offButton() const { return off_; }
    QRadioButton* onButton() const { return on_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    void accept() override;

private:
    QString nodeName_;
    QString serviceName_;
    int localPort_;
    bool listen_;
    FieldLabel* node_;
    FieldLabel* service_;
    PortField* portField_;
    QRadioButton* off_;
    QRadioButton* on_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
