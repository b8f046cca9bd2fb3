#pragma once
// The main window's one-line status field: a status message stays for 30 ticks of
// the 100 ms status timer; a newer message replaces it and restarts the count. The
// field keeps its light grey RGB(230,230,230) background.
#include <QLabel>

class StatusField : public QLabel {
    Q_OBJECT
public:
    static constexpr int kTicks = 30;

    explicit StatusField(QWidget* parent = nullptr);
    // Shows text and restarts the countdown.
    void showMessage(const QString& text);
    // One tick of the status timer; the tick that ends the countdown clears the field.
    void tick();
    int countdown() const { return countdown_; }

private:
    int countdown_ = 0;
};
