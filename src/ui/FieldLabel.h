#pragma once
// A sunken, centred text field of the panels: its background colour is set through
// setBackground(); with eliding on, text too long for the field ends in "..." and the
// whole text is its tool tip. text() always returns the whole text.
#include <QLabel>

class FieldLabel : public QLabel {
    Q_OBJECT
public:
    explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
    void setBackground(const QColor& colour);
    QColor background() const;
    void setEliding(bool on);
    // The text as it is drawn: cut to the field's width when eliding is on.
    QString shownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool eliding_ = false;
};
