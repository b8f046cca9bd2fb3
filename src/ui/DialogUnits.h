#pragma once
// Layout in dialog units, as the window templates give it: x units are a quarter of
// the font's average character width (over "A".."Z" and "a".."z"), y units an eighth of
// its height. Windows get fixed sizes from these rectangles.
#include <QFont>
#include <QRect>
#include <QSize>

// The two template fonts, mapped to a Japanese-capable system font at their sizes.
enum class TemplateFont {
    UiGothic9,   // the main window and the About box ("MS UI Gothic" 9 pt)
    ShellDlg8,   // the panels and the other dialogs ("MS Shell Dlg" 8 pt)
};
QFont templateFont(TemplateFont which);

class QWidget;

// Widens a static text whose text needs more room than its template rectangle gives in
// the system font (never narrows it), so that nothing is clipped.
void widenToText(QWidget* text);

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    explicit DialogUnits(TemplateFont which) : DialogUnits(templateFont(which)) {}

    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }
    int x(int units) const;
    int y(int units) const;
    // Edges are converted one by one, so neighbouring rectangles stay neighbours.
    QRect rect(int x, int y, int width, int height) const;
    QSize size(int width, int height) const;

private:
    int baseX_;
    int baseY_;
};
