/*
 * Measures text and breaks it into lines independently of the output device. Fonts are measured
 * against a one-pixel image set to 1200 dpi, and results come back as whole hundredths of a
 * millimetre. LayoutLines compares widths in those reference pixels, while DrawingFont supplies
 * the same face sized for painting in hundredths of a millimetre. Measuring throws unless a
 * QGuiApplication exists.
 */
#include "platform/report/TextLayout.h"

#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>

#include "platform/rtl/Exceptions.h"

namespace report {
namespace {

constexpr double kReferenceDpi = 1200.0;
constexpr double kHundredthsPerInch = 2540.0;

const QImage& ReferenceDevice() {
    if (!QGuiApplication::instance()) throw rtl::Exception("The report layer needs a running application");
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        int dpm = static_cast<int>(std::lround(kReferenceDpi / 0.0254));
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
        return image;
    }();
    return device;
}

int32_t ToHundredths(double referencePixels) {
    return static_cast<int32_t>(std::lround(referencePixels * kHundredthsPerInch / kReferenceDpi));
}

QFont BaseFont(const TQRFont& font) {
    QFont f(QString::fromStdString(font.Family));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    // Without hinting, advances scale almost evenly with size, so line breaks found at the
    // reference size still suit the much differently sized drawing font.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

// Where a trailing filler of at least three asterisks (each followed by at
// most one blank) begins, or -1.
int FillerStart(const QString& text) {
    // Scans backwards, so "Ten ***" gives 4: the blank before the first asterisk stays with the
    // text and separates it from the filler.
    int at = text.size(), stars = 0;
    while (at > 0) {
        int k = at;
        if (text[k - 1] == ' ') --k;
        if (k == 0 || text[k - 1] != '*') break;
        at = k - 1;
        ++stars;
    }
    if (stars < 3) return -1;
    return at;
}

}  // namespace

QFont ReferenceFont(const TQRFont& font) {
    QFont f = BaseFont(font);
    f.setPointSizeF(font.PointSize() > 0 ? font.PointSize() : 1);
    return f;
}

QFont DrawingFont(const TQRFont& font) {
    QFont f = BaseFont(font);
    double size = font.PointSize() > 0 ? font.PointSize() : 1;
    // One pixel stands for one hundredth of a millimetre here: 12 points become 12 * 2540 / 72,
    // rounded to 423 pixels.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size * kHundredthsPerInch / 72.0))));
    return f;
}

TFontMetrics100 FontMetrics(const TQRFont& font) {
    QFontMetricsF fm(ReferenceFont(font), &ReferenceDevice());
    return {ToHundredths(fm.height()), ToHundredths(fm.ascent())};
}

int32_t TextWidth(const std::string& text, const TQRFont& font) {
    QFontMetricsF fm(ReferenceFont(font), &ReferenceDevice());
    return ToHundredths(fm.horizontalAdvance(QString::fromStdString(text)));
}

std::vector<std::string> LayoutLines(const std::string& text, const TQRFont& font, int32_t width, bool wordWrap) {
    QFontMetricsF fm(ReferenceFont(font), &ReferenceDevice());
    // The extra half pixel absorbs the rounding in TextWidth, at most about 0.24 pixel, so text
    // still fits a width that was measured for it. A width of 2540 gives 1200.5.
    const double limit = width * kReferenceDpi / kHundredthsPerInch + 0.5;
    std::vector<std::string> lines;
    const QStringList paragraphs = QString::fromStdString(text).split('\n');
    for (QString paragraph : paragraphs) {
        if (paragraph.endsWith('\r')) paragraph.chop(1);
        if (!wordWrap || fm.horizontalAdvance(paragraph) <= limit) {
            lines.push_back(paragraph.toStdString());
            continue;
        }
        // A filler of asterisks at the end (a check's words line) fills the
        // line its text ends on and is cut there; it never wraps on its own.
        const int fillerAt = FillerStart(paragraph);
        const QString filler = fillerAt < 0 ? QString() : paragraph.mid(fillerAt);
        if (fillerAt >= 0) paragraph.truncate(fillerAt);
        QString line;
        auto flush = [&] { lines.push_back(line.toStdString()); line.clear(); };
        // Splitting keeps empty parts, so repeated blanks inside a line survive.
        const QStringList words = paragraph.split(' ');
        for (const QString& word : words) {
            QString candidate = line.isEmpty() ? word : line + ' ' + word;
            if (fm.horizontalAdvance(candidate) <= limit) { line = candidate; continue; }
            if (!line.isEmpty()) flush();
            if (fm.horizontalAdvance(word) <= limit) { line = word; continue; }
            // A word wider than the whole line: break it between characters.
            for (QChar c : word) {
                // The test for an empty line lets every line take at least one character, even
                // when the width is too small for it. The remainder stays in line, and the next
                // word may join it.
                if (!line.isEmpty() && fm.horizontalAdvance(line + c) > limit) flush();
                line += c;
            }
        }
        if (!filler.isEmpty()) {
            for (QChar c : filler) {
                if (fm.horizontalAdvance(line + c) > limit) break;
                line += c;
            }
            while (line.endsWith(' ')) line.chop(1);
        }
        if (!line.isEmpty() || lines.empty()) flush();
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

}  // namespace report
