#include "ui/DialogUnits.h"

#include <algorithm>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <QWidget>

namespace {
// Families with Japanese glyphs, in order of preference; the first one installed wins.
// Proportional ones first, like the templates' fonts.
const QStringList kPreferredFamilies = {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "Noto Sans JP",
                                        "VL PGothic", "VL Gothic", "TakaoPGothic", "TakaoGothic"};

QString japaneseFamily() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString& f : kPreferredFamilies)
            if (installed.contains(f)) return f;
        // Any family that fontconfig lists for Japanese, else the system's default.
        const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
        return japanese.isEmpty() ? QString() : japanese.first();
    }();
    return family;
}

// MulDiv-style rounding of value * numerator / denominator.
int scale(int value, int numerator, int denominator) {
    long long p = static_cast<long long>(value) * numerator;
    return static_cast<int>(p >= 0 ? (p + denominator / 2) / denominator : (p - denominator / 2) / denominator);
}
}  // namespace

QFont templateFont(TemplateFont which) {
    QFont font;
    QString family = japaneseFamily();
    if (!family.isEmpty()) font.setFamily(family);
    font.setPointSize(which == TemplateFont::UiGothic9 ? 9 : 8);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = std::max(1, (alphabet / 26 + 1) / 2);   // the average width over 52 letters, rounded
    baseY_ = std::max(1, metrics.height());
}

int DialogUnits::x(int units) const { return scale(units, baseX_, 4); }
int DialogUnits::y(int units) const { return scale(units, baseY_, 8); }

QRect DialogUnits::rect(int x0, int y0, int width, int height) const {
    return QRect(QPoint(x(x0), y(y0)), QPoint(x(x0 + width) - 1, y(y0 + height) - 1));
}

QSize DialogUnits::size(int width, int height) const { return QSize(x(width), y(height)); }

void widenToText(QWidget* text) {
    int needed = text->sizeHint().width();
    if (needed > text->width()) text->resize(needed, text->height());
}
