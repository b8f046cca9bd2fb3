#pragma once
// An edit with an up-down control at its right edge, for a port: the arrows (buttons
// or the arrow keys) step the position within the range and write it into the edit as
// a plain number. The edit takes any text; position() re-reads it, and only a decimal
// integer within the range becomes the new position (empty text, letters or 70000
// keep the previous one).
#include <QWidget>

class QLineEdit;
class QToolButton;

class PortField : public QWidget {
    Q_OBJECT
public:
    explicit PortField(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    // Clamped to the range; written into the edit.
    void setPosition(int value);
    // Re-reads the edit first.
    int position();
    // Width of the up-down part at the right edge.
    void setArrowWidth(int pixels);
    QLineEdit* edit() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void step(int delta);
    void layOut();

    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    int arrowWidth_ = 16;
};
